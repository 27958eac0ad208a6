// SPDX-License-Identifier: GPL-3.0-or-later
// The signals of the process's terminal: every signal whose default action
// ends the process (a crash, a request to end, SIGQUIT, SIGUSR1, SIGPIPE,
// SIGALRM, the real-time signals, ...) gives the terminal back before the
// process ends as the signal says; one that was ignored at start stays ignored.
// SIGTSTP gives the terminal back before the process stops; SIGCONT takes it
// again (raw mode) and asks for the picture to be drawn whole. The interrupt
// key (SIGINT) and a window change (SIGWINCH) are noted. Each of the last three
// wakes the terminal's waiting thread. What a handler writes and which modes it
// sets are prepared beforehand: the handlers only call write(), fcntl(),
// tcsetattr(), tcgetpgrp() and the signal calls.
#pragma once

#include <termios.h>

#include <string_view>

namespace ulvex::platform::terminal_signals {

// Installs the handlers (once; again after uninstall) and gives the previous
// ones back.
void install();
void uninstall();

// The modes to put back on `control_fd` (and the program's own, set again after
// a stop) and, once the picture is drawn, the descriptor the restoring bytes go
// to. Either arms the emergency restore.
void arm_modes(int control_fd, const termios& saved, const termios& raw);
void forget_modes();
void arm_output(int out_fd);
// The bytes that give the terminal back now (a prefix of 128 bytes at most).
void set_restore_bytes(std::string_view bytes);
// The terminal was given back in order: nothing is left to do.
void disarm();

// The write end of a pipe the handlers of SIGINT, SIGWINCH and SIGCONT write a byte to;
// -1 for none.
void set_wake_fd(int fd);

// Whether the interrupt key was pressed, or the window changed, since the last
// look; looking clears it.
bool take_interrupt();
bool take_resize();
// Whether the process was continued after a stop, with the terminal taken
// again: the whole picture must be drawn again.
bool take_continue();
// An interrupt key pressed so far is forgotten.
void clear_interrupt();

// Gives the terminal back, once, if it is armed (async-signal-safe). With
// `hung_up` the write does not wait for a terminal that may be gone.
void emergency_restore(bool hung_up);

}  // namespace ulvex::platform::terminal_signals
