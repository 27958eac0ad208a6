// SPDX-License-Identifier: GPL-3.0-or-later
// Run-time errors: the Italian messages, the untrapped-error report, the error
// trap and the end of the program.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/run_error.hpp"

namespace ulvex::services {

// The message of an error number ("Errore non visualizzabile" when it has none).
Text error_message(ErrorNumber number);

// What Linux reports in the errno value `err`, in the program's words
// ("permesso negato", "disco pieno"; "errore N" for the others).
Text system_reason(int err);

// The module name shown in the report.
inline constexpr const char* kModuleName = "ULVEX   ";

// The address shown in the report: a fixed code segment and the place of the
// failing operation.
inline constexpr std::uint16_t kCodeSegment = 0x1A2F;

// The untrapped-error report as it is written: CR LF, the message, " nel ",
// "riga ", "Manca il numero di riga in ", "modulo ", the module name,
// " all'indirizzo ", XXXX:XXXX and CR LF.
Text untrapped_report(ErrorNumber number, std::uint16_t site);

// "*Interruzione*".
inline constexpr const char* kInterruption = "*Interruzione*";
// The closing prompt after a report or an interruption.
inline constexpr const char* kClosingPrompt = "Premere qualsiasi tasto per tornare al sistema";

// The error trap: not set at start; once set it stays set for the rest of the
// run. While a handler deals with an error, recovery is in progress and a
// further error is not trapped.
class ErrorTrap {
public:
    void set() {
        set_ = true;
        current_ = ErrorNumber::none;
    }
    bool is_set() const { return set_; }
    bool recovery_in_progress() const { return in_recovery_; }
    // Whether an error goes to the handler; if so the trap records it.
    bool take(ErrorNumber number) {
        if (!set_ || in_recovery_) return false;
        current_ = number;
        in_recovery_ = true;
        return true;
    }
    // Leaves the handler (resume_at): the trap stays set.
    void resume() {
        current_ = ErrorNumber::none;
        in_recovery_ = false;
    }

private:
    bool set_ = false;
    bool in_recovery_ = false;
    ErrorNumber current_ = ErrorNumber::none;
};

}  // namespace ulvex::services
