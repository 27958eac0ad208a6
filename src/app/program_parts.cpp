// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/program_parts.hpp"

#include <utility>

namespace ulvex::app {

namespace {

// Fills the gaps in the setting with a silent speaker, the real clock and a key wait that answers
// 13, then builds console, services and interpreter over it. Command lines run in the interpreter,
// with hooks that hand the screen over and take it back.
Setting completed(Setting s) {
    if (!s.speaker) s.speaker = platform::make_silent_speaker();
    if (!s.clock) s.clock = console::make_real_clock();
    if (!s.wait_key) s.wait_key = [] { return 13; };
    return s;
}

}  // namespace

ProgramParts::ProgramParts(Setting setting)
    : setting_(completed(std::move(setting))),
      tones(*setting_.speaker, true),
      keyboard(screen, tones, *setting_.clock),
      input(screen, keyboard),
      dos(setting_.start, setting_.getenv),
      channels(dos),
      files(dos),
      command_console(screen, keyboard, [this] { return setting_.wait_key(); }),
      interpreter(dos, command_console, setting_.encoder),
      commands([this](const Text& line) { interpreter.run(line); },
               [this] {
                   // Tones stop first, then the caller's hook runs, and the screen is prepared and
                   // flushed last, so that its pending output comes before the command's.
                   tones.stop();
                   if (setting_.before_command) setting_.before_command();
                   screen.prepare_for_command();
                   screen.flush();
               },
               [this] {
                   if (setting_.after_command) setting_.after_command();
                   screen.take_over_command_cursor();
               },
               [this] { return interpreter.last_program(); }) {
    // The screen is built before the keyboard, so its beep can be connected only here.
    screen.set_beep([this] { keyboard.beep(); });
}

flow::Environment ProgramParts::environment() {
    return flow::Environment{screen,   keyboard, tones,    input,
                             channels, files,    commands, std::make_shared<job::MailSendDelivery>()};
}

}  // namespace ulvex::app
