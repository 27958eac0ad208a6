// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ecma48_renderer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/toolkit/cp437.hpp"

namespace ulvex::platform {
namespace {

// --- a small terminal that understands what the renderer sends ------------------

constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Colours are kept as the SGR codes received, not as picture attributes, so expect_shows has to
// translate. A background of -1 matches none of the codes 40 to 47 the picture can ask for, so a
// cell left in the terminal's default background fails the comparison.
struct EmuCell {
    char32_t ch = U' ';
    int fg = -1, bg = -1;  // SGR codes; -1 the terminal's default
    bool blink = false;
};

// Models the screen from bytes alone and knows nothing of the renderer's state, so it can
// contradict it. Cursor, colours and pending wrap persist from one feed to the next. The counters
// only grow, which is why tests that measure a single update take their values beforehand and
// compare differences. A control sequence it doesn't know fails the test, so a new one in the
// renderer has to be taught here first.
class Emulator {
public:
    // `bce`: erasing fills cells with the background colour in effect (as
    // xterm does); else with the terminal's own.
    explicit Emulator(int width = 80, int height = 25, bool bce = false)
        : width_(width), height_(height), bce_(bce), cells_(width * height) {}
    // Erasing fills cells with the whole attribute in effect, foreground
    // included (as the Linux console does).
    bool erase_keeps_colours = false;

    // Each call must hold whole sequences and whole UTF-8 characters: nothing half read is carried
    // over, so output cut in the middle of an escape is reported as a failure.
    void feed(std::string_view s) {
        std::size_t i = 0;
        while (i < s.size()) {
            auto b = static_cast<unsigned char>(s[i]);
            if (b == 0x1B) {
                i = control(s, i);
            } else if (b == '\r') {
                // A carriage return after the last column stays on the same row, because it drops
                // the pending wrap instead of carrying it out.
                col = 1, pending_ = false, ++i;
            } else if (b == '\n') {
                // A line feed on the bottom row only counts a scroll; the cells aren't shifted.
                // That is enough, since expect_shows demands zero scrolls.
                if (row == height_)
                    ++scrolls;
                else
                    ++row;
                pending_ = false, ++i;
            } else if (b == '\b') {
                // With a wrap pending, col is still the last column, so a backspace after writing
                // column 80 of 80 lands on 79, not on the glyph just written.
                if (col > 1) --col;
                pending_ = false, ++i;
            } else if (b < 0x20) {
                ADD_FAILURE() << "unexpected control byte " << int(b);
                ++i;
            } else {
                char32_t c = 0;
                std::size_t n = cp437::decode_utf8(s.substr(i), c);
                if (n == 0) {
                    ADD_FAILURE() << "bad UTF-8 at " << i;
                    // Skipping one byte keeps the loop moving; with n left at 0 it would never
                    // end.
                    n = 1;
                }
                put(c);
                i += n;
            }
        }
    }

    const EmuCell& at(int r, int c) const {
        // Rows and columns count from 1. At width 80, row 2 column 3 is index 80 + 2 = 82.
        return cells_[static_cast<std::size_t>((r - 1) * width_ + c - 1)];
    }

    // The column never moves past the width: after a full line it stays on the last column and
    // pending_ tells the difference.
    int row = 1, col = 1;
    bool cursor_visible = true;
    int cursor_style = -1;  // DECSCUSR
    int linux_cursor = -1;  // CSI ? n c
    // Counts glyphs put on the screen, blanks included. Cells filled by an erase aren't counted,
    // so this shows how much was really written.
    int cells_written = 0;
    int erases = 0;
    // Counts whole sequences, not their parameters: "0;95;40" in one sequence adds one.
    int sgr_count = 0;
    int scrolls = 0;

private:
    void put(char32_t c) {
        // The wrap is put off until the next glyph. At width 80 a glyph in row 3 column 80 leaves
        // the cursor there, and the next one goes to row 4 column 1. So the bottom right cell can
        // be painted without scrolling, as long as no glyph follows it. At width 100 the same next
        // glyph would land in column 81 instead.
        if (pending_) {
            col = 1;
            if (row == height_)
                ++scrolls;
            else
                ++row;
            pending_ = false;
        }
        cells_[static_cast<std::size_t>((row - 1) * width_ + col - 1)] = {c, fg_, bg_, blink_};
        ++cells_written;
        if (col == width_)
            pending_ = true;
        else
            ++col;
    }

