// SPDX-License-Identifier: GPL-3.0-or-later
// Delivering a job's messages over a user's session with a BBS, as the operator
// would type them: log in, wait for the prompt, and for each message the S
// command, the title and the text only when the BBS asks for them, each answer
// read before the next step. The BBS's lines are read by the exact forms of
// F6FBB and LinBPQ (their questions, prompts, pagers, acceptance, duplicate and
// kill answers); anything else is a remark, a refusal or a doubt, never an
// acceptance. Every step and the whole session have an end. A connection that
// drops is made again and the job goes on from the first message not
// acknowledged; a job that cannot be completed has the messages it delivered
// killed again.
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
// must be a real file of this user (not a link, a device, a pipe, nor a file of
// the kernel's such as /proc's), that nobody else may read or change, and hold a
// password of printable characters (no control byte can reach the BBS).
std::variant<Secret, Text> read_password(const std::filesystem::path& file);

// --- reading the BBS -------------------------------------------------------------

// What a line from the BBS asks for, by its exact form: a callsign (F6FBB
// "Callsign : ", LinBPQ "user:"), a password ("Password : ", "password:"), a
// name (LinBPQ's ">" under "Please enter your Name"), a title, a text, the
// command prompt (F6FBB "... BBS (H for help) >", LinBPQ "de CALL>"), a pager
// (each BBS's "... A = Abort ..." and "<A>bort, ..." lines), F6FBB's question
// before a read-only login.
enum class Ask { nothing, login, password, name, title, text, prompt, pager, read_only };

// A whole line, without its line end; `previous` the last line before it that
// was not empty.
Ask classify(std::string_view line, std::string_view previous);
// A line still without its end that the BBS has gone quiet after: only the
// questions that each BBS leaves open (the login and password questions, F6FBB's
// read-only question, the pagers) count; anything else is not yet a line.
Ask classify_unended(std::string_view partial);

// The message number in an answer ("Message: 123 ...", "Msg #123"), if any.
std::optional<long> message_number(std::string_view line);

// The BBS's acceptance of a message after its text: F6FBB's "Bid: BID  Size: N
// bytes" (or "Mid:", with two leading blanks for NTS), LinBPQ's "Message: N
// Bid:  BID Size: N". The BID as the BBS gives it, and the number when it names
// one.
struct Acceptance {
    std::string bid;
    std::optional<long> number;
};
std::optional<Acceptance> acceptance(std::string_view line);
// A kill the BBS confirms: F6FBB's "Message #N has been killed.", LinBPQ's
// "Message #N Killed".
std::optional<long> killed_number(std::string_view line);

// The longest BID both BBSes keep whole: F6FBB refuses a longer one, LinBPQ
// cuts it after its check for duplicates, so that two messages could share one.
inline constexpr std::size_t kLongestBid = 12;

// What the BBS said, made safe to show on a terminal or in a file: each control
// byte and a backslash as a visible escape ("\x1B", "\\"), cut after
// kShownLongest bytes with "...".
inline constexpr std::size_t kShownLongest = 200;
Text shown_safely(std::string_view said);

// The BBS's bytes cut into lines: a line ends at CR LF, CR NUL, a CR or an LF
// alone; a NUL anywhere is telnet's padding and dropped. A line keeps its first
// kKeptLongest bytes, and the rest is only counted, so that reading a line of
// any length costs time in proportion to it and memory for kKeptLongest.
class LineReader {
public:
    static constexpr std::size_t kKeptLongest = 1000;
    struct Line {
        std::string text;
        std::size_t cut = 0;  // bytes dropped after the first kKeptLongest
    };
    void feed(std::string_view bytes);
    // The next whole line, in order.
    std::optional<Line> next();
    // The line begun and not ended yet.
    const std::string& partial() const { return current_.text; }
    // That line, taken as it stands.
    Line take_partial();

private:
    void end_line();
    std::vector<Line> ready_;
    std::size_t first_ready_ = 0;
    Line current_;
    bool after_cr_ = false;
};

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
// instead of the next question), a login refused, an answer not understood, a
// message held for the sysop or not confirmed.
class SessionError : public std::runtime_error {
public:
    enum class Kind { refused, login_refused, unexpected, no_password, held, unconfirmed };
    SessionError(Kind kind, const Text& answer) : std::runtime_error(answer), kind_(kind) {}
    Kind kind() const { return kind_; }
    // Whether the BBS is at its prompt after it, ready for the next command.
    bool at_prompt() const { return kind_ == Kind::refused || kind_ == Kind::held || kind_ == Kind::unconfirmed; }

private:
    Kind kind_;
};

