// SPDX-License-Identifier: GPL-3.0-or-later
// Running a command line through the command interpreter and waiting for it.
#pragma once

#include <functional>

#include "platform/program_outcome.hpp"
#include "platform/text.hpp"

namespace ulvex::services {

// How the last outside program that a command line started ended.
using ProgramOutcome = platform::ProgramOutcome;

class CommandRunner {
public:
    // interpret: carries out one command line (the built-in interpreter).
    // before/after: what the console does around a command (tones stopped, key
    // watcher off, cursor shown at the print position; print position taken
    // over afterwards).
    // outcome: how the last outside program of the last command ended.
    CommandRunner(std::function<void(const Text&)> interpret, std::function<void()> before,
                  std::function<void()> after, std::function<platform::ProgramOutcome()> outcome = {});

    // Error 5 for a line of more than 124 characters; the command's own failures
    // are never errors.
    void run_command(const Text& line);
    // How the last outside program started by the last command ended.
    platform::ProgramOutcome last_program() const {
        return outcome_ ? outcome_() : platform::ProgramOutcome{};
    }

private:
    std::function<void(const Text&)> interpret_;
    std::function<void()> before_, after_;
    std::function<platform::ProgramOutcome()> outcome_;
};

}  // namespace ulvex::services
