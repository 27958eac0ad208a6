// SPDX-License-Identifier: GPL-3.0-or-later
// A new file that nobody sees under any name until it is whole.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/toolkit/fd.hpp"
#include "platform/toolkit/file_id.hpp"

namespace ulvex::platform {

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

    // 0 or the errno (EEXIST when the file has to be made under `fallback`
    // and that name is taken).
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
    Fd fd_;
    Fd dir_;
    FileId id_{};
    std::string visible_;
    bool placed_ = false;
};

}  // namespace ulvex::platform