    // Takes the index of the ESC byte and returns the index just after the sequence. The error
    // paths also return a larger index than they were given, so feed always advances.
    std::size_t control(std::string_view s, std::size_t i) {
        if (i + 1 >= s.size() || s[i + 1] != '[') {
            ADD_FAILURE() << "unexpected escape";
            return i + 1;
        }
        // Starts past ESC and the bracket. The loop below also takes a space, which belongs to the
        // cursor shape sequence "CSI 4 SP q" and is looked for again when the final byte is
        // handled.
        std::size_t j = i + 2;
        std::string params;
        while (j < s.size() && ((s[j] >= 0x30 && s[j] <= 0x3F) || s[j] == ' ')) params += s[j++];
        if (j >= s.size()) {
            ADD_FAILURE() << "unfinished sequence";
            return j;
        }
        char f = s[j];
        bool priv = !params.empty() && params[0] == '?';
        std::vector<int> p;
        {
            std::string digits;
            // The added semicolon flushes the last number. "0;95;40" gives 0, 95, 40; "?25" gives
            // 25, as the question mark is passed over; an empty string gives a single -1, meaning
            // not given.
            for (char c : params + ";") {
                if (c >= '0' && c <= '9') {
                    digits += c;
                } else if (c == ';') {
                    p.push_back(digits.empty() ? -1 : std::stoi(digits));
                    digits.clear();
                }
            }
        }
        // Missing and empty parameters both fall back to the default of the sequence at hand, so a
        // bare "CSI H" goes to 1,1 and a bare "CSI m" is a reset.
        auto arg = [&](std::size_t k, int dflt) { return k < p.size() && p[k] >= 0 ? p[k] : dflt; };
        if (params.find(' ') != std::string::npos && f == 'q') {
            cursor_style = arg(0, 0);
        } else if (priv && f == 'c') {
            linux_cursor = arg(0, 0);
        } else if (priv && (f == 'h' || f == 'l') && arg(0, 0) == 25) {
            cursor_visible = f == 'h';
        } else if (f == 'H') {
            row = arg(0, 1), col = arg(1, 1), pending_ = false;
        } else if (f == 'C') {
            // Stops at the right edge rather than wrapping, so a move by columns can't reach the
            // next row.
            col = std::min(width_, col + arg(0, 1)), pending_ = false;
        } else if (f == 'J' && arg(0, 0) == 2) {
            // Clearing the screen leaves the cursor where it was; the renderer must home it
            // separately.
            for (EmuCell& c : cells_) c = erased();
            ++erases;
        } else if (f == 'J' && arg(0, 0) == 0) {
            // Covers the cursor's own cell through the end of the screen. With a wrap pending,
            // that cell is the last glyph written, so an erase sent straight after filling the
            // last column would wipe it.
            for (std::size_t k = static_cast<std::size_t>((row - 1) * width_ + col - 1); k < cells_.size();
                 ++k)
                cells_[k] = erased();
            pending_ = false;
            ++erases;
        } else if (f == 'K' && arg(0, 0) == 0) {
            // Runs to the terminal's width, not the picture's: at width 100 the columns from 81 on
            // are erased too.
            for (int c = col; c <= width_; ++c)
                cells_[static_cast<std::size_t>((row - 1) * width_ + c - 1)] = erased();
            pending_ = false;
            ++erases;
        } else if (f == 'm') {
            ++sgr_count;
            // Parameters act from left to right, so a 0 has to come first: "0;95;40" resets and
            // then sets both colours. Bright colours are accepted as 90 to 97 for the foreground
            // alone, which fits attributes with three background bits.
            for (std::size_t k = 0; k < p.size(); ++k) {
                int v = arg(k, 0);
                if (v == 0)
                    fg_ = bg_ = -1, blink_ = false;
                else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97))
                    fg_ = v;
                else if (v >= 40 && v <= 47)
                    bg_ = v;
                else if (v == 5)
                    blink_ = true;
                else if (v == 25)
                    blink_ = false;
                else
                    ADD_FAILURE() << "unexpected SGR " << v;
            }
        } else {
            ADD_FAILURE() << "unexpected sequence " << params << f;
        }
        return j + 1;
    }

