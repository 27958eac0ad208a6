// SPDX-License-Identifier: GPL-3.0-or-later
// Delivery into the import file of an F6FBB BBS (MAIL.IN): whether it can be
// written, the messages of a job read back from their files, what the BBS
// would cut or drop caught beforehand, the import batch, and the writer that
// puts the batch in place whole under the BBS's lock.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/text.hpp"
#include "services/clock.hpp"
#include "services/job_files.hpp"

namespace ulvex::services::fbb {

// --- the import file ----------------------------------------------------------------

// Whether the import file can be written: its folder exists and this program may
// create files there, and the name is not that of a folder. The Italian reason
// when not.
std::optional<Text> check_import_target(const std::filesystem::path& import_file);

// --- the messages -------------------------------------------------------------------

// A message file as the BBS gets it: the four header lines and the body.
struct Message {
    Text type, recipient, route, title;
    std::vector<Text> body;
    Text bid;
};

// The bytes of a message file of the job, never through a link; nothing when
// it cannot be read.
std::optional<std::string> read_message_file(const std::filesystem::path& path);

// A Linux path as the program's screen shows it (code page 437; '?' for what it
// cannot show).
Text shown_path(const std::filesystem::path& path);

// The lines of a message file's bytes: each ends with CR LF, a lone CR or a lone
// LF; nothing is dropped (a ^Z or a NUL stays in its line, for the checks).
std::vector<Text> file_lines(std::string_view bytes);

// The message of a message file's lines; nullopt when it has fewer than the
// four header lines.
std::optional<Message> message_from_lines(const std::vector<Text>& lines);

// The longest line the BBS reads in one piece, and the longest title it keeps.
inline constexpr std::size_t kMaxLine = 78;
inline constexpr std::size_t kMaxTitle = 60;
// The longest callsign (sender, addressee) and route it accepts; the longest BID.
inline constexpr std::size_t kMaxCallsign = 6;
inline constexpr std::size_t kMaxRoute = 31;
inline constexpr std::size_t kMaxBid = 12;

// What the BBS would break in this message sent by `callsign`, in Italian
// ("la riga 12 e' lunga 85 caratteri (massimo 78)"), or nullopt when it takes
// the message as it is.
std::optional<Text> check_message(const Message& message, const Text& callsign);

// Everything the BBS would refuse in an address: the type, the recipient, the
// route and the sender's callsign, each problem once.
std::vector<Text> address_problems(const Text& type, const Text& recipient, const Text& route,
                                   const Text& callsign);
// Everything the BBS would cut or drop in a message's title, lines and BID,
// each line with its own problem; lines that begin with "/EX" only when
// `cut_lines` (a caller that names them otherwise).
std::vector<Text> content_problems(const Message& message, bool cut_lines = true);

// The import batch: for every message its S-line (with its BID when it has
// one), the title, the body lines and "/EX", each line ended by LF.
std::string build_batch(const std::vector<Message>& messages, const Text& callsign);

// --- putting the batch in place -------------------------------------------------

// The lock file that the BBS and its writers take beside the import file.
inline constexpr const char* kLockName = "mail.lck";

// What the writer is waiting for.
enum class Waiting { lock, previous_batch };

struct WriteOptions {
    // How long to wait, in all, for the lock and for the previous batch to be
    // taken (the BBS looks for its import file once a minute).
    std::chrono::milliseconds limit{std::chrono::minutes(2)};
    std::chrono::milliseconds step{100};
    // Told once for each reason when the writer begins to wait for it.
    std::function<void(Waiting)> on_wait{};
    // Called at every step of a wait; it may throw to give up (nothing is left).
    std::function<void()> on_step{};
    // Told of each file of the writer's in the folder, by its name there and
    // its identity, before it is given that name (and, with `delivered`, once
    // the batch is in place), so that a writer ended on the way can be
    // cleared after. It may throw to give up (nothing is left).
    std::function<void(BbsFile, const std::string&, const FileId&)> on_own_file{};
};

// Puts `batch` in place as `import_file`, whole or not at all: written into a
// new file beside it that shows under no name, then, under the lock and only
// when no previous batch is there, given the import file's name; the lock is
// taken only for that moment. Gives nullopt when
// the batch is in place, else the Italian reason (nothing is left behind).
std::optional<Text> write_batch(const std::filesystem::path& import_file, const std::string& batch,
                                const WriteOptions& options = {});

}  // namespace ulvex::services::fbb
