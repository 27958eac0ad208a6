// SPDX-License-Identifier: GPL-3.0-or-later
// The words of run-time errors: the Italian messages, the reasons Linux gives,
// the untrapped-error report and the texts at the end of the program.
#pragma once

#include <cstdint>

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

}  // namespace ulvex::services
