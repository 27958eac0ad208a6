// SPDX-License-Identifier: GPL-3.0-or-later
// The line code: alphabet, CRC, code lines, framed lines and the time stamp.
#include "encoder/codec.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <vector>

#include "test_decoder.hpp"

namespace ulvex::encoder {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Codec, AlphabetBoundaries) {
    // These pairs are the ends of the unbroken runs: 0x2A, 0x7F, 0x91 and 0x93 are left out, which
    // is why value 9 is 0x2B.
    const std::vector<std::pair<int, int>> cases = {{0, 0x21},   {8, 0x29},   {9, 0x2B},
                                                    {92, 0x7E},  {93, 0x80},  {109, 0x90},
                                                    {110, 0x92}, {111, 0x94}, {215, 0xFC}};
    for (const auto& [value, byte] : cases) EXPECT_EQ(kAlphabet[value], byte) << value;
    // Strict growth between the pinned ends fixes the whole table: 9 to 92 is 83 steps and so is
    // 0x2B to 0x7E, which leaves no room for a wrong entry.
    for (int v = 1; v < 216; ++v) EXPECT_LT(kAlphabet[v - 1], kAlphabet[v]);
}

TEST(Codec, CrcAgreesWithTheBitwiseDefinition) {
    const Bytes check = bytes("123456789");
    EXPECT_EQ(crc16(check.data(), check.size()), 0xBEEF);
    // A byte followed by two zero bytes gives that byte shifted up 16 bits, modulo the polynomial.
    // 0x01 yields 0x1021 itself, so crc16 appends no zero bits of its own.
    const std::vector<std::pair<Bytes, std::uint16_t>> single = {{{0x01, 0x00, 0x00}, 0x1021},
                                                                 {{0x02, 0x00, 0x00}, 0x2042},
                                                                 {{0x80, 0x00, 0x00}, 0x9188},
                                                                 {{0xFF, 0x00, 0x00}, 0x1EF0}};
    for (const auto& [b, crc] : single) EXPECT_EQ(crc16(b.data(), b.size()), crc);

    std::mt19937 rng(3);
    for (std::size_t n = 0; n < 140; n += 1 + n / 8) {
        Bytes b(n);
        for (auto& x : b) x = static_cast<std::uint8_t>(rng());
        EXPECT_EQ(crc16(b.data(), n), testkit::slow_crc(b)) << n;
        const Bytes rev(b.rbegin(), b.rend());
        EXPECT_EQ(crc16_reversed(b.data(), n), testkit::slow_crc(rev)) << n;
    }
}

// The one-byte file of the worked example: block 03 00 ... 00, line 0.
TEST(Codec, CodeLineOfTheWorkedExample) {
    std::uint8_t block[62] = {0x03};
    std::uint8_t line[69];
    encode_code_line(block, 0, line);
    // Four bytes, sixty 0x21, five bytes.
    const std::uint8_t head[] = {0x83, 0x76, 0x8E, 0x23};
    // 0x92, 0x2B, 0x21 are the digits 110, 9, 0, lowest first: 110 + 9 * 216 = 2054, the first
    // check value at line number 0. 0x70, 0x3C give 78 + 26 * 216 = 5694, the second.
    const std::uint8_t tail[] = {0x92, 0x2B, 0x21, 0x70, 0x3C};
    // 0x21 is the digit 0. The head's digits 96, 84, 107, 2 add up to 25165824 = 3 * 2^23: the
    // byte 03 at the top of a 31-bit group.
    Bytes expected(69, 0x21);
    std::copy(std::begin(head), std::end(head), expected.begin());
    std::copy(std::begin(tail), std::end(tail), expected.end() - 5);
    EXPECT_EQ(Bytes(line, line + 69), expected);
}

// Random blocks at every line number decode back; every single changed byte
// of a line is caught.
TEST(Codec, CodeLinesDecodeBack) {
    std::mt19937 rng(11);
    // Steps of 7 start at 0 and land on 511, so both ends of the range are tried.
    for (unsigned number = 0; number < 512; number += 7) {
        std::uint8_t block[62];
        for (auto& b : block) b = static_cast<std::uint8_t>(rng());
        std::uint8_t line[69];
        encode_code_line(block, number, line);
        std::uint8_t back[62];
        unsigned back_number = 9999;
        ASSERT_TRUE(decode_code_line(line, back_number, back));
        EXPECT_EQ(back_number, number);
        EXPECT_EQ(Bytes(back, back + 62), Bytes(block, block + 62));

        const std::size_t at = rng() % 69;
        const std::uint8_t was = line[at];
        // A step of 1 to 215 modulo 216 cannot return to the old value. The new byte is still a
        // symbol of the alphabet, so the check values have to catch it.
        line[at] = kAlphabet[(kSymbolValue[was] + 1 + rng() % 215) % 216];
        EXPECT_FALSE(decode_code_line(line, back_number, back)) << number << " " << at;
        // 0x20 lies below the first symbol, 0x21, so this is a byte outside the alphabet.
        line[at] = 0x20;
        EXPECT_FALSE(decode_code_line(line, back_number, back)) << number << " " << at;
    }
    // A digit group of 2^31 or more is no block, even with good check values.
    std::uint8_t line[69];
    // Four digits of 215 make 216^4 - 1 = 2176782335, above the largest 31-bit value, 2147483647.
    std::fill(line, line + 64, kAlphabet[215]);
    const unsigned w = crc16(line, 64) & 0x3FFF;
    line[64] = kAlphabet[w % 216];
    line[65] = kAlphabet[(w / 216) % 216];
    line[66] = kAlphabet[w / (216 * 216)];
    // The second check covers the 67 bytes written so far, so it must come after the three digits
    // of the first. It is at most 32767, which keeps c2 / 216 at 151 or less without a modulo.
    const unsigned c2 = crc16_reversed(line, 67) & 0x7FFF;
    line[67] = kAlphabet[c2 % 216];
    line[68] = kAlphabet[c2 / 216];
    unsigned n = 0;
    std::uint8_t back[62];
    EXPECT_FALSE(decode_code_line(line, n, back));
}

