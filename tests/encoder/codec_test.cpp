// The line code: alphabet, CRC, code lines, framed lines and the time stamp.
#include "encoder/codec.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "test_decoder.hpp"

namespace ulvex::encoder {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Codec, AlphabetBoundaries) {
    const std::vector<std::pair<int, int>> cases = {{0, 0x21},   {8, 0x29},   {9, 0x2B},
                                                    {92, 0x7E},  {93, 0x80},  {109, 0x90},
                                                    {110, 0x92}, {111, 0x94}, {215, 0xFC}};
    for (const auto& [value, byte] : cases) EXPECT_EQ(kAlphabet[value], byte) << value;
    for (int v = 1; v < 216; ++v) EXPECT_LT(kAlphabet[v - 1], kAlphabet[v]);
}

TEST(Codec, CrcAgreesWithTheBitwiseDefinition) {
    const Bytes check = bytes("123456789");
    EXPECT_EQ(crc16(check.data(), check.size()), 0xBEEF);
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
    Bytes expected = {0x83, 0x76, 0x8E, 0x23};
    expected.insert(expected.end(), 60, 0x21);
    expected.insert(expected.end(), {0x92, 0x2B, 0x21, 0x70, 0x3C});
    EXPECT_EQ(Bytes(line, line + 69), expected);
}

// Random blocks at every line number decode back through the test decoder.
TEST(Codec, CodeLinesDecodeBack) {
    std::mt19937 rng(11);
    for (unsigned number = 0; number < 512; number += 7) {
        std::uint8_t block[62];
        for (auto& b : block) b = static_cast<std::uint8_t>(rng());
        std::uint8_t line[69];
        encode_code_line(block, number, line);
        std::string back;
        ASSERT_TRUE(testkit::detail::decode_code_line(std::string_view(reinterpret_cast<char*>(line), 69),
                                                      number, back));
        EXPECT_EQ(back, std::string(reinterpret_cast<char*>(block), 62));
    }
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
    EXPECT_EQ(stop_line("TEST", 10, 20, "5D914BC6").substr(0, 36), " stop_7+. (TEST.P0A/14) [5D914BC6]  ");
}

// A name holding B0 B1 takes the check byte; the line ends at the 0x00 left at 66.
TEST(Codec, NameWithTheMarkerBytes) {
    const std::string line = filename_line("\xB0\xB1.dat");
    ASSERT_EQ(line.size(), 66u);
    const Bytes b = bytes(line);
    EXPECT_EQ(b[5], kAlphabet[crc16(b.data(), 5) % 216]);
}

TEST(Codec, DosDateTimeAndStamp) {
    struct Case {
        int y, mo, d, h, mi, s;
        std::uint32_t dos;
    };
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
    EXPECT_EQ(stamp_text(0xFE00, 0x5D914BC6), "FE005D914BC6");
    EXPECT_EQ(stamp_text(0x1C, 0x5D914BC6), "1C5D914BC6");
    EXPECT_EQ(stamp_text(0xFE00, 0x00210000), "FE0000210000");
    EXPECT_EQ(stamp_text(0, 0x5D914BC6), "5D914BC6");
    EXPECT_EQ(stamp_text(0, 0x00210000), "210000");
}

}  // namespace
}  // namespace ulvex::encoder
