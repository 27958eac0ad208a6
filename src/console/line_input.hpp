// SPDX-License-Identifier: GPL-3.0-or-later
// The line editor: every question the operator answers.
#pragma once

#include <optional>

#include "platform/text.hpp"

namespace ulvex::console {

class Screen;
class Keyboard;

enum class PromptForm { question_mark, plain };

// Upper case with the fixed table for bytes 0x80-0xFF.
Text upper_case(const Text& text);

// The field rules for a typed line: the answer, or nothing when the line is
// refused (comma outside quotes, text after a closing quote).
std::optional<Text> take_field(const Text& line);

class LineInput {
public:
    LineInput(Screen& screen, Keyboard& keyboard);
    Text input_line(const Text& prompt, PromptForm form);
    // Ctrl-T state (row 25 labels).
    bool labels_shown() const { return labels_; }
    // Whether the typed bytes are shown (not so when both the keys and the
    // standard output are redirected: the screen is drawn, the typing is not).
    void set_echo(bool echo) { echo_ = echo; }

private:
    Screen& screen_;
    Keyboard& keyboard_;
    bool labels_ = false;
    bool echo_ = true;
};

}  // namespace ulvex::console
