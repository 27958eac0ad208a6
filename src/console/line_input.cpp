// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/line_input.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "console/keyboard.hpp"
#include "console/screen.hpp"
#include "platform/run_error.hpp"
#include "platform/toolkit/cp437.hpp"

namespace ulvex::console {

namespace {

constexpr std::size_t kMaxLine = 255;
constexpr std::size_t kMaxGroup = 16;
// The function-key label row: ten fields of eight columns.
constexpr int kLabels = 10;
constexpr int kLabelWidth = kScreenCols / kLabels;
// The tab stops, counted from the start of the typed text.
constexpr std::size_t kTabWidth = 8;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool is_word_byte(std::uint8_t b) {
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

// What a key does; typed characters carry their byte.
enum class Action {
    type,
    enter,
    backspace,
    del,
    left,
    right,
    home,
    end,
    word_left,
    word_right,
    cut_to_end,
    clear,
    tab,
    toggle_insert,
    toggle_labels,
    nothing_off,
    interrupt,
    silent,
    refuse,
};

// What each key does, by the key.
struct Binding {
    Key key;
    Action action;
};
constexpr auto kBindings = std::to_array<Binding>({
    // Control codes placed like printable characters, shown as their glyphs.
    {keys::ctrl('A'), Action::type},
    {keys::ctrl('D'), Action::type},
    {keys::ctrl('O'), Action::type},
    {keys::ctrl('P'), Action::type},
    {keys::ctrl('Q'), Action::type},
    {keys::ctrl('S'), Action::type},
    {keys::ctrl('V'), Action::type},
    {keys::ctrl('W'), Action::type},
    {keys::ctrl('X'), Action::type},
    {keys::ctrl('Y'), Action::type},
    {keys::ctrl('Z'), Action::type},
    {keys::enter, Action::enter},
    {keys::backspace, Action::backspace},
    {keys::del, Action::del},
    {keys::left, Action::left},
    {keys::ctrl_close_bracket, Action::left},
    {keys::right, Action::right},
    {keys::ctrl_backslash, Action::right},
    {keys::home, Action::home},
    {keys::ctrl('K'), Action::home},
    {keys::end, Action::end},
    {keys::ctrl('N'), Action::end},
    {keys::ctrl_left, Action::word_left},
    {keys::ctrl('B'), Action::word_left},
    {keys::ctrl_right, Action::word_right},
    {keys::ctrl('F'), Action::word_right},
    {keys::ctrl_end, Action::cut_to_end},
    {keys::ctrl('E'), Action::cut_to_end},
    {keys::esc, Action::clear},
    {keys::ctrl('U'), Action::clear},
    {keys::tab, Action::tab},
    {keys::insert, Action::toggle_insert},
    {keys::ctrl('R'), Action::toggle_insert},
    {keys::ctrl('T'), Action::toggle_labels},
    {keys::ctrl_enter, Action::nothing_off},
    {keys::ctrl_c, Action::interrupt},
});

bool is_function_key(Key key) {
    for (int n = 1; n <= 12; ++n) {
        if (key == keys::function_key(n)) return true;
    }
    return false;
}

// Printable characters are placed; a key that the table does not name is
// refused (the other control codes, the cursor keys the editor does not use,
// Alt with any key), except the function keys, which do nothing.
Action classify(Key key) {
    if (key.has_character() && key.code() >= keys::kFirstPrintable) return Action::type;
    for (const Binding& b : kBindings) {
        if (b.key == key) return b.action;
    }
    return is_function_key(key) ? Action::silent : Action::refuse;
}

bool switches_insert_off(Action a) {
    switch (a) {
        case Action::enter:
        case Action::left:
        case Action::right:
        case Action::home:
        case Action::end:
        case Action::word_left:
        case Action::word_right:
        case Action::cut_to_end:
        case Action::clear:
        case Action::nothing_off:
            return true;
        default:
            return false;
    }
}

// One editing session: from the first key wait to Enter (or the interruption).
// Byte i of the line is shown i columns after the anchor; each 80-column stretch
// of that run is a "segment" that lives on one screen row, entered the first time
// something is written there (scrolling the text window as printing does).
class Editor {
public:
    Editor(Screen& screen, Keyboard& keyboard, bool& labels, bool echo)
        : s_(screen), kb_(keyboard), labels_(labels), echo_(echo), anchor_col_(screen.col()) {
        rows_.push_back(screen.row());
        place_cursor();
    }

    Text run() {
        for (;;) {
            if (!group_.empty() && !kb_.key_waiting()) place_group();
            if (group_.empty()) show_cursor();
            const Key key = kb_.wait_key_checking_interruption();
            s_.hide_cursor();
            if (handle(key)) return line_;
        }
    }

private:
    // Returns true when the line is complete.
    bool handle(Key key) {
        const Action action = classify(key);
        if (action == Action::type) {
            if (group_.size() >= kMaxGroup) place_group();
            group_ += static_cast<char>(key.code());
            return false;
        }
        if (!group_.empty()) place_group();
        if (switches_insert_off(action)) insert_ = false;

        switch (action) {
            case Action::enter:
                return true;
            case Action::backspace:
                if (pos_ > 0) {
                    line_.erase(pos_ - 1, 1);
                    --pos_;
                } else if (!line_.empty()) {
                    line_.erase(0, 1);
                }
                break;
            case Action::del:
                if (pos_ < line_.size()) line_.erase(pos_, 1);
                break;
            case Action::left:
                if (pos_ > 0) --pos_;
                break;
            case Action::right:
                if (pos_ < line_.size()) {
                    ++pos_;
                } else {
                    group_ += ' ';
                    return false;
                }
                break;
            case Action::home:
                pos_ = 0;
                break;
            case Action::end:
                pos_ = line_.size();
                break;
            case Action::word_left:
                word_left();
                break;
            case Action::word_right:
                word_right();
                break;
            case Action::cut_to_end:
                line_.resize(pos_);
                break;
            case Action::clear:
                line_.clear();
                pos_ = 0;
                break;
            case Action::tab:
                group_.append(kTabWidth - pos_ % kTabWidth, ' ');
                return false;
            case Action::toggle_insert:
                insert_ = !insert_;
                break;
            case Action::toggle_labels:
                labels_ = !labels_;
                draw_labels();
                break;
            case Action::interrupt:
                interrupt();
                break;
            case Action::refuse:
                kb_.beep();
                break;
            case Action::nothing_off:
            case Action::silent:
            case Action::type:
                break;
        }
        refresh();
        return false;
    }

    void place_group() {
        const std::size_t n = group_.size();
        const std::size_t new_len = insert_ ? line_.size() + n : std::max(line_.size(), pos_ + n);
        if (new_len > kMaxLine) {
            kb_.beep();
        } else {
            if (insert_) {
                line_.insert(pos_, group_);
            } else {
                line_.replace(pos_, std::min(n, line_.size() - pos_), group_);
            }
            pos_ += n;
        }
        group_.clear();
        refresh();
    }

    void word_left() {
        auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(line_[i]); };
        std::size_t i = pos_;
        while (i > 0 && !is_word_byte(at(i - 1))) --i;
        while (i > 0 && is_word_byte(at(i - 1))) --i;
        pos_ = i;
    }

    void word_right() {
        auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(line_[i]); };
        std::size_t i = pos_;
        while (i < line_.size() && is_word_byte(at(i))) ++i;
        while (i < line_.size() && !is_word_byte(at(i))) ++i;
        pos_ = i;
    }

