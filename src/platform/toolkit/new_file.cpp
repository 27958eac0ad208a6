// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/toolkit/new_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/toolkit/io.hpp"
#include "platform/toolkit/rename.hpp"

namespace ulvex::platform {

NewFile::~NewFile() { discard(); }

// The fallback name is removed through dir_, so the folder is closed last. A file without a name
// vanishes when its descriptor is closed.
void NewFile::discard() {
    fd_.reset();
    if (!placed_ && !visible_.empty() && dir_) remove_if_same(dir_.get(), visible_, id_);
    visible_.clear();
    dir_.reset();
}

int NewFile::create(const std::filesystem::path& folder, const std::string& fallback) {
    // The object can be used again: what an earlier create left unplaced is dropped first.
    discard();
    placed_ = false;
    dir_.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_) return errno;
    // A file without a name is given one through its entry in /proc.
    if (::access("/proc/self/fd", X_OK) == 0)
        fd_.reset(::openat(dir_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
    // fd_ is also empty when /proc cannot be used, since place() needs it to name the file.
    if (!fd_) {
        // No files without a name here: one under the program's own name.
        fd_.reset(::openat(dir_.get(), fallback.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           0644));
        if (!fd_) return errno;
        visible_ = fallback;
    }
    // The identity comes from the descriptor, so it belongs to the file made here whatever the
    // name shows later.
    const auto made = id_of_fd(fd_.get());
    if (!made) return errno != 0 ? errno : EIO;
    id_ = *made;
    return 0;
}

int NewFile::write_and_sync(std::string_view bytes) {
    if (const int err = write_fully(fd_.get(), bytes); err != 0) return err;
    return ::fsync(fd_.get()) == 0 ? 0 : errno;
}

int NewFile::place(const std::string& name) {
    if (!fd_) return EBADF;
    if (visible_.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        // AT_SYMLINK_FOLLOW makes the link point to the open file and not to the /proc entry; a
        // taken name fails with EEXIST.
        if (::linkat(AT_FDCWD, self.c_str(), dir_.get(), name.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
    } else {
        if (const int err = rename_at_no_replace(dir_.get(), visible_, dir_.get(), name); err != 0)
            return err;
        // The fallback name is gone after the rename, so discard() has nothing to remove.
        visible_.clear();
    }
    placed_ = true;
    return 0;
}

}  // namespace ulvex::platform
