// SPDX-License-Identifier: GPL-3.0-or-later
// The program put together: the console (screen, tones, keyboard, line input,
// the interpreter's console), the file services and the command interpreter
// over the platform, and the environment the program flow runs in. The one
// place that builds them, for the program's entry and for the tests alike.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "console/command_console.hpp"
#include "console/keyboard.hpp"
#include "console/line_input.hpp"
#include "console/screen.hpp"
#include "console/tones.hpp"
#include "flow/program.hpp"
#include "platform/dos_fs.hpp"
#include "platform/interpreter/interpreter.hpp"
#include "platform/speaker.hpp"
#include "services/channels.hpp"
#include "services/command_runner.hpp"
#include "services/files.hpp"

namespace ulvex::app {

// What the program and a test choose differently.
struct Setting {
    std::filesystem::path start;    // the start directory (C:\WINPACK)
    std::filesystem::path encoder;  // the bundled encoder, ulvex-7plus
    // The drive settings (ULVEX_DRIVE_C, ...): the process environment when empty.
    std::function<const char*(const char*)> getenv;
    std::unique_ptr<platform::Speaker> speaker;  // silent when none
    std::unique_ptr<console::TickClock> clock;   // the real clock when none
    // Waits for a key for "-- Continua --" when none is typed ahead: its first
    // byte, 13 when the input has ended.
    std::function<int()> wait_key;
    // Around every command, besides what the console itself does: the
    // terminal's key watcher steps aside and back.
    std::function<void()> before_command, after_command;
};

class ProgramParts {
public:
    explicit ProgramParts(Setting setting);
    ProgramParts(const ProgramParts&) = delete;
    ProgramParts& operator=(const ProgramParts&) = delete;

    // The flow's environment over these parts; its hooks are left as they
    // are by default, for the caller to set.
    flow::Environment environment();

private:
    Setting setting_;

public:
    console::Screen screen;
    console::Tones tones;
    console::Keyboard keyboard;  // destroyed before the tones
    console::LineInput input;
    platform::DosFs dos;
    services::Channels channels;
    services::Files files;
    console::CommandConsole command_console;
    platform::interpreter::Interpreter interpreter;
    services::CommandRunner commands;
};

}  // namespace ulvex::app