    // Ctrl-C: the rest of the line is written again, so the print position ends
    // up behind the text, where the interruption message follows.
    [[noreturn]] void interrupt() {
        for (std::size_t i = pos_; i < line_.size(); ++i) draw(i, static_cast<std::uint8_t>(line_[i]));
        if (line_.empty() || !echo_) {
            s_.set_position(row_of(0), anchor_col_);
        } else if (const std::size_t last = line_.size() - 1; column_of(last) == kScreenCols) {
            // Text that ends in column 80: behind it is the start of the next
            // row, entered as for the cursor, so that the message written at
            // the cursor does not cover the last typed byte.
            s_.set_position(row_of(segment_of(last) + 1), 1);
        } else {
            s_.set_position(row_of(segment_of(last)), column_of(last) + 1);
        }
        throw Interruption{};
    }

    // --- the screen ---------------------------------------------------------

    std::size_t segment_of(std::size_t i) const {
        return (static_cast<std::size_t>(anchor_col_) - 1 + i) / kScreenCols;
    }
    int column_of(std::size_t i) const {
        return static_cast<int>((static_cast<std::size_t>(anchor_col_) - 1 + i) % kScreenCols) + 1;
    }

    // The screen row of a segment, entering new rows as needed; 0 when the
    // segment has scrolled out of the top of the window.
    int row_of(std::size_t segment) {
        while (rows_.size() <= segment) {
            // rows_ starts with the anchor row and only grows.
            // cppcheck-suppress containerOutOfBounds
            const int prev = rows_.back();
            const int top = s_.window_top(), bottom = s_.window_bottom();
            if (prev == kScreenRows || prev == bottom) {
                s_.scroll_up(top, bottom);
                for (int& r : rows_) {
                    if (r >= top && r <= bottom) r = r - 1 >= top ? r - 1 : 0;
                }
                rows_.push_back(bottom);
            } else {
                rows_.push_back(prev + 1);
            }
        }
        return rows_[segment];
    }

