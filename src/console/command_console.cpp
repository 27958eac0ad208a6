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
    Text key = keyboard_.poll_key();
    if (!key.empty()) return static_cast<unsigned char>(key[0]);
    return wait_key_();
}

int CommandConsole::cursor_col() const { return screen_.image().cursor_col; }

}  // namespace ulvex::console
