// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cp437.hpp"

#include <gtest/gtest.h>

namespace ulvex::cp437 {

// Zero is left out. Both conversions go back through the same from_utf8, so a control byte must
// return from its raw form as well as from its picture: 0x01 comes back from U+263A.
TEST(Cp437, EveryByteRoundTripsThroughItsLookAlike) {
    for (int b = 1; b < 256; ++b) {
        std::string one(1, static_cast<char>(b));
        auto back = from_utf8(to_utf8(one));
        ASSERT_TRUE(back.has_value()) << b;
        EXPECT_EQ(*back, one) << b;
        auto glyphs = from_utf8(to_utf8_glyphs(one));
        ASSERT_TRUE(glyphs.has_value()) << b;
        EXPECT_EQ(*glyphs, one) << b;
    }
}

TEST(Cp437, KnownGlyphs) {
    EXPECT_EQ(to_utf8("\x85"), "\xC3\xA0");             // à
    EXPECT_EQ(to_utf8("&\x9C&"), "&\xC2\xA3&");         // &£&
    EXPECT_EQ(to_utf8_glyphs("\xCE"), "\xE2\x95\xAC");  // ╬
    EXPECT_EQ(to_utf8_glyphs("\x01"), "\xE2\x98\xBA");  // ☺
    EXPECT_EQ(to_utf8_glyphs("\x7F"), "\xE2\x8C\x82");  // ⌂
    // The plain conversion keeps control codes as they are; only to_utf8_glyphs draws them.
    EXPECT_EQ(to_utf8("\x0D"), "\x0D");
}

// The result is empty instead of holding a substitute character, so a caller has to test it before
// use.
TEST(Cp437, CharactersOutsideTheCodePageAreRefused) {
    EXPECT_FALSE(from_utf8("\xE2\x82\xAC").has_value());  // €
    EXPECT_FALSE(from_utf8("\xC3").has_value());          // truncated
    EXPECT_FALSE(from_utf8("\xFF").has_value());
}

}  // namespace ulvex::cp437
