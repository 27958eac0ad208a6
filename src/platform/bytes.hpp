// SPDX-License-Identifier: GPL-3.0-or-later
// Small byte helpers shared by the layers: ASCII case folding (only a-z and
// A-Z change; code-page-437 letters stay as they are), writing a whole buffer
// to a descriptor and reading one byte from it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ulvex::platform {

constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
std::string ascii_upper(std::string_view s);
std::string ascii_lower(std::string_view s);
// Equal but for the case of ASCII letters.
bool ascii_iequals(std::string_view a, std::string_view b);

// Writes all of `bytes`, again after an interruption by a signal. 0 when all
// were written, else the errno of the failure (ENOSPC when a write took
// nothing). Async-signal-safe: the signal handlers use it too.
int write_fully(int fd, std::string_view bytes) noexcept;

// The next byte of the descriptor, again after an interruption by a signal;
// nothing at its end or on an error.
std::optional<unsigned char> read_byte(int fd) noexcept;

}  // namespace ulvex::platform
