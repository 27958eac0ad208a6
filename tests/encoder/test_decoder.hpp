// A small 7PLUS decoder for the tests, written separately from the encoder: it
// reads a joined .upl (CR line ends), checks every check value and gives back the
// file's bytes, its original name and what surrounds each part.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace ulvex::encoder::testkit {

// Bit by bit: the remainder of the byte string as a polynomial, divided by
// x^16 + x^12 + x^5 + 1, nothing appended.
inline std::uint16_t slow_crc(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t c = 0;
    for (std::uint8_t d : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            c = (c << 1) | ((d >> bit) & 1u);
            if (c & 0x10000u) c ^= 0x11021u;
        }
    }
    return static_cast<std::uint16_t>(c);
}

// Symbol byte -> value, or -1 for a byte that is no symbol.
inline int symbol_value(std::uint8_t b) {
    if (b >= 0x21 && b <= 0x29) return b - 0x21;
    if (b >= 0x2B && b <= 0x7E) return 9 + (b - 0x2B);
    if (b >= 0x80 && b <= 0x90) return 93 + (b - 0x80);
    if (b == 0x92) return 110;
    if (b >= 0x94 && b <= 0xFC) return 111 + (b - 0x94);
    return -1;
}
inline std::uint8_t symbol_byte(int v) {
    for (int b = 0; b < 256; ++b)
        if (symbol_value(static_cast<std::uint8_t>(b)) == v) return static_cast<std::uint8_t>(b);
    return 0;
}

struct DecodedPart {
    std::vector<std::string> top_lines;     // lines before the header
    std::vector<std::string> bottom_lines;  // lines after the stop line, up to and with "/ex"
    unsigned number = 0, parts = 0;
    std::string hdr_name;
    std::uint64_t size = 0;
    unsigned code_lines = 0, lines_per_part = 0;
    std::string stop_name;  // "TEST.7PL", "TEST.P01/02"
    std::string stamp;
};

struct Decoded {
    std::string original;
    std::string data;
    std::vector<DecodedPart> parts;
    std::vector<std::string> errors;  // empty when every check held
};

namespace detail {

inline std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Header, file-name and stop lines: check byte after "B0 B1 B2 flag" and CRC2.
inline bool framed_line_ok(std::string_view line) {
    if (line.size() != 69) return false;
    const auto b = bytes_of(line);
    if (!(b[62] == 0xB0 && b[63] == 0xB1 && b[64] == 0xB2)) return false;
    const std::vector<std::uint8_t> head(b.begin(), b.begin() + 66);
    if (b[66] != symbol_byte(slow_crc(head) % 216)) return false;
    std::vector<std::uint8_t> rev(b.rend() - 67, b.rend());
    const unsigned c2 = slow_crc(rev) & 0x7FFF;
    return b[67] == symbol_byte(static_cast<int>(c2 % 216)) &&
           b[68] == symbol_byte(static_cast<int>(c2 / 216));
}

// One code line back to 62 bytes; false on a broken check.
inline bool decode_code_line(std::string_view line, unsigned number, std::string& out) {
    if (line.size() != 69) return false;
    const auto b = bytes_of(line);
    int v[69];
    for (int i = 0; i < 69; ++i) {
        v[i] = symbol_value(b[i]);
        if (v[i] < 0) return false;
    }
    std::vector<std::uint8_t> rev(b.rend() - 67, b.rend());
    const unsigned c2 = slow_crc(rev) & 0x7FFF;
    if (static_cast<unsigned>(v[67] + 216 * v[68]) != c2) return false;
    const unsigned w = static_cast<unsigned>(v[64] + 216 * v[65] + 216 * 216 * v[66]);
    const std::vector<std::uint8_t> symbols(b.begin(), b.begin() + 64);
    if ((w & 0x3FFF) != (slow_crc(symbols) & 0x3FFF) || (w >> 14) != number % 512) return false;

    for (int half = 0; half < 2; ++half) {
        std::vector<int> bits;
        for (int j = 0; j < 8; ++j) {
            const int* s = v + 32 * half + 4 * j;
            const std::uint64_t value = s[0] + 216ull * (s[1] + 216ull * (s[2] + 216ull * s[3]));
            if (value >= (1ull << 31)) return false;
            for (int bit = 30; bit >= 0; --bit) bits.push_back(static_cast<int>((value >> bit) & 1));
        }
        for (int i = 0; i < 31; ++i) {
            int byte = 0;
            for (int k = 0; k < 8; ++k) byte = (byte << 1) | bits[8 * i + k];
            out.push_back(static_cast<char>(byte));
        }
    }
    return true;
}

}  // namespace detail

