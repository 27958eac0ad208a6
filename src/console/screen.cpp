// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/screen.hpp"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/run_error.hpp"

namespace ulvex::console {

namespace {

// The print zones of next_zone, and the tab stops of code 9.
constexpr int kZoneWidth = 14;
constexpr int kTabWidth = 8;

// Rounds a digit string to `keep` digits, halves away from zero. A carry out of
// the leading digit gives a 1 followed by zeros and raises the power by one.
void round_digits(std::string& digits, std::size_t keep, int& power_of_last) {
    // A string already short enough keeps its digits and its power.
    if (digits.size() <= keep) return;
    const bool up = digits[keep] >= '5';
    // Each dropped digit makes the last kept one worth ten times more, so the digits with their
    // power still stand for about the same value.
    power_of_last += static_cast<int>(digits.size() - keep);
    digits.resize(keep);
    if (!up) return;
    std::size_t i = keep;
    while (i > 0) {
        --i;
        if (digits[i] == '9') {
            digits[i] = '0';
        } else {
            ++digits[i];
            return;
        }
    }
    // Every digit was a nine: 99..9 + 1 = 100..0, one digit more; keep the count.
    digits.insert(digits.begin(), '1');
    // With 999 kept to two digits, 99 carries to 00, the inserted 1 gives 100 and the last zero
    // goes, leaving 10. The power has risen once for the dropped digit and once for the carry, so
    // 10 stands for 1000.
    digits.pop_back();
    ++power_of_last;
}

}  // namespace

Text format_number(double value, NumberKind kind) {
    const bool single = kind == NumberKind::single;
    const int places = single ? 7 : 15;
    double v = value;
    if (std::isnan(v) || std::isinf(v)) raise_error(ErrorNumber::overflow);
    if (single) {
        // Has to come before the cast to float, whose result is undefined for a double outside the
        // float range.
        if (std::fabs(v) > static_cast<double>(FLT_MAX)) raise_error(ErrorNumber::overflow);
        v = static_cast<double>(static_cast<float>(v));
    }
    // Tested after the narrowing, because a tiny double can become zero as a float. Negative zero
    // compares equal too and loses its sign.
    if (v == 0.0) return " 0";

    Text out = v < 0 ? "-" : " ";
    const double mag = std::fabs(v);

    // 16 significant digits, correctly rounded.
    char buf[64];
    (void)std::snprintf(buf, sizeof buf, "%.15e", mag);  // at most 23 bytes
    std::string digits;
    digits += buf[0];
    // buf[1] is the decimal point, so the fifteen digits of the fraction start at buf + 2.
    digits.append(buf + 2, 15);
    const int exp10 = static_cast<int>(std::strtol(std::strchr(buf, 'e') + 1, nullptr, 10));
    int k = exp10 - 15;  // power of ten of the last digit

    round_digits(digits, static_cast<std::size_t>(places), k);
    // Single 0.1 arrives as 1000000 with k = -7 and leaves as 1 with k = -1. Without this step n
    // and k would not show how short the number really is, and the choice of form below depends on
    // both.
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
        ++k;
    }
    const int n = static_cast<int>(digits.size());

    // Plain notation needs at most `places` digits before the point and at most `places` behind
    // it. In single, 1000000 has n = 1 and k = 6 and stays plain, while ten million has k = 7, so
    // n + k is 8 and it prints as 1E+07.
    if (std::abs(k) <= places && n + k <= places) {
        if (k >= 0) {
            out += digits;
            out.append(static_cast<std::size_t>(k), '0');
        } else if (const int whole = n + k; whole > 0) {
            out.append(digits, 0, static_cast<std::size_t>(whole));
            out += '.';
            out.append(digits, static_cast<std::size_t>(whole), std::string::npos);
        } else {
            // No zero is written before the point: 0.05 has the digit 5 and k = -2, so whole is -1
            // and one zero is filled in, giving .05.
            out += '.';
            out.append(static_cast<std::size_t>(-whole), '0');
            out += digits;
        }
        return out;
    }

    out += digits[0];
    if (n > 1) {
        out += '.';
        out.append(digits, 1, std::string::npos);
    }
    out += single ? 'E' : 'D';
    // k belongs to the last digit; the leading digit stands n - 1 powers higher.
    const int e = n + k - 1;
    out += e < 0 ? '-' : '+';
    char ebuf[16];
    (void)std::snprintf(ebuf, sizeof ebuf, "%02d", std::abs(e));  // three digits at most
    out += ebuf;
    return out;
}

Text char_text(int code) {
    // Checked before the cast, which would fold 256 into byte 0.
    if (code < 0 || code > 255) raise_error(ErrorNumber::illegal_function_call);
    return Text(1, static_cast<char>(static_cast<unsigned char>(code)));
}

Screen::Screen() { sync_cursor(); }

