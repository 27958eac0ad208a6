// SPDX-License-Identifier: GPL-3.0-or-later
// What a job is asked to do: the file to send and how its messages are
// addressed, as the operator answered (upper-cased where the questions do it).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/text.hpp"
#include "platform/toolkit/version.hpp"
#include "services/cut_lines.hpp"

namespace ulvex::job {

struct Request {
    Text file_name;     // the file in upload/, as typed (upper-cased)
    Text message_type;  // B, P, ...
    Text recipient;
    Text route;
    Text size_text;  // the part size as typed (7PLUS gets it without blanks)
    Text description;
    Text callsign;  // the operator's, from ulvex.cfg
    // The file's name exactly as typed: of several names that differ only in
    // letter case, the one spelt so is the file sent (empty: file_name).
    Text file_spelling{};
    // What is sent: an encoding of the file (its parts and the INFO message),
    // the file itself as a 7PLUS text that goes as it is (an error report or a
    // correction file), or the correction that answers an error report, made
    // from the file (the original the report names).
    enum class Sending { encoding, text, correction };
    Sending sending = Sending::encoding;
    std::string report{};  // correction: the error report's bytes, as given
};

// The line under the header of every message, and in 7PLUS's template.
inline Text title_line() {
    return Text("      Split using Ulvex for WinPack  - v. ") + platform::kVersionText + " by Bralvo";
}

// The longest description the messages take.
inline constexpr std::size_t kMaxDescription = 40;

// Why a description is refused, in the dialogue's words; nothing when it is
// taken (1 to 40 characters, and not a line that ends a message: the packet
// program and the BBS would cut the INFO message there).
inline std::optional<Text> description_refusal(const Text& description) {
    if (description.empty()) return Text("La Descrizione e' OBBLIGATORIA!");
    if (description.size() > kMaxDescription) return Text("Descrizione TROPPO LUNGA !");
    if (services::ends_message(description))
        return Text("Descrizione NON VALIDA (/EX chiude il messaggio) !");
    return std::nullopt;
}

}  // namespace ulvex::job
