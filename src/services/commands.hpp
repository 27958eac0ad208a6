// Running a command line through the command interpreter and waiting for it.
#pragma once

#include <functional>

#include "platform/run_error.hpp"

namespace ulvex::services {

class CommandRunner {
public:
    // interpret: carries out one command line (the built-in interpreter).
    // before/after: what the console does around a command (tones stopped, key
    // watcher off, cursor shown at the print position; print position taken
    // over afterwards).
    CommandRunner(std::function<void(const Text&)> interpret, std::function<void()> before,
                  std::function<void()> after);

    // Error 5 for a line of more than 124 characters; the command's own failures
    // are never errors.
    void run_command(const Text& line);

private:
    std::function<void(const Text&)> interpret_;
    std::function<void()> before_, after_;
};

}  // namespace ulvex::services
