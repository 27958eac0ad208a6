// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/sent_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace ulvex::services {

namespace {

// Whether `inner` is `folder` itself or lies below it (both real paths).
bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& folder) {
    // Compared by component, not by character: "/a/bc" is not within "/a/b", though the string
    // begins alike.
    auto f = folder.begin();
    auto i = inner.begin();
    for (; f != folder.end(); ++f, ++i) {
        if (i == inner.end() || *i != *f) return false;
    }
    return true;
}

// Where the open file really is: the kernel's own name of the descriptor,
// which no link of the name can change afterwards.
std::filesystem::path real_place(int fd, const std::filesystem::path& path) {
    std::error_code ec;
    auto real = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (!ec && real.is_absolute()) return real;
    // Without a usable /proc entry the name is resolved again, which follows whatever it leads to
    // now; an empty path means neither way worked.
    real = std::filesystem::canonical(path, ec);
    return ec ? std::filesystem::path() : real;
}

}  // namespace

SentFile::SentFile(const std::filesystem::path& path, const std::filesystem::path& folder) : path_(path) {
    fd_.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd_) {
        error_ = errno;
        return;
    }
    struct stat st {};
    // Asked of the descriptor, not the name, so size, identity and times all belong to the file
    // that was opened.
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
    ctime_ = st.st_ctim;
    std::error_code ec;
    const auto home = std::filesystem::canonical(
        folder.empty() ? std::filesystem::absolute(path, ec).parent_path() : folder, ec);
    const auto real = real_place(fd_.get(), path);
    // A place that cannot be resolved counts as outside. Only the parent folders are compared, so
    // a link to another file of the same folder is still inside.
    outside_ = ec || real.empty() || !lies_within(real.parent_path(), home);
    // Read as an ordinary file from here on.
    if (regular_) {
        const int flags = ::fcntl(fd_.get(), F_GETFL);
        if (flags >= 0) (void)::fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
}

SentFile::Change SentFile::change() const {
    if (!fd_) return Change::none;
    struct stat st {};
    // A file that can no longer be examined is reported as changed, not as untouched.
    if (::fstat(fd_.get(), &st) != 0) return Change::content;
    // Looked at before the name: a file both rewritten and renamed gives `content`.
    if (static_cast<std::uint64_t>(st.st_size) != size_ || st.st_mtim.tv_sec != mtime_.tv_sec ||
        st.st_mtim.tv_nsec != mtime_.tv_nsec)
        return Change::content;
    struct stat named {};
    // stat follows links, so a link that still leads to the same device and inode is no change.
    if (::stat(path_.c_str(), &named) != 0 || named.st_dev != dev_ || named.st_ino != ino_)
        return Change::name;
    return Change::none;
}

bool SentFile::touched() const {
    if (!fd_) return false;
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return true;
    // A rename or a new hard link commonly moves the change time too, so true alone does not prove
    // that the bytes differ.
    return st.st_ctim.tv_sec != ctime_.tv_sec || st.st_ctim.tv_nsec != ctime_.tv_nsec;
}

}  // namespace ulvex::services
