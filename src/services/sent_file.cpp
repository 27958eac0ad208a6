// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/sent_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ulvex::services {

// Opens the file once and notes its size, modification time, device and inode, which change()
// later compares with fresh stat results. Failure is not thrown: the constructor leaves fd_
// invalid and the reason in error_, and change() then answers none.
SentFile::SentFile(const std::filesystem::path& path) : path_(path) {
    fd_.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd_) {
        error_ = errno;
        return;
    }
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) {
        error_ = errno;
        fd_.reset();
        return;
    }
    regular_ = S_ISREG(st.st_mode);
    size_ = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    mtime_ = st.st_mtim;
    // Read as an ordinary file from here on.
    if (regular_) {
        // F_SETFL replaces all the status flags, so the present ones are fetched first and only
        // O_NONBLOCK is taken out.
        const int flags = ::fcntl(fd_.get(), F_GETFL);
        if (flags >= 0) (void)::fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
}

SentFile::Change SentFile::change() const {
    if (!fd_) return Change::none;
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return Change::content;
    if (static_cast<std::uint64_t>(st.st_size) != size_ || st.st_mtim.tv_sec != mtime_.tv_sec ||
        st.st_mtim.tv_nsec != mtime_.tv_nsec)
        return Change::content;
    // Content was tested first, so a file both altered and renamed counts as content.
    struct stat named {};
    if (::stat(path_.c_str(), &named) != 0 || named.st_dev != dev_ || named.st_ino != ino_)
        return Change::name;
    return Change::none;
}

}  // namespace ulvex::services
