// SPDX-License-Identifier: GPL-3.0-or-later
// The decoder's files: the inputs, read once for the index and again for the
// files, and the output folder with files that get their names only when
// whole. A receiving job uses them as the ulvex-7plus --decode command does.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "encoder/decoder_files.hpp"
#include "encoder/decoder_names.hpp"
#include "encoder/made_list.hpp"
#include "platform/toolkit/fd.hpp"
#include "platform/toolkit/io.hpp"

namespace ulvex::encoder::files {

using platform::Fd;

inline std::string quoted(const std::string& s) { return "'" + printable(s) + "'"; }
inline std::string error_text(int err) { return std::strerror(err); }

// ---- The inputs ------------------------------------------------------------------

// The inputs as given ("-": standard input), read once for the index and
// again, part by part, for the files. A regular file is opened again by its name and must still be the
// file read the first time; anything else (a pipe, a terminal) is kept in an
// unnamed scratch file while it is read, so that it can be read twice.
class InputFiles : public InputSource {
public:
    struct Input {
        std::string path;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        std::uint64_t start = 0;  // where standard input stood when it was handed over
        struct timespec mtime {};
        Fd spool;  // for an input that cannot be read twice
        Fd held;   // standard input, when it is a file: read again through it
    };

    // Opens input `path` and hands its bytes to on_bytes; false with the reason.
    template <class OnBytes>
    bool read_first(const std::string& path, OnBytes&& on_bytes, std::string& why) {
        inputs_.emplace_back();  // one for every input, read or not: the index counts them all
        Input& input = inputs_.back();
        input.path = path;
        Fd in(path == "-" ? ::fcntl(0, F_DUPFD_CLOEXEC, 0) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (in.get() < 0 || ::fstat(in.get(), &st) != 0) {
            why = error_text(errno);
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            why = "it is a folder";
            return false;
        }
        if (S_ISREG(st.st_mode)) {
            // Standard input has no name to open again: its own descriptor
            // reads it the second time, from the offset it stood at.
            if (path == "-") {
                const off_t at = ::lseek(in.get(), 0, SEEK_CUR);
                input.start = at > 0 ? static_cast<std::uint64_t>(at) : 0;
            }
            input.dev = st.st_dev;
            input.ino = st.st_ino;
            input.size = st.st_size;
            input.mtime = st.st_mtim;
        } else {
            input.spool = scratch_file(why);
            if (input.spool.get() < 0) return false;
        }
        std::vector<char> buf(1 << 16);
        for (;;) {
            const ssize_t n = platform::read_some(in.get(), buf.data(), buf.size());
            if (n < 0) {
                why = error_text(errno);
                return false;
            }
            if (n == 0) break;
            if (input.spool.get() >= 0) {
                const int error =
                    platform::write_fully(input.spool.get(), {buf.data(), static_cast<std::size_t>(n)});
                if (error != 0) {
                    why = "cannot keep it to read it again: " + error_text(error);
                    return false;
                }
            }
            on_bytes(buf.data(), static_cast<std::size_t>(n));
        }
        if (path == "-" && input.spool.get() < 0) input.held = std::move(in);
        return true;
    }

    bool read_at(std::uint32_t id, std::uint64_t offset, char* buf, std::size_t n, std::size_t& got,
                 std::string& why) override {
        Input& input = inputs_.at(id);
        int fd = input.spool.get() >= 0 ? input.spool.get() : input.held.get();
        if (fd == input.held.get() && fd >= 0) offset += input.start;
        if (fd < 0) {
            if (open_id_ != id) {
                open_.reset(::open(input.path.c_str(), O_RDONLY | O_CLOEXEC));
                open_id_ = id;
                struct stat st {};
                if (open_.get() < 0 || ::fstat(open_.get(), &st) != 0) {
                    why = "cannot read " + quoted(input.path) + " again: " + error_text(errno);
                    open_id_ = kNone;
                    return false;
                }
                if (st.st_dev != input.dev || st.st_ino != input.ino || st.st_size != input.size ||
                    st.st_mtim.tv_sec != input.mtime.tv_sec || st.st_mtim.tv_nsec != input.mtime.tv_nsec) {
                    why = quoted(input.path) + " changed while it was read";
                    open_id_ = kNone;
                    return false;
                }
            }
            fd = open_.get();
        }
        const ssize_t r =
            platform::retry_on_eintr([&] { return ::pread(fd, buf, n, static_cast<off_t>(offset)); });
        if (r < 0) {
            why = "cannot read " + quoted(input.path) + " again: " + error_text(errno);
            return false;
        }
        got = static_cast<std::size_t>(r);
        return true;
    }

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    // A file without a name, gone when it is closed.
    static Fd scratch_file(std::string& why) {
        const char* dir = std::getenv("TMPDIR");
        Fd fd(::open(dir != nullptr && *dir != '\0' ? dir : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (fd.get() < 0) why = "cannot make a scratch file to read it again: " + error_text(errno);
        return fd;
    }
    std::vector<Input> inputs_;
    Fd open_;
    std::uint32_t open_id_ = kNone;
};

// ---- The output ------------------------------------------------------------------

enum class Placed { ok, exists, failed };

inline std::string random_name() {
    static std::mt19937_64 rng{std::random_device{}()};
    char suffix[17];
    (void)std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
    return std::string(".ulvex-7plus-") + suffix;
}

// A file being rebuilt in the output folder. Its bytes go into a file without
// a name (or, where the file system cannot make one, under a hidden name of its
// own); only a complete file, flushed to the disk, is given its name, and never
// in place of another entry unless asked (--force). Closed before that,
// nothing of it is left.
class OutputFile : public ByteWriter {
public:
    explicit OutputFile(int dir) : dir_(dir) {}
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() override { abandon(); }

    bool open(std::string& why) {
        if (::access("/proc/self/fd", X_OK) == 0)
            fd_.reset(::openat(dir_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
        if (fd_.get() >= 0) return true;
        for (int attempt = 0; attempt < 100; ++attempt) {
            temp_ = random_name();
            fd_.reset(
                ::openat(dir_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (fd_.get() >= 0 || errno != EEXIST) break;
        }
        if (fd_.get() < 0) {
            temp_.clear();
            why = error_text(errno);
            return false;
        }
        return remember_temp(why);
    }

    bool write(const char* data, std::size_t n, std::string& why) override {
        const int error = platform::write_fully(fd_.get(), {data, n});
        if (error == 0) return true;
        why = error_text(error);
        return false;
    }

    // Gives the complete file its name. mtime: seconds since 1970, when known.
    Placed place(const std::string& name, const std::optional<std::int64_t>& mtime, bool force,
                 std::string& why) {
        if (mtime) {
            const struct timespec times[2] = {{0, UTIME_NOW}, {static_cast<std::time_t>(*mtime), 0}};
            (void)::futimens(fd_.get(),
                             times);  // the contents matter; a time that cannot be set does not undo them
        }
        if (::fsync(fd_.get()) != 0) return failed(errno, why);
        if (temp_.empty()) {
            // Without a name so far: a new link fails when the name is taken.
            const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
            if (!force) {
                if (::linkat(AT_FDCWD, self.c_str(), dir_, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                    return done();
                return errno == EEXIST ? Placed::exists : failed(errno, why);
            }
            for (int attempt = 0; attempt < 100; ++attempt) {
                const std::string temp = random_name();
                if (::linkat(AT_FDCWD, self.c_str(), dir_, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                    temp_ = temp;
                    if (!remember_temp(why)) return Placed::failed;
                    break;
                }
                if (errno != EEXIST) return failed(errno, why);
            }
            if (temp_.empty()) return failed(EEXIST, why);
        }
        if (!still_ours()) return failed(ESTALE, why);
        if (force) {
            struct stat st {};
            if (::fstatat(dir_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
                why = "a folder of that name is in the way";
                return Placed::failed;
            }
            if (::renameat(dir_, temp_.c_str(), dir_, name.c_str()) != 0) return failed(errno, why);
            temp_.clear();
            return done();
        }
        if (::renameat2(dir_, temp_.c_str(), dir_, name.c_str(), RENAME_NOREPLACE) == 0) {
            temp_.clear();
            return done();
        }
        if (errno == EEXIST) return Placed::exists;
        if (errno != EINVAL && errno != ENOSYS) return failed(errno, why);
        // A file system without that kind of rename: a new link fails the same
        // way when the name is taken.
        if (::linkat(dir_, temp_.c_str(), dir_, name.c_str(), 0) != 0)
            return errno == EEXIST ? Placed::exists : failed(errno, why);
        return done();
    }

    // Throws the file away: only the entry this program made, and only while
    // it is still the file it made.
    // Adds the file, under `name` and its hidden name if it has one, to the
    // list of what the encoder makes in its folder (made_list.hpp).
    bool list_as_made(const std::string& name) const {
        std::vector<std::string> names = {name};
        if (!temp_.empty()) names.push_back(temp_);
        return add_to_made_list(dir_, fd_.get(), names);
    }

    void abandon() {
        if (!temp_.empty() && still_ours()) ::unlinkat(dir_, temp_.c_str(), 0);
        temp_.clear();
        fd_.reset();
    }

private:
    bool remember_temp(std::string& why) {
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) {
            why = error_text(errno);
            abandon();
            return false;
        }
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        return true;
    }
    bool still_ours() const {
        struct stat st {};
        return ::fstatat(dir_, temp_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == dev_ &&
               st.st_ino == ino_;
    }
    Placed failed(int err, std::string& why) {
        why = err == ESTALE ? "its scratch file was taken away" : error_text(err);
        return Placed::failed;
    }
    Placed done() {
        abandon();
        return Placed::ok;
    }

    int dir_;
    Fd fd_;
    std::string temp_;  // the file's hidden name, when it has one
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

// Opens the output folder, making it (and the folders above it) when it is not
// there; created: whether it was made now.
inline Fd output_folder(const std::string& path, bool& created, std::string& why) {
    created = false;
    Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0 || errno != ENOENT) {
        if (dir.get() < 0) why = error_text(errno);
        return dir;
    }
    for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (!part.empty() && ::mkdir(part.c_str(), 0777) == 0) {
            created = true;
        } else if (errno != EEXIST) {
            why = "cannot make it: " + error_text(errno);
            return Fd();
        }
        if (at == std::string::npos) break;
    }
    dir.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) why = error_text(errno);
    return dir;
}

}  // namespace ulvex::encoder::files
