// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/toolkit/cp437.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace ulvex::platform::cp437 {

namespace {

// Converts between code page 437 bytes and UTF-8 and folds the case of such bytes. Going out, a
// byte picks its character from this table, indexed by byte value, and append_utf8 encodes it.
// Coming in, decode_utf8 takes one character off the front and from_unicode finds its byte, beyond
// ASCII through a sorted reverse of this table. The case tables are computed at compile time, the
// reverse one at its first use.
constexpr std::array<char16_t, 256> kGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640,
    0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193,
    0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026,
    0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033,
    0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040,
    0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D,
    0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A,
    0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074,
    0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC,
    0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4,
    0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF,
    0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C,
    0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584,
    0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398,
    0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7,
    0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Unicode -> byte for the upper half and the control glyphs, sorted by code point.
struct Reverse {
    // Room for exactly the bytes reverse_table keeps: 31 from 0x01 to 0x1F, then 0x7F, and 128
    // from 0x80 up.
    std::array<std::pair<char16_t, std::uint8_t>, 160> entries{};
    std::size_t count = 0;
};

const Reverse& reverse_table() {
    static const Reverse table = [] {
        Reverse r;
        // Byte 0x00 is left out because its glyph is the space, which from_unicode already answers
        // as 0x20 without a search.
        for (int b = 1; b < 256; ++b) {
            if (b >= 0x20 && b < 0x7F) continue;
            r.entries[r.count++] = {kGlyphs[static_cast<std::size_t>(b)], static_cast<std::uint8_t>(b)};
        }
        std::sort(r.entries.begin(), r.entries.begin() + static_cast<std::ptrdiff_t>(r.count));
        return r;
    }();
    return table;
}

// Lower-case byte -> upper-case byte for code page 437's accented letters.
constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 32> kUpperPairs = {{
    {0x81, 0x9A}, {0x82, 0x90}, {0x83, 0xB6}, {0x84, 0x8E}, {0x85, 0xB7}, {0x86, 0x8F}, {0x87, 0x80},
    {0x88, 0xD2}, {0x89, 0xD3}, {0x8A, 0xD4}, {0x8B, 0xD8}, {0x8C, 0xD7}, {0x8D, 0xDE}, {0x91, 0x92},
    {0x93, 0xE2}, {0x94, 0x99}, {0x95, 0xE3}, {0x96, 0xEA}, {0x97, 0xEB}, {0x98, 0x59}, {0x9B, 0x9D},
    {0xA0, 0xB5}, {0xA1, 0xD6}, {0xA2, 0xE0}, {0xA3, 0xE9}, {0xA4, 0xA5}, {0xA6, 0x41}, {0xA7, 0x4F},
    {0xC6, 0xC7}, {0xE4, 0xE5}, {0xE7, 0xE8}, {0xEC, 0xED},
}};

// Starts from the identity so that bytes without a capital keep their value, then overwrites a-z
// and the accented letters. No capital in the pairs is itself a small letter there, so
// upper-casing twice changes nothing more.
constexpr std::array<std::uint8_t, 256> make_upper_table() {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    for (int c = 'a'; c <= 'z'; ++c)
        t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 'A');
    for (const auto& [small, capital] : kUpperPairs) t[small] = capital;
    return t;
}
constexpr std::array<std::uint8_t, 256> kUpper = make_upper_table();

// Counts how many bytes share each capital, then marks every byte whose capital has more than one.
// 0x41 is reached from 0x41, 0x61 and 0xA6, so all three are marked; a digit is reached only from
// itself and is not.
constexpr std::array<bool, 256> make_cased_table() {
    std::array<unsigned, 256> sharing{};
    for (int i = 0; i < 256; ++i) ++sharing[kUpper[static_cast<std::size_t>(i)]];
    std::array<bool, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[static_cast<std::size_t>(i)] = sharing[kUpper[static_cast<std::size_t>(i)]] > 1;
    return t;
}
constexpr std::array<bool, 256> kCased = make_cased_table();

}  // namespace

std::uint8_t upper(std::uint8_t b) noexcept { return kUpper[b]; }