    EmuCell erased() const {
        // Keeping the colours takes precedence over bce_. Blinking is dropped in each of the three
        // models, so a blank that has to blink must be written, not erased.
        if (erase_keeps_colours) return EmuCell{U' ', fg_, bg_, false};
        return EmuCell{U' ', -1, bce_ ? bg_ : -1, false};
    }

    int width_, height_;
    bool bce_;
    std::vector<EmuCell> cells_;
    // Set when a glyph has filled the last column. Cursor moves and the erases from the cursor
    // onward clear it; clearing the whole screen and changing colours do not.
    bool pending_ = false;
    int fg_ = -1, bg_ = -1;
    bool blink_ = false;
};

// The terminal shows the picture: the same glyphs, colours and blinking (a blank
// shows only its background), and the cursor where the picture has it.
// With `whole_blanks`, a blank must show its foreground too (as the cursor on
// it, or a terminal of other default colours, would show it).
void expect_shows(const Emulator& e, const ScreenImage& img, const std::string& what,
                  bool whole_blanks = false) {
    // Compares the picture's area alone; on a wider terminal the columns beyond it aren't looked
    // at.
    for (int r = 1; r <= kScreenRows; ++r) {
        for (int c = 1; c <= kScreenCols; ++c) {
            const Cell& want = img.at(r, c);
            const EmuCell& got = e.at(r, c);
            // The low four bits are the foreground, bits 4 to 6 the background, bit 7 blinking.
            // For 0x8E the foreground is 14, giving 90 + kAnsi[6] = 93, the background is 40, and
            // the cell blinks.
            int f = want.attr & 0x0F;
            int fg = f < 8 ? 30 + kAnsi[f] : 90 + kAnsi[f - 8];
            int bg = 40 + kAnsi[(want.attr >> 4) & 7];
            bool blink = (want.attr & 0x80) != 0;
            char32_t g = cp437::glyph(want.ch);
            bool ok = got.ch == g && got.bg == bg &&
                      ((g == U' ' && !whole_blanks) || (got.fg == fg && got.blink == blink));
            if (!ok) {
                ADD_FAILURE() << what << ": cell " << r << "," << c << " shows U+" << std::hex << int(got.ch)
                              << " fg " << std::dec << got.fg << " bg " << got.bg << ", want U+" << std::hex
                              << int(g) << " fg " << std::dec << fg << " bg " << bg;
                // One wrong cell often means many, so the first mismatch ends the check and the
                // cursor isn't compared.
                return;
            }
        }
    }
    EXPECT_EQ(e.cursor_visible, img.cursor_visible) << what;
    EXPECT_EQ(e.row, img.cursor_row) << what;
    // A picture's cursor may stand one past a full line, at column 81; the terminal is then
    // expected at 80, whatever its width.
    EXPECT_EQ(e.col, std::min(img.cursor_col, 80)) << what;
    EXPECT_EQ(e.scrolls, 0) << what;
}

ScreenImage varied_image() {
    ScreenImage img;
    for (int r = 1; r <= kScreenRows; ++r) {
        for (int c = 1; c <= kScreenCols; ++c) {
            // Numbers the cells consecutively across row ends. As 7 is odd, any 256 neighbouring
            // cells hold all 256 character codes. Row 2 column 1 has n = 161: the character is
            // 1127 mod 256 = 0x67 and a is 23 * 37 = 851, whose low bits are 0x53. Since 161 is a
            // multiple of 23, blinking makes it 0xD3.
            int n = r * 80 + c;
            // Runs of a few cells share an attribute, as on real screens.
            int a = (n / 7) * 37;
            img.at(r, c) = {static_cast<std::uint8_t>(n * 7),
                            static_cast<std::uint8_t>((a & 0x7F) | ((n % 23 == 0) ? 0x80 : 0))};
        }
    }
    img.cursor_visible = true;
    img.cursor_row = 12;
    img.cursor_col = 40;
    return img;
}

