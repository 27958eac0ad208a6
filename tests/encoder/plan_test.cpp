// SPDX-License-Identifier: GPL-3.0-or-later
// Reading -sb and cutting a file into parts.
#include "encoder/plan.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <vector>

namespace ulvex::encoder {
namespace {

// A size word goes through read_size_word, then requested_part_bytes, then plan_parts, which cuts
// the file into parts made of lines of 62 file bytes. The tables pin the values on both sides of
// each limit: one line per part, 512 lines per part and 255 parts. smallest_fitting_size works the
// other way, from a file size to a request, and its answers are fed back through plan_parts.
TEST(Plan, ReadsTheSizeWord) {
    // A prefix sets the base: 0x1770 is 6000, and 06000 is octal, 6 * 512 = 3072. In 08000 the 8
    // is no octal digit, so reading stops after the 0. Too many digits stick at the nearest limit,
    // while a word without digits gives nullopt rather than 0.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"6000", 6000},
        {" 6000", 6000},
        {"+6000", 6000},
        {"6000abc", 6000},
        {"0x1770", 6000},
        {"06000", 3072},
        {"08000", 0},
        {"-500", -500},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"99999999999999999999", LLONG_MAX},
        {"-99999999999999999999", LLONG_MIN},
    };
    for (const auto& [word, value] : cases) EXPECT_EQ(read_size_word(word), value) << "'" << word << "'";
}

TEST(Plan, PartsForSizeAndFile) {
    struct Case {
        std::string word;
        std::uint64_t size;
        std::uint64_t lines_per_part, parts;
        bool limited;
    };
    // 6000 gives 82 lines, and 82 * 62 = 5084 bytes fill one part, so byte 5085 opens a second. A
    // larger word need not mean larger parts: 57439 gives 10 lines and 100000 gives one. 150 asks
    // for the whole file in one part, which the limit of 512 lines cuts in two at 40000 bytes.
    // plan_parts itself does not refuse 256 parts.
    const std::vector<Case> cases = {
        {"6000", 5084, 82, 1, false},     {"6000", 5085, 82, 2, false},
        {"6000", 100000, 82, 20, false},  {"500", 20000, 5, 65, false},
        {"500", 100000, 5, 323, false},   {"20000", 20000, 279, 2, false},
        {"20000", 100000, 279, 6, false}, {"abc", 20000, 138, 3, false},
        {"06000", 20000, 41, 8, false},   {"150", 20000, 323, 1, false},
        {"150", 40000, 512, 2, true},     {"40000", 100000, 512, 4, true},
        {"40000", 20000, 323, 1, false},  {"57439", 20000, 10, 33, false},
        {"100000", 5085, 1, 83, false},   {"100000", 20000, 1, 323, false},
        {"213", 15810, 1, 255, false},    {"213", 15811, 1, 256, false},
        {"6000", 1, 1, 1, false},         {"99999999999999999999", 5085, 1, 83, false},
    };
    for (const auto& c : cases) {
        const auto n = read_size_word(c.word);
        // A word that is no number never reaches requested_part_bytes; the default stands in for
        // it, 138 lines in the "abc" row.
        const Plan p = plan_parts(n ? requested_part_bytes(*n) : kDefaultPartBytes, c.size);
        EXPECT_EQ(p.lines_per_part, c.lines_per_part) << c.word << " " << c.size;
        EXPECT_EQ(p.parts, c.parts) << c.word << " " << c.size;
        EXPECT_EQ(p.limited, c.limited) << c.word << " " << c.size;
        EXPECT_FALSE(p.raised);
    }
}

// Below one line per part (SIZE under 142, or negative) one line per part is used.
TEST(Plan, RequestsBelowOneLine) {
    struct Case {
        std::string word;
        std::uint64_t size, parts, last_lines;
    };
    // With one line per part, the parts are the file's lines: 1000 / 62 is a little over 16, so 17
    // parts.
    const std::vector<Case> cases = {{"100", 1, 1, 1},
                                     {"0", 1, 1, 1},
                                     {"100", 1000, 17, 1},
                                     {"141", 124, 2, 1},
                                     {"-99999999999999999999", 62, 1, 1},
                                     {"70", 15810, 255, 1},
                                     {"70", 15811, 256, 1}};
    for (const auto& c : cases) {
        // The optional is dereferenced unchecked, so every word in this table must read as a
        // number.
        const Plan p = plan_parts(requested_part_bytes(*read_size_word(c.word)), c.size);
        EXPECT_TRUE(p.raised) << c.word;
        EXPECT_EQ(p.parts, c.parts) << c.word << " " << c.size;
        EXPECT_EQ(p.lines_per_part, 1u);
        EXPECT_EQ(p.lines_in_part(p.parts), c.last_lines);
    }
    // At 142 the meaning changes: 500 bytes are 9 lines, which 141 would spread over 9 parts and
    // 142 keeps in one.
    EXPECT_FALSE(plan_parts(requested_part_bytes(142), 500).raised);
    EXPECT_EQ(plan_parts(requested_part_bytes(142), 500).parts, 1u);
}

// The part size a refusal for too many parts proposes: the smallest that fits.
TEST(Plan, SmallestFittingSize) {
    const std::vector<std::pair<std::uint64_t, std::optional<std::int64_t>>> cases = {
        {1, 213},          // one line is enough
        {15810, 213},      // 255 parts of one line
        {15811, 284},      // one byte more: two lines per part
        {100000, 639},     // 7 lines, 231 parts
        {8094720, 36494},  // 255 parts of 512 lines
        {8094721, std::nullopt},
    };
    for (const auto& [size, expected] : cases) {
        SCOPED_TRACE(size);
        const auto n = smallest_fitting_size(size);
        EXPECT_EQ(n, expected);
        if (!n) continue;
        EXPECT_LE(plan_parts(requested_part_bytes(*n), size).parts, kMaxParts);
        // Below 213 the check would fail, because 212 no longer means one line per part but the
        // whole file in one part, as in the rows for 150 above.
        if (*n > 213) {
            EXPECT_GT(plan_parts(requested_part_bytes(*n - 1), size).parts, kMaxParts);
        }
    }
}

TEST(Plan, BytesAndLinesOfEachPart) {
    // 10169 is 2 * 5084 + 1, so the third part holds a single byte, which still takes a whole
    // line.
    const Plan p = plan_parts(requested_part_bytes(6000), 10169);
    ASSERT_EQ(p.parts, 3u);
    EXPECT_EQ(p.bytes_in_part(1), 5084u);
    EXPECT_EQ(p.bytes_in_part(2), 5084u);
    EXPECT_EQ(p.bytes_in_part(3), 1u);
    EXPECT_EQ(p.lines_in_part(2), 82u);
    EXPECT_EQ(p.lines_in_part(3), 1u);
    // An exact multiple must not add an empty part, and its last part counts as full, not as 0
    // lines.
    const Plan full = plan_parts(requested_part_bytes(6000), 10168);
    EXPECT_EQ(full.parts, 2u);
    EXPECT_EQ(full.lines_in_part(2), 82u);
}

}  // namespace
}  // namespace ulvex::encoder
