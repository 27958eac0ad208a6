// SPDX-License-Identifier: GPL-3.0-or-later
// The owner of one open file descriptor: it closes the descriptor when it
// goes, and can be moved but not copied.
#pragma once

#include <unistd.h>

#include <cerrno>

namespace ulvex::platform {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // The descriptor, no longer owned.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Closes the descriptor held (its close's result unasked) and owns `fd`.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

    // Closes the descriptor now and says how that went: 0, or the errno of
    // the close (for a file written, a late write error shows here). The
    // descriptor is given up either way, as Linux does; never tried again.
    int close() noexcept {
        if (fd_ < 0) return 0;
        const int r = ::close(release());
        return r == 0 ? 0 : errno;
    }

private:
    int fd_ = -1;
};

}  // namespace ulvex::platform