std::string upper(std::string_view bytes) {
    std::string out(bytes);
    // The inner cast keeps the index within 0 to 255 where char is signed; 0x85 would otherwise be
    // negative.
    for (char& c : out) c = static_cast<char>(kUpper[static_cast<std::uint8_t>(c)]);
    return out;
}

bool has_case(std::uint8_t b) noexcept { return kCased[b]; }

char32_t glyph(std::uint8_t b) noexcept { return kGlyphs[b]; }

std::optional<std::uint8_t> from_unicode(char32_t c) noexcept {
    // ASCII needs no search, and a control character thus maps to itself while its glyph goes
    // through the table: U+0001 and U+263A both give 0x01.
    if (c < 0x80) return static_cast<std::uint8_t>(c);
    if (c > 0xFFFF) return std::nullopt;
    const auto& r = reverse_table();
    auto end = r.entries.begin() + static_cast<std::ptrdiff_t>(r.count);
    auto it = std::lower_bound(r.entries.begin(), end,
                               std::pair<char16_t, std::uint8_t>{static_cast<char16_t>(c), 0});
    if (it != end && it->first == c) return it->second;
    return std::nullopt;
}

// Splits c into groups of six bits from the low end, with the rest in the lead byte: U+263A
// becomes E2 98 BA. The caller must pass a valid Unicode character, as surrogates and values above
// 0x10FFFF are not looked for here.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Leaves c untouched on failure, so only a non-zero result makes it meaningful.
std::size_t decode_utf8(std::string_view s, char32_t& c) noexcept {
    if (s.empty()) return 0;
    auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t len;
    char32_t v;
    if (b0 < 0x80) {
        c = b0;
        return 1;
    }
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        v = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        v = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        v = b0 & 0x07;
    } else
        return 0;
    if (s.size() < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return 0;
        v = (v << 6) | (b & 0x3F);
    }
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, surrogates and values past the Unicode range. kMin is indexed by
    // length: C1 BF has two bytes but yields 0x7F, below the 0x80 that two bytes must reach.
    if (v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    c = v;
    return len;
}

std::string to_utf8_glyphs(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) append_utf8(out, glyph(b));
    return out;
}

std::string to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        // 0x0A stays a line feed here, where to_utf8_glyphs would write U+25D9.
        if (b < 0x80)
            out += static_cast<char>(b);
        else
            append_utf8(out, glyph(b));
    }
    return out;
}

// Gives up at the first bad character and drops what was converted so far; empty input gives an
// empty string, not nothing.
std::optional<std::string> from_utf8(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        char32_t c;
        std::size_t n = decode_utf8(utf8, c);
        if (n == 0) return std::nullopt;
        auto b = from_unicode(c);
        if (!b) return std::nullopt;
        out += static_cast<char>(*b);
        utf8.remove_prefix(n);
    }
    return out;
}

std::size_t convert_one(std::string_view utf8, char replacement, Accept accept, char& byte) noexcept {
    char32_t c = 0;
    const std::size_t n = decode_utf8(utf8, c);
    // Only one byte is consumed, not the whole broken sequence, so E2 98 41 gives two replacements
    // and then A.
    if (n == 0) {
        byte = replacement;
        return 1;
    }
    const auto b = from_unicode(c);
    // The test for c >= 0x80 spares real control characters: in text mode U+000A passes as 0x0A,
    // but U+25D9, the glyph of that same byte, becomes the replacement.
    const bool control_glyph = c >= 0x80 && b && (*b < 0x20 || *b == 0x7F);
    byte = b && !(accept == Accept::text && control_glyph) ? static_cast<char>(*b) : replacement;
    return n;
}

std::string from_utf8(std::string_view utf8, char replacement, Accept accept) {
    std::string out;
    out.reserve(utf8.size());
    // Ends because convert_one takes at least one byte each time, and never more than are left.
    while (!utf8.empty()) {
        char byte = replacement;
        utf8.remove_prefix(convert_one(utf8, replacement, accept, byte));
        out += byte;
    }
    return out;
}

}  // namespace ulvex::platform::cp437