ScreenImage blank_image(std::uint8_t attr) {
    ScreenImage img;
    for (Cell& c : img.cells) c = {' ', attr};
    return img;
}

// The independent count against which the renderer's written cells are checked. Two blanks differ
// here only by background bits: 0x07 and 0x0A count as the same, 0x07 and 0x17 don't. The renderer
// does redraw a blank whose foreground changes, so the count suits changes that put visible
// letters in place.
int cells_that_look_different(const ScreenImage& a, const ScreenImage& b) {
    int n = 0;
    for (std::size_t i = 0; i < a.cells.size(); ++i) {
        bool blank_a = cp437::glyph(a.cells[i].ch) == U' ', blank_b = cp437::glyph(b.cells[i].ch) == U' ';
        bool same =
            blank_a && blank_b ? ((a.cells[i].attr ^ b.cells[i].attr) & 0x70) == 0 : a.cells[i] == b.cells[i];
        if (!same) ++n;
    }
    return n;
}

TEST(TerminalRender, FullPaintShowsEveryCellWhateverTheTerminalWidth) {
    ScreenImage img = varied_image();
    for (int width : {80, 100}) {
        TerminalState st;
        std::string out = render_full(img, st);
        EXPECT_EQ(out.substr(0, 7), "\x1b[H\x1b[2J");
        EXPECT_EQ(out.find("\x1b[?1049"), std::string::npos) << "no alternate screen";
        Emulator e(width, 25);
        e.feed(out);
        expect_shows(e, img, "width " + std::to_string(width));
        // 80 by 25, so each cell is written exactly once when the options don't allow erasing.
        EXPECT_EQ(e.cells_written, 2000);
    }
}

TEST(TerminalRender, UnpaintedStateGivesTheFullPaint) {
    ScreenImage img = varied_image();
    TerminalState a, b;
    // The blank picture given as the previous one must be ignored: until the state is marked
    // painted, nothing is known of what the terminal shows.
    EXPECT_EQ(render_difference(blank_image(7), img, a), render_full(img, b));
    EXPECT_TRUE(a.painted);
}

TEST(TerminalRender, DifferenceSendsOnlyTheChangedCells) {
    const ScreenImage base = varied_image();
    struct Change {
        const char* what;
        std::vector<std::pair<int, int>> cells;
        std::uint8_t attr;
    };
    const std::vector<Change> table = {
        {"one cell", {{7, 33}}, 0x0E},
        {"a run on one row", {{3, 10}, {3, 11}, {3, 12}, {3, 13}, {3, 14}, {3, 15}}, 0x0A},
        {"end of a row and start of the next", {{9, 79}, {9, 80}, {10, 1}, {10, 2}}, 0x1F},
        {"last cell of the screen", {{25, 80}}, 0x8C},
        {"scattered cells", {{1, 1}, {1, 5}, {2, 70}, {6, 3}, {6, 4}, {20, 40}, {24, 80}, {25, 1}}, 0x4B},
    };
    for (const Change& ch : table) {
        ScreenImage after = base;
        for (auto [r, c] : ch.cells) after.at(r, c) = {static_cast<std::uint8_t>('a' + c % 26), ch.attr};
        // Moves the cursor away from 12,40 as well, so each case also needs a final cursor move
        // after the cells.
        after.cursor_row = 2;
        after.cursor_col = 2;
        for (int width : {80, 100}) {
            TerminalState st;
            Emulator e(width, 25);
            e.feed(render_full(base, st));
            int written = e.cells_written;
            std::string out = render_difference(base, after, st);
            e.feed(out);
            std::string what = std::string(ch.what) + ", width " + std::to_string(width);
            expect_shows(e, after, what);
            // Equality, not an upper bound: unchanged cells between two changes have to be jumped
            // over, never rewritten. The number is computed instead of taken from the table
            // because a base cell might already look like its replacement.
            EXPECT_EQ(e.cells_written - written, cells_that_look_different(base, after)) << what;
            EXPECT_EQ(render_difference(after, after, st), "") << what;
        }
    }
}

