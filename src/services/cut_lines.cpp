// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/cut_lines.hpp"

namespace ulvex::services {

namespace {

constexpr std::string_view kPartEnd = "/ex";
constexpr std::string_view kHeader = " go_7+. ";
constexpr std::string_view kStop = " stop_7+. ";
// The bytes of the file in one code line.
constexpr std::uint64_t kLineBytes = 62;
// Where the header line tells whether part 1 holds the name line.
constexpr std::size_t kFlagAt = 65;

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The part number of a header line: the digits after " go_7+. ".
int header_part(std::string_view line) {
    int n = 0;
    std::size_t i = kHeader.size();
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t first = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9' && n < 1000) n = n * 10 + (line[i++] - '0');
    return i == first ? 0 : n;
}

}  // namespace

bool ends_message(std::string_view line) {
    return line.size() >= 3 && line[0] == '/' && (line[1] == 'E' || line[1] == 'e') &&
           (line[2] == 'X' || line[2] == 'x');
}

void CutLineScanner::line(const Text& text) {
    if (!in_part_) {
        in_part_ = true;
        ++parts_;
        line_ = 0;
        place_ = Place::top;
        lines_.clear();
    }
    if (text == kPartEnd) {
        end_part();
        return;
    }
    ++line_;
    if (on_part_) lines_.push_back(text);
    CutLine::Cause cause = CutLine::Cause::other;
    std::uint64_t offset = 0;
    switch (place_) {
        case Place::top:
            if (starts_with(text, kHeader)) {
                const bool name_line =
                    text.size() > kFlagAt && text[kFlagAt] == '*' && header_part(text) == 1;
                place_ = name_line ? Place::name : Place::code;
                return;
            }
            break;
        case Place::name:
            place_ = Place::code;
            cause = CutLine::Cause::file_name;
            break;
        case Place::code:
            if (starts_with(text, kStop)) {
                place_ = Place::bottom;
                return;
            }
            cause = CutLine::Cause::file_bytes;
            offset = code_lines_ * kLineBytes;
            ++code_lines_;
            break;
        case Place::bottom:
            break;
    }
    // The first four lines are the message's header (type, recipient, route,
    // subject), which the BBS does not read as text.
    if (line_ > 4 && ends_message(text)) found_.push_back({parts_, line_, cause, text.substr(0, 3), offset});
}

void CutLineScanner::end() {
    if (in_part_) end_part();
}

void CutLineScanner::end_part() {
    in_part_ = false;
    if (on_part_) on_part_(parts_, lines_);
    lines_.clear();
}

}  // namespace ulvex::services
