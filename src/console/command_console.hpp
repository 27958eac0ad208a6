// The screen and keyboard as the command interpreter sees them: teletype output
// at the cursor, and keys for "-- More --".
#pragma once

#include "platform/interpreter.hpp"

namespace ulvex::console {

class Screen;
class Keyboard;
class TickClock;

class CommandConsole : public platform::ConsoleIo {
public:
    CommandConsole(Screen& screen, Keyboard& keyboard, TickClock& clock)
        : screen_(screen), keyboard_(keyboard), clock_(clock) {}
    void write(std::string_view bytes) override;
    int read_key() override;
    int page_rows() const override { return 24; }
    int cursor_col() const override;

private:
    Screen& screen_;
    Keyboard& keyboard_;
    TickClock& clock_;
};

}  // namespace ulvex::console