TEST(TerminalRender, UnchangedPictureWritesNothing) {
    ScreenImage img = varied_image();
    img.at(4, 4) = {' ', 0x1C};
    TerminalState st;
    render_full(img, st);
    EXPECT_EQ(render_difference(img, img, st), "");
    // A blank that changes from 0x00 to a space or 0xFF looks the same; one
    // that changes its foreground is drawn again in it.
    ScreenImage same = img;
    same.at(4, 4) = {0x00, 0x1C};
    EXPECT_EQ(render_difference(img, same, st), "");
    ScreenImage recoloured = img;
    recoloured.at(4, 4) = {0xFF, 0x1D};
    // Only some output is required here; how the cell is reached and coloured is left open.
    EXPECT_NE(render_difference(img, recoloured, st), "");
}

TEST(TerminalRender, SgrOnlyWhereTheAttributeChanges) {
    ScreenImage before = blank_image(0x07);
    TerminalState st;
    Emulator e;
    e.feed(render_full(before, st));
    ScreenImage after = before;
    for (int c = 10; c < 30; ++c) after.at(5, c) = {0xCE, 0x0D};
    after.at(5, 30) = {'x', 0x8E};   // blinking yellow
    after.at(5, 31) = {0xDB, 0x0E};  // yellow, no blinking
    after.at(6, 1) = {'y', 0x0E};
    int sgr = e.sgr_count;
    e.feed(render_difference(before, after, st));
    expect_shows(e, after, "attribute runs");
    // From 0x07 in effect: one sequence for the run in 0x0D, one for 0x8E, one to stop blinking
    // for 0x0E. The cell on row 6 has that same attribute and needs none.
    EXPECT_EQ(e.sgr_count - sgr, 3);

    // Only the attribute of a cell changes: it is sent again.
    ScreenImage recoloured = after;
    recoloured.at(5, 15).attr = 0x0C;
    std::string out = render_difference(after, recoloured, st);
    e.feed(out);
    expect_shows(e, recoloured, "attribute only");
    // The attribute in effect is still 0x0E from the last cell drawn, so going to 0x0C changes the
    // foreground alone: 90 + kAnsi[4] = 91, without a reset.
    EXPECT_NE(out.find("\x1b[91m"), std::string::npos) << out;
}

TEST(TerminalRender, SgrSequences) {
    struct Case {
        // An int, so that -1 can stand for an unknown attribute outside the byte range. The
        // sequence then begins with a reset and states both colours; from a known attribute just
        // the parts that differ are sent.
        int from;
        std::uint8_t attr;
        const char* want;
    };
    const Case table[] = {
        {-1, 0x0D, "\x1b[0;95;40m"},
        {0x0D, 0x0E, "\x1b[93m"},
        {0x07, 0x8C, "\x1b[91;5m"},
        {0x8C, 0x0C, "\x1b[25m"},
        {0x07, 0x17, "\x1b[44m"},
        {0x07, 0x01, "\x1b[34m"},
        {0x07, 0x07, ""},
        {-1, 0xE6, "\x1b[0;33;43;5m"},
    };
    for (const Case& c : table)
        EXPECT_EQ(sgr_sequence(c.from, c.attr), c.want) << c.from << " " << int(c.attr);
}

TEST(TerminalRender, EchoOfATypedCharacterIsOneByte) {
    ScreenImage before = blank_image(0x0A);
    before.cursor_visible = true;
    before.cursor_row = 5;
    before.cursor_col = 10;
    TerminalState st;
    render_full(before, st);

    ScreenImage typed = before;
    typed.at(5, 10) = {'x', 0x0A};
    typed.cursor_col = 11;
    // One byte is enough because the full paint left 0x0A in effect and the cursor at column 10,
    // and writing the glyph moves it to 11 by itself.
    EXPECT_EQ(render_difference(before, typed, st), "x");

    ScreenImage erased = before;  // Backspace: the character goes, the cursor moves back
    // The first backspace goes to column 10, the space covers the letter and moves on to 11, the
    // second backspace returns to 10.
    EXPECT_EQ(render_difference(typed, erased, st), "\b \b");
}

