// SPDX-License-Identifier: GPL-3.0-or-later
// The files this program makes, known by their identity (device and inode)
// from the moment they are made: looked at, renamed and removed through the
// folder that holds them, never through a link; a new file that nobody sees
// under any name until it is whole.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include "platform/toolkit/fd.hpp"

namespace ulvex::services {

// A file's identity: the device and the inode it had when the job made it,
// and the inode's generation where the file system keeps one (an inode
// number freed and given to a new file comes with another generation).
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

// Renames without ever replacing what stands under the new name: 0, or the
// errno (EEXIST when the name is taken).
int rename_at_no_replace(int from_dir, const std::string& from, int to_dir, const std::string& to);

// Opens a folder for the calls above (0 or more components below `dir`, each
// a plain name: no link followed, no "..", no "."); -1 when it cannot.
int open_folder_at(int dir, const std::string& relative);

// Flushes a folder's names to disk (the folder given by path); errno or 0.
int sync_folder(const std::filesystem::path& folder);

// A new file in a folder that shows under no name until it is put in place
// whole; where the file system cannot make such a file, it is made under
// `fallback` (a name of the program's own) instead.
class NewFile {
public:
    NewFile() = default;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    // Closes it; a file not put in place is gone (the fallback name removed
    // while it is still this file).
    ~NewFile();

    // 0 or the errno.
    int create(const std::filesystem::path& folder, const std::string& fallback);
    int fd() const { return fd_.get(); }
    const FileId& id() const { return id_; }
    // The name it shows under before it is put in place: empty, or the fallback.
    const std::string& visible_name() const { return visible_; }
    // Writes all of `bytes`, then flushes them to disk; 0 or the errno.
    int write_and_sync(std::string_view bytes);
    // Gives the file the name `name` in its folder, never replacing anything
    // there; 0 or the errno (EEXIST when the name is taken).
    int place(const std::string& name);

private:
    void discard();
    platform::Fd fd_;
    platform::Fd dir_;
    FileId id_{};
    std::string visible_;
    bool placed_ = false;
};

}  // namespace ulvex::services
