// SPDX-License-Identifier: GPL-3.0-or-later
// The signals of the process's terminal: a crash or a request to end (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTERM, SIGHUP) gives the terminal back
// before the process ends as the signal says; the interrupt key (SIGINT) and a
// window change (SIGWINCH) are noted and wake the terminal's waiting thread.
// What a handler writes and which modes it puts back are prepared beforehand:
// the handlers only call write(), fcntl() and tcsetattr().
#pragma once

#include <termios.h>

#include <string_view>

namespace ulvex::platform::terminal_signals {

// Installs the handlers (once; again after uninstall) and gives the previous
// ones back.
void install();
void uninstall();

// The modes to put back on `control_fd` and, once the picture is drawn, the
// descriptor the restoring bytes go to. Either arms the emergency restore.
void arm_modes(int control_fd, const termios& saved);
void forget_modes();
void arm_output(int out_fd);
// The bytes that give the terminal back now (a prefix of 128 bytes at most).
void set_restore_bytes(std::string_view bytes);
// The terminal was given back in order: nothing is left to do.
void disarm();

// The write end of a pipe the handlers of SIGINT and SIGWINCH write a byte to;
// -1 for none.
void set_wake_fd(int fd);

// Whether the interrupt key was pressed, or the window changed, since the last
// look; looking clears it.
bool take_interrupt();
bool take_resize();
// An interrupt key pressed so far is forgotten.
void clear_interrupt();

// Gives the terminal back, once, if it is armed (async-signal-safe). With
// `hung_up` the write does not wait for a terminal that may be gone.
void emergency_restore(bool hung_up);

}  // namespace ulvex::platform::terminal_signals