TEST(TerminalRender, CursorVisibilityAndShape) {
    ScreenImage img = blank_image(0x07);
    img.cursor_visible = false;
    for (bool linux_console : {false, true}) {
        RenderOptions opt{linux_console};
        TerminalState st;
        Emulator e;
        ScreenImage prev = img;
        e.feed(render_full(prev, st, opt));
        EXPECT_FALSE(e.cursor_visible);
        struct Step {
            bool visible;
            CursorShape shape;
            const char* want_xterm;
            const char* want_linux;
        };
        // The steps build on one another and can't be reordered: each expected string depends on
        // what the earlier ones sent. Showing the cursor again in the fourth step doesn't repeat
        // the shape, since hiding it didn't change that.
        const Step steps[] = {
            {true, CursorShape::overwrite, "\x1b[4 q\x1b[?25h", "\x1b[?2c\x1b[?25h"},
            {true, CursorShape::insert, "\x1b[2 q", "\x1b[?4c"},
            {false, CursorShape::insert, "\x1b[?25l", "\x1b[?25l"},
            {true, CursorShape::insert, "\x1b[?25h", "\x1b[?25h"},
            {true, CursorShape::overwrite, "\x1b[4 q", "\x1b[?2c"},
        };
        for (const Step& s : steps) {
            ScreenImage next = prev;
            next.cursor_visible = s.visible;
            next.cursor_shape = s.shape;
            std::string out = render_difference(prev, next, st, opt);
            EXPECT_EQ(out, linux_console ? s.want_linux : s.want_xterm);
            e.feed(out);
            EXPECT_EQ(e.cursor_visible, s.visible);
            if (s.visible) {
                if (linux_console) {
                    EXPECT_EQ(e.linux_cursor, s.shape == CursorShape::insert ? 4 : 2);
                } else {
                    EXPECT_EQ(e.cursor_style, s.shape == CursorShape::insert ? 2 : 4);
                }
            }
            prev = next;
        }
        // The cursor moves with the picture's print position.
        ScreenImage moved = prev;
        moved.cursor_row = 25;
        moved.cursor_col = 80;
        e.feed(render_difference(prev, moved, st, opt));
        expect_shows(e, moved, "cursor moved");
    }
}

// Screens of the program, drawn as its screen code draws them.
void put(ScreenImage& img, int row, int col, std::string_view bytes, std::uint8_t attr) {
    // The column simply counts up, so the bytes must fit in the rest of the row. They are code
    // page 437 codes, not UTF-8.
    for (char b : bytes) img.at(row, col++) = {static_cast<std::uint8_t>(b), attr};
}

ScreenImage splash_image() {
    ScreenImage img = blank_image(0x0D);
    for (int r = 1; r <= 24; ++r)
        for (int c = 1; c <= 80; ++c) img.at(r, c) = {0xCE, 0x0D};
    // The frame is 1 + 33 + 1 cells, columns 24 to 58, and the title between its sides fills the
    // 33 columns from 25 to 57.
    put(img, 8, 24, "\xDB" + std::string(33, '\xDF') + "\xDB", 0x0E);
    put(img, 9, 24, "\xDB", 0x0E);
    put(img, 9, 25, " UlvexTool v.1.1 \xE1 - Bralvo 1995 ", 0x0A);
    put(img, 9, 58, "\xDB ", 0x0E);
    put(img, 11, 25, std::string(35, ' '), 0x0E);
    return img;
}

ScreenImage main_image() {
    ScreenImage img = blank_image(0x0A);
    put(img, 1, 1, "       - Ulvex v. 1.1 \xE1 by Bralvo - Splitter per WinPack -      IW2ABC", 0x0E);
    put(img, 2, 1, std::string(80, '\xDC'), 0x0A);
    put(img, 4, 1, "Nome del file da splittare (0 = Annulla)  (1 = Directory)? ", 0x0A);
    img.cursor_visible = true;
    img.cursor_row = 4;
    // Where an answer begins; the tests that type into this screen place their text at the same
    // column.
    img.cursor_col = 61;
    return img;
}

