// SPDX-License-Identifier: GPL-3.0-or-later
// How an outside program that a command line started ended: what the command
// interpreter keeps for the program after each command.
#pragma once

namespace ulvex::platform {

struct ProgramOutcome {
    bool started = false;  // a program ran (it could be found and started)
    int exit_code = 0;     // its exit status, when it exited
    int signal = 0;        // the signal that ended it, or 0
};

}  // namespace ulvex::platform