struct SessionOptions {
    Text callsign;
    std::string application;
    // The longest each step (the login, one message, a kill, a list, the
    // goodbye) may take, from its start; lines that come meanwhile do not
    // make it longer.
    std::chrono::milliseconds timeout{kDefaultTimeout};
    // When the whole session must be over; a step ends there at the latest.
    std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max();
    // Asked only when the BBS asks for a password: the password, or why there is none.
    std::function<std::variant<Secret, Text>()> password;
    // The quiet after an unended question (a login, a password, a pager)
    // before it counts as asked: more than the gaps within one answer.
    std::chrono::milliseconds prompt_quiet{300};
    // After the greeting of a node (LinBPQ's "Connected to ...'s Telnet
    // Server"), the quiet before the application's name is sent, in which a
    // node that goes on to the BBS by itself shows it.
    std::chrono::milliseconds node_quiet{500};
    // After the BBS's identification, the quiet without its prompt after which
    // the session sends "A" once: LinBPQ keeps a list at its pager across
    // sessions and shows nothing until it is answered.
    std::chrono::milliseconds resume_quiet{2000};
};

// A message as the BBS's list shows it.
struct Listed {
    long number = 0;
    std::string line;
};

// What the BBS answered to a message.
struct Reply {
    enum class Kind {
        accepted,   // its acceptance, naming the message's BID
        held,       // taken, and held for the sysop
        duplicate,  // it already has a message of that BID
        refused,    // it would not take it; nothing is stored
        in_doubt,   // its text was ended, but no acceptance came
    };
    Kind kind = Kind::refused;
    std::optional<long> number;
    Text said;  // the BBS's words, shown safely
};

class Session {
public:
    Session(ByteStream& stream, Transcript* transcript, SessionOptions options);

    // Logs in (callsign, password when asked, the application's name, the
    // first contact's name) and waits for the prompt.
    void log_in();
    // Sends one message and tells what the BBS answered.
    Reply send(const fbb::Message& message);
    // Whether the last send had its text ended ("/EX") without an answer yet:
    // the BBS may hold the message.
    bool end_sent() const { return end_sent_; }
    // Kills message `number`; whether the BBS confirms it.
    bool kill(long number);
    // A command whose answer is read whole, up to the prompt (a pager on the
    // way is told to go on): the answer's lines.
    std::vector<std::string> command(std::string_view line);
    // The BBS's list of messages ("L").
    std::vector<Listed> list();
    // Says goodbye ("B") and waits for the BBS to close, or to say it left
    // (LinBPQ), within the step's time.
    void bye();

private:
    struct Heard {
        Ask ask = Ask::nothing;
        std::string text;
    };
    struct Answer {
        Ask ask = Ask::nothing;
        std::vector<std::string> lines;  // the lines before it
    };
    void begin_step();
    void write_line(std::string_view line, bool secret = false);
    // The next line and what it asks for; nothing when `quiet` has passed
    // since the BBS's last byte before a whole line came.
    std::optional<Heard> hear(std::optional<std::chrono::milliseconds> quiet = {});
    Heard heard(LineReader::Line line, bool whole);
    // Lines up to one that asks for one of `wanted`; a pager on the way gets `at_pager`.
    Answer await(std::initializer_list<Ask> wanted, std::string_view at_pager = "A");
    static Text answer_text(const std::vector<std::string>& lines);

    ByteStream& stream_;
    Transcript* transcript_;
    SessionOptions options_;
    LineReader reader_;
    std::chrono::steady_clock::time_point last_byte_;
    std::chrono::steady_clock::time_point step_end_;
    std::vector<std::string> step_lines_;
    std::string previous_;
    bool end_sent_ = false;
};

// --- the delivery --------------------------------------------------------------

// What became of one message of the job.
enum class Fate {
    not_sent,   // the BBS never got it
    delivered,  // the BBS took it
    in_doubt,   // its text was ended, but no answer came
    withdrawn,  // taken, then killed again
    left,       // taken, and it could not be killed
    held,       // taken, and held by the BBS for its sysop
};

struct SessionDelivery {
    Target target;
    SessionOptions session;
    // The connection; the default is TCP with the telnet layer.
    std::function<std::unique_ptr<ByteStream>(const Target&, std::chrono::milliseconds, StopCheck)> connect;
    // Connections lost that are made again before the job gives up.
    int reconnects = 3;
    // The least time between a connection that ended abruptly and the next
    // one: LinBPQ takes about a second to let a user in again.
    std::chrono::milliseconds reconnect_pause{1500};
    StopCheck stop;
    Transcript* transcript = nullptr;
    // What the operator is told as it happens, in Italian.
    std::function<void(const Text&)> say;
    // Message `index` is taken by the BBS.
    std::function<void(std::size_t index)> accepted;
};

struct DeliveryOutcome {
    bool delivered = false;
    Text reason;  // why not, in Italian
    std::vector<Fate> fates;
    std::vector<std::optional<long>> numbers;
};

// The longest a delivery of `count` messages may take with a step time-out of
// `step`, reconnections included; the withdrawal of what it left has as long
// again for what it kills.
std::chrono::milliseconds session_limit(std::chrono::milliseconds step, std::size_t count);

// Delivers `messages` (each with its BID) whole, or kills again what it had
// delivered.
DeliveryOutcome deliver(const std::vector<fbb::Message>& messages, const SessionDelivery& how);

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
