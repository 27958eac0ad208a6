// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/command_runner.hpp"

#include "platform/run_error.hpp"

namespace ulvex::services {

// Brackets each command line passed to the interpreter with two optional hooks, once a length
// check that runs neither on failure has passed.
CommandRunner::CommandRunner(std::function<void(const Text&)> interpret, std::function<void()> before,
                             std::function<void()> after, std::function<platform::ProgramOutcome()> outcome)
    : interpret_(std::move(interpret)),
      before_(std::move(before)),
      after_(std::move(after)),
      outcome_(std::move(outcome)) {}

void CommandRunner::run_command(const Text& line) {
    if (line.size() > 124) raise_error(ErrorNumber::illegal_function_call);
    if (before_) before_();
    // A destructor runs the closing hook even when interpret_ throws; that hook must not throw
    // itself, since destructors are noexcept and the program would terminate.
    struct After {
        std::function<void()>& fn;
        ~After() {
            if (fn) fn();
        }
    } after{after_};
    interpret_(line);
}

}  // namespace ulvex::services
