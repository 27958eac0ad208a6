// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and writing descriptors, again after every interruption by a
// signal: a system call that failed with EINTR is made once more, and no
// caller needs a loop of its own for it.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ulvex::platform {

// Calls `call` (a system call that gives -1 and sets errno on failure) until
// it did not fail with EINTR, and gives its last result.
template <class Call>
auto retry_on_eintr(Call&& call) noexcept(noexcept(call())) -> decltype(call()) {
    for (;;) {
        const auto r = call();
        if (r != -1 || errno != EINTR) return r;
    }
}

// One read(2) or write(2): the bytes moved (0 at the end of the input), or
// -1 with errno set.
ssize_t read_some(int fd, void* buf, std::size_t n) noexcept;
ssize_t write_some(int fd, const void* buf, std::size_t n) noexcept;

// Writes all of `bytes`, again after an interruption by a signal. 0 when all
// were written, else the errno of the failure (ENOSPC when a write took
// nothing). Async-signal-safe: the signal handlers use it too.
int write_fully(int fd, std::string_view bytes) noexcept;

// The next byte of the descriptor; nothing at its end or on an error.
std::optional<unsigned char> read_byte(int fd) noexcept;

// Appends everything up to the end of the input to `out`: 0, or the errno of
// the read that failed (what came before it stays appended).
int read_all(int fd, std::string& out);

}  // namespace ulvex::platform
