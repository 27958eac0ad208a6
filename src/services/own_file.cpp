// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/own_file.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/toolkit/io.hpp"

namespace ulvex::services {

namespace {

// An ioctl on the open file gives the generation. Where the file system does not answer it the
// result is 0, the value an identity starts with, so files there are told apart by device and
// inode alone.
std::uint64_t generation_of(int fd) {
    int generation = 0;
    if (::ioctl(fd, FS_IOC_GETVERSION, &generation) != 0) return 0;
    // Going through 32 unsigned bits keeps a negative number from being sign-extended: -1 becomes
    // 4294967295, not a value with all 64 bits set.
    return static_cast<std::uint32_t>(generation);
}

// A folder gets no identity, so no comparison made with the result can match one. The generation
// is left at 0 for the callers to fill in, since it needs an open file.
std::optional<FileId> id_from(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return FileId{st.st_dev, st.st_ino, 0};
}

// A regular file's identity with its generation, read through the file itself
// (opened without following a link and without waiting); other entries have
// none.
std::optional<FileId> full_id(int dir, const char* name, const struct stat& st) {
    auto id = id_from(st);
    // Links, pipes, sockets and devices keep generation 0 and are never opened here, as opening
    // one could wait or have an effect of its own.
    if (!id || !S_ISREG(st.st_mode)) return id;
    const platform::Fd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // A file that may not be read still has its device and inode, but with generation 0 it does
    // not equal an identity recorded with another generation.
    if (!fd) return id;
    struct stat fst {};
    // The name may have passed to another file between the caller's stat and this open, so the
    // generation counts only when both saw the same inode.
    if (::fstat(fd.get(), &fst) == 0 && fst.st_dev == st.st_dev && fst.st_ino == st.st_ino)
        id->generation = generation_of(fd.get());
    return id;
}

bool plain_component(const std::string& c) { return !c.empty() && c != "." && c != ".."; }

}  // namespace

std::optional<FileId> id_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return full_id(AT_FDCWD, path.c_str(), st);
}

// A name that is empty, a dot name or holds a slash is turned away before any lookup, so the
// answer is about an entry of `dir` itself.
std::optional<FileId> id_at(int dir, const std::string& name) {
    struct stat st {};
    if (!plain_component(name) || name.find('/') != std::string::npos) return std::nullopt;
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

// False covers three cases alike: nothing under the name, another file there, or an unlink that
// failed.
bool remove_if_same(int dir, const std::string& name, const FileId& id) {
    const auto there = id_at(dir, name);
    return there && *there == id && ::unlinkat(dir, name.c_str(), 0) == 0;
}

bool remove_if_same(const std::filesystem::path& path, const FileId& id) {
    const auto there = id_of(path);
    return there && *there == id && ::unlink(path.c_str()) == 0;
}

int rename_at_no_replace(int from_dir, const std::string& from, int to_dir, const std::string& to) {
    if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // These two mean that the kernel or the file system does not know the flag. Any other errno,
    // such as EEXIST, is the real answer and ends the attempt.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system that cannot refuse by itself: a second link is refused
    // when the name is taken; then the first name goes.
    if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) == 0) {
        ::unlinkat(from_dir, from.c_str(), 0);
        return 0;
    }
    // Without hard links either, the name is looked up first, because the plain rename below would
    // replace whatever holds it.
    if (errno != EPERM && errno != ENOTSUP) return errno;
    struct stat st {};
    if (::fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0 ? 0 : errno;
}

// O_NOFOLLOW guards only the last component of a path, hence one open per component. The walk
// starts from a duplicate, so `dir` stays open and the caller owns the result, even for an empty
// `relative`. For "a/b" it opens a, closes the duplicate, opens b and closes a; "a//b" has an
// empty component and gives -1.
int open_folder_at(int dir, const std::string& relative) {
    int fd = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    std::size_t at = 0;
    while (fd >= 0 && at < relative.size()) {
        const std::size_t slash = relative.find('/', at);
        const std::string part =
            relative.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        at = slash == std::string::npos ? relative.size() : slash + 1;
        int next = -1;
        if (plain_component(part))
            next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

int sync_folder(const std::filesystem::path& folder) {
    const platform::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return errno;
    return ::fsync(fd.get()) == 0 ? 0 : errno;
}

NewFile::~NewFile() { discard(); }

// Closing the descriptor is enough to free a file without a name. One under the fallback name must
// be removed through `dir_`, which is therefore closed last.
void NewFile::discard() {
    fd_.reset();
    if (!placed_ && !visible_.empty() && dir_) remove_if_same(dir_.get(), visible_, id_);
    visible_.clear();
    dir_.reset();
}

int NewFile::create(const std::filesystem::path& folder, const std::string& fallback) {
    discard();
    // Cleared only after `discard`, which needs the old value to know whether the earlier file is
    // to stay.
    placed_ = false;
    dir_.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_) return errno;
    // A file without a name is given one through its entry in /proc.
    if (::access("/proc/self/fd", X_OK) == 0)
        fd_.reset(::openat(dir_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
    if (!fd_) {
        // No files without a name here: one under the program's own name.
        fd_.reset(::openat(dir_.get(), fallback.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           0644));
        if (!fd_) return errno;
        visible_ = fallback;
    }
    const auto made = id_of_fd(fd_.get());
    if (!made) return errno != 0 ? errno : EIO;
    id_ = *made;
    return 0;
}

// To be called before `place`, which flushes nothing itself: the bytes are then on disk before the
// final name shows.
int NewFile::write_and_sync(std::string_view bytes) {
    if (const int err = platform::write_fully(fd_.get(), bytes); err != 0) return err;
    return ::fsync(fd_.get()) == 0 ? 0 : errno;
}

int NewFile::place(const std::string& name) {
    if (!fd_) return EBADF;
    if (visible_.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        // The /proc entry is a link to the open file, and AT_SYMLINK_FOLLOW makes the new name
        // point to the file rather than to that entry. linkat fails with EEXIST when the name is
        // taken.
        if (::linkat(AT_FDCWD, self.c_str(), dir_.get(), name.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
    } else {
        if (const int err = rename_at_no_replace(dir_.get(), visible_, dir_.get(), name); err != 0)
            return err;
        visible_.clear();
    }
    placed_ = true;
    return 0;
}

}  // namespace ulvex::services
