// SPDX-License-Identifier: GPL-3.0-or-later
// The files of the job by their DOS names: what a name stands for in the
// Linux folders, whether it exists, where the program is. The program flow
// reaches the DOS names only through this service and the channels.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "platform/dos_fs.hpp"
#include "platform/text.hpp"

namespace ulvex::services {

class Files {
public:
    explicit Files(platform::DosFs& dos) : dos_(dos) {}

    // What a name (relative to the current directory unless it says
    // otherwise) stands for: its Linux path, and whether an existing file or
    // folder has it.
    struct Place {
        std::filesystem::path linux_path;
        bool exists = false;
    };
    Place place(const Text& name) const {
        auto r = dos_.resolve(name);
        return {std::move(r.linux_path), r.exists};
    }
    bool exists(const Text& name) const { return dos_.resolve(name).exists; }
    // The Linux path the name stands for, whether it exists or not.
    std::filesystem::path linux_path(const Text& name) const { return dos_.resolve(name).linux_path; }
    // The last part of that path: the entry's own name in its Linux folder.
    std::string linux_name(const Text& name) const { return linux_path(name).filename().string(); }

    // The current directory in DOS form ("C:\WINPACK") and as a Linux path.
    Text current_dos_path() const { return dos_.current_dos_path(); }
    std::filesystem::path current_dir() const { return dos_.current_dir(); }

    // Whether a DOS name matches a pattern with * and ? (without regard to case).
    static bool wildcard_match(const Text& pattern, const Text& name) {
        return platform::DosFs::wildcard_match(pattern, name);
    }
    // The DOS name of a Linux entry's name (code page 437; '?' for what it
    // cannot show).
    static Text dos_name(const std::filesystem::path& entry) { return platform::DosFs::dos_name(entry); }

    // For the services that work on the names themselves.
    platform::DosFs& dos() const { return dos_; }

private:
    platform::DosFs& dos_;
};

}  // namespace ulvex::services
