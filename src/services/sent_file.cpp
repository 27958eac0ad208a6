// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/sent_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace ulvex::services {

SentFile::SentFile(const std::filesystem::path& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        error_ = errno;
        close();
        return;
    }
    regular_ = S_ISREG(st.st_mode);
    size_ = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    mtime_ = st.st_mtim;
    // Read as an ordinary file from here on.
    if (regular_) {
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0) (void)::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    }
}

SentFile::~SentFile() { close(); }

SentFile::SentFile(SentFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      error_(other.error_),
      regular_(other.regular_),
      size_(other.size_),
      dev_(other.dev_),
      ino_(other.ino_),
      mtime_(other.mtime_) {}

SentFile& SentFile::operator=(SentFile&& other) noexcept {
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        error_ = other.error_;
        regular_ = other.regular_;
        size_ = other.size_;
        dev_ = other.dev_;
        ino_ = other.ino_;
        mtime_ = other.mtime_;
    }
    return *this;
}

void SentFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

SentFile::Change SentFile::change() const {
    if (fd_ < 0) return Change::none;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Change::content;
    if (static_cast<std::uint64_t>(st.st_size) != size_ || st.st_mtim.tv_sec != mtime_.tv_sec ||
        st.st_mtim.tv_nsec != mtime_.tv_nsec)
        return Change::content;
    struct stat named {};
    if (::stat(path_.c_str(), &named) != 0 || named.st_dev != dev_ || named.st_ino != ino_)
        return Change::name;
    return Change::none;
}

}  // namespace ulvex::services
