// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/decoder_names.hpp"

#include <cstdint>
#include <cstdio>

#include "platform/toolkit/cp437.hpp"

namespace ulvex::encoder {

namespace {

// The length of the valid UTF-8 character at s[at] (0 when there is none) and
// the character itself.
std::size_t utf8_at(std::string_view s, std::size_t at, char32_t& c) {
    return platform::cp437::decode_utf8(s.substr(at), c);
}

// Walks the text by whole characters, so one broken byte anywhere makes the whole name count as
// not UTF-8. Empty text passes, which makes name_to_utf8 return an empty name as it is.
bool valid_utf8(std::string_view s) {
    char32_t c;
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t n = utf8_at(s, at, c);
        if (n == 0) return false;
        at += n;
    }
    return true;
}

// True for 0x00-0x1F, 0x7F and 0x80-0x9F, the second range of control characters; 0xA0 is the
// first above them to pass.
bool control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

}  // namespace

std::string name_to_utf8(std::string_view raw) {
    if (valid_utf8(raw)) return std::string(raw);
    return platform::cp437::to_utf8(raw);
}

std::string name_to_cp437(std::string_view utf8) {
    return platform::cp437::from_utf8(utf8, '_', platform::cp437::Accept::text);
}

std::string safe_file_name(std::string_view raw) {
    const std::string name = name_to_utf8(raw);
    std::string out;
    char32_t c;
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t n = utf8_at(name, at, c);
        if (n == 0) {  // never after name_to_utf8; a byte of its own all the same
            out += '_';
            ++at;
            continue;
        }
        // The dot rule looks at out, not at the position, so it holds for the first character
        // alone: ".." becomes "_." and "a.b" stays.
        if (control(c) || c == '/' || c == '\\' || (c == '.' && out.empty())) {
            out += '_';
        } else {
            out.append(name, at, n);
        }
        at += n;
    }
    return out;
}

std::string printable(std::string_view text) {
    std::string out;
    char32_t c;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t n = utf8_at(text, at, c);
        if (n == 0 || control(c) || c == '\\') {
            // A byte that starts no character is shown alone, and reading resumes at the byte
            // after it.
            const std::size_t bytes = n == 0 ? 1 : n;
            for (std::size_t i = 0; i < bytes; ++i) {
                // Doubled, so that a "\x41" spelled out in a name cannot be mistaken for an escape
                // made here.
                if (c == '\\' && n == 1) {
                    out += "\\\\";
                    continue;
                }
                // A control character of several bytes gets one escape per byte: U+0085 gives
                // \xC2\x85. The cast to uint8_t keeps a negative char from printing as FFFFFF85.
                char hex[8];
                (void)std::snprintf(hex, sizeof hex, "\\x%02X",
                                    static_cast<unsigned>(static_cast<std::uint8_t>(text[at + i])));
                out += hex;
            }
            at += bytes;
        } else {
            out.append(text, at, n);
            at += n;
        }
    }
    return out;
}

}  // namespace ulvex::encoder
