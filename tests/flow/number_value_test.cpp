// SPDX-License-Identifier: GPL-3.0-or-later
#include "flow/number_value.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/run_error.hpp"

namespace ulvex::flow {
namespace {

// Table rows pair a text with the double that number_value must return, and a second table pairs
// texts with the error number of the RunError they raise. Reading stops at the first character
// that cannot continue the number, so text without a number gives 0 and not an error.
struct Case {
    const char* text;
    double value;
};

TEST(NumberValue, PartSizeTexts) {
    // Blanks, tabs and line ends are skipped even between digits. Up to &HFFFF a hex value is read
    // as signed 16 bits, so &H8000 is -32768, but a closing & makes &HFFFF& 65535. &17 is octal,
    // like &o17. An exponent without digits is ignored, and 1e-400 falls to 0.
    const Case cases[] = {
        {"6000", 6000},
        {"5000", 5000},
        {"2500", 2500},
        {"10000", 10000},
        {"1500", 1500},
        {"500", 500},
        {"50", 50},
        {"6 000", 6000},
        {"6000 bytes", 6000},
        {"6e3", 6000},
        {"&H1770", 6000},
        {"abc", 0},
        {"-6000", -6000},
        {"1e20", 1e20},
        {"", 0},
        {"  \t\n6000", 6000},
        {"6\r0\n00", 6000},
        {"+12", 12},
        {"1.5.5", 1.5},
        {"2.5E+3", 2500},
        {"1d2", 100},
        {"1e", 1},
        {"- 6 0", -60},
        {"0.005", 0.005},
        {".5", 0.5},
        {"&HFFFF", -1},
        {"&H8000", -32768},
        {"&HFFFFFFFF", -1},
        {"&H10000", 65536},
        {"&HFFFF&", 65535},
        {"&o17", 15},
        {"&17", 15},
        {"&O", 0},
        {"&H", 0},
        {"&x", 0},
        {"&h1g", 1},
        {"6000!", 6000},
        {"6000#", 6000},
        {"6000%", 6000},
        {"-32768%", -32768},
        {"70000&", 70000},
        {"1.2345@", 1.2345},
        {"&H7FFF%", 32767},
        {"&H7FFFFFFF&", 2147483647},
        {"12345678901234567890123", 1.2345678901234567e22},
        {"0.1234567890123456789999", 0.1234567890123456789},
        {"1e-400", 0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(number_value(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(NumberValue, OnlyTheFirst128BytesAfterLeadingBlanksCount) {
    Text t(10, ' ');
    // The 128 ones make about 1.11 * 10^127; counting the 999 as well would make it a thousand
    // times larger.
    t += Text(128, '1');
    t += "999";
    EXPECT_DOUBLE_EQ(number_value(t), std::pow(10.0, 127) * 1.111111111111111111);
    Text exact = Text(127, '0') + "5" + "7";  // the 7 is byte 129
    EXPECT_DOUBLE_EQ(number_value(exact), 5);
}

TEST(NumberValue, ErrorsForOverflowAndUnsuitedTypeMarks) {
    // A type mark narrows what may precede it: -32768% passes and -32769% does not, and @ takes
    // four decimals but not five. 1e2% fails although 100 would fit, because of its exponent.
    const std::pair<const char*, int> cases[] = {
        {"1e400", 6}, {"&H100000000", 6},  {"6.5%", 13},        {"40000%", 13},
        {"1e2%", 13}, {"3000000000&", 13}, {"1.5&", 13},        {"1.23456@", 13},
        {"1e2@", 13}, {"&H8000%", 13},     {"&HFFFFFFFF&", 13}, {"-32769%", 13},
    };
    for (const auto& [text, number] : cases) {
        try {
            number_value(text);
            ADD_FAILURE() << text << " raised nothing";
        } catch (const RunError& e) {
            // The number is compared too, since any RunError would otherwise pass.
            EXPECT_EQ(error_code(e.number()), number) << text;
        }
    }
}

}  // namespace
}  // namespace ulvex::flow