TEST(Codec, FramesOfHeaderNameAndStopLines) {
    const std::string header = header_line(2, 3, "TEST.ZIP", 20000, 82, 82);
    const std::string name = filename_line("Long Name.tar.gz");
    const std::string stop = stop_line("TEST", 2, 3, "5D914BC6");
    for (const auto& line : {header, name, stop}) {
        EXPECT_EQ(check_frame(line), Frame::full);
        for (std::size_t at : {0u, 30u, 62u, 66u, 68u}) {
            std::string bad = line;
            bad[at] = static_cast<char>(bad[at] ^ 0x01);
            EXPECT_EQ(check_frame(bad), Frame::bad) << at;
        }
        EXPECT_EQ(check_frame(line.substr(0, 68)), Frame::bad);
    }
    EXPECT_EQ(check_frame(filename_line("\xB0\xB1.dat")), Frame::partial);
}

TEST(Codec, FramedLinesOfTheWorkedExample) {
    struct Case {
        std::string line;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {header_line(1, 1, "TEST.ZIP", 1, 1, 1),
         " go_7+. 001 of 001 TEST.ZIP     0000001 0040 001 (7PLUS v2.2) \xB0\xB1\xB2*\x88\x5E\x2E"},
        {filename_line("TEST.ZIP"), "/TEST.ZIP" + std::string(53, '/') + "\xB0\xB1\xB2*\x8F\x2E\x5C"},
        {stop_line("TEST", 1, 1, "FE005D914BC6"),
         " stop_7+. (TEST.7PL) [FE005D914BC6]" + std::string(27, ' ') + "\xB0\xB1\xB2\xDB\xF0\xCE\x65"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.line, c.expected);
    // The part and the count are hexadecimal here, 10 of 20 giving P0A/14, while a single part
    // ends in 7PL.
    EXPECT_EQ(stop_line("TEST", 10, 20, "5D914BC6").substr(0, 36), " stop_7+. (TEST.P0A/14) [5D914BC6]  ");
}

// A name holding B0 B1 takes the check byte; the line ends at the 0x00 left at 66.
TEST(Codec, NameWithTheMarkerBytes) {
    const std::string line = filename_line("\xB0\xB1.dat");
    ASSERT_EQ(line.size(), 66u);
    const Bytes b = bytes(line);
    // The check byte goes four places after the first B0 B1, here 1 + 4 = 5, and takes the place
    // of the "a" in ".dat". In a plain name line the marker is at 62 and the check byte at 66.
    EXPECT_EQ(b[5], kAlphabet[crc16(b.data(), 5) % 216]);
}

TEST(Codec, DosDateTimeAndStamp) {
    struct Case {
        int y, mo, d, h, mi, s;
        std::uint32_t dos;
    };
    // The date is (year - 1980) * 512 + month * 32 + day: 46, 12, 17 give 0x5D91. Seconds are
    // halved and rounded down, so 5 becomes 2. 1975 is not clamped: its -5 wraps to 0xF6C1.
    const std::vector<Case> cases = {{2026, 12, 17, 9, 30, 12, 0x5D914BC6},
                                     {2026, 12, 17, 10, 30, 12, 0x5D9153C6},
                                     {1999, 1, 2, 3, 4, 5, 0x26221882},
                                     {1980, 1, 1, 0, 0, 0, 0x00210000},
                                     {1975, 6, 1, 12, 0, 0, 0xF6C16000}};
    for (const auto& c : cases) {
        std::tm t{};
        t.tm_year = c.y - 1900;
        t.tm_mon = c.mo - 1;
        t.tm_mday = c.d;
        t.tm_hour = c.h;
        t.tm_min = c.mi;
        t.tm_sec = c.s;
        EXPECT_EQ(dos_date_time(t), c.dos) << c.y;
    }
    // Leading zeros go only from the front of the whole text: the time keeps its eight digits
    // after a prefix, and loses its zeros when the prefix is 0.
    EXPECT_EQ(stamp_text(0xFE00, 0x5D914BC6), "FE005D914BC6");
    EXPECT_EQ(stamp_text(0x1C, 0x5D914BC6), "1C5D914BC6");
    EXPECT_EQ(stamp_text(0xFE00, 0x00210000), "FE0000210000");
    EXPECT_EQ(stamp_text(0, 0x5D914BC6), "5D914BC6");
    EXPECT_EQ(stamp_text(0, 0x00210000), "210000");
}

}  // namespace
}  // namespace ulvex::encoder
