// SPDX-License-Identifier: GPL-3.0-or-later
// Scratch folders, small file helpers and in-memory byte streams for the
// encoder tests.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "encoder/encoder.hpp"

namespace ulvex::encoder::testkit {

namespace fs = std::filesystem;

// A fresh folder under /tmp, removed with everything in it at the end.
class ScratchDir {
public:
    ScratchDir() {
        char tmpl[] = "/tmp/ulvex-encoder-test-XXXXXX";
        const char* p = ::mkdtemp(tmpl);
        path_ = p != nullptr ? fs::path(p) : fs::path();
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The vectors' input rule: byte i = (7 i + 3) mod 256.
inline std::string rule_bytes(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + 3) % 256);
    return s;
}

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

// The encoder's input read from a string, and its output kept in one.
class StringSource : public ByteSource {
public:
    explicit StringSource(const std::string& s) : s_(s) {}
    std::size_t read(char* buf, std::size_t n) override {
        const std::size_t k = std::min(n, s_.size() - pos_);
        std::copy_n(s_.data() + pos_, k, buf);
        pos_ += k;
        return k;
    }

private:
    const std::string& s_;
    std::size_t pos_ = 0;
};
class StringSink : public ByteSink {
public:
    void write(const char* data, std::size_t n) override { s.append(data, n); }
    std::string s;
};

inline void use_time_zone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
}

}  // namespace ulvex::encoder::testkit
