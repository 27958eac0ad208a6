// SPDX-License-Identifier: GPL-3.0-or-later
// What every job's start does, from the screens and from `ulvex send` alike:
// the answers' defaults, the operator's callsign, one program at a time in a
// start directory, the clean-up of what an interrupted job left, and the
// texts that tell these.
#pragma once

#include <filesystem>
#include <vector>

#include "platform/text.hpp"
#include "services/job_files.hpp"

namespace ulvex::services {
class Channels;
}

namespace ulvex::job {

class Delivery;

// The answers a job takes when the operator gives none: the messages' type
// (a report or a correction goes to one station, in a personal message), the
// recipient, the route and the part size.
inline constexpr const char* kDefaultType = "B";
inline constexpr const char* kDefaultTextType = "P";
inline constexpr const char* kDefaultRecipient = "SPLIT";
inline constexpr const char* kDefaultRoute = "ITA";
inline constexpr const char* kDefaultSize = "6000";

// An answer, or `fallback` when it is empty.
inline Text or_default(const Text& answer, const char* fallback) {
    return answer.empty() ? Text(fallback) : answer;
}

// Why a start gives up at once: another program runs in the start directory.
inline constexpr const char* kBusyText =
    "Ulvex e' gia' in esecuzione in questa directory: attendi che finisca e riprova.";

// What tells that the file to send is not in upload/: "Il file NAME non
// esiste ..." (its two pieces around the name), and the line that follows.
inline constexpr const char* kMissingFileBefore = "Il file ";
inline constexpr const char* kMissingFileAfter = " non esiste nella directory di lavoro !";
inline constexpr const char* kMissingFileWhere =
    "Controlla se il nome e' esatto e se si trova nella directory C:\\WINPACK\\UPLOAD";
// Both lines, for `file_name`.
std::vector<Text> missing_file_lines(const Text& file_name);

// The operator's callsign: the first field of ulvex.cfg in the current
// folder, as read (the caller upper-cases it). A RunError when the file
// cannot be opened or read; the error site tells which.
Text read_callsign(services::Channels& channels);

// The start of a run in a start directory: its lock, held while it lives,
// and, once held, what an interrupted job left cleared away (in the start
// directory and in the delivery's folder outside it).
class JobStart {
public:
    JobStart(std::filesystem::path start, const Delivery* delivery);
    // Whether another program runs there: nothing was touched.
    bool busy() const { return !lock_.held(); }
    // What the clean-up found.
    const services::Recovered& found() const { return found_; }
    // What the interrupted job's session left on a BBS, taken back by
    // `delivery` for `callsign` (killed by its BID when the delivery reaches
    // that BBS, else told): the lines to tell, empty when there was no session.
    std::vector<Text> recover_session(Delivery& delivery, const Text& callsign) const;
    // The same, only told, when the callsign cannot be known.
    std::vector<Text> tell_session(Delivery& delivery) const;

private:
    std::filesystem::path start_;
    services::StartLock lock_;
    services::Recovered found_;
};

}  // namespace ulvex::job