TEST(TerminalRender, ErasingShowsTheSameCellsAsWritingAndIsNeverLonger) {
    ScreenImage typed = main_image();
    put(typed, 4, 61, "foto.zip", 0x0A);
    typed.cursor_col = 69;
    ScreenImage window = main_image();  // a blue window with text, blinking blanks beside it
    for (int r = 10; r <= 15; ++r) put(window, r, 20, std::string(40, ' '), 0x1F);
    put(window, 12, 25, "Attendere", 0x1E);
    put(window, 20, 1, std::string(80, ' '), 0x8C);
    ScreenImage halves = varied_image();  // the right half of most rows blank
    // The shift applies to r % 8, so row 9 gets 0x10. The backgrounds run through all eight values
    // and bit 7 stays clear, so none of these blanks blink.
    for (int r = 1; r <= 22; ++r)
        put(halves, r, 41, std::string(40, ' '), static_cast<std::uint8_t>(r % 8 << 4));
    struct Change {
        const char* what;
        ScreenImage before, after;
    };
    const Change table[] = {
        {"splash to the main screen", splash_image(), main_image()},
        {"a typed name erased", typed, main_image()},
        {"a name typed", main_image(), typed},
        {"a window opened", main_image(), window},
        {"a window closed", window, main_image()},
        {"everything to blank", varied_image(), blank_image(0x0A)},
        {"blank to everything", blank_image(0x07), varied_image()},
        {"rows ending in blanks of several backgrounds", varied_image(), halves},
        {"and back", halves, varied_image()},
    };
    const RenderOptions writing{}, erasing{false, true};
    for (const Change& ch : table) {
        for (int width : {80, 100}) {
            std::string what = std::string(ch.what) + ", width " + std::to_string(width);
            // What the terminal had in effect before: colours, blinking.
            for (std::string_view left : {"", "\x1b[0;31;44;5m"}) {
                // The terminal must fill erased cells with the current background, as the erasing
                // option relies on that.
                Emulator e(width, 25, true);
                // Leaves foreign colours and blinking in effect. An erase sent before the renderer
                // sets its own attribute would fill the screen with the blue background and fail
                // the first comparison.
                e.feed(left);
                TerminalState st;
                const std::string full = render_full(ch.before, st, erasing);
                e.feed(full);
                expect_shows(e, ch.before, what + ", first paint");
                const std::string diff = render_difference(ch.before, ch.after, st, erasing);
                e.feed(diff);
                expect_shows(e, ch.after, what);
                EXPECT_EQ(render_difference(ch.after, ch.after, st, erasing), "") << what;

                // Rendering changes the state, so the comparison without erasing needs its own,
                // taken through the same two pictures. Equal length is allowed, for changes where
                // erasing gains nothing.
                TerminalState wst;
                EXPECT_LE(full.size(), render_full(ch.before, wst, writing).size()) << what;
                EXPECT_LE(diff.size(), render_difference(ch.before, ch.after, wst, writing).size()) << what;
            }
        }
    }
}

// Every blank of the picture carries its whole attribute, as every cell
// does: written in it, or erased while it is in effect.
TEST(TerminalRender, BlanksCarryTheirWholeAttribute) {
    ScreenImage shadows = splash_image();
    // Blanks of several foregrounds on one background, as the splash's shadows
    // and the erased rows give them.
    put(shadows, 12, 1, std::string(80, ' '), 0x0E);
    put(shadows, 25, 1, std::string(80, ' '), 0x0A);
    put(shadows, 13, 30, std::string(10, ' '), 0x07);
    const RenderOptions writing{}, erasing{false, true};
    for (const RenderOptions& options : {writing, erasing}) {
        const std::string how = options.erase_with_background ? "erasing" : "writing";
        for (std::string_view left : {"", "\x1b[0;31;44;5m"}) {
            Emulator e(80, 25, true);
            // Makes an erased blank reveal the foreground it was erased in, which the check with
            // whole blanks then compares. Erasing under the right background but another
            // foreground fails here, though it would look the same on the screen.
            e.erase_keeps_colours = true;
            e.feed(left);
            TerminalState st;
            e.feed(render_full(shadows, st, options));
            expect_shows(e, shadows, how + ", the picture", true);
            e.feed(render_difference(shadows, main_image(), st, options));
            expect_shows(e, main_image(), how + ", the main screen over it", true);
            e.feed(render_difference(main_image(), shadows, st, options));
            expect_shows(e, shadows, how + ", and back", true);
        }
    }
}

