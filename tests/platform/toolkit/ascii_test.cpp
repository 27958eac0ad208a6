// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/toolkit/ascii.hpp"

#include <gtest/gtest.h>

namespace ulvex::platform {
namespace {

// Checks that folding and comparing case touch the ASCII letters alone; '@' and '`' are the
// telling pair, since they differ by 32 just as 'A' and 'a' do and yet must not count as equal.
TEST(Ascii, CaseFoldingLeavesEveryOtherByte) {
    EXPECT_EQ(ascii_upper("abz.AZ-09"), "ABZ.AZ-09");
    EXPECT_EQ(ascii_lower("ABZ.az-09"), "abz.az-09");
    EXPECT_EQ(ascii_upper("citt\x85"), "CITT\x85");  // code-page-437 letters stay
    EXPECT_EQ(ascii_lower("@[`{"), "@[`{");          // the neighbours of the letters stay
    EXPECT_TRUE(ascii_iequals("Encode.BAT", "ENCODE.bat"));
    EXPECT_FALSE(ascii_iequals("\x85", "\xB7"));
    EXPECT_FALSE(ascii_iequals("ab", "abc"));
    EXPECT_FALSE(ascii_iequals("@", "`"));
    EXPECT_TRUE(is_ascii_letter('q'));
    EXPECT_FALSE(is_ascii_letter('\x85'));
}

}  // namespace
}  // namespace ulvex::platform
