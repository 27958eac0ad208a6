// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/codec.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

namespace ulvex::encoder {

namespace {

constexpr std::array<std::uint8_t, 216> make_alphabet() noexcept {
    std::array<std::uint8_t, 216> a{};
    unsigned v = 0;
    for (unsigned b = 0x21; b <= 0xFC; ++b) {
        if (b == 0x2A || b == 0x7F || b == 0x91 || b == 0x93) continue;
        a[v++] = static_cast<std::uint8_t>(b);
    }
    return a;
}

// Polynomial arithmetic modulo G = x^16 + x^12 + x^5 + 1: r * x^bits mod G.
constexpr std::uint16_t times_x(std::uint32_t r, int bits) {
    for (int i = 0; i < bits; ++i) {
        r <<= 1;
        if (r & 0x10000u) r ^= 0x11021u;
    }
    return static_cast<std::uint16_t>(r);
}

// times[j][b] = b * x^(8j) mod G. Feeding the bytes of a string M after the
// register holds c gives c * x^(8 len M) + M mod G, so eight bytes can go in
// with one step of small-table look-ups.
//
// Each table is built from the one before it, so that the compiler's work stays
// small: times[j] is times[j-1] moved on by one byte, and r * x^512 is r moved
// on by x^64 eight times, each move two look-ups in times[8] and times[9].
struct Tables {
    std::uint16_t times[10][256];
    std::uint16_t shift512_hi[256], shift512_lo[256];  // r * x^512 mod G, by byte of r

    constexpr Tables() : times{}, shift512_hi{}, shift512_lo{} {
        for (unsigned b = 0; b < 256; ++b) times[0][b] = static_cast<std::uint16_t>(b);
        for (int j = 1; j < 10; ++j)
            for (unsigned b = 0; b < 256; ++b) times[j][b] = times_x(times[j - 1][b], 8);
        for (unsigned b = 0; b < 256; ++b) {
            shift512_hi[b] = times_x512(b << 8);
            shift512_lo[b] = times_x512(b);
        }
    }

