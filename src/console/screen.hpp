// SPDX-License-Identifier: GPL-3.0-or-later
// The text screen: print position with the deferred wrap at column 80, the text
// window and its scrolling, colours, print separators and the number text.
#pragma once

#include <functional>

#include "platform/screen_image.hpp"
#include "platform/separator.hpp"
#include "platform/text.hpp"

namespace ulvex::console {

// The screen's size and the PC's colours (platform/screen_image.hpp).
using platform::attribute;
using platform::Color;
using platform::kScreenCols;
using platform::kScreenRows;
// The print position's column when the last character filled the row and
// the line break is still owed.
inline constexpr int kLineFullCol = kScreenCols + 1;

enum class NumberKind { single, dbl };

// The number text: sign position ("-" or a space), digits, no trailing space.
// single: 7 significant digits, exponent letter E; dbl: 15 digits, letter D.
Text format_number(double value, NumberKind kind);

// A one-byte text; error 5 for a code outside 0-255.
Text char_text(int code);

class Screen {
public:
    Screen();

    // --- the operations of the program ---------------------------------------
    void set_color(int foreground);  // 0-31 (16-31 blinking), else error 5
    void set_color(Color foreground) { set_color(static_cast<int>(foreground)); }
    void clear_window();            // window rows and row 25, position (top, 1)
    void locate(int row, int col);  // row in the window or 25, col 1-80, else error 5
    void set_text_window(int top, int bottom);
    void reset_text_window();  // rows 1-25, position (1, 1)
    // Rows 1-25 again, the print position staying where it is (for the
    // console's reports, to which the text window does not apply).
    void release_text_window();
    void print_text(const Text& text, Separator sep);
    void print_number(double value, NumberKind kind, Separator sep);

    // --- character level, used by the line editor and the error reports -------
    // Writes one byte as printing does (deferred wrap, control codes), no fit rule.
    void put_char(std::uint8_t byte);
    // A line feed inside the text window (scrolls at its bottom row).
    void line_feed();
    // Writes a byte's glyph at a cell without moving the print position.
    void poke(int row, int col, std::uint8_t byte);
    void poke(int row, int col, std::uint8_t byte, std::uint8_t attr);
    // Sets the print position directly (rows 1-25, columns 1-81); no range error.
    void set_position(int row, int col);
    // Blanks a row in the current attribute.
    void blank_row(int row);
    // Scrolls rows top+1..bottom up one row; the bottom row becomes blank.
    void scroll_up(int top, int bottom);

    // --- output of outside commands (teletype rules on the whole screen) ------
    // Writes bytes at the cursor as the console's teletype output does: CR,
    // LF, BS, BEL, TAB; printable bytes wrap at column 80 at once and row 25
    // scrolls the whole screen. The cursor follows; the print position is taken
    // over afterwards with take_over_command_cursor().
    void tty_write(std::uint8_t byte);
    // Shows the cursor at the print position (a command is about to start).
    void prepare_for_command();
    // After a command: the print position becomes the cursor; a row below the
    // window's bottom row gets a line feed at once.
    void take_over_command_cursor();

    // --- cursor ----------------------------------------------------------------
    void show_cursor(int row, int col, platform::CursorShape shape);
    void hide_cursor();

    // --- state -----------------------------------------------------------------
    int row() const { return row_; }
    int col() const { return col_; }  // kLineFullCol: line full, break owed
    int window_top() const { return top_; }
    int window_bottom() const { return bottom_; }
    int foreground() const { return fg_; }
    std::uint8_t attribute() const;
    const platform::ScreenImage& image() const { return image_; }
    platform::ScreenImage& image() { return image_; }

    // The beep of code 7 (wired to the keyboard's beep by the program).
    void set_beep(std::function<void()> beep) { beep_ = std::move(beep); }
    void beep() const {
        if (beep_) beep_();
    }

    // Where the picture is shown; flush() presents it (the program waits).
    void set_display(platform::Display* display) { display_ = display; }
    void flush();

private:
    void printable(std::uint8_t byte);
    void next_zone();
    // The hardware cursor follows the print position (hidden); column 81 puts
    // it on column 80 with the line break still owed to the next output.
    void sync_cursor();
    void tty_line_feed();
    void tty_printable(std::uint8_t byte);

    platform::ScreenImage image_;
    int row_ = 1, col_ = 1;
    // At start the text window leaves out the bottom row.
    int top_ = 1, bottom_ = kScreenRows - 1;
    int fg_ = static_cast<int>(Color::light_grey), bg_ = static_cast<int>(Color::black);
    std::function<void()> beep_;
    platform::Display* display_ = nullptr;
    bool tty_owed_ = false;  // the cursor stands for the line-full column
};

}  // namespace ulvex::console
