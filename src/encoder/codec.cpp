#include "encoder/codec.hpp"

#include <cstdio>
#include <cstring>
#include <vector>

namespace ulvex::encoder {

namespace {

constexpr std::array<std::uint8_t, 216> make_alphabet() {
    std::array<std::uint8_t, 216> a{};
    unsigned v = 0;
    for (unsigned b = 0x21; b <= 0xFC; ++b) {
        if (b == 0x2A || b == 0x7F || b == 0x91 || b == 0x93) continue;
        a[v++] = static_cast<std::uint8_t>(b);
    }
    return a;
}

// The register after feeding n zero bytes is r * x^(8n) mod G; the tables below
// let the CRC take two bytes per step and join CRCs of neighbouring pieces.
struct Tables {
    std::uint16_t byte_step[256];                      // n * x^16 mod G
    std::vector<std::uint16_t> pair_step;              // c * x^16 mod G for every 16-bit c
    std::uint16_t shift256_hi[256], shift256_lo[256];  // r * x^256 mod G, by byte of r
    std::uint16_t shift512_hi[256], shift512_lo[256];  // r * x^512 mod G

    Tables() : pair_step(65536) {
        for (unsigned n = 0; n < 256; ++n) {
            unsigned c = n << 8;
            for (int bit = 0; bit < 8; ++bit) c = (c & 0x8000) ? ((c << 1) ^ 0x1021) : (c << 1);
            byte_step[n] = static_cast<std::uint16_t>(c & 0xFFFF);
        }
        for (unsigned c = 0; c < 65536; ++c) {
            unsigned r = c;
            for (int i = 0; i < 2; ++i) r = byte_step[r >> 8] ^ ((r & 0xFF) << 8);
            pair_step[c] = static_cast<std::uint16_t>(r);
        }
        auto shifted = [&](unsigned r, int zero_pairs) {
            for (int i = 0; i < zero_pairs; ++i) r = pair_step[r];
            return static_cast<std::uint16_t>(r);
        };
        for (unsigned b = 0; b < 256; ++b) {
            shift256_hi[b] = shifted(b << 8, 16);
            shift256_lo[b] = shifted(b, 16);
            shift512_hi[b] = shifted(b << 8, 32);
            shift512_lo[b] = shifted(b, 32);
        }
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

inline unsigned pair_of(const std::uint8_t* p) { return (unsigned{p[0]} << 8) | p[1]; }
inline unsigned reversed_pair_of(const std::uint8_t* p) { return (unsigned{p[1]} << 8) | p[0]; }

inline std::uint64_t load_be64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

// One 31-byte half block as 32 symbols: eight 31-bit numbers, most significant
// first, each written as four base-216 digits, least significant first.
inline void encode_half(const std::uint8_t* half, std::uint8_t* out) {
    std::uint8_t buf[40] = {};
    std::memcpy(buf, half, 31);
    for (unsigned j = 0; j < 8; ++j) {
        const unsigned bit = 31 * j;
        const std::uint64_t w = load_be64(buf + bit / 8);
        std::uint32_t v = static_cast<std::uint32_t>(w >> (64 - 31 - bit % 8)) & 0x7FFFFFFFu;
        out[4 * j + 0] = kAlphabet[v % 216];
        v /= 216;
        out[4 * j + 1] = kAlphabet[v % 216];
        v /= 216;
        out[4 * j + 2] = kAlphabet[v % 216];
        out[4 * j + 3] = kAlphabet[v / 216];
    }
}

std::string hex_upper(std::uint64_t v, int min_digits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llX", min_digits, static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

const std::array<std::uint8_t, 216> kAlphabet = make_alphabet();

std::uint16_t crc16(const std::uint8_t* data, std::size_t n, std::uint16_t start) noexcept {
    const Tables& t = tables();
    unsigned c = start;
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) c = t.pair_step[c] ^ pair_of(data + i);
    if (i < n) c = t.byte_step[c >> 8] ^ (((c & 0xFF) << 8) | data[i]);
    return static_cast<std::uint16_t>(c);
}

std::uint16_t crc16_reversed(const std::uint8_t* data, std::size_t n) noexcept {
    const Tables& t = tables();
    unsigned c = 0;
    std::size_t i = n;
    for (; i >= 2; i -= 2) c = t.pair_step[c] ^ reversed_pair_of(data + i - 2);
    if (i == 1) c = t.byte_step[c >> 8] ^ (((c & 0xFF) << 8) | data[0]);
    return static_cast<std::uint16_t>(c);
}

void encode_code_line(const std::uint8_t* block, unsigned line_number, std::uint8_t* out) noexcept {
    const Tables& t = tables();
    encode_half(block, out);
    encode_half(block + 31, out + 32);

    // CRC over bytes 0-63 and the reversed CRC over bytes 63-0, each cut into two
    // 32-byte pieces that are computed side by side and joined afterwards.
    unsigned f0 = 0, f1 = 0, r0 = 0, r1 = 0;
    for (int i = 0; i < 32; i += 2) {
        f0 = t.pair_step[f0] ^ pair_of(out + i);
        f1 = t.pair_step[f1] ^ pair_of(out + 32 + i);
        r1 = t.pair_step[r1] ^ reversed_pair_of(out + 62 - i);
        r0 = t.pair_step[r0] ^ reversed_pair_of(out + 30 - i);
    }
    const unsigned forward = t.shift256_hi[f0 >> 8] ^ t.shift256_lo[f0 & 0xFF] ^ f1;
    const unsigned backward = t.shift256_hi[r1 >> 8] ^ t.shift256_lo[r1 & 0xFF] ^ r0;

    const unsigned w = ((line_number % 512) << 14) | (forward & 0x3FFF);
    out[64] = kAlphabet[w % 216];
    out[65] = kAlphabet[(w / 216) % 216];
    out[66] = kAlphabet[w / (216 * 216)];

    // CRC2 feeds bytes 66, 65, 64 and then 63 ... 0.
    const unsigned head = t.pair_step[out[66]] ^ ((unsigned{out[65]} << 8) | out[64]);
    const unsigned c2 = (t.shift512_hi[head >> 8] ^ t.shift512_lo[head & 0xFF] ^ backward) & 0x7FFF;
    out[67] = kAlphabet[c2 % 216];
    out[68] = kAlphabet[c2 / 216];
}

std::string frame_line(std::string_view text) {
    // Room for the longest text plus the check values; bytes past the text are 0.
    std::vector<std::uint8_t> line(text.size() + 8, 0);
    std::memcpy(line.data(), text.data(), text.size());
    if (line.size() < kLineBytes) line.resize(kLineBytes, 0);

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
    char buf[160];
    std::snprintf(buf, sizeof buf, " go_7+. %03llu of %03llu %-12.*s %07llu %04llX %03llX (7PLUS v2.2) ",
                  static_cast<unsigned long long>(part), static_cast<unsigned long long>(parts),
                  static_cast<int>(hdr_name.size()), hdr_name.data(), static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(64 * lines_in_part),
                  static_cast<unsigned long long>(lines_per_part));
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
