// SPDX-License-Identifier: GPL-3.0-or-later
// ASCII case folding: only a-z and A-Z change; every other byte, the letters
// of code page 437 included, stays as it is. The 7PLUS encoder and the
// interpreter's program names compare this way; DOS names fold by
// cp437::upper instead.
#pragma once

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
// A decimal number written with the digits 0-9 alone, as the program's own
// records write it; nothing for anything else, an empty text or a number
// too large to hold.
std::optional<unsigned long long> decimal_number(std::string_view s);

}  // namespace ulvex::platform