    void draw(std::size_t i, std::uint8_t byte) {
        if (!echo_) return;
        const int row = row_of(segment_of(i));
        if (row != 0) s_.poke(row, column_of(i), byte);
    }

    // Rewrites the line from its first changed byte, blanks what the shorter
    // line no longer covers and puts the cursor back on the edit position.
    void refresh() {
        const auto mismatch = std::mismatch(line_.begin(), line_.end(), shown_.begin(), shown_.end());
        const auto first = static_cast<std::size_t>(mismatch.first - line_.begin());
        for (std::size_t i = first; i < line_.size(); ++i) draw(i, static_cast<std::uint8_t>(line_[i]));
        for (std::size_t i = std::max(first, line_.size()); i < shown_.size(); ++i) draw(i, ' ');
        shown_ = line_;
        place_cursor();
    }

    void place_cursor() {
        if (!echo_) {
            // Nothing typed is shown: the cursor stays on the anchor.
            cursor_row_ = rows_.front();
            cursor_col_ = anchor_col_;
            s_.set_position(cursor_row_, cursor_col_);
            return;
        }
        const std::size_t seg = segment_of(pos_);
        cursor_col_ = column_of(pos_);
        cursor_row_ = row_of(seg);
        // Behind a byte in column 80 the cursor goes to the next row, which is
        // entered with a blank, so that it always stands on a real cell.
        if (pos_ == line_.size() && pos_ > 0 && cursor_col_ == 1 && cursor_row_ != 0) {
            s_.poke(cursor_row_, 1, ' ');
        }
        if (cursor_row_ == 0) cursor_row_ = s_.window_top();
        s_.set_position(cursor_row_, cursor_col_);
    }

    void show_cursor() {
        s_.show_cursor(cursor_row_, cursor_col_,
                       insert_ ? platform::CursorShape::insert : platform::CursorShape::overwrite);
    }

    void draw_labels() {
        s_.blank_row(kScreenRows);
        if (!labels_) return;
        for (int k = 1; k <= kLabels; ++k) {
            const std::string number = std::to_string(k);
            for (std::size_t j = 0; j < number.size(); ++j) {
                s_.poke(kScreenRows, 1 + kLabelWidth * (k - 1) + static_cast<int>(j),
                        static_cast<std::uint8_t>(number[j]));
            }
        }
    }

    Screen& s_;
    Keyboard& kb_;
    bool& labels_;
    bool echo_;
    Text line_;
    Text shown_;  // the line as it stands on the screen
    std::size_t pos_ = 0;
    bool insert_ = false;
    Text group_;
    int anchor_col_;
    std::vector<int> rows_;
    int cursor_row_ = 1, cursor_col_ = 1;
};

void write_bytes(Screen& screen, const Text& text) {
    for (unsigned char b : text) screen.put_char(b);
}

}  // namespace

Text upper_case(const Text& text) { return platform::cp437::upper(text); }

std::optional<Text> take_field(const Text& line) {
    std::size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size()) return Text();
    if (line[i] == '"') {
        const std::size_t close = line.find('"', i + 1);
        if (close == Text::npos) return line.substr(i + 1);
        std::size_t k = close + 1;
        while (k < line.size() && is_blank(line[k])) ++k;
        if (k != line.size()) return std::nullopt;
        return line.substr(i + 1, close - i - 1);
    }
    if (line.find(',', i) != Text::npos) return std::nullopt;
    std::size_t end = line.size();
    while (end > i && line[end - 1] == ' ') --end;
    return line.substr(i, end - i);
}

LineInput::LineInput(Screen& screen, Keyboard& keyboard) : screen_(screen), keyboard_(keyboard) {}

Text LineInput::input_line(const Text& prompt, PromptForm form) {
    for (;;) {
        write_bytes(screen_, prompt);
        if (form == PromptForm::question_mark) write_bytes(screen_, "? ");
        if (screen_.col() > kScreenCols) screen_.line_feed();

        const Text line = Editor(screen_, keyboard_, labels_, echo_).run();
        screen_.line_feed();
        if (auto answer = take_field(line)) return *answer;

        screen_.line_feed();
        write_bytes(screen_, "Cominciare da capo");
        screen_.line_feed();
    }
}

}  // namespace ulvex::console
