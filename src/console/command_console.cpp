// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/command_console.hpp"

#include "console/keyboard.hpp"
#include "console/screen.hpp"

namespace ulvex::console {

void CommandConsole::write(std::string_view bytes) {
    for (char c : bytes) screen_.tty_write(static_cast<std::uint8_t>(c));
}

int CommandConsole::read_key() {
    screen_.flush();
    // A key without a character code reads as the byte 0, as its poll result begins.
    if (const auto key = keyboard_.poll_key()) return key->has_character() ? key->code() : 0;
    return wait_key_();
}

int CommandConsole::cursor_col() const { return screen_.image().cursor_col; }

}  // namespace ulvex::console
