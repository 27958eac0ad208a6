// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/screen.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/errors.hpp"

namespace ulvex::console {
namespace {

using platform::CursorShape;

// The characters of one screen row, trailing blanks removed.
std::string row_text(const Screen& s, int row) {
    // The loop starts at column 1 because `at` is called with 1-based rows and columns. A blank
    // row comes back as an empty string, so comparing with "" means no visible character in any
    // column. A cell holding code 0 is not a space and would stay in the result.
    std::string out;
    for (int c = 1; c <= 80; ++c) out += static_cast<char>(s.image().at(row, c).ch);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

using testing_support::error_of;

// The column can be 81, one past the last. That value stands for a full row whose line break is
// still owed, and many tests here tell it apart from column 1 of the next row.
struct Position {
    int row, col;
    friend bool operator==(const Position&, const Position&) = default;
};
Position pos(const Screen& s) { return {s.row(), s.col()}; }

// A fresh screen as the program has it after its first clear.
struct ScreenTest : ::testing::Test {
    Screen s;
    int beeps = 0;
    void SetUp() override {
        // The callback counts into the fixture, so a test can check that a bell code rang exactly
        // as often as expected.
        s.set_beep([this] { ++beeps; });
        s.clear_window();
    }
};

TEST(NumberText, WorkedExamplesOfBothKinds) {
    struct Case {
        double value;
        const char* single;
        const char* dbl;
    };
    // The exponent form appears when the rounded value needs more places than the kind has digits.
    // For single, .0000001 fits in seven decimals, but .00000015 needs eight and becomes 1.5E-07.
    // Rounding comes first: 9999999.7 rounds to 10000000, which has eight digits, and so prints as
    // 1E+07. Single marks the exponent with E, dbl with D.
    const std::vector<Case> cases = {
        {1, " 1", " 1"},
        {2, " 2", " 2"},
        {10, " 10", " 10"},
        {6, " 6", " 6"},
        {6.5, " 6.5", " 6.5"},
        {0.5, " .5", " .5"},
        {0, " 0", " 0"},
        {-0.0, " 0", " 0"},
        {1.234, " 1.234", " 1.234"},
        {12345.678, " 12345.68", " 12345.678"},
        {-6, "-6", "-6"},
        {-0.005, "-.005", "-.005"},
        {0.001, " .001", " .001"},
        {1234567, " 1234567", " 1234567"},
        {12345678, " 1.234568E+07", " 12345678"},
        {10000000, " 1E+07", " 10000000"},
        {0.0000001, " .0000001", " .0000001"},
        {0.00000015, " 1.5E-07", " .00000015"},
        {0.01234567, " 1.234567E-02", " .01234567"},
        {123456789012345.0, " 1.234568E+14", " 123456789012345"},
        {1234567890123456.0, " 1.234568E+15", " 1.23456789012346D+15"},
        {1e17, " 1E+17", " 1D+17"},
        {1e-23, " 1E-23", " 1D-23"},
        {9999999.7, " 1E+07", " 9999999.7"},
        {0.05, " .05", " .05"},
        {2.5, " 2.5", " 2.5"},
        {1234567.5, " 1234568", " 1234567.5"},
        {1.000000000000005, " 1", " 1.00000000000001"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_number(c.value, NumberKind::single), c.single) << c.value;
        EXPECT_EQ(format_number(c.value, NumberKind::dbl), c.dbl) << c.value;
    }
    // The exponent has at least two digits, as in D+17, and grows to three when it must.
    EXPECT_EQ(format_number(1e100, NumberKind::dbl), " 1D+100");
    EXPECT_EQ(format_number(-1e100, NumberKind::dbl), "-1D+100");
    // A value the single kind cannot hold is an overflow.
    EXPECT_EQ(error_of([] { format_number(1e100, NumberKind::single); }), 6);
}

TEST_F(ScreenTest, PrintNumberAddsOneSpaceBehind) {
    s.print_text("Dimensione Splits: ", Separator::none);
    // The two blanks before the 6 have different sources: one ends the text, the other is the
    // number's sign place. The two after it are the space added behind the number and the one that
    // starts " Kb ".
    s.print_number(6, NumberKind::dbl, Separator::none);
    s.print_text(" Kb ", Separator::end_line);
    s.print_number(-6, NumberKind::single, Separator::none);
    // The bar makes the space behind -6 visible, since `row_text` would trim it at the end of a
    // row.
    s.print_text("|", Separator::none);
    EXPECT_EQ(row_text(s, 1), "Dimensione Splits:  6  Kb");
    EXPECT_EQ(row_text(s, 2), "-6 |");
}

TEST(CharText, OneByteAndRange) {
    EXPECT_EQ(char_text(13), "\r");
    EXPECT_EQ(char_text(206), "\xCE");
    // The expected value is built with a length because a plain "\0" literal would convert to an
    // empty string, and the result must hold one byte.
    EXPECT_EQ(char_text(0), std::string(1, '\0'));
    EXPECT_EQ(error_of([] { char_text(256); }), 5);
    EXPECT_EQ(error_of([] { char_text(-1); }), 5);
}

TEST_F(ScreenTest, FullScreenOfSingleCharactersScrollsOnceAtTheEnd) {
    for (int i = 0; i < 25 * 80; ++i) {
        // Each run of 80 prints uses one letter, so row contents show how often the window has
        // scrolled: run 1 is A, run 24 is X and run 25 is Y.
        s.print_text(std::string(1, static_cast<char>('A' + (i / 80) % 26)), Separator::none);
        // After 24 full rows nothing has scrolled yet. The break at the end of row 24 is only
        // owed, and the first Y pays it.
        if (i == 24 * 80 - 1) {
            EXPECT_EQ(pos(s), (Position{24, 81}));
            EXPECT_EQ(row_text(s, 1), std::string(80, 'A'));
        }
    }
    // Row 1 (the As) scrolled away; rows 2..24 moved up and the 25th run refilled row 24.
    EXPECT_EQ(row_text(s, 1), std::string(80, 'B'));
    EXPECT_EQ(row_text(s, 23), std::string(80, 'X'));
    EXPECT_EQ(row_text(s, 24), std::string(80, 'Y'));
    // The window ends at row 24 here, so running text scrolls there and never reaches row 25.
    EXPECT_EQ(row_text(s, 25), "");
    EXPECT_EQ(pos(s), (Position{24, 81}));
    // The visible cursor stands for column 81 on column 80.
    EXPECT_EQ(s.image().cursor_col, 80);
}

TEST_F(ScreenTest, FullRowAndEmptyEndLinesGiveOneBlankRow) {
    s.print_text(std::string(80, 'x'), Separator::none);
    // The full row already owes a break, and this end of line pays it instead of adding a second
    // one. The position becomes row 2, not row 3.
    s.print_text("", Separator::end_line);
    EXPECT_EQ(pos(s), (Position{2, 1}));
    s.print_text("", Separator::end_line);
    EXPECT_EQ(pos(s), (Position{3, 1}));
    s.print_text("y", Separator::none);
    EXPECT_EQ(row_text(s, 2), "");
    EXPECT_EQ(row_text(s, 3), "y");
}

TEST_F(ScreenTest, FitRuleMovesTextThatDoesNotFitToTheNextRow) {
    // From column 70, 80 - 70 + 1 = 11 columns are left. Twenty characters do not fit, so the
    // whole text moves down and nothing of it is left on row 1.
    s.locate(1, 70);
    s.print_text(std::string(20, 'a'), Separator::none);
    EXPECT_EQ(row_text(s, 1), "");
    EXPECT_EQ(row_text(s, 2), std::string(20, 'a'));
    EXPECT_EQ(pos(s), (Position{2, 21}));

    // Exactly the room left fits.
    s.locate(5, 70);
    s.print_text(std::string(11, 'b'), Separator::none);
    EXPECT_EQ(row_text(s, 5), std::string(69, ' ') + std::string(11, 'b'));
    EXPECT_EQ(pos(s), (Position{5, 81}));

    // Longer than a row from column 1: runs on.
    s.locate(10, 1);
    s.print_text(std::string(90, 'c'), Separator::none);
    EXPECT_EQ(row_text(s, 10), std::string(80, 'c'));
    EXPECT_EQ(row_text(s, 11), std::string(10, 'c'));
    EXPECT_EQ(pos(s), (Position{11, 11}));

    // An empty text prints nothing and never breaks.
    s.locate(15, 79);
    s.print_text("", Separator::none);
    EXPECT_EQ(pos(s), (Position{15, 79}));
}

TEST_F(ScreenTest, NextZone) {
    struct Case {
        int from_col;
        Position after;
    };
    // Zones are 14 columns wide and start at 1, 15, 29, 43 and 57. A position on a zone's first
    // column still moves on, so 15 goes to 29. From column 57 onward there is no further zone to
    // go to, and the position moves to the next row.
    const std::vector<Case> cases = {
        {1, {3, 15}},  {14, {3, 15}}, {15, {3, 29}}, {29, {3, 43}}, {43, {3, 57}},
        {56, {3, 57}}, {57, {4, 1}},  {60, {4, 1}},  {80, {4, 1}},
    };
    for (const Case& c : cases) {
        s.locate(3, c.from_col);
        s.print_text("", Separator::next_zone);
        EXPECT_EQ(pos(s), c.after) << "from column " << c.from_col;
    }
    s.clear_window();
    // Thirteen characters leave the position at column 14, still inside the first zone, so the
    // next stop is 15.
    s.print_text("Descrizione: ", Separator::next_zone);
    EXPECT_EQ(pos(s), (Position{1, 15}));
    // A full line (column 81) ends the line.
    s.locate(5, 1);
    s.print_text(std::string(80, 'z'), Separator::next_zone);
    EXPECT_EQ(pos(s), (Position{6, 1}));
}

TEST_F(ScreenTest, EndLineOnRow25ScrollsTheWindow) {
    s.locate(1, 1);
    s.print_text("top", Separator::none);
    s.locate(2, 1);
    s.print_text("second", Separator::none);
    s.locate(25, 1);
    // Row 25 lies outside the window of rows 1 to 24. The line feed leaves its text in place,
    // scrolls the window by one row and puts the position on the window's bottom row.
    s.print_text("status", Separator::end_line);
    EXPECT_EQ(pos(s), (Position{24, 1}));
    EXPECT_EQ(row_text(s, 1), "second");
    EXPECT_EQ(row_text(s, 25), "status");
}

TEST_F(ScreenTest, WindowScrollingLeavesOutsideRowsAlone) {
    for (int r = 1; r <= 25; ++r) {
        s.locate(r == 25 ? 25 : r, 1);
        s.print_text("row" + std::to_string(r), Separator::none);
    }
    // Setting a window moves the position to the first column of its top row.
    s.set_text_window(17, 23);
    EXPECT_EQ(pos(s), (Position{17, 1}));
    EXPECT_EQ(row_text(s, 17), "row17");  // nothing changes on the screen
    s.locate(23, 1);
    // On the window's bottom row a line feed scrolls rows 17 to 23 only: row17 is lost, row 23
    // becomes blank, and the neighbours 16 and 24 keep their text.
    s.print_text("", Separator::end_line);
    EXPECT_EQ(pos(s), (Position{23, 1}));
    EXPECT_EQ(row_text(s, 16), "row16");
    EXPECT_EQ(row_text(s, 17), "row18");
    EXPECT_EQ(row_text(s, 22), "row23");
    EXPECT_EQ(row_text(s, 23), "");
    EXPECT_EQ(row_text(s, 24), "row24");

    // Clearing blanks the window's rows and also row 25, although it lies outside the window. Row
    // 24, between the two, is left alone.
    s.clear_window();
    EXPECT_EQ(pos(s), (Position{17, 1}));
    EXPECT_EQ(row_text(s, 16), "row16");
    EXPECT_EQ(row_text(s, 24), "row24");
    for (int r = 17; r <= 23; ++r) EXPECT_EQ(row_text(s, r), "");
    EXPECT_EQ(row_text(s, 25), "");

    // Resetting widens the window to all 25 rows, one more than the screen starts with, and homes
    // the position without erasing.
    s.reset_text_window();
    EXPECT_EQ(s.window_top(), 1);
    EXPECT_EQ(s.window_bottom(), 25);
    EXPECT_EQ(pos(s), (Position{1, 1}));
    EXPECT_EQ(row_text(s, 24), "row24");
    // Row 25 is now the window's bottom row and scrolls with it.
    s.locate(25, 1);
    s.print_text("last", Separator::end_line);
    EXPECT_EQ(pos(s), (Position{25, 1}));
    EXPECT_EQ(row_text(s, 24), "last");
    EXPECT_EQ(row_text(s, 1), "row2");
}

TEST_F(ScreenTest, SingleRowWindowIsBlankedByALineFeed) {
    s.set_text_window(10, 10);
    // With top and bottom on the same row there is no row above to move the text to, so the scroll
    // simply erases it.
    s.print_text("abc", Separator::end_line);
    EXPECT_EQ(pos(s), (Position{10, 1}));
    EXPECT_EQ(row_text(s, 10), "");
}

TEST_F(ScreenTest, ArgumentsOutOfRangeRaiseError5) {
    s.set_text_window(17, 23);
    // The window is rows 17 to 23, so rows 16 and 24 are refused although they exist on the
    // screen. Colours run from 0 to 31.
    const std::vector<std::function<void()>> bad = {
        [&] { s.locate(24, 1); },         [&] { s.locate(16, 1); },          [&] { s.locate(0, 1); },
        [&] { s.locate(17, 0); },         [&] { s.locate(17, 81); },         [&] { s.set_text_window(0, 5); },
        [&] { s.set_text_window(6, 5); }, [&] { s.set_text_window(1, 26); }, [&] { s.set_color(32); },
        [&] { s.set_color(-1); },
    };
    for (std::size_t i = 0; i < bad.size(); ++i) EXPECT_EQ(error_of(bad[i]), 5) << "case " << i;
    // A refused call must leave the state as it was: the window is still the one set above, and
    // the colour is still the initial 7.
    EXPECT_EQ(s.window_top(), 17);
    EXPECT_EQ(s.window_bottom(), 23);
    EXPECT_EQ(s.foreground(), 7);
    // Accepted: row 25 at any time, the window's rows, columns 1 and 80.
    s.locate(25, 80);
    s.locate(17, 1);
    s.locate(23, 80);
    EXPECT_EQ(pos(s), (Position{23, 80}));
}

TEST(Colors, TheSixteenColoursByTheirPcNumbers) {
    const std::vector<std::pair<Color, int>> palette = {
        {Color::black, 0},      {Color::blue, 1},           {Color::green, 2},        {Color::cyan, 3},
        {Color::red, 4},        {Color::magenta, 5},        {Color::brown, 6},        {Color::light_grey, 7},
        {Color::dark_grey, 8},  {Color::light_blue, 9},     {Color::light_green, 10}, {Color::light_cyan, 11},
        {Color::light_red, 12}, {Color::light_magenta, 13}, {Color::yellow, 14},      {Color::white, 15},
    };
    Screen screen;
    for (const auto& [color, number] : palette) {
        screen.set_color(color);
        EXPECT_EQ(screen.foreground(), number);
        EXPECT_EQ(screen.attribute(), number);
    }
}

TEST_F(ScreenTest, AttributeFromForegroundAndBlinking) {
    struct Case {
        int fg;
        std::uint8_t attr;
    };
    // Foregrounds 16 to 31 are the colours 0 to 15 with blinking, which is bit 7 of the attribute.
    // For 30 that is 30 - 16 = 14, or 0x0E, plus 0x80, giving 0x8E.
    for (const Case& c :
         std::vector<Case>{{7, 0x07}, {10, 0x0A}, {14, 0x0E}, {15, 0x0F}, {16, 0x80}, {30, 0x8E}}) {
        s.set_color(c.fg);
        EXPECT_EQ(s.attribute(), c.attr) << c.fg;
    }
    s.set_color(Color::yellow);
    s.print_text("A", Separator::none);
    s.set_color(Color::light_green);
    s.print_text("B", Separator::none);
    // Each cell keeps the attribute in force when it was printed, so the later colour change does
    // not repaint the A.
    EXPECT_EQ(s.image().at(1, 1).attr, 0x0E);
    EXPECT_EQ(s.image().at(1, 2).attr, 0x0A);
    EXPECT_EQ(attribute(Color::yellow), 0x0E);
    // The background goes into the upper half of the byte: 1 * 16 + 15 = 0x1F.
    EXPECT_EQ(attribute(Color::white, Color::blue), 0x1F);
    EXPECT_EQ(platform::Cell{}.attr, attribute(Color::light_grey));
    s.clear_window();
    // Cleared cells take the current colour rather than the default one, on row 25 as well.
    EXPECT_EQ(s.image().at(1, 1).attr, 0x0A);
    EXPECT_EQ(s.image().at(25, 80).attr, 0x0A);
}

TEST_F(ScreenTest, ControlCodes) {
    struct Case {
        Position start;
        std::uint8_t code;
        Position after;
    };
    // Window rows 1-24.
    const std::vector<Case> cases = {
        {{5, 1}, 9, {5, 9}},      {{5, 8}, 9, {5, 9}},      {{5, 9}, 9, {5, 17}},
        {{5, 73}, 9, {5, 81}},    {{5, 80}, 9, {5, 81}},    {{5, 10}, 10, {6, 1}},
        {{5, 10}, 13, {6, 1}},    {{5, 10}, 11, {1, 1}},    {{5, 10}, 28, {5, 11}},
        {{5, 80}, 28, {6, 1}},    {{24, 80}, 28, {24, 80}}, {{25, 80}, 28, {25, 80}},
        {{5, 10}, 29, {5, 9}},    {{5, 1}, 29, {4, 80}},    {{1, 1}, 29, {1, 1}},
        {{25, 1}, 29, {25, 1}},   {{5, 10}, 30, {4, 10}},   {{1, 10}, 30, {1, 10}},
        {{25, 10}, 30, {25, 10}}, {{5, 10}, 31, {6, 10}},   {{24, 10}, 31, {24, 10}},
        {{25, 10}, 31, {25, 10}}, {{5, 10}, 7, {5, 10}},
    };
    // Tabs stop at every eighth column plus one: 9, 17 and so on up to 81. Codes 28 and 29 wrap
    // between rows but stop at the window's corners, and 30 and 31 stop at its top and bottom.
    // From row 25 the cases at those limits do not move at all. `set_position` is used because it
    // takes the start as given, column 81 included.
    for (const Case& c : cases) {
        s.set_position(c.start.row, c.start.col);
        s.put_char(c.code);
        EXPECT_EQ(pos(s), c.after) << "code " << int(c.code) << " from " << c.start.row << "," << c.start.col;
    }
    // Only the code 7 case rings, and it leaves the position unchanged.
    EXPECT_EQ(beeps, 1);

    // Tab from a full line pays the owed break, then runs to column 9.
    s.set_position(7, 81);
    s.put_char(9);
    EXPECT_EQ(pos(s), (Position{8, 9}));

    // Codes shown as glyphs.
    s.clear_window();
    for (std::uint8_t code : {0, 1, 6, 8, 14, 27}) s.put_char(code);
    // Six codes fill six columns. Code 8 is a glyph here, whereas `tty_write` treats the same byte
    // as a backspace.
    EXPECT_EQ(pos(s), (Position{1, 7}));
    EXPECT_EQ(s.image().at(1, 4).ch, 8);
    EXPECT_EQ(s.image().at(1, 6).ch, 27);

    // 12 clears like clear_window.
    s.print_text("\x0C", Separator::none);
    EXPECT_EQ(pos(s), (Position{1, 1}));
    EXPECT_EQ(row_text(s, 1), "");
}

TEST_F(ScreenTest, ControlCodesInsidePrintedText) {
    s.print_text("ab\rcd\a", Separator::none);
    EXPECT_EQ(row_text(s, 1), "ab");
    EXPECT_EQ(row_text(s, 2), "cd");
    EXPECT_EQ(beeps, 1);
}

TEST_F(ScreenTest, PositionChangesHideTheCursor) {
    s.show_cursor(3, 4, CursorShape::insert);
    EXPECT_TRUE(s.image().cursor_visible);
    s.print_text("x", Separator::none);
    EXPECT_FALSE(s.image().cursor_visible);
    const std::vector<std::function<void()>> ops = {
        [&] { s.locate(2, 2); },        [&] { s.clear_window(); }, [&] { s.set_text_window(1, 24); },
        [&] { s.reset_text_window(); }, [&] { s.put_char('y'); },  [&] { s.line_feed(); },
    };
    for (std::size_t i = 0; i < ops.size(); ++i) {
        // The cursor is shown again before each operation, because the one before has hidden it
        // and the check would otherwise pass without testing anything.
        s.show_cursor(3, 4, CursorShape::overwrite);
        ops[i]();
        EXPECT_FALSE(s.image().cursor_visible) << "op " << i;
    }
}

TEST_F(ScreenTest, TeletypeOutput) {
    s.locate(1, 1);
    auto write = [&](const std::string& bytes) {
        for (unsigned char b : bytes) s.tty_write(b);
    };
    s.prepare_for_command();
    EXPECT_TRUE(s.image().cursor_visible);
    // The backspace only steps left, and X then overwrites the b. The tab moves from column 3 to
    // column 9, where T lands, leaving the cursor at 10.
    write("hello\r\nab\bX\tT");
    EXPECT_EQ(row_text(s, 1), "hello");
    EXPECT_EQ(row_text(s, 2), "aX      T");
    EXPECT_EQ(s.image().cursor_row, 2);
    EXPECT_EQ(s.image().cursor_col, 10);
    write("\a");
    EXPECT_EQ(beeps, 1);
    // Printable bytes wrap at once after column 80.
    write("\r\n" + std::string(80, 'w'));
    // The 80 bytes fill row 3 and the cursor goes straight to row 4. Teletype output has no owed
    // break, unlike `print_text`, which would stop at column 81.
    EXPECT_EQ(s.image().cursor_row, 4);
    EXPECT_EQ(s.image().cursor_col, 1);
    // Row 25 scrolls the whole screen, rows outside the window included.
    s.locate(25, 1);
    s.prepare_for_command();
    write("bottom\r\n");
    // The line feed on row 25 moved all rows up by one, so the text from row 2 is now on row 1.
    EXPECT_EQ(row_text(s, 1), "aX      T");
    EXPECT_EQ(row_text(s, 24), "bottom");
    EXPECT_EQ(s.image().cursor_row, 25);
    s.take_over_command_cursor();
    // Row 25 lies below the window: a line feed at once scrolls the window.
    EXPECT_EQ(pos(s), (Position{24, 1}));
    EXPECT_EQ(row_text(s, 23), "bottom");
    EXPECT_FALSE(s.image().cursor_visible);
}

TEST_F(ScreenTest, CommandAfterAFullRowStartsFromColumn80) {
    // The cursor stands on column 80 of the full row, and every byte of the
    // command's output acts from there: its first line break reaches row 2.
    struct Case {
        const char* what;
        std::string bytes;
        std::string row1_end;  // the last 8 columns of row 1
        std::string row2;
        Position cursor;
    };
    // In teletype output a line feed keeps the column. In the second case x therefore lands on
    // column 80 of row 2 and the cursor wraps to row 3. The backspace case steps from 80 to 79, so
    // x replaces the dash there and the cursor ends on 80 again.
    const std::vector<Case> cases = {
        {"a listing's CR LF", "\r\n Volume", "--------", " Volume", {2, 8}},
        {"a line feed alone", "\nx", "--------", std::string(79, ' ') + "x", {3, 1}},
        {"a backspace", "\bx", "------x-", "", {1, 80}},
        {"a printable byte", "xy", "-------x", "y", {2, 2}},
        {"a beep, then CR LF", "\a\r\nz", "--------", "z", {2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s.clear_window();
        s.print_text(std::string(80, '-'), Separator::none);
        s.prepare_for_command();
        EXPECT_EQ(s.image().cursor_row, 1);
        EXPECT_EQ(s.image().cursor_col, 80);
        for (unsigned char b : c.bytes) s.tty_write(b);
        // Every case leaves a visible character in column 80, so the trimmed row still has all 80
        // characters and `substr(72)` yields the last eight.
        EXPECT_EQ(row_text(s, 1).substr(72), c.row1_end);
        EXPECT_EQ(row_text(s, 2), c.row2);
        s.take_over_command_cursor();
        EXPECT_EQ(pos(s), c.cursor);
    }

    // A command that writes nothing leaves the break owed.
    s.clear_window();
    s.print_text(std::string(80, '-'), Separator::none);
    s.prepare_for_command();
    // Since no byte was written, taking the cursor back restores column 81 instead of the column
    // 80 where it was shown. The next text then starts on row 2.
    s.take_over_command_cursor();
    EXPECT_EQ(pos(s), (Position{1, 81}));
    s.print_text("next", Separator::none);
    EXPECT_EQ(row_text(s, 2), "next");
}

TEST_F(ScreenTest, FlushPresentsThePictureOnlyWhenAsked) {
    struct Recorder : platform::Display {
        std::vector<platform::ScreenImage> shown;
        // The image is copied into the list, so the test can count the pictures and compare the
        // one shown with the screen afterwards.
        void present(const platform::ScreenImage& image) override { shown.push_back(image); }
    } rec;
    s.set_display(&rec);
    // The text crosses two row ends and then ends its line, yet none of this may present a
    // picture; only `flush` does, and exactly once.
    s.print_text(std::string(200, 'q'), Separator::end_line);
    EXPECT_TRUE(rec.shown.empty());
    s.flush();
    ASSERT_EQ(rec.shown.size(), 1u);
    EXPECT_EQ(rec.shown[0], s.image());
}

}  // namespace
}  // namespace ulvex::console