// The low four bits hold the foreground and bits 4 to 6 the background; foregrounds 16 to 31 also
// set bit 7. Foreground 20 on background 1 gives 16 + 4 + 128 = 148.
std::uint8_t Screen::attribute() const {
    int a = (bg_ % 8) * 16 + (fg_ % 16);
    if (fg_ >= 16) a += 128;
    return static_cast<std::uint8_t>(a);
}

// row_ and col_ are the print position, and col_ may stand one past column 80 when a row is full.
// The image cursor cannot, so it stays on column 80 and tty_owed_ remembers the row break still
// due.
void Screen::sync_cursor() {
    image_.cursor_visible = false;
    image_.cursor_row = row_;
    image_.cursor_col = col_ > kScreenCols ? kScreenCols : col_;
    tty_owed_ = col_ > kScreenCols;
}

// --- the operations of the program --------------------------------------------

void Screen::set_color(int foreground) {
    if (foreground < 0 || foreground > 31) raise_error(ErrorNumber::illegal_function_call);
    fg_ = foreground;
}

void Screen::clear_window() {
    for (int r = top_; r <= bottom_; ++r) blank_row(r);
    // The last row is cleared even when it lies outside the text window.
    if (bottom_ != kScreenRows) blank_row(kScreenRows);
    row_ = top_;
    col_ = 1;
    sync_cursor();
}

void Screen::locate(int row, int col) {
    const bool row_ok = (row >= top_ && row <= bottom_) || row == kScreenRows;
    if (!row_ok || col < 1 || col > kScreenCols) raise_error(ErrorNumber::illegal_function_call);
    row_ = row;
    col_ = col;
    sync_cursor();
}

void Screen::set_text_window(int top, int bottom) {
    if (top < 1 || top > bottom || bottom > kScreenRows) raise_error(ErrorNumber::illegal_function_call);
    top_ = top;
    bottom_ = bottom;
    row_ = top;
    col_ = 1;
    sync_cursor();
}

void Screen::reset_text_window() {
    top_ = 1;
    bottom_ = kScreenRows;
    row_ = 1;
    col_ = 1;
    sync_cursor();
}

// Unlike reset_text_window, leaves the print position where it is.
void Screen::release_text_window() {
    top_ = 1;
    bottom_ = kScreenRows;
}

void Screen::print_text(const Text& text, Separator sep) {
    // Fit rule: a text that does not fit in the rest of the row starts on the next.
    const int used = col_ - 1;
    // From column 75 six columns are left, so a text of seven bytes moves down. At column 1
    // nothing is gained by moving, and a long text wraps in printable instead.
    if (!text.empty() && used != 0 && static_cast<int>(text.size()) > kScreenCols - used) line_feed();
    for (unsigned char b : text) put_char(b);
    switch (sep) {
        case Separator::none:
            break;
        case Separator::end_line:
            line_feed();
            break;
        case Separator::next_zone:
            next_zone();
            break;
    }
    sync_cursor();
}

void Screen::print_number(double value, NumberKind kind, Separator sep) {
    print_text(format_number(value, kind) + ' ', sep);
}

void Screen::next_zone() {
    const int c = col_ - 1;
    const int n = kZoneWidth - (c % kZoneWidth);
    // A zone is used only if all its 14 columns fit. From column 6 nine blanks lead to column 15;
    // from column 61 the next zone would start at 71 and end past 80, so the row ends instead.
    if (c + n + kZoneWidth <= kScreenCols) {
        for (int i = 0; i < n; ++i) printable(' ');
    } else if (c != 0) {
        line_feed();
    }
}

// --- character level ----------------------------------------------------------------

void Screen::printable(std::uint8_t byte) {
    // The wrap waits for the next printed byte, so a row filled to column 80 and then ended by a
    // line feed leaves no empty row behind it.
    if (col_ > kScreenCols) line_feed();
    image_.at(row_, col_) = platform::Cell{byte, attribute()};
    ++col_;
}

void Screen::put_char(std::uint8_t byte) {
    switch (byte) {
        case 7:
            beep();
            break;
        case 9:
            do {
                printable(' ');
            } while (col_ <= kScreenCols && (col_ - 1) % kTabWidth != 0);
            break;
        case 10:
        case 13:
            line_feed();
            break;
        case 11:
            row_ = top_;
            col_ = 1;
            break;
        case 12:
            clear_window();
            break;
        case 28: {
            const bool inside = row_ >= top_ && row_ < bottom_;
            if (col_ < kScreenCols) {
                ++col_;
            } else if (inside) {
                ++row_;
                col_ = 1;
            }
            break;
        }
        case 29: {
            const bool inside = row_ > top_ && row_ <= bottom_;
            if (col_ > 1) {
                col_ = col_ > kScreenCols ? kScreenCols : col_ - 1;
            } else if (inside) {
                --row_;
                col_ = kScreenCols;
            }
            break;
        }
        case 30:
            if (row_ > top_ && row_ <= bottom_) --row_;
            break;
        case 31:
            if (row_ >= top_ && row_ < bottom_) ++row_;
            break;
        default:
            printable(byte);
            break;
    }
    sync_cursor();
}

