// SPDX-License-Identifier: GPL-3.0-or-later
// Code page 437 and Unicode: the glyph of every byte, and the way back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ulvex::cp437 {

// The Unicode character that shows byte b on the PC screen (0x00 shows as a
// blank, 0x01-0x1F and 0x7F as their screen glyphs, e.g. 0x01 as U+263A).
char32_t glyph(std::uint8_t b) noexcept;

// The byte whose glyph (or ordinary meaning) is the character c; none when code
// page 437 cannot represent it. Control characters map to themselves.
std::optional<std::uint8_t> from_unicode(char32_t c) noexcept;

// Bytes to UTF-8 as they look on the screen: every byte by its glyph.
std::string to_utf8_glyphs(std::string_view bytes);

// Bytes to UTF-8 for names and text streams: bytes below 0x80 stay as they are
// (so control codes keep their meaning), 0x80-0xFF become their look-alikes.
std::string to_utf8(std::string_view bytes);

// UTF-8 to code page 437: the inverse of to_utf8 (glyphs of 0x01-0x1F are also
// accepted). Returns nothing when a character cannot be represented or the UTF-8
// is malformed.
std::optional<std::string> from_utf8(std::string_view utf8);

// The capital of a byte as the program upper-cases answers and compares names:
// a-z become A-Z, and 32 accented letters of 0x80-0xFF become their capitals by
// a fixed table (0x85 "a grave" becomes 0xB7, 0x81 "u umlaut" 0x9A); every
// other byte stays.
std::uint8_t upper(std::uint8_t b) noexcept;
std::string upper(std::string_view bytes);
// Whether another byte has the same capital as b (b has a letter case).
bool has_case(std::uint8_t b) noexcept;

// Appends the UTF-8 encoding of c to out.
void append_utf8(std::string& out, char32_t c);

// Decodes one UTF-8 character at the start of s; returns its length in bytes
// (0 when s does not begin with a complete, valid character).
std::size_t decode_utf8(std::string_view s, char32_t& c) noexcept;

}  // namespace ulvex::cp437
