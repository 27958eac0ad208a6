// SPDX-License-Identifier: GPL-3.0-or-later
// A scratch folder: made new (mkdtemp) under $TMPDIR, or /tmp when that is
// not set, and removed with everything in it when the object goes. A folder
// that cannot be made throws, with the cause: a test that has no folder of
// its own must not go on in some other one.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace ulvex::testing_support {

class ScratchFolder {
public:
    // The folder is named ulvex-WHAT-XXXXXX.
    explicit ScratchFolder(const std::string& what = "test") {
        const char* tmp = std::getenv("TMPDIR");
        std::string name =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ulvex-" + what + "-XXXXXX";
        if (::mkdtemp(name.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "cannot make the scratch folder " + name);
        }
        path_ = name;
    }
    ~ScratchFolder() { remove(); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

    // Removes the folder now, with all it holds; a folder within it that a
    // test made unwritable or unreadable is given back to its owner first.
    // Links are removed, never followed.
    void remove() {
        if (path_.empty()) return;
        std::error_code ec;
        open_up(path_);
        std::filesystem::remove_all(path_, ec);
        path_.clear();
    }

private:
    static void open_up(const std::filesystem::path& dir) {
        std::error_code ec;
        if (!std::filesystem::is_directory(std::filesystem::symlink_status(dir, ec))) return;
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            open_up(it->path());
        }
    }

    std::filesystem::path path_;
};

}  // namespace ulvex::testing_support
