// SPDX-License-Identifier: GPL-3.0-or-later
// Code page 437 and Unicode: the glyph of every byte, and the way back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ulvex::platform::cp437 {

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

// Which characters a conversion from UTF-8 takes for their byte: `glyphs`,
// every character of from_unicode (the screen glyphs of the control bytes
// too, U+263A for 0x01); `text`, ASCII and the look-alikes of 0x80-0xFF
// only, the inverse of to_utf8 (a U+263A is unmappable).
enum class Accept { glyphs, text };

// The one rule for UTF-8 that code page 437 cannot hold: every byte that
// begins no valid character is one `replacement`, and so is every whole
// character the code page does not hold. Converts the character at the start
// of `utf8` (not empty) into `byte` and gives the number of bytes it took.
std::size_t convert_one(std::string_view utf8, char replacement, Accept accept, char& byte) noexcept;
// All of `utf8` by that rule.
std::string from_utf8(std::string_view utf8, char replacement, Accept accept = Accept::glyphs);

// The length of the UTF-8 character that begins with byte b: 1 for ASCII,
// 2 to 4 for a byte that can lead a valid character (0xC2-0xF4), 0 for any
// other (a continuation byte, 0xC0, 0xC1, 0xF5-0xFF).
constexpr std::size_t utf8_length(unsigned char b) noexcept {
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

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

}  // namespace ulvex::platform::cp437
