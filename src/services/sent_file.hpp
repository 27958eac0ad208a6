// SPDX-License-Identifier: GPL-3.0-or-later
// The file to send, held open from the start of the job: the bytes the parts
// are compared with are the operator's own whatever becomes of its name, and
// what happened to it while the job ran can be told.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>

#include "platform/toolkit/fd.hpp"

namespace ulvex::services {

// The largest file that 7PLUS can cut into its 255 parts, whatever the part
// size: 255 parts of 512 code lines of 62 bytes.
inline constexpr std::uint64_t kLargestSendableFile = 255ULL * 512 * 62;

class SentFile {
public:
    SentFile() = default;
    // Opens the file for reading without waiting (a named pipe or a device does
    // not hold the program up) and notes what it is.
    explicit SentFile(const std::filesystem::path& path);

    // Whether it could be opened; else why (an errno value; ENOENT when it
    // is not there).
    bool is_open() const { return fd_.valid(); }
    int error() const { return error_; }
    // An ordinary file (not a folder, a pipe, a device).
    bool regular() const { return regular_; }
    std::uint64_t size() const { return size_; }
    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }

    // What became of it since it was opened: nothing; its bytes changed (its
    // size or its modification time is another); or its name no longer leads
    // to it (it was taken away, renamed or replaced).
    enum class Change { none, content, name };
    Change change() const;

private:
    std::filesystem::path path_;
    platform::Fd fd_;
    int error_ = 0;
    bool regular_ = false;
    std::uint64_t size_ = 0;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    struct timespec mtime_ {};
};

}  // namespace ulvex::services
