// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ecma48_renderer.hpp"

#include <algorithm>
#include <cstring>

#include "platform/cp437.hpp"

namespace ulvex::platform {

namespace {

constexpr int kRows = kScreenRows;
constexpr int kCols = kScreenCols;
static_assert(sizeof(Cell) == 2, "rows are compared as bytes");

// PC colour order (blue first) to the ANSI order (red first).
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int fg_of(int attr) { return attr & 0x0F; }
int bg_of(int attr) { return (attr >> 4) & 0x07; }
bool blink_of(int attr) { return (attr & 0x80) != 0; }

void append_number(std::string& out, int n) { out += std::to_string(n); }

void append_fg(std::string& out, int attr) {
    int f = fg_of(attr);
    append_number(out, f < 8 ? 30 + kAnsi[f] : 90 + kAnsi[f - 8]);
}

// A cell whose glyph is a blank shows only its background.
bool is_blank(std::uint8_t ch) { return cp437::glyph(ch) == U' '; }

bool looks_same(const Cell& a, const Cell& b) {
    if (is_blank(a.ch) && is_blank(b.ch)) return bg_of(a.attr) == bg_of(b.attr);
    return a.ch == b.ch && a.attr == b.attr;
}

// True when the attribute in effect already shows the cell right.
bool attr_fits(int current, const Cell& c) {
    if (current < 0) return false;
    if (is_blank(c.ch)) return bg_of(current) == bg_of(c.attr);
    return current == c.attr;
}

std::string cup(int row, int col) {
    std::string s(ecma48::kCsi);
    if (row != 1 || col != 1) append_number(s, row);
    if (col != 1) {
        s += ';';
        append_number(s, col);
    }
    s += 'H';
    return s;
}

std::string cursor_forward(int n) {
    if (n <= 0) return {};
    std::string s(ecma48::kCsi);
    if (n > 1) append_number(s, n);
    s += 'C';
    return s;
}

std::string shape_sequence(CursorShape shape, const RenderOptions& options) {
    const bool insert = shape == CursorShape::insert;
    if (options.linux_console)
        return std::string(insert ? ecma48::kLinuxHalfCursor : ecma48::kLinuxUnderlineCursor);
    return std::string(insert ? ecma48::kXtermBlockCursor : ecma48::kXtermUnderlineCursor);
}

// Brings the terminal cursor to (row, col) by the cheapest of the moves that
// are safe whatever the terminal's width: CUP; on the same row CUF or a few
// backspaces; CR and LF to go down a few rows.
void move_to(std::string& out, TerminalState& st, int row, int col) {
    if (st.row == row && st.col == col) return;
    std::string best = cup(row, col);
    auto consider = [&](std::string candidate) {
        if (candidate.size() < best.size()) best = std::move(candidate);
    };
    bool known = st.row >= 1 && st.col >= 1;
    if (known && st.row == row && st.col <= kCols) {
        if (col > st.col) {
            consider(cursor_forward(col - st.col));
        } else if (st.col - col <= 4) {
            consider(std::string(static_cast<std::size_t>(st.col - col), '\b'));
        }
    }
    if (known && row >= st.row && row - st.row <= 4) {
        std::string s = "\r";
        s.append(static_cast<std::size_t>(row - st.row), '\n');
        s += cursor_forward(col - 1);
        consider(std::move(s));
    }
    out += best;
    st.row = row;
    st.col = col;
}

void put_cell(std::string& out, TerminalState& st, const Cell& cell) {
    if (!attr_fits(st.attr, cell)) {
        // A blank needs only its background; keep the rest as it is.
        int target = cell.attr;
        if (is_blank(cell.ch) && st.attr >= 0) target = (st.attr & ~0x70) | (cell.attr & 0x70);
        out += sgr_sequence(st.attr, static_cast<std::uint8_t>(target));
        st.attr = target;
    }
    cp437::append_utf8(out, cp437::glyph(cell.ch));
    ++st.col;  // from column 80 this becomes 81: just behind the picture's last column
}

void place_cursor(std::string& out, TerminalState& st, const ScreenImage& image,
                  const RenderOptions& options) {
    int row = std::clamp(image.cursor_row, 1, kRows);
    int col = std::clamp(image.cursor_col, 1, kCols);
    // Also a hidden cursor goes to the print position, so that anything written
    // to the terminal directly appears there.
    move_to(out, st, row, col);
    if (image.cursor_visible) {
        int shape = static_cast<int>(image.cursor_shape);
        if (st.cursor_shape != shape) {
            out += shape_sequence(image.cursor_shape, options);
            st.cursor_shape = shape;
        }
        if (st.cursor_visible != 1) {
            out += ecma48::kShowCursor;
            st.cursor_visible = 1;
        }
    }
}

void hide_if_hidden(std::string& out, TerminalState& st, const ScreenImage& image) {
    if (!image.cursor_visible && st.cursor_visible != 0) {
        out += ecma48::kHideCursor;
        st.cursor_visible = 0;
    }
}

}  // namespace

std::string sgr_sequence(int from, std::uint8_t attr) {
    std::string params;
    auto add = [&](auto append) {
        if (!params.empty()) params += ';';
        append();
    };
    if (from < 0) {
        params = "0";
        add([&] { append_fg(params, attr); });
        add([&] { append_number(params, 40 + kAnsi[bg_of(attr)]); });
        if (blink_of(attr)) add([&] { params += '5'; });
    } else {
        if (fg_of(from) != fg_of(attr)) add([&] { append_fg(params, attr); });
        if (bg_of(from) != bg_of(attr)) add([&] { append_number(params, 40 + kAnsi[bg_of(attr)]); });
        if (blink_of(from) != blink_of(attr)) add([&] { params += blink_of(attr) ? "5" : "25"; });
    }
    if (params.empty()) return {};
    return std::string(ecma48::kCsi) + params + "m";
}

std::string render_full(const ScreenImage& image, TerminalState& state, const RenderOptions& options) {
    std::string out;
    out.reserve(8192);
    int shape = state.cursor_shape;
    int visible = state.cursor_visible;
    state = TerminalState{};
    state.cursor_shape = shape;
    state.cursor_visible = visible;
    hide_if_hidden(out, state, image);
    out += ecma48::kClearScreen;
    state.row = 1;
    state.col = 1;
    for (int r = 1; r <= kRows; ++r) {
        if (r > 1) {
            out += "\r\n";
            state.row = r;
            state.col = 1;
        }
        for (int c = 1; c <= kCols; ++c) put_cell(out, state, image.at(r, c));
    }
    state.painted = true;
    place_cursor(out, state, image, options);
    return out;
}

std::string render_difference(const ScreenImage& before, const ScreenImage& after, TerminalState& state,
                              const RenderOptions& options) {
    if (!state.painted) return render_full(after, state, options);
    std::string out;
    hide_if_hidden(out, state, after);
    for (int r = 1; r <= kRows; ++r) {
        if (std::memcmp(&before.at(r, 1), &after.at(r, 1), kCols * sizeof(Cell)) == 0) continue;
        for (int c = 1; c <= kCols; ++c) {
            const Cell& cell = after.at(r, c);
            if (looks_same(before.at(r, c), cell)) continue;
            move_to(out, state, r, c);
            put_cell(out, state, cell);
        }
    }
    place_cursor(out, state, after, options);
    return out;
}

namespace {

// Colours, cursor shape and cursor visibility as the terminal had them.
std::string modes_reset(const RenderOptions& options) {
    std::string out(ecma48::kResetAttributes);
    out += options.linux_console ? ecma48::kLinuxDefaultCursor : ecma48::kXtermDefaultCursor;
    out += ecma48::kShowCursor;
    return out;
}

}  // namespace

std::string restore_after_notice(const RenderOptions& options) { return "\r\n" + modes_reset(options); }

std::string restore_sequence(int row, int col, const RenderOptions& options) {
    return cup(std::clamp(row, 1, kRows), std::clamp(col, 1, kCols)) + modes_reset(options);
}

std::string too_small_notice(int cols, int rows) {
    std::string out(ecma48::kResetAttributes);
    out += ecma48::kHideCursor;
    out += ecma48::kClearScreen;
    out += "Finestra troppo piccola: servono almeno 80\u00d725 caratteri (ora ";
    append_number(out, cols);
    out += "\u00d7";
    append_number(out, rows);
    out += ")";
    return out;
}

}  // namespace ulvex::platform
