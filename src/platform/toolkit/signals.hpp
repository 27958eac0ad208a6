// SPDX-License-Identifier: GPL-3.0-or-later
// The actions of signals, set by the program and given back: the one way the
// terminal and the runs without a screen set their handlers.
#pragma once

#include <csignal>

namespace ulvex::platform::signals {

using Handler = void (*)(int);

// Whether `sig` is ignored now. A signal that was ignored when the program
// started (nohup, a job in the background of a script) is meant to be, and is
// left so by `heed`.
bool ignored(int sig) noexcept;

// Gives `sig` the handler (or SIG_DFL, SIG_IGN) with `flags` (SA_RESTART,
// SA_ONSTACK, ...); while the handler runs, no other signal is held back. The
// action before goes to `previous` when given. False when the signal cannot
// have it. Async-signal-safe.
bool set(int sig, Handler handler, int flags = 0, struct sigaction* previous = nullptr) noexcept;

// The same, unless the signal is ignored now; false when it is left as it was.
bool heed(int sig, Handler handler, int flags = 0, struct sigaction* previous = nullptr) noexcept;

// Puts back an action that `set` gave in `previous`. Async-signal-safe.
void put_back(int sig, const struct sigaction& action) noexcept;

}  // namespace ulvex::platform::signals
