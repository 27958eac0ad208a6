// SPDX-License-Identifier: GPL-3.0-or-later
// What the encoder's tests need besides the tests' kit (support/): file
// dates and the time zone.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace ulvex::encoder::testkit {

namespace fs = std::filesystem;

// Sets a file's modification time to a UTC date and time.
inline bool set_mtime_utc(const fs::path& p, int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {::timegm(&t), 0}};
    return ::utimensat(AT_FDCWD, p.c_str(), times, 0) == 0;
}

inline void use_time_zone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
}

}  // namespace ulvex::encoder::testkit
