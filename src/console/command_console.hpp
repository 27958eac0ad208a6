// SPDX-License-Identifier: GPL-3.0-or-later
// The screen and keyboard as the command interpreter sees them: teletype output
// at the cursor, and keys for "-- Continua --".
#pragma once

#include <functional>

#include "platform/interpreter/interpreter.hpp"

namespace ulvex::console {

class Screen;
class Keyboard;

class CommandConsole : public platform::interpreter::ConsoleIo {
public:
    // wait_key: waits for a key press from the device and returns its first
    // byte; used when no typed-ahead key is waiting in the keyboard buffer.
    CommandConsole(Screen& screen, Keyboard& keyboard, std::function<int()> wait_key)
        : screen_(screen), keyboard_(keyboard), wait_key_(std::move(wait_key)) {}
    void write(std::string_view bytes) override;
    int read_key() override;
    int page_rows() const override { return platform::kScreenRows - 1; }
    int cursor_col() const override;

private:
    Screen& screen_;
    Keyboard& keyboard_;
    std::function<int()> wait_key_;
};

}  // namespace ulvex::console
