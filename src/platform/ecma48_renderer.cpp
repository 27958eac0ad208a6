// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ecma48_renderer.hpp"

#include <algorithm>
#include <cstring>

#include "platform/toolkit/cp437.hpp"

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

// A cell whose glyph is a blank (a space, NUL or 0xFF). A blank is shown in
// its whole attribute as any cell is, its foreground included: the cursor
// on it, or a terminal of other default colours, shows that foreground.
bool is_blank(std::uint8_t ch) { return cp437::glyph(ch) == U' '; }

bool looks_same(const Cell& a, const Cell& b) {
    if (is_blank(a.ch) && is_blank(b.ch)) return a.attr == b.attr;
    return a.ch == b.ch && a.attr == b.attr;
}

// True when the attribute in effect already shows the cell right.
bool attr_fits(int current, const Cell& c) { return current >= 0 && current == c.attr; }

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
        out += sgr_sequence(st.attr, cell.attr);
        st.attr = cell.attr;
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

// --- erasing instead of writing blanks ---------------------------------------

// Erasing fills cells with the attribute in effect: the blanks' own, whole.
// Blanks that blink are written, never erased, since a terminal may show
// blinking on an erased cell as a bright background.
void select_erase_attr(std::string& out, TerminalState& st, int attr) {
    if (st.attr == attr) return;
    out += sgr_sequence(st.attr, static_cast<std::uint8_t>(attr));
    st.attr = attr;
}

// The first column of the blanks of one attribute that end row `r` (81 when
// the row ends in a glyph or in blinking blanks), and that attribute.
std::pair<int, int> blank_tail(const ScreenImage& img, int r) {
    const Cell& last = img.at(r, kCols);
    if (!is_blank(last.ch) || blink_of(last.attr)) return {kCols + 1, 0};
    const int attr = last.attr;
    int c = kCols;
    while (c > 1 && is_blank(img.at(r, c - 1).ch) && img.at(r, c - 1).attr == attr) --c;
    return {c, attr};
}

// Paints the cells of row `r` that `shows(c)` says look wrong now; with
// `erase`, the blanks that end the row are erased when that is shorter than
// writing them.
// Goes to (r, c) on the row being painted: a short way forward over cells that
// look right already may be cheaper written again than moved over.
void move_or_write_over(std::string& out, TerminalState& st, const ScreenImage& after, int r, int c) {
    constexpr int kLongestGap = 4;
    if (st.row == r && st.col >= 1 && st.col < c && c - st.col <= kLongestGap) {
        std::string written;
        TerminalState by_writing = st;
        for (int k = st.col; k < c; ++k) put_cell(written, by_writing, after.at(r, k));
        std::string moved;
        TerminalState by_moving = st;
        move_to(moved, by_moving, r, c);
        if (written.size() < moved.size()) {
            out += written;
            st = by_writing;
            return;
        }
    }
    move_to(out, st, r, c);
}

template <typename Shows>
void paint_row(std::string& out, TerminalState& st, const ScreenImage& after, int r, bool erase,
               Shows shows) {
    const auto [tail, tail_attr] = erase ? blank_tail(after, r) : std::pair<int, int>{kCols + 1, 0};
    for (int c = 1; c < tail; ++c) {
        if (shows(c)) continue;
        if (erase) {
            move_or_write_over(out, st, after, r, c);
        } else {
            move_to(out, st, r, c);
        }
        put_cell(out, st, after.at(r, c));
    }
    int first = tail;
    while (first <= kCols && shows(first)) ++first;
    if (first > kCols) return;
    std::string written;
    TerminalState by_writing = st;
    for (int c = first; c <= kCols; ++c) {
        if (shows(c)) continue;
        move_or_write_over(written, by_writing, after, r, c);
        put_cell(written, by_writing, after.at(r, c));
    }
    std::string erased;
    TerminalState by_erasing = st;
    move_to(erased, by_erasing, r, first);
    select_erase_attr(erased, by_erasing, tail_attr);
    erased += ecma48::kEraseLine;
    if (erased.size() < written.size()) {
        out += erased;
        st = by_erasing;
    } else {
        out += written;
        st = by_writing;
    }
}

// Where the blanks of one attribute that end the picture begin (row, column;
// row 26 when it ends in a glyph or in blinking blanks), and that attribute.
struct BlankEnd {
    int row, col, attr;
};
BlankEnd blank_end(const ScreenImage& img) {
    const Cell& last = img.at(kRows, kCols);
    if (!is_blank(last.ch) || blink_of(last.attr)) return {kRows + 1, 1, 0};
    const int attr = last.attr;
    int i = kRows * kCols - 1;
    while (i > 0 && is_blank(img.cells[static_cast<std::size_t>(i - 1)].ch) &&
           img.cells[static_cast<std::size_t>(i - 1)].attr == attr)
        --i;
    return {i / kCols + 1, i % kCols + 1, attr};
}