    // r * x^512 mod G for a 16-bit r, once times[8] and times[9] are filled.
    constexpr std::uint16_t times_x512(unsigned r) const {
        for (int k = 0; k < 8; ++k) r = times[9][r >> 8] ^ times[8][r & 0xFF];
        return static_cast<std::uint16_t>(r);
    }
};

constexpr Tables kTables{};

inline unsigned byte_step(unsigned c, std::uint8_t d) {
    return kTables.times[2][c >> 8] ^ (((c & 0xFF) << 8) | d);
}

// Eight bytes at once; w holds them with the first one fed in its top byte.
inline unsigned eight_step(unsigned c, std::uint64_t w) {
    const auto& t = kTables.times;
    return t[9][c >> 8] ^ t[8][c & 0xFF] ^ t[7][w >> 56] ^ t[6][(w >> 48) & 0xFF] ^ t[5][(w >> 40) & 0xFF] ^
           t[4][(w >> 32) & 0xFF] ^ t[3][(w >> 24) & 0xFF] ^ t[2][(w >> 16) & 0xFF] ^
           static_cast<unsigned>(w & 0xFFFF);
}

inline std::uint64_t load_le64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

inline std::uint64_t load_be64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

// Two symbols for every number below 216^2, in the order they are written.
const std::uint16_t* symbol_pairs() {
    static const std::vector<std::uint16_t> pairs = [] {
        std::vector<std::uint16_t> p(std::size_t{216} * 216);
        for (unsigned x = 0; x < p.size(); ++x) {
            const std::uint8_t two[2] = {kAlphabet[x % 216], kAlphabet[x / 216]};
            std::memcpy(&p[x], two, 2);
        }
        return p;
    }();
    return pairs.data();
}

// The 62-byte block as 64 symbols. Each half of 31 bytes is one 248-bit number,
// cut into eight 31-bit numbers, most significant first; each of those is written
// as four base-216 digits, least significant first.
inline void encode_symbols(const std::uint8_t* block, std::uint8_t* out) {
    const std::uint16_t* pairs = symbol_pairs();
    std::uint8_t buf[72];
    std::memcpy(buf, block, 62);
    std::memset(buf + 62, 0, sizeof buf - 62);
    for (std::size_t i = 0; i < 16; ++i) {
        const std::size_t bit = 248 * (i / 8) + 31 * (i % 8);
        const std::uint64_t w = load_be64(buf + bit / 8);
        const auto v = static_cast<std::uint32_t>(w >> (64 - 31 - bit % 8)) & 0x7FFFFFFFu;
        const std::uint32_t hi = v / (216 * 216), lo = v - hi * (216 * 216);
        std::memcpy(out + 4 * i, &pairs[lo], 2);
        std::memcpy(out + 4 * i + 2, &pairs[hi], 2);
    }
}

constexpr std::array<std::uint8_t, 256> make_symbol_values() noexcept {
    std::array<std::uint8_t, 256> v{};
    for (auto& x : v) x = kNoSymbol;
    const auto a = make_alphabet();
    for (unsigned i = 0; i < a.size(); ++i) v[a[i]] = static_cast<std::uint8_t>(i);
    return v;
}

// CRC2 of a code line: bytes 66, 65, 64 and then 63 ... 0, from the CRC of
// bytes 63 ... 0 (`backward`): the head's CRC moved past the 64 bytes that
// follow it, plus theirs.
inline unsigned code_line_crc2(const std::uint8_t* line, unsigned backward) {
    const unsigned head = kTables.times[2][line[66]] ^ ((unsigned{line[65]} << 8) | line[64]);
    return (kTables.shift512_hi[head >> 8] ^ kTables.shift512_lo[head & 0xFF] ^ backward) & 0x7FFF;
}

std::string hex_upper(std::uint64_t v, int min_digits) {
    char buf[32];  // at most 16 digits for the small widths asked for: never cut
    (void)std::snprintf(buf, sizeof buf, "%0*llX", min_digits, static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

// Filled in by the compiler: nothing runs, and nothing can fail, at start-up.
constexpr std::array<std::uint8_t, 216> kAlphabet = make_alphabet();
constexpr std::array<std::uint8_t, 256> kSymbolValue = make_symbol_values();

std::uint16_t crc16(const std::uint8_t* data, std::size_t n, std::uint16_t start) noexcept {
    unsigned c = start;
    for (std::size_t i = 0; i < n; ++i) c = byte_step(c, data[i]);
    return static_cast<std::uint16_t>(c);
}

std::uint16_t crc16_reversed(const std::uint8_t* data, std::size_t n) noexcept {
    unsigned c = 0;
    for (std::size_t i = n; i > 0; --i) c = byte_step(c, data[i - 1]);
    return static_cast<std::uint16_t>(c);
}

void encode_code_line(const std::uint8_t* block, unsigned line_number, std::uint8_t* out) noexcept {
    encode_symbols(block, out);

    // CRC over bytes 0-63 in order, and over bytes 63-0 for CRC2: two chains that
    // run side by side.
    unsigned forward = 0, backward = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        forward = eight_step(forward, load_be64(out + 8 * i));
        backward = eight_step(backward, load_le64(out + 56 - 8 * i));
    }

    const unsigned w = ((line_number % 512) << 14) | (forward & 0x3FFF);
    out[64] = kAlphabet[w % 216];
    out[65] = kAlphabet[(w / 216) % 216];
    out[66] = kAlphabet[w / (216 * 216)];

    const unsigned c2 = code_line_crc2(out, backward);
    out[67] = kAlphabet[c2 % 216];
    out[68] = kAlphabet[c2 / 216];
}

bool decode_code_line(const std::uint8_t* line, unsigned& line_number, std::uint8_t* block) noexcept {
    std::uint8_t v[kLineBytes];
    unsigned any_bad = 0;
    for (std::size_t i = 0; i < kLineBytes; ++i) {
        v[i] = kSymbolValue[line[i]];
        any_bad |= v[i] == kNoSymbol;
    }
    if (any_bad != 0) return false;

    unsigned forward = 0, backward = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        forward = eight_step(forward, load_be64(line + 8 * i));
        backward = eight_step(backward, load_le64(line + 56 - 8 * i));
    }
    if (code_line_crc2(line, backward) != v[67] + 216u * v[68]) return false;
    const unsigned w = v[64] + 216u * (v[65] + 216u * v[66]);
    if ((w & 0x3FFF) != (forward & 0x3FFF) || (w >> 14) >= 512) return false;
    line_number = w >> 14;

    // Sixteen 31-bit numbers, four base-216 digits each (least significant
    // first); eight of them make up each 248-bit half, most significant first.
    for (std::size_t half = 0; half < 2; ++half) {
        std::uint64_t acc = 0;
        unsigned bits = 0;
        std::uint8_t* out = block + 31 * half;
        for (std::size_t j = 0; j < 8; ++j) {
            const std::uint8_t* s = v + 32 * half + 4 * j;
            const std::uint32_t x = s[0] + 216u * (s[1] + 216u * (s[2] + 216u * std::uint32_t{s[3]}));
            if (x >= (1u << 31)) return false;
            acc = (acc << 31) | x;
            bits += 31;
            while (bits >= 8) {
                bits -= 8;
                *out++ = static_cast<std::uint8_t>(acc >> bits);
            }
        }
    }
    return true;
}

Frame check_frame(std::string_view line) noexcept {
    const auto* b = reinterpret_cast<const std::uint8_t*>(line.data());
    const std::size_t n = line.size();
    if (n != kLineBytes && n != 66) return Frame::bad;
    std::size_t marker = 0;
    while (marker + 1 < n && !(b[marker] == 0xB0 && b[marker + 1] == 0xB1)) ++marker;
    if (marker + 4 >= n) return Frame::bad;
    if (b[marker + 4] != kAlphabet[crc16(b, marker + 4) % 216]) return Frame::bad;
    if (n == 66) {
        // The check byte was written over the text, and the CRC2 after the
        // 0x00 that ended the line was never written.
        return marker < 62 && b[62] == 0xB0 && b[63] == 0xB1 && b[64] == 0xB2 ? Frame::partial : Frame::bad;
    }
    if (marker != 62 || b[64] != 0xB2) return Frame::bad;
    const unsigned c2 = crc16_reversed(b, 67) & 0x7FFF;
    return b[67] == kAlphabet[c2 % 216] && b[68] == kAlphabet[c2 / 216] ? Frame::full : Frame::bad;
}

std::string frame_line(std::string_view text) {
    // Room for the longest text plus the check values; bytes past the text are 0.
    std::vector<std::uint8_t> line(text.begin(), text.end());
    line.resize(std::max(line.size() + 8, kLineBytes), 0);

    std::size_t marker = 0;
    while (marker + 1 < text.size() && !(line[marker] == 0xB0 && line[marker + 1] == 0xB1)) ++marker;
    const std::size_t check_at = marker + 4;
    if (check_at >= line.size()) line.resize(check_at + 1, 0);
    line[check_at] = kAlphabet[crc16(line.data(), check_at) % 216];

    const unsigned c2 = crc16_reversed(line.data(), 67) & 0x7FFF;
    line[67] = kAlphabet[c2 % 216];
    line[68] = kAlphabet[c2 / 216];

    std::size_t end = 0;
    while (end < kLineBytes && line[end] != 0) ++end;
    return std::string(reinterpret_cast<const char*>(line.data()), end);
}

std::string header_line(std::uint64_t part, std::uint64_t parts, std::string_view hdr_name,
                        std::uint64_t size, std::uint64_t lines_in_part, std::uint64_t lines_per_part) {
    // With a name of up to 12 bytes the text is at most 134 bytes long, even with
    // every number at its widest, so it is never cut.
    char buf[160];
    (void)std::snprintf(
        buf, sizeof buf, " go_7+. %03llu of %03llu %-12.*s %07llu %04llX %03llX (7PLUS v2.2) ",
        static_cast<unsigned long long>(part), static_cast<unsigned long long>(parts),
        static_cast<int>(hdr_name.size()), hdr_name.data(), static_cast<unsigned long long>(size),
        64 * static_cast<unsigned long long>(lines_in_part), static_cast<unsigned long long>(lines_per_part));
    std::string text = buf;
    text += "\xB0\xB1\xB2*";
    return frame_line(text);
}

std::string filename_line(std::string_view original) {
    std::string text = "/";
    text += original;
    if (text.size() < 62) text.append(62 - text.size(), '/');
    text += "\xB0\xB1\xB2*";
    return frame_line(text);
}

std::string stop_line(std::string_view dest_upper, std::uint64_t part, std::uint64_t parts,
                      std::string_view stamp) {
    std::string text = " stop_7+. (";
    text += dest_upper;
    if (parts == 1) {
        text += ".7PL";
    } else {
        text += ".P" + hex_upper(part, 2) + "/" + hex_upper(parts, 2);
    }
    text += ") [";
    text += stamp;
    text += "]";
    if (text.size() < 62) text.append(62 - text.size(), ' ');
    text += "\xB0\xB1\xB2\xDB";
    return frame_line(text);
}

std::uint32_t dos_date_time(const std::tm& local) noexcept {
    const int year = local.tm_year + 1900;
    const std::uint32_t y = static_cast<std::uint32_t>(((year - 1980) % 128 + 128) % 128);
    return (y << 25) | (static_cast<std::uint32_t>(local.tm_mon + 1) << 21) |
           (static_cast<std::uint32_t>(local.tm_mday) << 16) |
           (static_cast<std::uint32_t>(local.tm_hour) << 11) |
           (static_cast<std::uint32_t>(local.tm_min) << 5) | (static_cast<std::uint32_t>(local.tm_sec) / 2);
}

std::string stamp_text(std::uint32_t high, std::uint32_t dos) {
    return hex_upper((std::uint64_t{high} << 32) | dos, 1);
}

}  // namespace ulvex::encoder
