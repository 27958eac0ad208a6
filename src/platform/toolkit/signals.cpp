// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/toolkit/signals.hpp"

namespace ulvex::platform::signals {

// A null new action only asks for the present one. sa_handler has a meaning only without
// SA_SIGINFO, so the flag is looked at first.
bool ignored(int sig) noexcept {
    struct sigaction now {};
    return ::sigaction(sig, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
           now.sa_handler == SIG_IGN;
}

bool set(int sig, Handler handler, int flags, struct sigaction* previous) noexcept {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    return ::sigaction(sig, &sa, previous) == 0;
}

bool heed(int sig, Handler handler, int flags, struct sigaction* previous) noexcept {
    // For an ignored signal `set` is not called and `previous` is not filled, so put_back may
    // follow only a true result.
    return !ignored(sig) && set(sig, handler, flags, previous);
}

void put_back(int sig, const struct sigaction& action) noexcept { (void)::sigaction(sig, &action, nullptr); }

}  // namespace ulvex::platform::signals