TEST(TerminalRender, EraseSequencesOnlyWhereTheyAreShorter) {
    const RenderOptions erasing{false, true};
    TerminalState st;
    Emulator e(80, 25, true);
    e.erase_keeps_colours = true;
    e.feed(render_full(splash_image(), st, erasing));
    // The main screen over the splash: its blanks erased (a few sequences),
    // then only its glyphs written (and the single blanks between its words,
    // shorter than a move).
    const std::string out = render_difference(splash_image(), main_image(), st, erasing);
    // Taken after the splash is on the emulator and before the update is fed, so the first paint
    // doesn't count.
    const int before = e.cells_written, erases_before = e.erases;
    e.feed(out);
    expect_shows(e, main_image(), "main over splash", true);
    EXPECT_GE(e.erases - erases_before, 1);
    EXPECT_LE(e.erases - erases_before, 4);
    int glyphs = 0;
    for (const Cell& c : main_image().cells) glyphs += cp437::glyph(c.ch) == U' ' ? 0 : 1;
    EXPECT_GE(e.cells_written - before, glyphs);
    // The allowance of 40 is for the single blanks between words; blanks written out by the row
    // would exceed it.
    EXPECT_LE(e.cells_written - before, glyphs + 40);
    EXPECT_LT(out.size(), 500u);

    // A typed character, and its Backspace: as without erasing.
    ScreenImage prompt = main_image();
    ScreenImage one = prompt;
    one.at(4, 61) = {'x', 0x0A};
    one.cursor_col = 62;
    EXPECT_EQ(render_difference(prompt, one, st, erasing), "x");
    EXPECT_EQ(render_difference(one, prompt, st, erasing), "\b \b");
    // The end of a long answer erased at once.
    ScreenImage answer = prompt;
    put(answer, 4, 61, std::string(20, 'y'), 0x0A);
    // The answer fills columns 61 to 80, so one erase to the end of the line covers exactly its 20
    // letters. The cursor is at 61 in both pictures and in the state, and 0x0A is in effect, so
    // neither a move nor a colour is needed.
    EXPECT_EQ(render_difference(answer, prompt, st, erasing), "\x1b[K");
}

TEST(TerminalRender, RestoreSequenceAndNotice) {
    // The order is position, plain colours, default cursor shape, cursor shown. The cursor is thus
    // made visible only once it is in place.
    EXPECT_EQ(restore_sequence(20, 5), "\x1b[20;5H\x1b[0m\x1b[0 q\x1b[?25h");
    EXPECT_EQ(restore_sequence(24, 81), "\x1b[24;80H\x1b[0m\x1b[0 q\x1b[?25h");  // line full: column 80
    // The home position has the short form without numbers, and the Linux console gets its own
    // sequence for the default cursor shape.
    EXPECT_EQ(restore_sequence(1, 1, RenderOptions{true}), "\x1b[H\x1b[0m\x1b[?0c\x1b[?25h");
    std::string notice = too_small_notice(60, 20);
    // The arguments are columns first, then rows, and appear in that order in the text.
    EXPECT_NE(notice.find("Finestra troppo piccola: servono almeno 80\u00d725 caratteri (ora 60\u00d720)"),
              std::string::npos);
    EXPECT_NE(notice.find("\x1b[2J"), std::string::npos);
}

}  // namespace
}  // namespace ulvex::platform
