// SPDX-License-Identifier: GPL-3.0-or-later
// The error trap of a run: whether a raised error goes to the handler.
#pragma once

namespace ulvex::services {

// The error trap: not set at start; once set it stays set for the rest of the
// run. While a handler deals with an error, recovery is in progress and a
// further error is not trapped.
class ErrorTrap {
public:
    void set() { set_ = true; }
    bool is_set() const { return set_; }
    bool recovery_in_progress() const { return in_recovery_; }
    // Whether a raised error goes to the handler; if so, recovery begins.
    bool take() {
        if (!set_ || in_recovery_) return false;
        in_recovery_ = true;
        return true;
    }
    // Leaves the handler (resume_at): the trap stays set.
    void resume() { in_recovery_ = false; }

private:
    bool set_ = false;
    bool in_recovery_ = false;
};

}  // namespace ulvex::services
