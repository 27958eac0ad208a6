// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/toolkit/file_id.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/toolkit/fd.hpp"

namespace ulvex::platform {

namespace {

// The result is 0 where the file system does not answer the request. The cast through 32 bits
// keeps a negative value from being sign-extended: -1 becomes 4294967295.
std::uint64_t generation_of(int fd) {
    int generation = 0;
    if (::ioctl(fd, FS_IOC_GETVERSION, &generation) != 0) return 0;
    return static_cast<std::uint32_t>(generation);
}

// A folder gives no identity, so remove_if_same never matches one. The generation starts at 0 and
// is filled in by the callers for regular files.
std::optional<FileId> id_from(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return FileId{st.st_dev, st.st_ino, 0};
}

// A regular file's identity with its generation, read through the file itself
// (opened without following a link and without waiting); other entries have
// none.
std::optional<FileId> full_id(int dir, const char* name, const struct stat& st) {
    auto id = id_from(st);
    if (!id || !S_ISREG(st.st_mode)) return id;
    const Fd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // A file that cannot be opened for reading keeps generation 0.
    if (!fd) return id;
    struct stat fst {};
    // The name may have passed to another file since `st` was read; the generation is taken only
    // from the file `st` describes.
    if (::fstat(fd.get(), &fst) == 0 && fst.st_dev == st.st_dev && fst.st_ino == st.st_ino)
        id->generation = generation_of(fd.get());
    return id;
}

}  // namespace

std::optional<FileId> id_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return full_id(AT_FDCWD, path.c_str(), st);
}

std::optional<FileId> id_at(int dir, const std::string& name) {
    struct stat st {};
    // Only an entry of `dir` itself is accepted: a slash would lead into another folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return std::nullopt;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return full_id(dir, name.c_str(), st);
}

std::optional<FileId> id_of_fd(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    auto id = id_from(st);
    if (id && S_ISREG(st.st_mode)) id->generation = generation_of(fd);
    return id;
}

// A missing entry, a folder or another file under the name gives false, and nothing is removed.
bool remove_if_same(int dir, const std::string& name, const FileId& id) {
    const auto there = id_at(dir, name);
    return there && *there == id && ::unlinkat(dir, name.c_str(), 0) == 0;
}

bool remove_if_same(const std::filesystem::path& path, const FileId& id) {
    const auto there = id_of(path);
    return there && *there == id && ::unlink(path.c_str()) == 0;
}

}  // namespace ulvex::platform
