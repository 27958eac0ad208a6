// SPDX-License-Identifier: GPL-3.0-or-later
// Scratch folders: made new (mkdtemp) under $TMPDIR, or /tmp when that is
// not set. A folder that cannot be made throws, with the cause: a test that
// has no folder of its own must not go on in some other one.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace ulvex::testing_support {

// A new folder ulvex-WHAT-XXXXXX in `base` ($TMPDIR, or /tmp, when empty),
// which the caller removes.
inline std::filesystem::path make_scratch_folder(const std::string& what, std::string base = {}) {
    if (base.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    }
    std::string name = base + "/ulvex-" + what + "-XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "cannot make the scratch folder " + name);
    }
    return name;
}

// A scratch folder removed with everything in it when the object goes.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& what = "test") : path_(make_scratch_folder(what)) {}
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
