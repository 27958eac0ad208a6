// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/line_input.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/keyboard.hpp"
#include "console/screen.hpp"
#include "console/tones.hpp"
#include "support/keys.hpp"
#include "support/script_clock.hpp"

namespace ulvex::console {
namespace {

using platform::CursorShape;

using testing_support::ScriptClock;

// Pins down what the console line editor returns, draws and beeps for scripted keys, together with
// the helpers take_field and upper_case. A fixture test queues keys on the script clock with slow
// or burst and then calls input_line, which receives them while it waits. Queueing has to come
// first, because the call ends only with an accepted line or an exception. Afterwards the tests
// compare the answer, the screen cells, the cursor and the beep count. Recorder copies each image
// it is given, so a test can also look back at what was visible during a wait.
struct Recorder : platform::Display {
    std::vector<platform::ScreenImage> shown;
    void present(const platform::ScreenImage& image) override { shown.push_back(image); }
};

struct LineInputTest : ::testing::Test {
    // The order of these members matters: tones refers to the speaker, keyboard to screen, tones
    // and clock, and input to screen and keyboard. Members are built in declaration order, so each
    // one finds its parts ready.
    std::unique_ptr<platform::Speaker> speaker = platform::make_silent_speaker();
    Tones tones{*speaker, false};
    ScriptClock clock;
    Screen screen;
    Keyboard keyboard{screen, tones, clock};
    LineInput input{screen, keyboard};
    Recorder recorder;
    int beeps = 0;

    void SetUp() override {
        // The keyboard is built with the clock, while the clock needs the keyboard to deliver
        // keys; this assignment closes the circle.
        clock.keyboard = &keyboard;
        keyboard.set_bell([this] { ++beeps; });
        screen.set_beep([this] { keyboard.beep(); });
        screen.set_display(&recorder);
        screen.clear_window();
    }

    // Each key arrives on its own, while the editor waits.
    void slow(const std::string& script) { clock.slow(testing_support::key_script(script)); }
    // All keys of the script arrive together, during one wait.
    void burst(const std::string& script) { clock.burst(testing_support::key_script(script)); }
    void ctrl_break() { clock.ctrl_break(); }

