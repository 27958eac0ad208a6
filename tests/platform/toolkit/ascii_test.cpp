// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/toolkit/ascii.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace ulvex::platform {
namespace {

// Pins down byte-wise ASCII helpers: case folding and letter tests that treat A-Z and a-z as
// letters and leave other bytes as they are, and a decimal parser that gives no value rather than
// a wrong one. The two tests share no state and can run in either order.
TEST(Ascii, CaseFoldingLeavesEveryOtherByte) {
    EXPECT_EQ(ascii_upper("abz.AZ-09"), "ABZ.AZ-09");
    EXPECT_EQ(ascii_lower("ABZ.az-09"), "abz.az-09");
    EXPECT_EQ(ascii_upper("citt\x85"), "CITT\x85");  // code-page-437 letters stay
    EXPECT_EQ(ascii_lower("@[`{"), "@[`{");          // the neighbours of the letters stay
    EXPECT_TRUE(ascii_iequals("Encode.BAT", "ENCODE.bat"));
    EXPECT_FALSE(ascii_iequals("\x85", "\xB7"));
    EXPECT_FALSE(ascii_iequals("ab", "abc"));
    // The two bytes, 0x40 and 0x60, differ in the same single bit as 'A' and 'a', so a comparison
    // that just masks that bit would wrongly match.
    EXPECT_FALSE(ascii_iequals("@", "`"));
    EXPECT_TRUE(is_ascii_letter('q'));
    EXPECT_FALSE(is_ascii_letter('\x85'));
}

TEST(Ascii, DecimalNumbersAreDigitsAloneAndNeverWrapAround) {
    struct Case {
        const char* text;
        std::optional<unsigned long long> value;
    };
    const Case cases[] = {
        {"0", 0ULL},
        {"0042", 42ULL},
        {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", std::nullopt},  // one past the largest
        {"99999999999999999999", std::nullopt},
        {"000000000000000000001", std::nullopt},  // over 20 digits
        {"", std::nullopt},
        {"12x", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decimal_number(c.text), c.value);
    }
}

}  // namespace
}  // namespace ulvex::platform
