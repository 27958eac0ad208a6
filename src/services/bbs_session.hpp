// SPDX-License-Identifier: GPL-3.0-or-later
// Delivering a job's messages over a user's session with a BBS, as the operator
// would type them: log in, wait for the prompt, and for each message the S
// command, the title and the text only when the BBS asks for them, each answer
// read before the next step. The answers are read by what they ask for (a
// callsign, a password, a name, a title, a text, the prompt), not by one BBS
// program's words. A connection that drops is made again and the job goes on
// from the first message not acknowledged; a job that cannot be completed has
// the messages it delivered killed again.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/text.hpp"
#include "platform/toolkit/fd.hpp"
#include "services/bbs_target.hpp"
#include "services/byte_stream.hpp"
#include "services/fbb_import.hpp"

namespace ulvex::services::bbs {

// --- settings ---------------------------------------------------------------------

// The time-out of ULVEX_BBS_TIMEOUT (whole seconds, 1 to 3600), the default when
// unset, or the Italian reason it is refused.
std::variant<std::chrono::milliseconds, Text> parse_timeout(const char* value);

// The password file: ULVEX_BBS_PASSWORD_FILE when set, else
// ~/.config/ulvex/bbs-password; empty when neither can be named.
std::filesystem::path password_file(const char* variable, const char* home);

// A password: kept apart from texts, so that it is never shown by mistake.
struct Secret {
    std::string value;
};

// The first line of the password file, or the Italian reason it is refused: it
// must be a regular file of this user (not a link), that nobody else may read
// or change, and hold a password.
std::variant<Secret, Text> read_password(const std::filesystem::path& file);

// --- reading the BBS -------------------------------------------------------------

// What a line from the BBS asks for.
enum class Ask { nothing, login, password, name, title, text, prompt };

// `line` without its line end; `previous` the last line before it that was
// not empty.
Ask classify(std::string_view line, std::string_view previous);

// The message number in an answer ("Message: 123 ...", "Msg #123"), if any.
std::optional<long> message_number(std::string_view line);

// --- the transcript ------------------------------------------------------------------

// The session as it went, line by line (">> " sent, "<< " received, "-- " a
// note), the password never written. Made new for each job under its name in
// the start directory: an existing file of that name is replaced only when it
// is a regular file of this user with one link, never followed through a link.
class Transcript {
public:
    Transcript() = default;
    // nullopt when it is open, else the Italian reason.
    std::optional<Text> open(const std::filesystem::path& path);
    void sent(std::string_view line);
    void received(std::string_view line);
    void note(std::string_view text);

private:
    void put(std::string_view mark, std::string_view line);
    platform::Fd fd_;
};

inline constexpr const char* kTranscriptName = "ulvex-bbs.log";

// --- the session -------------------------------------------------------------------

// The BBS answered something else than the step expects: a refusal (the prompt
// instead of the next question), a login refused, an answer not understood.
class SessionError : public std::runtime_error {
public:
    enum class Kind { refused, login_refused, unexpected, no_password };
    SessionError(Kind kind, const Text& answer) : std::runtime_error(answer), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

struct SessionOptions {
    Text callsign;
    std::string application;
    std::chrono::milliseconds timeout{kDefaultTimeout};
    // Asked only when the BBS asks for a password: the password, or why there is none.
    std::function<std::variant<Secret, Text>()> password;
    // How long a node that shows no prompt is given to be quiet after the login
    // before the application's name is sent.
    std::chrono::milliseconds node_quiet{800};
};

// A message as the BBS's list shows it.
struct Listed {
    long number = 0;
    std::string line;
};

class Session {
public:
    Session(ByteStream& stream, Transcript* transcript, SessionOptions options);