    // Rows and columns count from 1. Trailing blanks are cut, so the prompt "Q? " with nothing
    // typed reads as "Q?", and blanks typed at the end of a line do not show up in a comparison.
    std::string row_text(int row) const {
        std::string out;
        for (int c = 1; c <= 80; ++c) out += static_cast<char>(screen.image().at(row, c).ch);
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
    }
    // The last picture shown while the editor waited.
    const platform::ScreenImage& last_wait() const { return recorder.shown.back(); }
};

// Leading blanks, tabs and line feeds go; at the end of an unquoted line spaces go but a tab
// stays. A quote is special only as the first character after that, and its closing mark may be
// missing. A comma outside quotes, or text behind the closing quote, refuses the line, shown as
// nullopt.
TEST(TakeField, FieldRulesForATypedLine) {
    struct Case {
        const char* line;
        std::optional<Text> answer;
    };
    const std::vector<Case> cases = {
        {"  abc  ", "abc"},
        {"x y", "x y"},
        {"     ", ""},
        {"", ""},
        {"\t\n \t", ""},
        {"\"  a, b  \"", "  a, b  "},
        {"\"abc\"x", std::nullopt},
        {"\"abc\"  \t", "abc"},
        {"\"abc", "abc"},
        {"\"abc  ", "abc  "},
        {"xy\"z", "xy\"z"},
        {"abc\t", "abc\t"},
        {"a,b", std::nullopt},
        {"abc,", std::nullopt},
        {",", std::nullopt},
        {"  \"a,b\"", "a,b"},
        {"\"\"", ""},
        {"\t x", "x"},
    };
    for (const Case& c : cases) EXPECT_EQ(take_field(c.line), c.answer) << "line [" << c.line << "]";
}

TEST(UpperCase, EveryByte) {
    // The bytes above 0x7F that must change, with their results. A byte with no entry here and
    // outside a-z has to come back as it is: 0x85 becomes 0xB7, while 0x9A stays 0x9A.
    const std::map<int, int> pairs = {
        {0x81, 0x9A}, {0x82, 0x90}, {0x83, 0xB6}, {0x84, 0x8E}, {0x85, 0xB7}, {0x86, 0x8F}, {0x87, 0x80},
        {0x88, 0xD2}, {0x89, 0xD3}, {0x8A, 0xD4}, {0x8B, 0xD8}, {0x8C, 0xD7}, {0x8D, 0xDE}, {0x91, 0x92},
        {0x93, 0xE2}, {0x94, 0x99}, {0x95, 0xE3}, {0x96, 0xEA}, {0x97, 0xEB}, {0x98, 0x59}, {0x9B, 0x9D},
        {0xA0, 0xB5}, {0xA1, 0xD6}, {0xA2, 0xE0}, {0xA3, 0xE9}, {0xA4, 0xA5}, {0xA6, 0x41}, {0xA7, 0x4F},
        {0xC6, 0xC7}, {0xE4, 0xE5}, {0xE7, 0xE8}, {0xEC, 0xED},
    };
    Text all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const Text up = upper_case(all);
    ASSERT_EQ(up.size(), 256u);
    for (int b = 0; b < 256; ++b) {
        int expected = b;
        if (b >= 'a' && b <= 'z') expected = b - 32;
        if (auto it = pairs.find(b); it != pairs.end()) expected = it->second;
        // Read back as an unsigned byte, since a signed char would make 0x9A negative and unequal
        // to the expected value.
        EXPECT_EQ(static_cast<std::uint8_t>(up[static_cast<std::size_t>(b)]), expected) << "byte " << b;
    }
    EXPECT_EQ(upper_case("split"), "SPLIT");
    EXPECT_EQ(upper_case("citt\x85 1-2!"), "CITT\xB7 1-2!");
    EXPECT_EQ(upper_case(""), "");
}

// Word movements stop at more than blanks: in "foo bar.baz" two steps left from the end reach the
// b of "bar", so the point separates words. The byte 0x85 separates too, as the case expecting X
// in place of b shows.
TEST_F(LineInputTest, EditingKeys) {
    struct Case {
        const char* script;  // typed one key at a time, ending with Enter
        // Differs from the answer where take_field trims: two tabs and x leave 16 blanks on the
        // row, while the answer is just "x".
        const char* row;     // row 1 afterwards: the prompt, "? " and the line
        const char* answer;
        // One beep for each refused key: the nine keys from {Up} to {^_} give 9, while {F1} and
        // {F12} are ignored silently.
        int beeps;
    };
    // Typing overwrites until Ins or ^R: "abc", Home, X gives "Xbc", and with Ins "Xabc".
    // Backspace removes the byte before the cursor, but at the start of the line the one under it,
    // so "abc", Home, BS leaves "bc". Tab pads to the next multiple of 8 counted in the line, not
    // on the screen: after "abc" it adds 5 blanks, after "abcdefgh" it adds 8.
    const std::vector<Case> cases = {
        {"abc{Home}X{Enter}", "Q? Xbc", "Xbc", 0},
        {"abc{Home}{Ins}X{Enter}", "Q? Xabc", "Xabc", 0},
        {"abc{Home}{^R}X{Enter}", "Q? Xabc", "Xabc", 0},
        {"abc{Right}{Enter}", "Q? abc", "abc", 0},
        {"abc{^\\}{^\\}d{Enter}", "Q? abc  d", "abc  d", 0},
        {"abc{Home}{BS}{Enter}", "Q? bc", "bc", 0},
        {"abc{Left}{BS}{Enter}", "Q? ac", "ac", 0},
        {"{BS}{Enter}", "Q?", "", 0},
        {"abc{Home}{Del}{Enter}", "Q? bc", "bc", 0},
        {"abc{Del}{Enter}", "Q? abc", "abc", 0},
        {"abc{Tab}x{Enter}", "Q? abc     x", "abc     x", 0},
        {"abcdefgh{Tab}x{Enter}", "Q? abcdefgh        x", "abcdefgh        x", 0},
        {"abcde{Tab}x{Enter}", "Q? abcde   x", "abcde   x", 0},
        {"{Tab}{Tab}x{Enter}",
         "Q? "
         "                "
         "x",
         "x", 0},
        {"abc{Esc}{Enter}", "Q?", "", 0},
        {"abc{^U}d{Enter}", "Q? d", "d", 0},
        {"abc{Home}{End}d{Enter}", "Q? abcd", "abcd", 0},
        {"abc{^K}{^N}d{Enter}", "Q? abcd", "abcd", 0},
        {"abcdef{Home}{Right}{Right}{CEnd}{Enter}", "Q? ab", "ab", 0},
        {"abcdef{Left}{Left}{^E}{Enter}", "Q? abcd", "abcd", 0},
        {"abc{Left}XY{Enter}", "Q? abXY", "abXY", 0},
        {"abc{Home}{Right}X{Enter}", "Q? aXc", "aXc", 0},
        {"abc{^]}{^]}X{Enter}", "Q? aXc", "aXc", 0},
        // Every key marked "off" ends insert mode: Y overwrites.
        {"abc{Home}{Ins}X{Right}Y{Enter}", "Q? XaYc", "XaYc", 0},
        {"abc{Home}{Ins}X{^J}Y{Enter}", "Q? XYbc", "XYbc", 0},
        // Word movements.
        {"foo bar.baz{CLeft}{CLeft}{Ins}X{Enter}", "Q? foo Xbar.baz", "foo Xbar.baz", 0},
        {"foo bar.baz{CLeft}{CLeft}{CLeft}{CLeft}X{Enter}", "Q? Xoo bar.baz", "Xoo bar.baz", 0},
        {"hello world{Left}{Left}{^B}X{Enter}", "Q? hello Xorld", "hello Xorld", 0},
        {"ab  cd ef{Home}{Right}{CRight}X{Enter}", "Q? ab  Xd ef", "ab  Xd ef", 0},
        {"ab  cd{Home}{^F}{^F}X{Enter}", "Q? ab  cdX", "ab  cdX", 0},
        {"a\x85"
         "b c{Home}{CRight}X{Enter}",
         "Q? a\x85"
         "X c",
         "a\x85"
         "X c",
         0},
        // Keys placed as glyphs; code 127.
        {"{^A}{^Z}\x7f{Enter}", "Q? \x01\x1a\x7f", "\x01\x1a\x7f", 0},
        // Silent keys and refused keys.
        {"ab{F1}{F12}{Enter}", "Q? ab", "ab", 0},
        {"ab{Up}{Down}{PgUp}{CHome}{AltX}{^G}{^L}{^^}{^_}c{Enter}", "Q? abc", "abc", 9},
        // Enter returns the whole line wherever the cursor stands.
        {"hello{Home}{Enter}", "Q? hello", "hello", 0},
    };
    for (const Case& c : cases) {
        screen.clear_window();
        // The counter belongs to the fixture and would otherwise carry the beeps of earlier cases
        // into this one.
        beeps = 0;
        slow(c.script);
        EXPECT_EQ(input.input_line("Q", PromptForm::question_mark), c.answer) << c.script;
        EXPECT_EQ(row_text(1), c.row) << c.script;
        EXPECT_EQ(beeps, c.beeps) << c.script;
        EXPECT_EQ(screen.row(), 2) << c.script;
        EXPECT_EQ(screen.col(), 1) << c.script;
        EXPECT_FALSE(screen.image().cursor_visible) << c.script;
        // An empty script shows that the editor took all the keys up to Enter. The clear after it
        // keeps leftovers of a failed case out of the next.
        EXPECT_TRUE(clock.script.empty()) << c.script;
        clock.script.clear();
    }
}

// The plain form adds nothing to the prompt, so the typed text follows its last character
// directly.
TEST_F(LineInputTest, PlainPromptAndPositionAfterEnter) {
    screen.locate(5, 1);
    slow("ok{Enter}");
    EXPECT_EQ(input.input_line("Premi un tasto...", PromptForm::plain), "ok");
    EXPECT_EQ(row_text(5), "Premi un tasto...ok");
    EXPECT_EQ(screen.row(), 6);
    EXPECT_EQ(screen.col(), 1);
}

TEST_F(LineInputTest, TheLineHoldsAtMost255Bytes) {
    const std::string full(255, 'a');
    struct Case {
        std::string script;
        std::string answer;
        int beeps;
    };
    // Refusal depends on whether the line would grow past 255. At Home of a full line an
    // overwriting x is accepted, but an inserted one beeps. After {Left}, x replaces byte 255 and
    // y would be byte 256, so one beep. From 254 bytes a tab needs 2 blanks to reach 256 and is
    // refused entirely, leaving 254.
    const std::vector<Case> cases = {
        {full + "b{Enter}", full, 1},
        {full + "{Home}{Ins}x{Enter}", full, 1},
        {full + "{Home}{Ins}xy{Enter}", full, 2},
        {full + "{Home}x{Enter}", "x" + full.substr(1), 0},
        {full + "{Left}xy{Enter}", std::string(254, 'a') + "x", 1},
        {full + "{Right}{Enter}", full, 1},
        {std::string(254, 'a') + "{Tab}{Enter}", std::string(254, 'a'), 1},
    };
    for (const Case& c : cases) {
        screen.clear_window();
        beeps = 0;
        slow(c.script);
        const Text answer = input.input_line("", PromptForm::plain);
        // The message skips the long run of a's. substr throws for a start past the end, so a
        // script added here needs at least 250 bytes.
        EXPECT_EQ(answer, c.answer) << c.script.substr(250);
        EXPECT_EQ(beeps, c.beeps) << c.script.substr(250);
    }
}

TEST_F(LineInputTest, TypedAheadGroupIsPlacedAndRefusedAsAWhole) {
    // 250 bytes typed one by one, then ten keys at once: one group, refused.
    slow(std::string(250, 'a'));
    // 250 + 10 is over 255. Although five would fit, none of the ten is placed, and there is one
    // beep for the group instead of one per key.
    burst("bbbbbbbbbb");
    slow("{Enter}");
    EXPECT_EQ(input.input_line("", PromptForm::plain), std::string(250, 'a'));
    EXPECT_EQ(beeps, 1);

    // A burst of 17 keys: a group of 16, then one more.
    screen.clear_window();
    beeps = 0;
    slow(std::string(234, 'a'));
    // 234 + 16 = 250 and one more makes 251, so both groups fit and nothing beeps.
    burst(std::string(17, 'c'));
    slow("{Enter}");
    EXPECT_EQ(input.input_line("", PromptForm::plain), std::string(234, 'a') + std::string(16, 'c') + "c");
    EXPECT_EQ(beeps, 0);
}

TEST_F(LineInputTest, BurstIsDrawnOnce) {
    burst("0123456789abcdef");
    slow("{Enter}");
    // Drops earlier pictures, so the count and the indices below refer to this call's waits only.
    recorder.shown.clear();
    EXPECT_EQ(input.input_line("Q", PromptForm::question_mark), "0123456789abcdef");
    // Shown before the burst (empty line) and after it (all 16 bytes at once).
    ASSERT_EQ(recorder.shown.size(), 2u);
    // "Q? " takes columns 1 to 3, so the first byte stands in column 4, the sixteenth in column
    // 19, and the cursor waits in column 20.
    EXPECT_EQ(recorder.shown[1].at(1, 4).ch, '0');
    EXPECT_EQ(recorder.shown[1].at(1, 19).ch, 'f');
    EXPECT_EQ(recorder.shown[1].cursor_col, 20);
}

TEST_F(LineInputTest, CursorShownOnlyWhileWaitingWithTheShapeOfTheMode) {
    // Picture i shows the state just before key i is taken. The effect of Ins, key 2, is therefore
    // visible in picture 3, and that of Left in picture 4.
    slow("ab{Ins}{Left}{Enter}");
    input.input_line("Q", PromptForm::question_mark);
    // The waits: before a, before b, before Ins, before Left, before Enter.
    ASSERT_EQ(recorder.shown.size(), 5u);
    for (const auto& image : recorder.shown) EXPECT_TRUE(image.cursor_visible);
    EXPECT_EQ(recorder.shown[0].cursor_col, 4);
    EXPECT_EQ(recorder.shown[2].cursor_shape, CursorShape::overwrite);
    EXPECT_EQ(recorder.shown[3].cursor_shape, CursorShape::insert);
    EXPECT_EQ(recorder.shown[3].cursor_col, 6);
    EXPECT_EQ(recorder.shown[4].cursor_shape, CursorShape::overwrite);  // Left ends insert mode
    EXPECT_EQ(recorder.shown[4].cursor_col, 5);
    EXPECT_FALSE(screen.image().cursor_visible);
}

TEST_F(LineInputTest, TextRunsOnToTheNextRow) {
    // "Q? " takes three columns: 77 bytes fill row 1.
    const std::string text = std::string(77, 'a') + std::string(23, 'b');
    slow(text + "{Enter}");
    EXPECT_EQ(input.input_line("Q", PromptForm::question_mark), text);
    EXPECT_EQ(row_text(1), "Q? " + std::string(77, 'a'));
    EXPECT_EQ(row_text(2), std::string(23, 'b'));
    EXPECT_EQ(last_wait().cursor_row, 2);
    // The 23 b's fill columns 1 to 23 of row 2, which puts the cursor in column 24.
    EXPECT_EQ(last_wait().cursor_col, 24);
    EXPECT_EQ(screen.row(), 3);

    // Enter with the cursor on the first of two rows: the next output starts on the second.
    screen.clear_window();
    slow(text + "{Home}{Enter}");
    input.input_line("Q", PromptForm::question_mark);
    EXPECT_EQ(screen.row(), 2);
    EXPECT_EQ(screen.col(), 1);

    // Left from column 1 goes to column 80 of the row above.
    screen.clear_window();
    // Of the 80 bytes, 77 fit on row 1 and 3 go to row 2, leaving the cursor in column 4 there.
    // Three steps left reach column 1; the fourth has to cross to the row above.
    slow(std::string(80, 'x') + "{Left}{Left}{Left}{Left}{Enter}");
    input.input_line("Q", PromptForm::question_mark);
    EXPECT_EQ(last_wait().cursor_row, 1);
    EXPECT_EQ(last_wait().cursor_col, 80);
}

TEST_F(LineInputTest, TextEndingInColumn80PutsTheCursorOnTheNextRow) {
    // Prompt and text make 3 + 77 = 80 columns. The cursor moves to row 2 at once and does not
    // wait for a further byte, so Enter ends on row 3.
    slow(std::string(77, 'a') + "{Enter}");
    EXPECT_EQ(input.input_line("Q", PromptForm::question_mark), std::string(77, 'a'));
    EXPECT_EQ(last_wait().cursor_row, 2);
    EXPECT_EQ(last_wait().cursor_col, 1);
    EXPECT_EQ(row_text(2), "");
    EXPECT_EQ(screen.row(), 3);  // the row of the cursor stays blank

    // Backspace from there goes back to column 80 of the row above.
    screen.clear_window();
    slow(std::string(77, 'a') + "{BS}{Enter}");
    input.input_line("Q", PromptForm::question_mark);
    EXPECT_EQ(last_wait().cursor_row, 1);
    EXPECT_EQ(last_wait().cursor_col, 80);
    EXPECT_EQ(screen.image().at(1, 80).ch, ' ');
}

TEST_F(LineInputTest, WrappingAtTheWindowsBottomRowScrolls) {
    screen.locate(23, 1);
    screen.print_text("above", Separator::none);
    screen.locate(24, 1);
    // The 77 a's fill row 24, so the first scroll moves "above" from row 23 to 22 and the prompt's
    // row to 23, with the b's on row 24. Enter scrolls once more, which gives rows 21, 22 and 23.
    // Row 25 lies outside the window and stays blank.
    slow(std::string(77, 'a') + std::string(5, 'b') + "{Enter}");
    input.input_line("Q", PromptForm::question_mark);
    // Typing into row 25's place scrolled rows 1-24 once; Enter scrolled again.
    EXPECT_EQ(row_text(21), "above");
    EXPECT_EQ(row_text(22), "Q? " + std::string(77, 'a'));
    EXPECT_EQ(row_text(23), "bbbbb");
    EXPECT_EQ(row_text(24), "");
    EXPECT_EQ(row_text(25), "");
    EXPECT_EQ(screen.row(), 24);
    EXPECT_EQ(screen.col(), 1);

    // Ending exactly in column 80 on the bottom row: the window scrolls to give
    // the cursor its row.
    screen.clear_window();
    screen.locate(24, 1);
    // The scroll comes as soon as column 80 is filled, so the last wait already has the cursor on
    // row 24 and the text on row 23. Enter then lifts the text to row 22.
    slow(std::string(77, 'c') + "{Enter}");
    input.input_line("Q", PromptForm::question_mark);
    EXPECT_EQ(last_wait().cursor_row, 24);
    EXPECT_EQ(last_wait().cursor_col, 1);
    EXPECT_EQ(row_text(22), "Q? " + std::string(77, 'c'));
    EXPECT_EQ(row_text(23), "");
    EXPECT_EQ(screen.row(), 24);

    // Editing after the scroll finds the text on the rows it moved to.
    screen.clear_window();
    screen.locate(24, 1);
    // 77 d's stay on the prompt's row and 3 wrap, which scrolls. X replaces the first and BS
    // removes the last, leaving 1 + 78 bytes: 77 on row 22 and 2 on row 23. An editor that kept
    // the old row number would draw X in the wrong place.
    slow(std::string(80, 'd') + "{Home}X{End}{BS}{Enter}");
    EXPECT_EQ(input.input_line("Q", PromptForm::question_mark), "X" + std::string(78, 'd'));
    EXPECT_EQ(row_text(22), "Q? X" + std::string(76, 'd'));
    EXPECT_EQ(row_text(23), "dd");
}

TEST_F(LineInputTest, PromptFillingTheRowStartsTheTextOnTheNextRow) {
    slow("x{Enter}");
    // 78 p's and "? " fill exactly 80 columns; the closing blank is trimmed from the row that is
    // compared.
    input.input_line(std::string(78, 'p'), PromptForm::question_mark);
    EXPECT_EQ(row_text(1), std::string(78, 'p') + "?");
    EXPECT_EQ(row_text(2), "x");

    // A prompt longer than the room left continues on the next row (no fit rule).
    screen.clear_window();
    // Columns 70 to 80 leave room for 11 bytes, so "0123456789A" stays on row 3 and the other 5
    // continue on row 4.
    screen.locate(3, 70);
    slow("{Enter}");
    input.input_line("0123456789ABCDEF", PromptForm::plain);
    EXPECT_EQ(row_text(3), std::string(69, ' ') + "0123456789A");
    EXPECT_EQ(row_text(4), "BCDEF");
}

TEST_F(LineInputTest, RefusedLineIsAskedAgain) {
    slow("{Ins}a,b{Enter}");
    // If insert mode survived the refusal, X would be inserted and the answer would be "Xab";
    // overwriting gives "Xb".
    slow("ab{Home}X{Enter}");  // insert mode is off again
    EXPECT_EQ(input.input_line("Tipo", PromptForm::question_mark), "Xb");
    EXPECT_EQ(row_text(1), "Tipo? a,b");
    EXPECT_EQ(row_text(2), "");
    EXPECT_EQ(row_text(3), "Cominciare da capo");
    EXPECT_EQ(row_text(4), "Tipo? Xb");
    EXPECT_EQ(screen.row(), 5);
    EXPECT_EQ(screen.col(), 1);

    screen.clear_window();
    // Refused for the x behind the closing quote. The next line is accepted with its comma because
    // the comma is inside the quotes.
    slow("\"abc\"x{Enter}");
    slow("\"a, b\"{Enter}");
    EXPECT_EQ(input.input_line("Q", PromptForm::plain), "a, b");
    EXPECT_EQ(row_text(3), "Cominciare da capo");
    EXPECT_EQ(row_text(4), "Q\"a, b\"");
}

TEST_F(LineInputTest, CtrlCWritesTheRestOfTheLineAndInterrupts) {
    // Ctrl-C comes with the cursor in column 5, on b. The text ends in column 9, so the cursor
    // must be moved to 10 or the message would overwrite the line.
    slow("abcdef{Home}{Right}{^C}");
    EXPECT_THROW(input.input_line("Q", PromptForm::question_mark), Interruption);
    EXPECT_EQ(screen.row(), 1);
    EXPECT_EQ(screen.col(), 10);
    // The test writes the message itself, to show where output that follows the exception lands.
    for (unsigned char b : std::string("*Interruzione*")) screen.tty_write(b);
    EXPECT_EQ(row_text(1), "Q? abcdef*Interruzione*");

    // A pending typed-ahead group is placed first; behind text ending in
    // column 80 is the start of the next row, where the message goes.
    screen.clear_window();
    slow(std::string(70, 'a'));
    // 70 + 7 bytes fill row 1 behind the prompt. The b's share a burst with Home and Ctrl-C, so
    // they must be placed before either key acts.
    burst("bbbbbbb{Home}{^C}");
    EXPECT_THROW(input.input_line("Q", PromptForm::question_mark), Interruption);
    EXPECT_EQ(screen.row(), 2);
    EXPECT_EQ(screen.col(), 1);
    for (unsigned char b : std::string("*Interruzione*")) screen.tty_write(b);
    EXPECT_EQ(row_text(1), "Q? " + std::string(70, 'a') + "bbbbbbb");
    EXPECT_EQ(row_text(2), "*Interruzione*");
}

TEST_F(LineInputTest, WithoutEchoNothingTypedIsShown) {
    input.set_echo(false);
    // Ninety bytes would wrap to row 2 if they were drawn. With echo off the answer is complete,
    // but the cursor moves down just one row.
    slow(std::string(90, 'x') + "{Enter}");
    EXPECT_EQ(input.input_line("Q", PromptForm::question_mark), std::string(90, 'x'));
    EXPECT_EQ(row_text(1), "Q?");
    EXPECT_EQ(row_text(2), "");
    EXPECT_EQ(screen.row(), 2);
    EXPECT_EQ(screen.col(), 1);
    slow("abc{^C}");
    EXPECT_THROW(input.input_line("R", PromptForm::question_mark), Interruption);
    EXPECT_EQ(row_text(2), "R?");
    EXPECT_EQ(screen.row(), 2);
    // With nothing drawn there is no text to step over, so Ctrl-C leaves the cursor right behind
    // "R? ".
    EXPECT_EQ(screen.col(), 4);
}

TEST_F(LineInputTest, CtrlBreakInterruptsWhereTheCursorStands) {
    slow("abc{Left}");
    ctrl_break();
    EXPECT_THROW(input.input_line("Q", PromptForm::question_mark), Interruption);
    EXPECT_EQ(screen.row(), 1);
    // Column 6 is the c that {Left} went back to. Ctrl-Break, unlike Ctrl-C, does not move to the
    // end of the text.
    EXPECT_EQ(screen.col(), 6);

    // A Ctrl-Break requested earlier acts at the first wait.
    screen.clear_window();
    keyboard.request_interruption();
    EXPECT_THROW(input.input_line("Q", PromptForm::question_mark), Interruption);
    // The prompt is already printed when the pending request acts, so the cursor stands behind "Q?
    // ".
    EXPECT_EQ(screen.col(), 4);
}

TEST_F(LineInputTest, CtrlTSwitchesTheLabelRow) {
    screen.locate(25, 1);
    screen.print_text("status", Separator::none);
    screen.locate(3, 1);
    // Sets a colour before the switch so that the attribute checked below shows the labels are
    // drawn in the current one.
    screen.set_color(Color::light_green);
    slow("a{^T}b{Enter}");
    EXPECT_EQ(input.input_line("Q", PromptForm::question_mark), "ab");
    EXPECT_TRUE(input.labels_shown());
    std::string labels;
    // Each label takes 8 columns, so number k starts in column 8 * (k - 1) + 1 and the 10 in
    // column 73. The last one gets no padding because row_text trims it.
    for (int k = 1; k <= 10; ++k) {
        labels += std::to_string(k);
        if (k < 10) labels.append(8 - std::to_string(k).size(), ' ');
    }
    EXPECT_EQ(row_text(25), labels);
    EXPECT_EQ(screen.image().at(25, 73).ch, '1');
    EXPECT_EQ(screen.image().at(25, 1).attr, attribute(Color::light_green));
    EXPECT_EQ(row_text(3), "Q? ab");
    EXPECT_EQ(screen.row(), 4);

    slow("{^T}{Enter}");
    input.input_line("Q", PromptForm::question_mark);
    EXPECT_FALSE(input.labels_shown());
    // Switching off blanks the row; the "status" text that stood there before the labels does not
    // come back.
    EXPECT_EQ(row_text(25), "");
}

TEST_F(LineInputTest, RedirectedInputGoesThroughTheSameTable) {
    // The backspace removes b, the line feed adds no text, and the escape code clears the line, so
    // "ef" is what the carriage return ends. The literal is split because e and f are hex digits
    // and would otherwise extend \x1b.
    std::string data =
        "ab\bc\nd\x1b"
        "ef\r  rest";
    // Captured by reference, so the second input_line call goes on behind the carriage return, at
    // "  rest".
    std::size_t at = 0;
    keyboard.set_redirected([&]() -> std::optional<std::uint8_t> {
        if (at == data.size()) return std::nullopt;
        return static_cast<std::uint8_t>(data[at++]);
    });
    EXPECT_EQ(input.input_line("Q", PromptForm::question_mark), "ef");
    EXPECT_EQ(row_text(1), "Q? ef");
    try {
        input.input_line("R", PromptForm::question_mark);
        FAIL() << "no error at the end of the input";
    } catch (const RunError& e) {
        // "  rest" has no carriage return: the source runs dry while the line is still open, and
        // that raises error 62 instead of returning the partial line. What was read up to then
        // stays on the screen.
        EXPECT_EQ(error_code(e.number()), 62);
    }
    EXPECT_EQ(row_text(2), "R?   rest");
}

}  // namespace
}  // namespace ulvex::console
