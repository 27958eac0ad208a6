// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/toolkit/io.hpp"

#include <unistd.h>

namespace ulvex::platform {

ssize_t read_some(int fd, void* buf, std::size_t n) noexcept {
    return retry_on_eintr([&] { return ::read(fd, buf, n); });
}

ssize_t write_some(int fd, const void* buf, std::size_t n) noexcept {
    return retry_on_eintr([&] { return ::write(fd, buf, n); });
}

int write_fully(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = write_some(fd, bytes.data(), bytes.size());
        if (n < 0) return errno;
        // Without this, a write that keeps taking nothing would loop here forever, since the view
        // would never shrink.
        if (n == 0) return ENOSPC;
        // A short write goes on where it stopped: of 10 bytes with 4 taken, the next call starts
        // at the fifth with 6 left.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

std::optional<unsigned char> read_byte(int fd) noexcept {
    unsigned char c;
    if (read_some(fd, &c, 1) == 1) return c;
    return std::nullopt;
}

int read_all(int fd, std::string& out) {
    char buf[65536];
    for (;;) {
        const ssize_t n = read_some(fd, buf, sizeof buf);
        if (n < 0) return errno;
        if (n == 0) return 0;
        // This can throw for want of memory, which is why the function is not noexcept.
        out.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace ulvex::platform
