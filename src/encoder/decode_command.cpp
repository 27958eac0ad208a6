// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/decode_command.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>

#include "encoder/about.hpp"
#include "encoder/decoder.hpp"

namespace ulvex::encoder {

namespace {

constexpr const char* kMe = "ulvex-7plus: ";
constexpr const char* kUsage =
    "Usage: ulvex-7plus --decode [--output DIR] [--force] FILE...\n"
    "'ulvex-7plus --help' tells more.\n";

struct DecodeOptions {
    std::vector<std::string> files;
    std::string output = ".";
    bool force = false;
};

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Reads one input into the collector; false (with the reason) when it cannot be read.
bool read_input(const std::string& file, Collector& collector, std::string& why) {
    Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        why = "it is a folder";
        return false;
    }
    LineSplitter splitter;
    PartReader reader(collector);
    auto line = [&reader](std::string_view l) { reader.line(l); };
    std::vector<char> buf(1 << 16);
    for (;;) {
        const ssize_t n = ::read(in.fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            reader.end();
            return false;
        }
        if (n == 0) break;
        splitter.feed(buf.data(), static_cast<std::size_t>(n), line);
    }
    splitter.finish(line);
    reader.end();
    return true;
}

bool write_all(int fd, const std::string& data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        left -= static_cast<std::size_t>(w);
    }
    return true;
}

enum class Placed { ok, exists, failed };

// Writes `data` as `name` in the folder `dir`: into a new temporary file first,
// then renamed into place, so that no half-written file is ever seen under the
// name. Without `force` an existing entry of that name (a link too) is kept;
// with it, the entry itself is replaced, never what a link points to.
Placed place_file(int dir, const std::string& name, const std::string& data,
                  const std::optional<std::int64_t>& mtime, bool force, std::string& why) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!force) return Placed::exists;
        if (S_ISDIR(st.st_mode)) {
            why = "a folder of that name is in the way";
            return Placed::failed;
        }
    }
    std::random_device seed;
    std::mt19937_64 rng(seed());
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[17];
        (void)std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
        temp = std::string(".ulvex-7plus-") + suffix;
        fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        why = std::strerror(errno);
        return Placed::failed;
    }
    auto give_up = [&](int err) {
        why = std::strerror(err);
        ::unlinkat(dir, temp.c_str(), 0);
        return Placed::failed;
    };
    if (!write_all(fd, data)) {
        const int err = errno;
        ::close(fd);
        return give_up(err == 0 ? ENOSPC : err);
    }
    if (mtime) {
        const struct timespec times[2] = {{0, UTIME_NOW}, {static_cast<std::time_t>(*mtime), 0}};
        (void)::futimens(fd, times);  // the contents matter; a time that cannot be set does not undo them
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) return give_up(errno);

    if (force) {
        if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return give_up(errno);
        return Placed::ok;
    }
    if (::renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) return Placed::ok;
    if (errno == EEXIST) {
        ::unlinkat(dir, temp.c_str(), 0);
        return Placed::exists;
    }
    if (errno != EINVAL && errno != ENOSYS) return give_up(errno);
    // A file system without that kind of rename: a new link fails the same way
    // when the name is taken.
    if (::linkat(dir, temp.c_str(), dir, name.c_str(), 0) != 0) {
        if (errno == EEXIST) {
            ::unlinkat(dir, temp.c_str(), 0);
            return Placed::exists;
        }
        return give_up(errno);
    }
    ::unlinkat(dir, temp.c_str(), 0);
    return Placed::ok;
}

std::string join(const std::vector<std::string>& items, const char* between) {
    std::string out;
    for (const auto& s : items) {
        if (!out.empty()) out += between;
        out += s;
    }
    return out;
}

}  // namespace

bool is_decode_call(const std::vector<std::string>& words) {
    return std::find(words.begin(), words.end(), "--decode") != words.end();
}

int run_decode(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
    ::tzset();
    DecodeOptions o;
    bool options_done = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (options_done || w.size() < 2 || w[0] != '-') {
            o.files.push_back(w);
        } else if (w == "--") {
            options_done = true;
        } else if (w == "--decode") {
        } else if (w == "--help" || w == "-h") {
            out << usage();
            return kDecodeOk;
        } else if (w == "--force") {
            o.force = true;
        } else if (w == "--output" || w == "-o") {
            if (i + 1 >= words.size()) {
                err << kMe << "option " << w << " needs a folder\n" << kUsage;
                return kDecodeRefused;
            }
            o.output = words[++i];
        } else if (w.rfind("--output=", 0) == 0) {
            o.output = w.substr(9);
        } else {
            err << kMe << "unknown option '" << w << "'\n" << kUsage;
            return kDecodeRefused;
        }
    }
    if (o.files.empty()) {
        err << kMe << "no file to decode\n" << kUsage;
        return kDecodeRefused;
    }
    Fd dir(::open(o.output.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) {
        err << kMe << "cannot use the folder " << quoted(o.output) << ": " << std::strerror(errno) << "\n";
        return kDecodeRefused;
    }

    int status = kDecodeOk;
    auto worst = [&status](int s) { status = std::max(status, s); };
    Collector collector;
    for (const auto& file : o.files) {
        std::string why;
        if (!read_input(file, collector, why)) {
            err << kMe << "cannot read " << quoted(file) << ": " << why << "\n";
            worst(kDecodeIncomplete);
        }
    }
    if (collector.bad_headers() > 0) {
        err << kMe << collector.bad_headers()
            << (collector.bad_headers() == 1 ? " damaged header line" : " damaged header lines")
            << " passed over: the parts they begin count as missing\n";
    }
    const auto files = collector.files();
    if (files.empty()) {
        err << kMe << "no 7PLUS part found\n";
        return kDecodeIncomplete;
    }

    const std::string where = o.output == "." ? "" : " in " + quoted(o.output);
    for (const Collector::File* f : files) {
        const auto name = file_name_of(*f);
        // Without the file-name line the file is known by its DOS name.
        const std::string shown = quoted(f->name && f->name->known && name ? *name : f->hdr_name);
        const auto problems = problems_of(*f);
        if (!problems.empty()) {
            err << kMe << shown << " not rebuilt: " << join(problems, "; ") << "\n";
            worst(kDecodeIncomplete);
            continue;
        }
        if (!name) {
            err << kMe << shown << " not rebuilt: the parts carry no usable file name\n";
            worst(kDecodeIncomplete);
            continue;
        }
        std::string why;
        const auto mtime = f->stop ? dos_time_to_unix(f->stop->dos) : std::nullopt;
        switch (place_file(dir.fd, *name, assemble(*f), mtime, o.force, why)) {
            case Placed::ok:
                out << kMe << "rebuilt " << shown << where << " (" << f->size << " bytes, " << f->parts
                    << (f->parts == 1 ? " part)" : " parts)") << "\n";
                break;
            case Placed::exists:
                err << kMe << shown << " not rebuilt: it already exists" << where
                    << "; --force replaces it\n";
                worst(kDecodeRefused);
                break;
            case Placed::failed:
                err << kMe << shown << " not rebuilt: cannot write it" << where << ": " << why << "\n";
                worst(kDecodeIncomplete);
                break;
        }
    }
    return status;
}

}  // namespace ulvex::encoder
