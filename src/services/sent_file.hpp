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
    // `folder`: where the file must really lie (or below it); the folder of
    // its name when not given.
    explicit SentFile(const std::filesystem::path& path, const std::filesystem::path& folder = {});

    // Whether it could be opened; else why (an errno value; ENOENT when it
    // is not there).
    bool is_open() const { return fd_.valid(); }
    int error() const { return error_; }
    // An ordinary file (not a folder, a pipe, a device).
    bool regular() const { return regular_; }
    // The file opened lies outside its folder (or below it): its name is a
    // link, or passes through one, that leads elsewhere.
    bool outside_folder() const { return outside_; }
    std::uint64_t size() const { return size_; }
    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }

    // What became of it since it was opened: nothing; its bytes changed (its
    // size or its modification time is another); or its name no longer leads
    // to it (it was taken away, renamed or replaced).
    enum class Change { none, content, name };
    Change change() const;
    // Whether anything was done to the file since it was opened: written, its
    // times set back, its attributes changed (its change time, which nobody
    // can set, is another). A file whose bytes differ from what was read, and
    // which was touched, was changed even if its size and time are the same.
    bool touched() const;

private:
    std::filesystem::path path_;
    platform::Fd fd_;
    int error_ = 0;
    bool regular_ = false;
    bool outside_ = false;
    std::uint64_t size_ = 0;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    struct timespec mtime_ {};
    struct timespec ctime_ {};
};

}  // namespace ulvex::services