void Screen::line_feed() {
    col_ = 1;
    // The last row may lie below the window. A line feed there scrolls the window and printing
    // goes on at its bottom row.
    if (row_ == kScreenRows || row_ == bottom_) {
        scroll_up(top_, bottom_);
        row_ = bottom_;
    } else {
        ++row_;
    }
    sync_cursor();
}

void Screen::poke(int row, int col, std::uint8_t byte) { poke(row, col, byte, attribute()); }

void Screen::poke(int row, int col, std::uint8_t byte, std::uint8_t attr) {
    if (row < 1 || row > kScreenRows || col < 1 || col > kScreenCols) return;
    image_.at(row, col) = platform::Cell{byte, attr};
}

void Screen::set_position(int row, int col) {
    if (row < 1) row = 1;
    if (row > kScreenRows) row = kScreenRows;
    if (col < 1) col = 1;
    // Column 81 is let through so that a full row can be restored; the line editor needs it when
    // an interrupted line ends in column 80.
    if (col > kLineFullCol) col = kLineFullCol;
    row_ = row;
    col_ = col;
    sync_cursor();
}

void Screen::blank_row(int row) {
    if (row < 1 || row > kScreenRows) return;
    const platform::Cell blank{' ', attribute()};
    for (int c = 1; c <= kScreenCols; ++c) image_.at(row, c) = blank;
}

void Screen::scroll_up(int top, int bottom) {
    if (top < 1) top = 1;
    if (bottom > kScreenRows) bottom = kScreenRows;
    if (top > bottom) return;
    // Runs from the top down so that each row is copied before it is overwritten. The print
    // position is not moved; callers adjust their own rows.
    for (int r = top; r < bottom; ++r) {
        for (int c = 1; c <= kScreenCols; ++c) image_.at(r, c) = image_.at(r + 1, c);
    }
    blank_row(bottom);
}

// --- output of outside commands --------------------------------------------------

void Screen::tty_line_feed() {
    if (image_.cursor_row >= kScreenRows) {
        scroll_up(1, kScreenRows);
        image_.cursor_row = kScreenRows;
    } else {
        ++image_.cursor_row;
    }
}

void Screen::tty_printable(std::uint8_t byte) {
    image_.at(image_.cursor_row, image_.cursor_col) = platform::Cell{byte, attribute()};
    // Wraps at once, unlike printable, so the image cursor stays on a real cell.
    if (image_.cursor_col >= kScreenCols) {
        image_.cursor_col = 1;
        tty_line_feed();
    } else {
        ++image_.cursor_col;
    }
}

void Screen::tty_write(std::uint8_t byte) {
    // After the program's last character filled column 80 the cursor stands on
    // that column, and a command's output starts from there, as from any other
    // cell: its first line break brings it to the next row. Only a beep, which
    // does not move the cursor, leaves the program's owed break in place.
    if (byte != 7) tty_owed_ = false;
    switch (byte) {
        case 7:
            beep();
            break;
        case 8:
            if (image_.cursor_col > 1) --image_.cursor_col;
            break;
        case 9:
            do {
                tty_printable(' ');
            } while ((image_.cursor_col - 1) % kTabWidth != 0);
            break;
        case 10:
            tty_line_feed();
            break;
        case 13:
            image_.cursor_col = 1;
            break;
        default:
            tty_printable(byte);
            break;
    }
}

void Screen::prepare_for_command() {
    sync_cursor();
    // Must follow sync_cursor, which hides the cursor.
    image_.cursor_visible = true;
}

void Screen::take_over_command_cursor() {
    // A break still owed means that the command moved nothing, so the print position stays behind
    // column 80.
    if (!tty_owed_) {
        row_ = image_.cursor_row;
        col_ = image_.cursor_col;
    }
    if (row_ > bottom_) line_feed();
    sync_cursor();
}

// --- cursor ----------------------------------------------------------------------

void Screen::show_cursor(int row, int col, platform::CursorShape shape) {
    if (row < 1) row = 1;
    if (row > kScreenRows) row = kScreenRows;
    if (col < 1) col = 1;
    if (col > kScreenCols) col = kScreenCols;
    image_.cursor_visible = true;
    image_.cursor_row = row;
    image_.cursor_col = col;
    image_.cursor_shape = shape;
    // The cursor now has an explicit place, so no break is owed from the old one. The print
    // position is untouched, and the next sync_cursor returns to it.
    tty_owed_ = false;
}

void Screen::hide_cursor() { image_.cursor_visible = false; }

void Screen::flush() {
    // The other methods change only the image; without a display it is still kept up to date.
    if (display_ != nullptr) display_->present(image_);
}

}  // namespace ulvex::console
