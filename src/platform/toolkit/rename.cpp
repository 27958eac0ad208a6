// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/toolkit/rename.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace ulvex::platform {

int rename_at_no_replace(int from_dir, const std::string& from, int to_dir, const std::string& to) noexcept {
    if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system that cannot refuse by itself. A second link is refused
    // by the kernel when the name is taken; then the first name goes.
    if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) == 0) {
        ::unlinkat(from_dir, from.c_str(), 0);
        return 0;
    }
    if (errno != EPERM && errno != ENOTSUP) return errno;
    // No hard links there (or a folder): look first, then rename.
    struct stat st {};
    if (::fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0 ? 0 : errno;
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) noexcept {
    return rename_at_no_replace(AT_FDCWD, from.native(), AT_FDCWD, to.native());
}

}  // namespace ulvex::platform
