// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/toolkit/cp437.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ulvex::platform::cp437 {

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
    EXPECT_EQ(to_utf8("\x0D"), "\x0D");
}

TEST(Cp437, CharactersOutsideTheCodePageAreRefused) {
    EXPECT_FALSE(from_utf8("\xE2\x82\xAC").has_value());  // €
    EXPECT_FALSE(from_utf8("\xC3").has_value());          // truncated
    EXPECT_FALSE(from_utf8("\xFF").has_value());
}

// The one replacement rule: a byte that begins no valid character is one
// replacement, a whole character the code page cannot hold is one too.
TEST(Cp437, ConversionWithReplacementCountsBytesAndCharacters) {
    struct Case {
        const char* utf8;
        const char* glyphs;  // Accept::glyphs
        const char* text;    // Accept::text
    };
    const Case cases[] = {
        {"citt\xC3\xA0.zip", "citt\x85.zip", "citt\x85.zip"},  // à
        {"\xE2\x82\xAC"
         "1",
         "?1", "?1"},                       // € is not in the code page
        {"\xF0\x9F\x98\x80x", "?x", "?x"},  // an emoji, four bytes, one '?'
        {"\xE2\x98\xBA", "\x01", "?"},      // ☺: the screen glyph of 0x01
        {"\xE2\x8C\x82", "\x7F", "?"},      // ⌂: the screen glyph of 0x7F
        {"a\x80"
         "b",
         "a?b", "a?b"},                        // a lone continuation byte
        {"\xC0\xAF", "??", "??"},              // an overlong '/' is no '/'
        {"\xED\xA0\x80", "???", "???"},        // a surrogate
        {"\xF4\x90\x80\x80", "????", "????"},  // above U+10FFFF
        {"\xE2\x95", "??", "??"},              // cut short at the end
        {"\xE2\x95z", "??z", "??z"},           // cut short before an ASCII byte
        {"\xFF\xFE", "??", "??"},
        {"\x01\x1B[", "\x01\x1B[", "\x01\x1B["},  // control bytes stay themselves
    };
    for (const Case& c : cases) {
        EXPECT_EQ(from_utf8(c.utf8, '?'), c.glyphs) << c.utf8;
        EXPECT_EQ(from_utf8(c.utf8, '?', Accept::text), c.text) << c.utf8;
        // The strict conversion agrees wherever it gives an answer.
        if (auto strict = from_utf8(std::string_view(c.utf8))) {
            EXPECT_EQ(*strict, c.glyphs) << c.utf8;
        }
    }
    EXPECT_EQ(from_utf8("\xE2\x82\xAC", '_', Accept::text), "_");
    EXPECT_EQ(from_utf8("", '?'), "");
}

TEST(Cp437, Utf8LengthOfEveryLeadByte) {
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        std::size_t want = 0;
        if (b < 0x80)
            want = 1;
        else if (b >= 0xC2 && b <= 0xDF)
            want = 2;
        else if (b >= 0xE0 && b <= 0xEF)
            want = 3;
        else if (b >= 0xF0 && b <= 0xF4)
            want = 4;
        EXPECT_EQ(utf8_length(byte), want) << b;
    }
    // Every character that decodes begins with a byte of its own length.
    for (const char* s : {"a", "\xC3\xA0", "\xE2\x95\xAC", "\xF0\x9F\x98\x80"}) {
        char32_t c = 0;
        EXPECT_EQ(decode_utf8(s, c), utf8_length(static_cast<unsigned char>(s[0]))) << s;
    }
}

}  // namespace ulvex::platform::cp437
