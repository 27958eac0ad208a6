// SPDX-License-Identifier: GPL-3.0-or-later
// A file known by its identity (device and inode) from the moment it is made:
// looked at and removed through the folder that holds it, never through a
// link.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

namespace ulvex::platform {

// A file's identity: the device and the inode it had when it was made, and
// the inode's generation where the file system keeps one (an inode number
// freed and given to a new file comes with another generation).
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    std::uint64_t generation = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
    friend bool operator<(const FileId& a, const FileId& b) {
        return std::tie(a.dev, a.ino, a.generation) < std::tie(b.dev, b.ino, b.generation);
    }
};

// What stands under a path or a name (never through a link; a folder counts
// as nothing): its identity.
std::optional<FileId> id_of(const std::filesystem::path& path);
std::optional<FileId> id_at(int dir, const std::string& name);
std::optional<FileId> id_of_fd(int fd);

// Removes `name` of `dir` only while it is the file `id`. True when removed.
bool remove_if_same(int dir, const std::string& name, const FileId& id);
bool remove_if_same(const std::filesystem::path& path, const FileId& id);

}  // namespace ulvex::platform