    // Logs in (callsign, password when asked, the application's name, the
    // first contact's name) and waits for the prompt.
    void log_in();
    // Sends one message; gives the number the BBS reported, when it did.
    // SessionError::refused with the BBS's answer when it does not take it.
    std::optional<long> send(const fbb::Message& message);
    // Whether the last send had its text ended ("/EX") without an answer yet:
    // the BBS may hold the message.
    bool end_sent() const { return end_sent_; }
    // Kills message `number`; whether the BBS says it did.
    bool kill(long number);
    // The BBS's list of messages ("L").
    std::vector<Listed> list();
    // Sends one command at the prompt; the lines the BBS answered before its
    // next prompt. At a pager a list goes on and a message read stops.
    std::vector<std::string> command(std::string_view line);
    // Called just before a message's text is ended ("/EX"): from then on the
    // BBS may hold it.
    void before_end(std::function<void()> step) { before_end_ = std::move(step); }
    // Says goodbye ("B") and waits briefly for the BBS to close.
    void bye();

private:
    struct Line {
        std::string text;
        bool complete = true;
    };
    struct Answer {
        Ask ask = Ask::nothing;
        std::vector<std::string> lines;  // the lines before it
        bool quiet = false;              // the BBS went quiet instead
    };
    void write_line(std::string_view line, bool secret = false);
    std::optional<Line> next_line(std::chrono::steady_clock::time_point deadline);
    Answer await(std::initializer_list<Ask> wanted, std::optional<std::chrono::milliseconds> quiet = {});
    static Text answer_text(const std::vector<std::string>& lines);

    ByteStream& stream_;
    Transcript* transcript_;
    SessionOptions options_;
    std::string buffer_;
    bool skip_line_end_ = false;
    std::string previous_;
    bool end_sent_ = false;
    std::function<void()> before_end_;
};

// --- the delivery --------------------------------------------------------------

// What became of one message of the job.
enum class Fate {
    not_sent,   // the BBS never got it
    delivered,  // the BBS took it
    in_doubt,   // its text was ended, but no answer came, and it was not found by its BID
    withdrawn,  // taken, then killed again
    left,       // taken, and it could not be killed
    held,       // taken and held for the sysop: not delivered
};

// A step of the session with one message, told before it is taken (sending,
// ending) or as soon as it is known (the rest), so that a record of the job
// can say after any end of the program what the BBS may hold.
enum class Step {
    sending,  // its S command goes out: nothing is stored before its end
    ending,   // its text is ended: the BBS may store it from now on
    stored,   // the BBS took it (with its number, when it named one)
    held,     // the BBS took it to hold for the sysop
    refused,  // the BBS did not take it
    killed,   // it was killed on the BBS, which said so
};

struct SessionDelivery {
    Target target;
    SessionOptions session;
    // The connection; the default is TCP with the telnet layer.
    std::function<std::unique_ptr<ByteStream>(const Target&, std::chrono::milliseconds, StopCheck)> connect;
    // Connections lost that are made again before the job gives up.
    int reconnects = 3;
    std::chrono::milliseconds reconnect_pause{1000};
    StopCheck stop;
    Transcript* transcript = nullptr;
    // What the operator is told as it happens, in Italian.
    std::function<void(const Text&)> say;
    // Message `index` is taken by the BBS.
    std::function<void(std::size_t index)> accepted;
    // Each step with message `index` (its number on the BBS when known).
    std::function<void(std::size_t index, Step step, std::optional<long> number)> record;
};

struct DeliveryOutcome {
    bool delivered = false;
    Text reason;  // why not, in Italian
    std::vector<Fate> fates;
    std::vector<std::optional<long>> numbers;
};

// Delivers `messages` (each with its BID) whole, or kills again what it had
// delivered.
DeliveryOutcome deliver(const std::vector<fbb::Message>& messages, const SessionDelivery& how);

// A message an earlier session may have left on the BBS: its BID, whether the
// BBS took it (or only may have), and the number it named.
struct Left {
    std::string bid;
    Fate fate = Fate::in_doubt;  // delivered (taken), held, or in_doubt (perhaps taken)
    std::optional<long> number;
};

// Connects and kills the messages `left`, each found by its BID (a number
// named before is read back first). The fates: withdrawn, not_sent (found
// killed or never stored), left or in_doubt (not found), held; the reason
// when the BBS could not be reached.
DeliveryOutcome withdraw(const std::vector<Left>& left, const SessionDelivery& how);

// The default connection: TCP with the telnet layer.
std::unique_ptr<ByteStream> connect_telnet(const Target& target, std::chrono::milliseconds timeout,
                                           StopCheck stop);

// While it lives, SIGINT, SIGTERM and SIGHUP are noted instead of ending the
// program, so that a session is ended in order; the previous handlers are put
// back after.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    // The signal that came, or 0.
    static int caught();
};

}  // namespace ulvex::services::bbs