// Decodes a joined .upl whose lines end with CR. `terminator` ends every part.
inline Decoded decode_upl(std::string_view upl, std::string_view terminator = "/ex") {
    Decoded d;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < upl.size()) {
        std::size_t cr = upl.find('\r', start);
        if (cr == std::string_view::npos) {
            d.errors.push_back("last line without CR");
            cr = upl.size();
        }
        lines.emplace_back(upl.substr(start, cr - start));
        start = cr + 1;
    }
    auto err = [&](const std::string& e) { d.errors.push_back(e); };

    std::size_t i = 0;
    while (i < lines.size()) {
        DecodedPart p;
        while (i < lines.size() && lines[i].rfind(" go_7+. ", 0) != 0) p.top_lines.push_back(lines[i++]);
        if (i == lines.size()) {
            err("lines after the last part");
            break;
        }
        const std::string& h = lines[i++];
        if (!detail::framed_line_ok(h) || static_cast<std::uint8_t>(h[65]) != '*') err("bad header: " + h);
        char name[13] = {};
        unsigned long long size = 0;
        unsigned bytes_field = 0;
        if (std::sscanf(h.c_str(), " go_7+. %3u of %3u", &p.number, &p.parts) != 2) err("header numbers");
        std::memcpy(name, h.data() + 19, 12);
        p.hdr_name = name;
        p.hdr_name.erase(p.hdr_name.find_last_not_of(' ') + 1);
        if (std::sscanf(h.c_str() + 32, "%7llu %4X %3X", &size, &bytes_field, &p.lines_per_part) != 3)
            err("header fields");
        if (h.compare(48, 14, " (7PLUS v2.2) ") != 0) err("header version");
        p.size = size;
        p.code_lines = bytes_field / 64;
        if (p.number == 1) {
            const std::string& f = lines[i++];
            if (!detail::framed_line_ok(f) || f[0] != '/' || f[65] != '*') err("bad file-name line: " + f);
            const auto last = f.find_last_not_of('/', 61);
            d.original = f.substr(1, last);
        }
        for (unsigned n = 0; n < p.code_lines; ++n) {
            if (i >= lines.size() || !detail::decode_code_line(lines[i], n, d.data))
                err("bad code line " + std::to_string(n) + " of part " + std::to_string(p.number));
            ++i;
        }
        const std::string& s = i < lines.size() ? lines[i++] : std::string();
        if (!detail::framed_line_ok(s) || static_cast<std::uint8_t>(s[65]) != 0xDB ||
            s.rfind(" stop_7+. (", 0) != 0) {
            err("bad stop line: " + s);
        } else {
            const auto close = s.find(") [");
            p.stop_name = s.substr(11, close - 11);
            p.stamp = s.substr(close + 3, s.find(']') - close - 3);
        }
        while (i < lines.size() && lines[i] != terminator) p.bottom_lines.push_back(lines[i++]);
        if (i < lines.size()) p.bottom_lines.push_back(lines[i++]);
        d.parts.push_back(p);
    }
    if (!d.parts.empty()) {
        const std::uint64_t size = d.parts.front().size;
        if (d.data.size() < size) err("less data than the header says");
        if (d.data.find_first_not_of('\0', size) != std::string::npos) err("padding is not zero");
        d.data.resize(size);
    }
    return d;
}

}  // namespace ulvex::encoder::testkit
