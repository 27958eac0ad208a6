// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/clock.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace ulvex::services {

ClockReading read_clock() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm {};
    ::localtime_r(&ts.tv_sec, &tm);
    return {tm.tm_year + 1900,
            tm.tm_mon + 1,
            tm.tm_mday,
            tm.tm_hour,
            tm.tm_min,
            tm.tm_sec,
            static_cast<int>(ts.tv_nsec / 10'000'000)};
}

Text date_string(const ClockReading& r) {
    char buf[32];
    (void)std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", r.month, r.day, r.year);
    return buf;
}

// Rounded to the nearest second; in the last half second of the day the hours
// read 24 while the date still names the old day.
Text time_string(const ClockReading& r) {
    int h = r.hour, m = r.minute, s = r.second;
    if (r.hundredths >= 50) {
        if (++s == 60) {
            s = 0;
            if (++m == 60) {
                m = 0;
                ++h;
            }
        }
    }
    char buf[32];
    (void)std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, m, s);
    return buf;
}

void sleep_until_next_time_string() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct timespec until = now;
    // Hundredths of 50 and more round up: the string moves on at every .50.
    until.tv_nsec = 500'000'000L + 1'000'000L;  // and a millisecond to be past it
    if (now.tv_nsec >= 500'000'000L) until.tv_sec += 1;
    while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

}  // namespace ulvex::services
