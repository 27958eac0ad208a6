// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/bytes.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ulvex::platform {

// The call in the loop picks the char overload of the header.
std::string ascii_upper(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = ascii_upper(c);
    return r;
}

std::string ascii_lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = ascii_lower(c);
    return r;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // Sizes are compared first, as std::equal reads b for the full length of a.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_upper(x) == ascii_upper(y);
           });
}

int write_fully(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // Without this a write that takes nothing would repeat for ever.
        if (n == 0) return ENOSPC;
        // After a short write only the rest is sent: 10 bytes with 4 taken leave 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

std::optional<unsigned char> read_byte(int fd) noexcept {
    unsigned char c;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 (the end) and a real error look the same to the caller.
        return std::nullopt;
    }
}

}  // namespace ulvex::platform
