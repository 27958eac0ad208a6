// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/own_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ulvex::services {

// Reaches a folder from an open descriptor, one component at a time, and flushes a folder's names
// by path; the first reports failure as -1, the second as an errno value.
int open_folder_at(int dir, const std::string& relative) {
    platform::Fd fd(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    std::size_t at = 0;
    while (fd && at < relative.size()) {
        const std::size_t slash = relative.find('/', at);
        const std::string part =
            relative.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        at = slash == std::string::npos ? relative.size() : slash + 1;
        int next = -1;
        // O_NOFOLLOW guards only the last component of a path, hence one openat for each. An empty
        // part, as in "a//b", leaves -1 and ends the walk.
        if (!part.empty() && part != "." && part != "..")
            next = ::openat(fd.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        fd.reset(next);
    }
    return fd.release();
}

int sync_folder(const std::filesystem::path& folder) {
    const platform::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return errno;
    return ::fsync(fd.get()) == 0 ? 0 : errno;
}

}  // namespace ulvex::services