// The change painted up to where the picture's blank end begins, and that end
// erased at once (ED 0); empty when nothing there needs changing.
std::string render_erasing_below(const ScreenImage& before, const ScreenImage& after, TerminalState& state,
                                 const RenderOptions& options) {
    const BlankEnd end = blank_end(after);
    if (end.row > kRows) return {};
    bool needed = false;
    for (int i = (end.row - 1) * kCols + end.col - 1; i < kRows * kCols && !needed; ++i)
        needed =
            !looks_same(before.cells[static_cast<std::size_t>(i)], after.cells[static_cast<std::size_t>(i)]);
    if (!needed) return {};
    std::string out;
    hide_if_hidden(out, state, after);
    for (int r = 1; r <= end.row; ++r) {
        if (std::memcmp(&before.at(r, 1), &after.at(r, 1), kCols * sizeof(Cell)) == 0) continue;
        paint_row(out, state, after, r, r < end.row, [&](int c) {
            return (r == end.row && c >= end.col) || looks_same(before.at(r, c), after.at(r, c));
        });
    }
    move_to(out, state, end.row, end.col);
    select_erase_attr(out, state, end.attr);
    out += ecma48::kEraseBelow;
    place_cursor(out, state, after, options);
    return out;
}

// The attribute of most blanks of the picture that do not blink (light grey
// on black when it has none).
int commonest_blank_attribute(const ScreenImage& img) {
    int count[128] = {};
    for (const Cell& c : img.cells)
        if (is_blank(c.ch) && !blink_of(c.attr)) ++count[c.attr & 0x7F];
    const int* most = std::max_element(std::begin(count), std::end(count));
    return *most == 0 ? attribute(Color::light_grey) : static_cast<int>(most - std::begin(count));
}

// The whole picture by clearing the screen in the commonest attribute of its
// blanks, then painting what the clearing did not leave right.
std::string render_by_clearing(const ScreenImage& image, TerminalState& state, const RenderOptions& options) {
    std::string out;
    hide_if_hidden(out, state, image);
    const int attr = commonest_blank_attribute(image);
    select_erase_attr(out, state, attr);
    out += ecma48::kClearScreen;
    state.row = 1;
    state.col = 1;
    for (int r = 1; r <= kRows; ++r) {
        paint_row(out, state, image, r, true, [&](int c) {
            const Cell& cell = image.at(r, c);
            return is_blank(cell.ch) && cell.attr == attr;
        });
    }
    state.painted = true;
    place_cursor(out, state, image, options);
    return out;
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
    if (options.erase_with_background) {
        // Cleared in the commonest background, unless writing every cell is shorter.
        TerminalState cleared_state = state;
        std::string cleared = render_by_clearing(image, cleared_state, options);
        RenderOptions writing = options;
        writing.erase_with_background = false;
        TerminalState written_state = state;
        std::string written = render_full(image, written_state, writing);
        const bool clear = cleared.size() <= written.size();
        state = clear ? cleared_state : written_state;
        return clear ? cleared : written;
    }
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
    const bool erase = options.erase_with_background;
    std::string out;
    TerminalState start = state;
    int changed = 0;
    hide_if_hidden(out, state, after);
    for (int r = 1; r <= kRows; ++r) {
        if (std::memcmp(&before.at(r, 1), &after.at(r, 1), kCols * sizeof(Cell)) == 0) continue;
        for (int c = 1; c <= kCols; ++c) changed += looks_same(before.at(r, c), after.at(r, c)) ? 0 : 1;
        paint_row(out, state, after, r, erase,
                  [&](int c) { return looks_same(before.at(r, c), after.at(r, c)); });
    }
    place_cursor(out, state, after, options);
    if (!erase || changed < kCols) return out;
    // A change of several rows may be cheaper with the end of the screen
    // erased at once, or from a cleared screen.
    TerminalState below_state = start;
    std::string below = render_erasing_below(before, after, below_state, options);
    if (!below.empty() && below.size() < out.size()) {
        out = std::move(below);
        state = below_state;
    }
    if (changed >= kCols * 4) {
        TerminalState cleared_state = start;
        std::string cleared = render_by_clearing(after, cleared_state, options);
        if (cleared.size() < out.size()) {
            out = std::move(cleared);
            state = cleared_state;
        }
    }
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
