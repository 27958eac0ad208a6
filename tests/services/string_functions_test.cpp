// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/string_functions.hpp"

#include <gtest/gtest.h>

#include "support/errors.hpp"

namespace ulvex::services {
namespace {

using testing_support::error_of;

// Positions count from 1: middle("03-07-2024", 4, 2) takes the fourth and fifth characters, "07".
// Lengths past the end are clipped, and a start just past the end gives an empty string. Negative
// lengths and a start of 0 raise error 5; error_of would give 0 if nothing were raised.
TEST(Substrings, LeftRightMiddleAndEquality) {
    EXPECT_EQ(left("/ex", 80), "/ex");
    EXPECT_EQ(left("abcdef", 2), "ab");
    EXPECT_EQ(left("abcdef", 0), "");
    EXPECT_EQ(right("abcdef", 2), "ef");
    EXPECT_EQ(right("abcdef", 6), "abcdef");
    EXPECT_EQ(right("abc", 9), "abc");
    EXPECT_EQ(right("abc", 0), "");
    EXPECT_EQ(middle("03-07-2024", 4, 2), "07");
    EXPECT_EQ(middle("abcdef", 5, 10), "ef");
    EXPECT_EQ(middle("abcdef", 6, 1), "f");
    EXPECT_EQ(middle("abcdef", 7, 1), "");
    EXPECT_EQ(middle("abcdef", 2, 0), "");
    EXPECT_EQ(error_of([] { left("abc", -1); }), 5);
    EXPECT_EQ(error_of([] { right("abc", -1); }), 5);
    EXPECT_EQ(error_of([] { middle("abc", 0, 1); }), 5);
    EXPECT_EQ(error_of([] { middle("abc", 1, -1); }), 5);
}

}  // namespace
}  // namespace ulvex::services
