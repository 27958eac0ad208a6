// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/decoder_names.hpp"

#include <array>
#include <cstdint>
#include <cstdio>

namespace ulvex::encoder {

namespace {

// The characters of code page 437's bytes 0x80-0xFF.
constexpr std::array<char16_t, 128> kUpperHalf = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The length of the valid UTF-8 character at s[at] (0 when there is none) and
// the character itself.
std::size_t utf8_at(std::string_view s, std::size_t at, char32_t& c) {
    const auto b0 = static_cast<std::uint8_t>(s[at]);
    if (b0 < 0x80) {
        c = b0;
        return 1;
    }
    std::size_t n;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2, c = b0 & 0x1Fu, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3, c = b0 & 0x0Fu, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4, c = b0 & 0x07u, min = 0x10000;
    } else {
        return 0;
    }
    if (at + n > s.size()) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        const auto b = static_cast<std::uint8_t>(s[at + i]);
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3Fu);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return n;
}

bool valid_utf8(std::string_view s) {
    char32_t c;
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t n = utf8_at(s, at, c);
        if (n == 0) return false;
        at += n;
    }
    return true;
}

bool control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

}  // namespace

std::string name_to_utf8(std::string_view raw) {
    if (valid_utf8(raw)) return std::string(raw);
    std::string out;
    for (const char ch : raw) {
        const auto b = static_cast<std::uint8_t>(ch);
        if (b < 0x80) {
            out += ch;
        } else {
            append_utf8(out, kUpperHalf[b - 0x80]);
        }
    }
    return out;
}

std::string name_to_cp437(std::string_view utf8) {
    std::string out;
    char32_t c;
    for (std::size_t at = 0; at < utf8.size();) {
        const std::size_t n = utf8_at(utf8, at, c);
        if (n == 0) {
            out += '_';
            ++at;
            continue;
        }
        at += n;
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        char byte = '_';
        for (std::size_t i = 0; i < kUpperHalf.size(); ++i) {
            if (kUpperHalf[i] == c) {
                byte = static_cast<char>(0x80 + i);
                break;
            }
        }
        out += byte;
    }
    return out;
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
            const std::size_t bytes = n == 0 ? 1 : n;
            for (std::size_t i = 0; i < bytes; ++i) {
                if (c == '\\' && n == 1) {
                    out += "\\\\";
                    continue;
                }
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
