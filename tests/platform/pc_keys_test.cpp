// SPDX-License-Identifier: GPL-3.0-or-later
// The named keys carry the PC's own codes: the one place in the tests that
// spells them as numbers.
#include "platform/pc_keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ulvex::platform {
namespace {

// Compares the named keys, and those built by ctrl, function_key and alt_with, with their expected
// numbers. A key is a number together with a mark telling a character code from a scan code, so
// the first two tests split the keys by that mark and check both parts. The third covers alt_with,
// which may give no key at all, and the last checks that equality takes the mark into account.
TEST(PcKeys, KeysWithACharacterCode) {
    struct Case {
        const char* name;
        Key key;
        int code;
    };
    // Ctrl codes are the low five bits of the character: 'A' is 65 and gives 1, '\\' is 92 and
    // gives 28. That is why 'a' and 'A' agree. Ctrl-Backspace, 127, lies outside this pattern.
    const std::vector<Case> cases = {
        {"Enter", keys::enter, 13},
        {"Esc", keys::esc, 27},
        {"Backspace", keys::backspace, 8},
        {"Tab", keys::tab, 9},
        {"Ctrl-A", keys::ctrl('A'), 1},
        {"Ctrl-a", keys::ctrl('a'), 1},
        {"Ctrl-Z", keys::ctrl('Z'), 26},
        {"Ctrl-C", keys::ctrl_c, 3},
        {"Ctrl-Enter", keys::ctrl_enter, 10},
        {"Ctrl-\\", keys::ctrl_backslash, 28},
        {"Ctrl-]", keys::ctrl_close_bracket, 29},
        {"Ctrl-^", keys::ctrl_caret, 30},
        {"Ctrl-_", keys::ctrl_underscore, 31},
        {"Ctrl-Backspace", keys::ctrl_backspace, 127},
    };
    for (const Case& c : cases) {
        // Checked as well as the number, since a scan code of the same value would pass the next
        // line.
        EXPECT_TRUE(c.key.has_character()) << c.name;
        EXPECT_EQ(c.key.code(), c.code) << c.name;
    }
}

TEST(PcKeys, KeysWithoutACharacterCodeGiveTheirScanCodes) {
    struct Case {
        const char* name;
        Key key;
        int scan;
    };
    // Function keys run in two separate blocks, so no single offset fits. Shift-F1 is 84 and
    // Shift-F5 is 84 + 4 = 88, but Shift-F12 is 136, not 95. Plain F10 is 68 while F11 jumps to
    // 133.
    const std::vector<Case> cases = {
        {"F1", keys::f1, 59},
        {"F2", keys::function_key(2), 60},
        {"F10", keys::f10, 68},
        {"F11", keys::f11, 133},
        {"F12", keys::f12, 134},
        {"Shift-F1", keys::function_key(1, keys::Modifier::shift), 84},
        {"Shift-F5", keys::function_key(5, keys::Modifier::shift), 88},
        {"Shift-F12", keys::function_key(12, keys::Modifier::shift), 136},
        {"Ctrl-F1", keys::function_key(1, keys::Modifier::ctrl), 94},
        {"Ctrl-F11", keys::function_key(11, keys::Modifier::ctrl), 137},
        {"Alt-F10", keys::function_key(10, keys::Modifier::alt), 113},
        {"Alt-F12", keys::function_key(12, keys::Modifier::alt), 140},
        {"Up", keys::up, 72},
        {"Down", keys::down, 80},
        {"Left", keys::left, 75},
        {"Right", keys::right, 77},
        {"Home", keys::home, 71},
        {"End", keys::end, 79},
        {"PgUp", keys::page_up, 73},
        {"PgDn", keys::page_down, 81},
        {"Insert", keys::insert, 82},
        {"Delete", keys::del, 83},
        {"Ctrl-Left", keys::ctrl_left, 115},
        {"Ctrl-Right", keys::ctrl_right, 116},
        {"Ctrl-End", keys::ctrl_end, 117},
        {"Ctrl-PgDn", keys::ctrl_page_down, 118},
        {"Ctrl-Home", keys::ctrl_home, 119},
        {"Ctrl-PgUp", keys::ctrl_page_up, 132},
        {"Ctrl-Up", keys::ctrl_up, 141},
        {"Ctrl-Down", keys::ctrl_down, 145},
        {"Ctrl-Insert", keys::ctrl_insert, 146},
        {"Ctrl-Delete", keys::ctrl_del, 147},
        {"Alt-Home", keys::alt_home, 151},
        {"Alt-Up", keys::alt_up, 152},
        {"Alt-PgUp", keys::alt_page_up, 153},
        {"Alt-Left", keys::alt_left, 155},
        {"Alt-Right", keys::alt_right, 157},
        {"Alt-End", keys::alt_end, 159},
        {"Alt-Down", keys::alt_down, 160},
        {"Alt-PgDn", keys::alt_page_down, 161},
        {"Alt-Insert", keys::alt_insert, 162},
        {"Alt-Delete", keys::alt_del, 163},
        {"Shift-Tab", keys::back_tab, 15},
        {"Ctrl-Tab", keys::ctrl_tab, 148},
        {"Alt-Tab", keys::alt_tab, 165},
        {"Alt-Esc", keys::alt_esc, 1},
        {"Ctrl-@", keys::ctrl_at, 3},
        {"Alt-Backspace", keys::alt_backspace, 14},
        {"Alt-Enter", keys::alt_enter, 28},
        {"Alt-Enter of the keypad", keys::alt_keypad_enter, 166},
    };
    for (const Case& c : cases) {
        // Alt-Esc has the number 1, as Ctrl-A has among the character codes; only this check tells
        // such a pair apart.
        EXPECT_FALSE(c.key.has_character()) << c.name;
        EXPECT_EQ(c.key.code(), c.scan) << c.name;
    }
}

TEST(PcKeys, AltWithAKeyOfTheMainBlock) {
    struct Case {
        // Unsigned, so that 0x85 fits in the braces below; where char is signed it would be a
        // narrowing error.
        unsigned char c;
        int scan;  // 0: the PC has no such key
    };
    // Letters ignore case, as 'a' and 'A' both give 30. Digits run from '1' at 120 to '9' at 128,
    // with '0' after them at 129 rather than before.
    const std::vector<Case> cases = {
        {'q', 16},  {'a', 30},  {'A', 30},  {'m', 50},  {'z', 44}, {'p', 25}, {'x', 45}, {'1', 120},
        {'9', 128}, {'0', 129}, {'-', 130}, {'=', 131}, {'[', 26}, {']', 27}, {';', 39}, {'\'', 40},
        {'`', 41},  {'\\', 43}, {',', 51},  {'.', 52},  {'/', 53}, {'!', 0},  {' ', 0},  {0x85, 0},
    };
    for (const Case& c : cases) {
        const auto key = keys::alt_with(c.c);
        // Zero can stand for "no key" because no row expects a scan code of 0.
        if (c.scan == 0) {
            EXPECT_FALSE(key) << c.c;
        } else {
            // An assertion that ends the test, because the next line dereferences the result.
            ASSERT_TRUE(key) << c.c;
            // Compares whole keys, so a character code with the right number would fail too.
            EXPECT_EQ(*key, Key::scan(static_cast<std::uint8_t>(c.scan))) << c.c;
        }
    }
}

TEST(PcKeys, ACharacterCodeIsNeverTheScanCodeOfTheSameNumber) {
    // Enter is character 13, which must differ from scan code 13.
    EXPECT_NE(keys::enter, Key::scan(keys::enter.code()));
    EXPECT_NE(keys::alt_enter, Key::character(keys::alt_enter.code()));
    // Shows that keys made separately can be equal, so the two checks above do not pass merely
    // because every comparison fails.
    EXPECT_EQ(keys::enter, Key::character(keys::enter.code()));
}

}  // namespace
}  // namespace ulvex::platform
