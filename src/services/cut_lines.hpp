// SPDX-License-Identifier: GPL-3.0-or-later
// The lines of the encoder's output that a BBS would take for the end of a
// message: a BBS ends a message at any line that begins with "/EX" in any
// letter case, so a part message holding such a line arrives cut short and
// the file cannot be rebuilt. The output is fed line by line, as the splitting
// reads it, and parts end where the splitting ends them: at a line "/ex".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text.hpp"

namespace ulvex::services {

// Whether a BBS reads this line as the end of the message.
bool ends_message(std::string_view line);

// A line of a part that a BBS would cut the part at.
struct CutLine {
    // What put it there: the name line of part 1 ("/" and the file's name), a
    // code line (the file's own bytes at that place), or another line of the
    // part (the template's).
    enum class Cause { file_name, file_bytes, other };
    int part = 0;          // counted from 1
    std::size_t line = 0;  // in the part's message file, counted from 1 (its header is lines 1-4)
    Cause cause = Cause::other;
    Text start;                // the line's first three bytes, as written
    std::uint64_t offset = 0;  // file_bytes: the first byte of the file that the line holds
};

class CutLineScanner {
public:
    // Each part's lines (without the closing "/ex") as it ends, when asked for:
    // for the checks of a whole message.
    using PartLines = std::function<void(int part, const std::vector<Text>& lines)>;
    explicit CutLineScanner(PartLines on_part = {}) : on_part_(std::move(on_part)) {}

    // One line of the output, as read (without its line end).
    void line(const Text& text);
    // The output has ended (a last part without its "/ex" ends here).
    void end();

    // Parts begun so far.
    int parts() const { return parts_; }
    const std::vector<CutLine>& found() const { return found_; }

private:
    void end_part();

    PartLines on_part_;
    std::vector<Text> lines_;
    std::vector<CutLine> found_;
    int parts_ = 0;
    bool in_part_ = false;
    std::size_t line_ = 0;
    // Where a part's lines are: before its header line, after it (the name line
    // of part 1 first when the header announces one), after its stop line.
    enum class Place { top, name, code, bottom } place_ = Place::top;
    std::uint64_t code_lines_ = 0;
};

}  // namespace ulvex::services
