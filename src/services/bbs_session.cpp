// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/bbs_session.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <regex>
#include <thread>
#include <utility>

#include "platform/toolkit/ascii.hpp"
#include "platform/toolkit/io.hpp"
#include "services/telnet.hpp"

namespace ulvex::services::bbs {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

std::string lower(std::string_view s) { return platform::ascii_lower(s); }

// The result points into the caller's characters and must not outlive them.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

bool contains(std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; }

// Finds the word whatever its case, with no letter, digit or underscore next to it: "AB1" is found
// in "to AB1-2" but not in "AB12".
bool mentions_word(std::string_view line, std::string_view word) {
    const std::string l = lower(line);
    const std::string w = lower(word);
    // The search goes on one character after a failed hit, so "AB12 AB1" is still found to mention
    // "AB1".
    for (std::size_t at = l.find(w); at != std::string::npos; at = l.find(w, at + 1)) {
        const auto plain = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
        const bool before = at == 0 || !plain(l[at - 1]);
        const bool after = at + w.size() >= l.size() || !plain(l[at + w.size()]);
        if (before && after) return true;
    }
    return false;
}

// Leading blanks stay, because the forms are matched from the first character of the line.
std::string_view right_trimmed(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The form has to cover the whole line; a line that merely contains it does not match.
bool matches(std::string_view line, const std::regex& form) {
    return std::regex_match(line.begin(), line.end(), form);
}

// The BBSes' own forms, as each writes them (a line without its end and its
// trailing blanks).
struct Forms {
    std::regex fbb_prompt{R"(.*BBS \(H for help\) >)"};
    std::regex bpq_prompt{R"(de [A-Za-z0-9/-]+>)"};
    std::regex fbb_title{R"(Enter the title for this message to \S+ :)"};
    std::regex fbb_text{R"(Enter the text for this message, end with Ctrl-Z or /EX on a blank line\) :)"};
    // acceptance() reads the BID from the second group; this line carries no message number.
    std::regex fbb_accepted{R"( *(Mid|Bid): (\S+)  Size: \d+ bytes)"};
    // Here the first group is the message number and the second the BID, the order acceptance()
    // relies on.
    std::regex bpq_accepted{R"(Message: (\d+) Bid:  (\S+) Size: \d+)"};
    std::regex bpq_held{R"(\*\*\* Warning Message length exceeds sysop-defined maximum of \d+ - Message will be held)"};
    std::regex fbb_duplicate{R"(Message for \S+ has been cancelled \(message has no title\)\.)"};
    std::regex fbb_killed{R"(Message #(\d+) has been killed\.)"};
    std::regex bpq_killed{R"(Message #(\d+) Killed)"};
    // A name, a hyphen and a closing "$]" make this form: "[ABC-1.0-X$]" matches, the same text
    // without the dollar does not.
    std::regex sid{R"(\[[A-Za-z0-9]+-[^\] ]*\$\])"};
    std::regex node_to_bbs{R"(\S+\} Connected to \S+)"};
    std::regex node_greeting{R"(Connected to \S+'s Telnet Server)"};
};

// The expressions are compiled once, at the first call, and shared by every later one.
const Forms& forms() {
    static const Forms f;
    return f;
}

constexpr std::string_view kFbbHeld = "Message accepted and held for sysop revision prior to release.";
constexpr std::string_view kBpqDuplicate = "*** Error- Duplicate BID";
constexpr std::string_view kBpqLeft = "*** Disconnected from Stream 1";
// Compared with the whole text after its trailing blanks are cut, so a pager worded otherwise is
// taken as an ordinary line.
constexpr std::string_view kPagers[] = {
    "ENTER = continue, A = Abort, R/V # = Read message # ->",
    "ENTER = continue, A = Abort, N = Next, C = remove paging -->",
    "<A>bort, <R Msg(s)>, <CR> = Continue..>",
    "<A>bort, <CR> Continue..>",
    "<A>bort, <R Message>, <CR> = Continue..>",
};

// Expects digits only, as the groups of the forms give them. Nine digits fit even a 32-bit long;
// further ones are dropped, so "1234567890" gives 123456789.
long number_of(const std::string& digits) {
    long n = 0;
    for (const char c : digits.substr(0, 9)) n = n * 10 + (c - '0');
    return n;
}

}  // namespace

// --- settings -------------------------------------------------------------------------

std::variant<milliseconds, Text> parse_timeout(const char* value) {
    // A variable that is unset and one that is empty both mean the default.
    if (value == nullptr || *value == '\0') return milliseconds(kDefaultTimeout);
    long seconds = 0;
    for (const char* p = value; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return Text("ULVEX_BBS_TIMEOUT deve essere un numero di secondi");
        seconds = seconds * 10 + (*p - '0');
        // Stopping here keeps a long row of digits from overflowing; the range check below then
        // turns the value down. "99999" stops at 9999.
        if (seconds > 3600) break;
    }
    if (seconds < 1 || seconds > 3600) return Text("ULVEX_BBS_TIMEOUT deve essere fra 1 e 3600 secondi");
    return milliseconds(seconds * 1000);
}

// The variable wins over the home folder. A home that is not an absolute path is not used, and the
// empty path returned then makes read_password() report that there is no password file.
stdfs::path password_file(const char* variable, const char* home) {
    if (variable != nullptr && *variable != '\0') return variable;
    if (home != nullptr && *home == '/') return stdfs::path(home) / ".config" / "ulvex" / "bbs-password";
    return {};
}

namespace {

// The file systems of the kernel's own files (statfs(2)).
constexpr decltype(statfs::f_type) kProcFs = 0x9fa0;
constexpr decltype(statfs::f_type) kSysFs = 0x62656572;
constexpr decltype(statfs::f_type) kDebugFs = 0x64626720;

// The checks and the first line of an open password file.
std::variant<Secret, Text> password_of(int fd, const Text& name) {
    // The checks look at the open descriptor and not at the path, so they hold for the very file
    // that is read below.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return "il file della password " + name + " non e' un file";
    // The kernel's own files (/proc, /sys) say they are regular and empty, and
    // give other bytes when read: only a file on a real file system, whose
    // bytes are as many as its size says, holds a password of the user's.
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0 || fs.f_type == kProcFs || fs.f_type == kSysFs || fs.f_type == kDebugFs)
        return "il file della password " + name + " non e' un file vero (e' del sistema)";
    if (st.st_uid != ::geteuid()) return "il file della password " + name + " non e' tuo";
    // One permission bit for the group or for others is enough to refuse the file: 0640 fails,
    // 0600 and 0400 pass.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return "il file della password " + name + " e' accessibile ad altri: rendilo solo tuo (chmod 600)";
    }
    std::string bytes;
    char buffer[512];
    for (;;) {
        const ssize_t n = platform::read_some(fd, buffer, sizeof buffer);
        if (n < 0) return "il file della password " + name + " non si puo' leggere";
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // The limit is checked after each piece of at most 512 bytes, so memory stays bounded:
        // 4096 bytes pass, 4097 do not.
        if (bytes.size() > 4096) return "il file della password " + name + " e' troppo lungo";
    }
    // A file that grew or shrank after fstat() is refused as well, since its first line may be
    // half written.
    if (bytes.size() != static_cast<std::size_t>(st.st_size))
        return "il file della password " + name + " non e' un file vero (cambia mentre lo leggo)";
    // Only the first line is the password, without its LF or CR LF: "abc\r\n" gives "abc". A file
    // with no line end is taken whole.
    std::size_t end = bytes.find('\n');
    if (end == std::string::npos) end = bytes.size();
    if (end > 0 && bytes[end - 1] == '\r') --end;
    Secret password{bytes.substr(0, end)};
    if (password.value.empty()) return "il file della password " + name + " e' vuoto";
    for (const char c : password.value) {
        // Bytes from 0x80 up are refused whether char is signed (they are below 0x20) or not (they
        // are above 0x7E). A blank is allowed.
        if (c < 0x20 || c > 0x7E)
            return "la password nel file " + name + " contiene caratteri non stampabili";
    }
    return password;
}

}  // namespace

std::variant<Secret, Text> read_password(const stdfs::path& file) {
    const Text name = fbb::shown_path(file);
    if (file.empty()) return Text("non c'e' un file della password (ULVEX_BBS_PASSWORD_FILE)");
    // O_NOFOLLOW makes a link at the end of the path fail with ELOOP, which gets its own message.
    // O_NONBLOCK keeps the open of a named pipe from waiting for a writer before password_of() can
    // turn it down.
    const platform::Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        // Kept before the messages are built, because building a string may change errno.
        const int err = errno;
        if (err == ENOENT) return "il file della password " + name + " non esiste";
        if (err == ELOOP) return "il file della password " + name + " e' un collegamento";
        return "il file della password " + name + " non si puo' leggere (errore " + std::to_string(err) + ")";
    }
    return password_of(fd.get(), name);
}

// --- reading the BBS -----------------------------------------------------------------

Ask classify(std::string_view line, std::string_view previous) {
    const auto l = right_trimmed(line);
    if (l.empty()) return Ask::nothing;
    const Forms& f = forms();
    if (l == "Callsign :" || l == "user:") return Ask::login;
    if (l == "Password :" || l == "password:") return Ask::password;
    // A lone ">" is too common to mean anything alone; it is the name question only when the line
    // before asked for the name.
    if (l == ">") return right_trimmed(previous) == "Please enter your Name" ? Ask::name : Ask::nothing;
    if (matches(l, f.fbb_prompt) || matches(l, f.bpq_prompt)) return Ask::prompt;
    if (matches(l, f.fbb_title) || l == "Enter Title (only):") return Ask::title;
    if (matches(l, f.fbb_text) || l == "Enter Message Text (end with /ex or ctrl/z)") return Ask::text;
    return classify_unended(l);
}

// Sorts text whose line end has not come. Only questions that BBSes leave open are listed: a
// prompt or a title question gives `nothing` here, so hear() waits until its line is ended.
Ask classify_unended(std::string_view partial) {
    const auto l = right_trimmed(partial);
    if (l == "Callsign :" || l == "user:") return Ask::login;
    if (l == "Password :" || l == "password:") return Ask::password;
    if (l == "Go on anyway (Y/N) ?") return Ask::read_only;
    for (const auto pager : kPagers) {
        if (l == pager) return Ask::pager;
    }
    return Ask::nothing;
}

// Looks for "message" through the whole line before trying "msg", and gives the first number that
// follows either word. Blanks, colons, hashes and dots between are skipped: "Message #: 123" gives
// 123. A word without a number after it does not end the search.
std::optional<long> message_number(std::string_view line) {
    const std::string l = lower(line);
    for (const char* word : {"message", "msg"}) {
        for (std::size_t at = l.find(word); at != std::string::npos; at = l.find(word, at + 1)) {
            std::size_t i = at + std::char_traits<char>::length(word);
            while (i < l.size() && (l[i] == ' ' || l[i] == ':' || l[i] == '#' || l[i] == '.')) ++i;
            long n = 0;
            std::size_t digits = 0;
            // Nine digits at most, so that n cannot overflow a 32-bit long.
            while (i < l.size() && l[i] >= '0' && l[i] <= '9' && digits < 9) {
                n = n * 10 + (l[i++] - '0');
                ++digits;
            }
            if (digits > 0) return n;
        }
    }
    return std::nullopt;
}

// Reads the BID, and the message number where the line has one. "Message: 42 Bid:  X1 Size: 10"
// gives X1 and 42; the F6FBB form gives the BID alone, and such a message must be looked up in the
// list before it can be killed.
std::optional<Acceptance> acceptance(std::string_view line) {
    const auto l = right_trimmed(line);
    std::match_results<std::string_view::const_iterator> m;
    if (std::regex_match(l.begin(), l.end(), m, forms().fbb_accepted)) return Acceptance{m.str(2), std::nullopt};
    if (std::regex_match(l.begin(), l.end(), m, forms().bpq_accepted))
        return Acceptance{m.str(2), number_of(m.str(1))};
    return std::nullopt;
}

// Both forms hold the number in their first group, so one reading serves either BBS. Any other
// line gives nothing, which Session::kill() counts as no confirmation.
std::optional<long> killed_number(std::string_view line) {
    const auto l = right_trimmed(line);
    std::match_results<std::string_view::const_iterator> m;
    if (std::regex_match(l.begin(), l.end(), m, forms().fbb_killed) ||
        std::regex_match(l.begin(), l.end(), m, forms().bpq_killed))
        return number_of(m.str(1));
    return std::nullopt;
}

// Makes what the BBS said fit to be shown: a control byte is written out, ESC as \x1B, so it
// cannot act on the terminal. A backslash is doubled, so that a \x1B the BBS wrote as text can be
// told from an escape made here. Bytes from 0x80 up pass unchanged.
Text shown_safely(std::string_view said) {
    static const char hex[] = "0123456789ABCDEF";
    // The limit counts bytes of the input; with each byte written as up to four characters, the
    // result can be longer than kShownLongest.
    const bool cut = said.size() > kShownLongest;
    if (cut) said = said.substr(0, kShownLongest);
    Text out;
    out.reserve(said.size() + 3);
    for (const char ch : said) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += ch;
        }
    }
    if (cut) out += "...";
    return out;
}

// An empty line is queued too; the readers decide whether it matters.
void LineReader::end_line() {
    ready_.push_back(std::move(current_));
    current_ = Line{};
}

// Splits the bytes into lines, whatever pieces they arrive in. The unfinished line stays in
// current_ and a CR just seen in after_cr_, so a CR at the end of one call and the LF at the start
// of the next still make one line end.
void LineReader::feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const char c = bytes[i];
        // after_cr_ survives a NUL but not an LF: CR NUL LF is one line end, CR LF LF is two.
        if (after_cr_ && (c == '\n' || c == '\0')) {
            // The second byte of CR LF or CR NUL, or padding after a CR.
            after_cr_ = c == '\0';
            ++i;
            continue;
        }
        after_cr_ = false;
        if (c == '\r' || c == '\n') {
            after_cr_ = c == '\r';
            end_line();
            ++i;
            continue;
        }
        // A NUL anywhere else is dropped and does not count as text.
        if (c == '\0') {
            ++i;
            continue;
        }
        // The plain bytes up to the next line end or NUL, in one go.
        std::size_t run = i;
        while (run < bytes.size() && bytes[run] != '\r' && bytes[run] != '\n' && bytes[run] != '\0') ++run;
        // A line without end cannot fill the memory: what exceeds kKeptLongest is only counted.
        // With room for 10 bytes and a run of 25, 10 are kept and `cut` grows by 15.
        const std::size_t room = kKeptLongest - std::min(kKeptLongest, current_.text.size());
        const std::size_t kept = std::min(room, run - i);
        current_.text.append(bytes.data() + i, kept);
        current_.cut += run - i - kept;
        i = run;
    }
}

std::optional<LineReader::Line> LineReader::next() {
    // Taken lines stay in the vector, already moved from, until the last one is out; handing out a
    // line is then a step of the index and nothing has to be shifted.
    if (first_ready_ == ready_.size()) {
        ready_.clear();
        first_ready_ = 0;
        return std::nullopt;
    }
    return std::move(ready_[first_ready_++]);
}

// Hands out the open line as it stands. If its line end arrives later, it ends an empty line,
// which heard() does not record among the answers.
LineReader::Line LineReader::take_partial() {
    Line line = std::move(current_);
    current_ = Line{};
    return line;
}

// --- the transcript ----------------------------------------------------------------

std::optional<Text> Transcript::open(const stdfs::path& path) {
    const Text name = fbb::shown_path(path.filename());
    platform::Fd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd) {
        return errno == ELOOP ? "il file " + name + " e' un collegamento: non lo tocco"
                              : "il file " + name + " non si puo' scrivere";
    }
    // The file was opened without O_TRUNC, so nothing is lost if these checks refuse it. More than
    // one hard link means that the same content also stands under another name, and emptying it
    // would empty that too.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1)
        return "il file " + name + " non e' un file di Ulvex: non lo tocco";
    // Emptied only now that the file is known to be a regular one of this user with a single name.
    if (::ftruncate(fd.get(), 0) != 0) return "il file " + name + " non si puo' scrivere";
    fd_ = std::move(fd);
    return std::nullopt;
}

// Control bytes are written out, so one call makes exactly one line of the file. Unlike
// shown_safely(), it neither doubles a backslash nor cuts a long line. Without an open file it
// does nothing.
void Transcript::put(std::string_view mark, std::string_view line) {
    if (!fd_) return;
    std::string out(mark);
    for (const char ch : line) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            static const char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    out += '\n';
    // A transcript that cannot be written does not stop the session.
    (void)platform::write_fully(fd_.get(), out);
}

void Transcript::sent(std::string_view line) { put(">> ", line); }
void Transcript::received(std::string_view line) { put("<< ", line); }
void Transcript::note(std::string_view text) { put("-- ", text); }

// --- the session -------------------------------------------------------------------

Session::Session(ByteStream& stream, Transcript* transcript, SessionOptions options)
    : stream_(stream), transcript_(transcript), options_(std::move(options)), last_byte_(Clock::now()) {
    begin_step();
}

// Starts the clock of one exchange: the step ends after the timeout, or with the session if that
// comes first. With a timeout of 60 seconds and 20 left to the session, the step has 20. Clearing
// step_lines_ makes an error quote only what the BBS said in this step.
void Session::begin_step() {
    const auto now = Clock::now();
    step_end_ = options_.until;
    if (options_.until - now > options_.timeout) step_end_ = now + options_.timeout;
    step_lines_.clear();
}

void Session::write_line(std::string_view line, bool secret) {
    // The transcript gets a fixed text in place of a secret line.
    if (transcript_ != nullptr) transcript_->sent(secret ? std::string_view("(la password)") : line);
    std::string out(line);
    out += "\r\n";
    // Once the step's time is over the difference is zero or negative; the write still gets one
    // millisecond.
    stream_.write(out, std::max(milliseconds(1), std::chrono::duration_cast<milliseconds>(step_end_ - Clock::now())));
}

// Records a line and says what it asks. `whole` tells a line that came with its end from an open
// question taken after a silence, which has fewer meanings.
Session::Heard Session::heard(LineReader::Line line, bool whole) {
    if (transcript_ != nullptr) {
        std::string kept = line.text;
        if (line.cut > 0) kept += " [... altri " + std::to_string(line.cut) + " byte non tenuti]";
        transcript_->received(kept);
    }
    Heard h;
    // Must come before previous_ is changed, since classify() compares with the line before this
    // one.
    h.ask = whole ? classify(line.text, previous_) : classify_unended(line.text);
    // A blank line does not replace previous_: a ">" that follows the name request after an empty
    // line is still the name question.
    if (!right_trimmed(line.text).empty()) {
        previous_ = line.text;
        step_lines_.push_back(line.text);
    }
    h.text = std::move(line.text);
    return h;
}

// Waits for the next line or open question. It gives nothing only when `quiet` was passed and the
// BBS was silent for that long; without it the call ends with a value or an exception, so callers
// may use the result unchecked.
std::optional<Session::Heard> Session::hear(std::optional<milliseconds> quiet) {
    for (;;) {
        // Lines already received are handed out before any clock is looked at, so a step that runs
        // out does not hide them.
        if (auto line = reader_.next()) return heard(std::move(*line), true);
        const auto now = Clock::now();
        // An open question counts once the BBS has been quiet after it for a while.
        const bool open_question = classify_unended(reader_.partial()) != Ask::nothing;
        // The silence is needed because the text may be the start of a longer line: "user:" could
        // go on as "user: unknown".
        if (open_question && now - last_byte_ >= options_.prompt_quiet) return heard(reader_.take_partial(), false);
        // The silence is measured from the last byte received and not from the start of this call.
        if (quiet && now - last_byte_ >= *quiet) return std::nullopt;
        if (now >= step_end_) throw StreamError(StreamError::Kind::timed_out, answer_text(step_lines_));
        // The read waits until the earliest moment at which one of the checks above could change
        // its answer.
        auto until = step_end_;
        if (open_question) until = std::min(until, last_byte_ + options_.prompt_quiet);
        if (quiet) until = std::min(until, last_byte_ + *quiet);
        // The cast rounds down, so 0.4 milliseconds left would become 0; one is the least.
        const auto wait = std::max(milliseconds(1), std::chrono::duration_cast<milliseconds>(until - now));
        std::string more;
        try {
            stream_.read(more, wait);
        } catch (const StreamError& e) {
            // A read that ran out of time is no failure yet: the next round finds out whether the
            // question, the silence or the step was due.
            if (e.kind() == StreamError::Kind::timed_out) continue;
            throw;
        }
        reader_.feed(more);
        last_byte_ = Clock::now();
    }
}

// Joins the lines that are not blank: "No", "" and "Bye" give "No / Bye". The length is checked
// after a line is added, so the line that passes the limit is still shown before the dots.
Text Session::answer_text(const std::vector<std::string>& lines) {
    Text out;
    for (const auto& line : lines) {
        const auto t = trimmed(line);
        if (t.empty()) continue;
        if (!out.empty()) out += " / ";
        out += shown_safely(t);
        if (out.size() > 4 * kShownLongest) {
            out += " / ...";
            break;
        }
    }
    return out.empty() ? Text("(nessuna risposta)") : out;
}

// Collects the answer up to one of the wanted questions. The question itself is not among the
// lines, and neither is a pager that was answered on the way. Every round shares the time of the
// step, so a BBS that keeps talking cannot hold the session past it.
Session::Answer Session::await(std::initializer_list<Ask> wanted, std::string_view at_pager) {
    Answer answer;
    for (;;) {
        auto h = hear();
        // Looked at before the switch, so a caller may wait for any question, even one that is
        // otherwise an error or answered here.
        if (std::find(wanted.begin(), wanted.end(), h->ask) != wanted.end()) {
            answer.ask = h->ask;
            return answer;
        }
        switch (h->ask) {
            case Ask::pager:
                // A pager is answered as one: the answer to the command goes on (or
                // is cut short), and the prompt comes after it.
                write_line(at_pager);
                continue;
            case Ask::login:
            case Ask::password:
            case Ask::read_only:
                // A login question in the middle of a command means that the session is no longer
                // where the caller believes.
                throw SessionError(SessionError::Kind::unexpected, answer_text(step_lines_));
            // A question that was not asked for, such as a title question while a prompt is
            // awaited, is kept as a line of the answer.
            default:
                break;
        }
        answer.lines.push_back(std::move(h->text));
    }
}

// Answers the questions of the BBS, or of a node in front of it, until the prompt comes. The flags
// remember how far the login has got, because the same question is expected at one point and an
// error at another. The whole login is one step and has one timeout.
void Session::log_in() {
    begin_step();
    const Forms& f = forms();
    bool callsign_sent = false;
    bool password_sent = false;
    bool since_callsign = false;  // a line came after the callsign
    bool greeted = false;         // the node's greeting came after the login
    bool at_bbs = false;          // the BBS itself has spoken
    // Without an application there is nothing to send to a node, so it counts as sent and silence
    // after a greeting is not acted on.
    bool application_sent = options_.application.empty();
    bool resumed = false;
    for (;;) {
        std::optional<milliseconds> quiet;
        // hear() is given a silence to watch for only in two cases, a node waiting for the
        // application and a BBS without a prompt, so an empty result means one of them.
        const bool node_waits = !application_sent && greeted && !at_bbs;
        if (node_waits) quiet = options_.node_quiet;
        if (at_bbs && !resumed) quiet = options_.resume_quiet;
        auto h = hear(quiet);
        if (!h) {
            if (node_waits) {
                // A node shows no prompt: once its greeting is over, the application.
                write_line(options_.application);
                application_sent = true;
            } else {
                // The BBS named itself but shows no prompt: a list left at its pager.
                write_line("A");
                // Sent once: with `resumed` set no silence is watched for any more, and a BBS that
                // stays quiet ends the step by its timeout.
                resumed = true;
            }
            continue;
        }
        const auto text = right_trimmed(h->text);
        switch (h->ask) {
            case Ask::login:
                // The question coming back after the callsign was given means that it was not
                // accepted.
                if (callsign_sent)
                    throw SessionError(SessionError::Kind::login_refused, answer_text(step_lines_));
                write_line(options_.callsign);
                callsign_sent = true;
                continue;
            case Ask::password: {
                // Asked for only right after the callsign, as both BBSes ask.
                if (password_sent)
                    throw SessionError(SessionError::Kind::login_refused, answer_text(step_lines_));
                // A line between callsign and password question, or a sign of the node or the BBS,
                // means that something else is asking, and the password is not written to it.
                if (!callsign_sent || since_callsign || greeted || at_bbs)
                    throw SessionError(SessionError::Kind::unexpected,
                                       "la BBS chiede una password fuori dal suo posto: " + answer_text(step_lines_));
                // The password is fetched only when it is asked for, so a BBS that wants none
                // needs no password file.
                auto password = options_.password
                                    ? options_.password()
                                    : std::variant<Secret, Text>(Text("non c'e' un file della password"));
                if (auto* why = std::get_if<Text>(&password))
                    throw SessionError(SessionError::Kind::no_password, *why);
                write_line(std::get<Secret>(password).value, true);
                password_sent = true;
                continue;
            }
            case Ask::read_only:
                throw SessionError(SessionError::Kind::login_refused,
                                   "la BBS da' a " + options_.callsign + " solo un accesso in sola lettura");
            case Ask::name:
                // The callsign serves as the name too. Like the other answered questions, it
                // leaves the flags alone.
                write_line(options_.callsign);
                continue;
            case Ask::pager:
                // At login a pager is aborted, since nothing of the text it shows is needed.
                write_line("A");
                continue;
            case Ask::prompt:
                // A prompt seen before the callsign was given does not end the login; it passes as
                // an ordinary line.
                if (callsign_sent) return;
                break;
            default:
                break;
        }
        // What is shown before the callsign says nothing about the login, and a blank line does
        // not come between callsign and password.
        if (text.empty() || !callsign_sent) continue;
        since_callsign = true;
        // Either the BBS's own identification line or the node's word that it has connected the
        // user to it.
        if (matches(text, f.sid) || matches(text, f.node_to_bbs)) at_bbs = true;
        // The node's greeting (its own, or the one its sysop wrote) follows the password.
        if (!at_bbs && (password_sent || matches(text, f.node_greeting))) greeted = true;
    }
}

// Sends one message: the S line, the title, then the text, each only after the BBS asked for it. A
// prompt in place of the next question means that the BBS did not take the message, and what it
// said is returned. Connection failures and questions out of order come out as exceptions.
Reply Session::send(const fbb::Message& message) {
    begin_step();
    end_sent_ = false;
    Reply reply;
    // Checked before anything is written, so the BBS is still at its prompt when the reply
    // returns.
    if (message.bid.empty() || message.bid.size() > kLongestBid) {
        reply.said = "il BID '" + message.bid + "' non e' fra 1 e 12 caratteri";
        return reply;
    }
    if (message.title.empty()) {
        reply.said = "il messaggio non ha titolo";
        return reply;
    }
    // Type P, recipient SYSOP, route XYZ and BID 12_AB give "SP SYSOP @ XYZ $12_AB"; without a
    // route the "@" part is left out.
    std::string command = "S" + message.type + " " + message.recipient;
    if (!message.route.empty()) command += " @ " + message.route;
    command += " $" + message.bid;
    write_line(command);
    auto answer = await({Ask::title, Ask::text, Ask::prompt});
    if (answer.ask == Ask::prompt) {
        // Right after the S line, before any title: F6FBB's "cancelled (message
        // has no title)" and LinBPQ's "Duplicate BID" both say it has the BID.
        for (const auto& line : answer.lines) {
            const auto l = right_trimmed(line);
            if (l == kBpqDuplicate || matches(l, forms().fbb_duplicate)) reply.kind = Reply::Kind::duplicate;
        }
        reply.said = answer_text(answer.lines);
        return reply;
    }
    if (answer.ask == Ask::text)
        throw SessionError(SessionError::Kind::unexpected, "la BBS chiede il testo prima del titolo");
    write_line(message.title);
    answer = await({Ask::text, Ask::prompt});
    // Turned down after the title: the text was not sent, so the message cannot be in doubt.
    if (answer.ask == Ask::prompt) {
        reply.said = answer_text(answer.lines);
        return reply;
    }
    // The body and its closing /EX go out in one write, while the transcript lists them line by
    // line.
    std::string text;
    for (const auto& line : message.body) {
        if (transcript_ != nullptr) transcript_->sent(line);
        text += line;
        text += "\r\n";
    }
    if (transcript_ != nullptr) transcript_->sent("/EX");
    text += "/EX\r\n";
    // Set before the write: if the connection fails during it, the BBS may already have read /EX
    // and stored the message. Delivering asks end_sent() to tell this case from a message that
    // surely was not completed.
    end_sent_ = true;
    stream_.write(text, std::max(milliseconds(1), std::chrono::duration_cast<milliseconds>(step_end_ - Clock::now())));
    answer = await({Ask::prompt});
    // The prompt has come, so the answer is complete and the lines below decide the fate.
    end_sent_ = false;
    // A prompt without a word about the message proves nothing, so the reply stays in doubt unless
    // a line says more.
    reply.kind = Reply::Kind::in_doubt;
    bool held = false;
    bool accepted = false;
    for (const auto& line : answer.lines) {
        const auto l = right_trimmed(line);
        if (l == kFbbHeld || matches(l, forms().bpq_held)) held = true;
        // Only an acceptance with this message's BID counts, whatever the case of its letters; one
        // for another BID is passed over.
        if (const auto a = acceptance(l); a && lower(a->bid) == lower(message.bid)) {
            accepted = true;
            reply.number = a->number;
        }
    }
    // Held goes before accepted: a BBS may say both, and the message has then not been released.
    // The number found is kept in either case.
    if (held) {
        reply.kind = Reply::Kind::held;
    } else if (accepted) {
        reply.kind = Reply::Kind::accepted;
    }
    reply.said = answer_text(answer.lines);
    return reply;
}

// True only if a line confirms this very number; a refusal, or a confirmation for another message,
// gives false.
bool Session::kill(long number) {
    begin_step();
    write_line("K " + std::to_string(number));
    const auto answer = await({Ask::prompt});
    return std::any_of(answer.lines.begin(), answer.lines.end(),
                       [number](const std::string& line) { return killed_number(line) == number; });
}

// A pager is answered with an empty line, which lets the text continue, so the whole answer is
// returned.
std::vector<std::string> Session::command(std::string_view line) {
    begin_step();
    write_line(line);
    return await({Ask::prompt}, "").lines;
}

// Keeps the lines that begin with a message number followed by a blank or by nothing: "123 PN"
// gives 123, "12:30" is skipped. A number of ten digits is skipped too, since its tenth digit
// stands where the blank should be.
std::vector<Listed> Session::list() {
    std::vector<Listed> out;
    for (const auto& line : command("L")) {
        const auto t = trimmed(line);
        std::size_t digits = 0;
        long n = 0;
        while (digits < t.size() && digits < 9 && t[digits] >= '0' && t[digits] <= '9')
            n = n * 10 + (t[digits++] - '0');
        if (digits > 0 && (digits == t.size() || t[digits] == ' ')) out.push_back({n, std::string(t)});
    }
    return out;
}

void Session::bye() {
    begin_step();
    write_line("B");
    // The BBS closes the connection (F6FBB) or says the user left (LinBPQ,
    // which keeps the connection at its node); what it says is for the
    // transcript only.
    try {
        for (;;) {
            // Without a silence to watch for, hear() always gives a line or throws, so this loop
            // ends by the goodbye line or by the exception.
            if (right_trimmed(hear()->text) == kBpqLeft) return;
        }
    } catch (const StreamError&) {
        // closed, or no goodbye within the step's time
    }
}

// --- the delivery ------------------------------------------------------------------

std::unique_ptr<ByteStream> connect_telnet(const Target& target, milliseconds timeout, StopCheck stop) {
    return std::make_unique<TelnetStream>(connect_tcp(target.host, target.port, timeout, std::move(stop)));
}

namespace {

// The index counts from 0 and the text from 1: index 0 of 3 reads "messaggio 1/3".
Text part_name(std::size_t index, std::size_t count, const fbb::Message& m) {
    return "messaggio " + std::to_string(index + 1) + "/" + std::to_string(count) + " (" + m.title + ")";
}

// Whether a line of the BBS's list shows `m`, sent by `callsign`: its
// addressee and sender as words, and its title (or the start of it, for a
// list that cuts titles short).
bool lists(const std::string& line, const fbb::Message& m, const Text& callsign) {
    if (!mentions_word(line, m.recipient) || !mentions_word(line, callsign)) return false;
    const std::string l = lower(line);
    const std::string title = lower(m.title);
    if (contains(l, title)) return true;
    constexpr std::size_t kShortest = 12;
    // Tries the start of the title from the longest down to 12 characters, and it must stand at
    // the end of the line: "Rapporto meteo di oggi" is recognised in a line ending with "Rapporto
    // meteo". A title shorter than 12 characters has to appear whole.
    for (std::size_t n = title.size(); n >= kShortest; --n) {
        if (l.size() >= n && l.compare(l.size() - n, n, title, 0, n) == 0) return true;
    }
    return false;
}

// One delivery, all or nothing: run() sends the messages in order, and when one fails it withdraws
// those already taken. next_ is the message in hand and stays put over a reconnection, so that
// message is tried again. fates and numbers run parallel to the messages. The messages and the
// settings are held by reference and must outlive the object.
class Delivering {
public:
    Delivering(const std::vector<fbb::Message>& messages, const SessionDelivery& how)
        : messages_(messages), how_(how) {
        outcome_.fates.assign(messages.size(), Fate::not_sent);
        outcome_.numbers.assign(messages.size(), std::nullopt);
    }

    DeliveryOutcome run() {
        // One limit for the login, all messages and all reconnections; connect() hands it to each
        // new session.
        until_ = Clock::now() + session_limit(how_.session.timeout, messages_.size());
        try {
            connect(false);
            send_all();
            say("Tutti i messaggi sono stati accettati dalla BBS");
            try {
                session_->bye();
            } catch (const std::exception&) {
                // everything is delivered; the goodbye is a courtesy
            }
            // Reached even when the goodbye failed, because its exception is caught just above.
            outcome_.delivered = true;
            return outcome_;
        } catch (const StreamError& e) {
            fail(stream_reason(e));
            // Serves the failures that send_all() passes on at once, a timeout or a stop. It has
            // to precede drop(), which destroys the session that knows the answer.
            if (session_ && session_->end_sent()) outcome_.fates[next_] = Fate::in_doubt;
            // The BBS may be in the middle of a message: a new connection ends it.
            drop(true);
        } catch (const SessionError& e) {
            fail(session_reason(e));
            // After a refusal the BBS is at its prompt; after anything else, start again.
            if (!e.at_prompt()) drop(true);
        }
        // Reached by every failure caught above, never by success.
        withdraw();
        return outcome_;
    }

private:
    // Progress goes to the transcript as a note and to the caller's function; either may be
    // absent.
    void say(const Text& line) {
        if (how_.transcript != nullptr) how_.transcript->note(line);
        if (how_.say) how_.say(line);
    }

    // Ends the connection; `abrupt` when the BBS was not told goodbye.
    void drop(bool abrupt) {
        // The time is noted only if a connection was open, so a failed attempt to connect does not
        // move it.
        if (abrupt && stream_) dropped_ = Clock::now();
        // The session goes first, since it works on the stream that is destroyed next.
        session_.reset();
        stream_.reset();
    }

    // A stop is not heeded during the withdrawal; otherwise the request that ended the delivery
    // would also prevent the kills.
    bool stopping() const { return !withdrawing_ && how_.stop && how_.stop(); }

    void connect(bool again) {
        // Waits out what is left of the pause, connects and logs in. With a pause of 5 seconds and
        // 2 already gone it waits 3; a pause already over gives a negative length, and pause()
        // returns at once.
        drop(true);
        // A BBS left without a goodbye is given time to let the user in again.
        if (dropped_) pause(how_.reconnect_pause - std::chrono::duration_cast<milliseconds>(Clock::now() - *dropped_));
        say((again ? "Mi ricollego alla BBS " : "Collegamento alla BBS ") + shown_target(how_.target) +
            "...");
        StopCheck stop = [this] { return stopping(); };
        // Computed after the pause, which counts against the session's time too.
        const auto left = std::chrono::duration_cast<milliseconds>(until_ - Clock::now());
        if (left.count() <= 0) throw StreamError(StreamError::Kind::timed_out, "");
        stream_ = how_.connect ? how_.connect(how_.target, std::min(how_.session.timeout, left), stop)
                               : connect_telnet(how_.target, std::min(how_.session.timeout, left), stop);
        SessionOptions options = how_.session;
        // The settings are copied so that this connection gets the limit now in force, which the
        // withdrawal replaces with its own.
        options.until = until_;
        session_.emplace(*stream_, how_.transcript, options);
        session_->log_in();
        say("Collegato alla BBS come " + how_.session.callsign);
    }

    // The caller's function gets the index of the message just taken, so next_ moves on only after
    // it.
    void taken(const Text& told) {
        outcome_.fates[next_] = Fate::delivered;
        say(told + part_name(next_, messages_.size(), messages_[next_]));
        if (how_.accepted) how_.accepted(next_);
        ++next_;
    }

    void send_all() {
        // Counts the drops of the whole delivery, not of one message.
        int drops = 0;
        while (next_ < messages_.size()) {
            const auto& m = messages_[next_];
            try {
                if (stopping()) throw StreamError(StreamError::Kind::stopped, "interrotto");
                // After a drop the same message is sent again with the same BID, and a duplicate
                // reply then shows that the first try had arrived.
                if (!session_) connect(true);
                const Reply reply = session_->send(m);
                switch (reply.kind) {
                    case Reply::Kind::accepted:
                        outcome_.numbers[next_] = reply.number;
                        taken("La BBS ha accettato il ");
                        break;
                    case Reply::Kind::duplicate:
                        // Its text was ended before the connection dropped, and
                        // the BBS now has its BID: it holds it from then.
                        if (outcome_.fates[next_] != Fate::in_doubt)
                            throw SessionError(SessionError::Kind::refused,
                                               "ha gia' un messaggio con il BID " + m.bid + " (" + reply.said + ")");
                        taken("La BBS aveva gia' il ");
                        break;
                    case Reply::Kind::held:
                        // Noted before the exception leaves, so that withdraw() counts this
                        // message among those to kill.
                        outcome_.fates[next_] = Fate::held;
                        outcome_.numbers[next_] = reply.number;
                        throw SessionError(SessionError::Kind::held, reply.said);
                    case Reply::Kind::in_doubt:
                        outcome_.fates[next_] = Fate::in_doubt;
                        throw SessionError(SessionError::Kind::unconfirmed, reply.said);
                    case Reply::Kind::refused:
                        throw SessionError(SessionError::Kind::refused, reply.said);
                }
            } catch (const StreamError& e) {
                // Only a lost connection is tried again; a step that ran out of time or a stop
                // ends the delivery.
                if (e.kind() != StreamError::Kind::closed && e.kind() != StreamError::Kind::failed) throw;
                // Asked before drop() destroys the session. The doubt stays with the message over
                // the next attempts and decides how a duplicate is read.
                if (session_ && session_->end_sent()) outcome_.fates[next_] = Fate::in_doubt;
                drop(true);
                // With 2 reconnections allowed, the third drop gives up.
                if (++drops > how_.reconnects) {
                    throw StreamError(StreamError::Kind::failed, Text(e.what()) + ", anche dopo " +
                                                                     std::to_string(how_.reconnects) +
                                                                     " nuovi collegamenti");
                }
                say("Collegamento perso (" + Text(e.what()) + ")");
                // No extra wait after the first drop, one pause after the second, two after the
                // third; connect() adds what its own pause still lacks.
                pause(how_.reconnect_pause * (drops - 1));
            }
        }
    }

    // Sleeps at most 50 milliseconds at a time, so a stop is noticed soon. A length of zero or
    // less returns at once.
    void pause(milliseconds length) {
        const auto until = Clock::now() + length;
        while (Clock::now() < until) {
            if (stopping()) throw StreamError(StreamError::Kind::stopped, "interrotto");
            std::this_thread::sleep_for(std::min(milliseconds(50), std::chrono::duration_cast<milliseconds>(until - Clock::now())));
        }
    }

    Text stream_reason(const StreamError& e) const {
        const Text where = shown_target(how_.target);
        switch (e.kind()) {
            case StreamError::Kind::stopped:
                return "consegna interrotta";
            case StreamError::Kind::timed_out:
                return "la BBS " + where + " non ha finito il passo entro " +
                       std::to_string(how_.session.timeout.count() / 1000) + " secondi" +
                       (Clock::now() >= until_ ? " (la sessione ha superato il suo tempo massimo)" : "") +
                       (Text(e.what()).empty() ? Text() : " (ultima risposta: " + Text(e.what()) + ")");
            default:
                return "collegamento con la BBS " + where + " non riuscito: " + e.what();
        }
    }

    Text session_reason(const SessionError& e) const {
        // After the last message next_ equals their number and there is no part to name.
        const Text part = next_ < messages_.size() ? part_name(next_, messages_.size(), messages_[next_]) : Text();
        switch (e.kind()) {
            case SessionError::Kind::refused:
                return "la BBS ha rifiutato il " + part + ": " + e.what();
            case SessionError::Kind::held:
                return "la BBS trattiene il " + part + " per il sysop: " + e.what();
            case SessionError::Kind::unconfirmed:
                return "la BBS non ha confermato il " + part + ": " + e.what();
            case SessionError::Kind::login_refused:
                return "la BBS non accetta il collegamento come " + how_.session.callsign + ": " + e.what();
            case SessionError::Kind::no_password:
                return Text("la BBS chiede una password, ma ") + e.what();
            default:
                return Text("risposta inattesa della BBS: ") + e.what();
        }
    }

    void fail(const Text& reason) {
        outcome_.reason = reason;
        say("Consegna fermata: " + reason);
    }

    // Kills again every message the BBS took (or may hold).
    void withdraw() {
        // Set first, because stopping() must already answer no while the connection is made and
        // the kills are sent.
        withdrawing_ = true;
        const auto taken = [](Fate f) { return f == Fate::delivered || f == Fate::in_doubt || f == Fate::held; };
        const auto count = static_cast<std::size_t>(std::count_if(outcome_.fates.begin(), outcome_.fates.end(), taken));
        // With nothing taken by the BBS, no connection is made.
        if (count == 0) return;
        // The withdrawal has a time of its own, for what it kills.
        until_ = Clock::now() + session_limit(how_.session.timeout, count);
        // One attempt more than the reconnections allowed. A later attempt goes on where the last
        // one broke off, since kill_taken() records each fate as it goes.
        for (int attempt = 0; attempt <= how_.reconnects; ++attempt) {
            try {
                // After a refusal the session is still at its prompt and is used as it is.
                if (!session_) connect(true);
                kill_taken();
                try {
                    session_->bye();
                } catch (const std::exception&) {
                    // the kills are done
                }
                drop(false);
                break;
            } catch (const StreamError& e) {
                drop(true);
                say("Collegamento perso (" + Text(e.what()) + ")");
                // A timeout ends the withdrawal; another lost connection is tried again.
                if (e.kind() == StreamError::Kind::timed_out) break;
            } catch (const SessionError& e) {
                say(Text("Risposta inattesa della BBS: ") + e.what());
                break;
            }
        }
        // What counts as delivered and was not withdrawn is still on the BBS. Messages held or in
        // doubt keep their fate.
        for (auto& fate : outcome_.fates) {
            if (fate == Fate::delivered) fate = Fate::left;
        }
    }

    // Finds the number of each taken message and kills it. The number comes from the acceptance,
    // or else from the BBS's list. The fate is written message by message, so after a lost
    // connection the next call skips what is done.
    void kill_taken() {
        const Text& call = how_.session.callsign;
        std::optional<std::vector<Listed>> listed;
        // Numbers already matched through the list, so that two messages with the same title and
        // addressee do not claim the same entry.
        std::vector<long> claimed;
        // Runs from the last message to the first, 2, 1, 0 for three. Of two that look alike, the
        // later one thus takes the higher number.
        for (std::size_t i = messages_.size(); i-- > 0;) {
            auto& fate = outcome_.fates[i];
            if (fate != Fate::delivered && fate != Fate::in_doubt && fate != Fate::held) continue;
            auto number = outcome_.numbers[i];
            // A held message without a number is in no list the user sees.
            if (!number && fate == Fate::held) continue;
            if (!number) {
                // The newest message of the list that shows this one.
                if (!listed) listed = session_->list();
                for (const auto& l : *listed) {
                    if (std::find(claimed.begin(), claimed.end(), l.number) != claimed.end()) continue;
                    // Of several entries that fit, the one with the highest number wins.
                    if (lists(l.line, messages_[i], call) && (!number || l.number > *number))
                        number = l.number;
                }
                if (!number) {
                    if (fate == Fate::in_doubt) fate = Fate::not_sent;  // the BBS did not keep it
                    continue;
                }
                claimed.push_back(*number);
                // Kept, so that an attempt after a lost connection kills the same entry without
                // searching again.
                outcome_.numbers[i] = number;
            }
            // A kill the BBS does not confirm leaves a held message held; any other becomes `left`
            // and is not tried again.
            if (session_->kill(*number)) {
                fate = Fate::withdrawn;
                say("Cancellato dalla BBS il " + part_name(i, messages_.size(), messages_[i]) + " (n. " +
                    std::to_string(*number) + ")");
            } else if (fate != Fate::held) {
                fate = Fate::left;
            }
        }
    }

    const std::vector<fbb::Message>& messages_;
    const SessionDelivery& how_;
    DeliveryOutcome outcome_;
    std::unique_ptr<ByteStream> stream_;
    std::optional<Session> session_;
    std::size_t next_ = 0;
    bool withdrawing_ = false;
    Clock::time_point until_;
    std::optional<Clock::time_point> dropped_;
};

// The one thing the handler writes. It keeps the last signal caught, 0 for none.
std::atomic<int> g_caught{0};
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The entries stand in the order of kStopSignals. There is one set for the process, so only one
// StopSignals may exist at a time: a second would save note_stop as the action before.
struct sigaction g_previous[std::size(kStopSignals)];

extern "C" void note_stop(int sig) { g_caught.store(sig); }

}  // namespace

// With a step of 60 seconds and 3 messages the limit is 6 steps, 360 seconds.
milliseconds session_limit(milliseconds step, std::size_t count) {
    // A step for the login, one for each message, one for the goodbye, and one
    // to spare for a reconnection.
    return step * static_cast<long>(count + 3);
}

DeliveryOutcome deliver(const std::vector<fbb::Message>& messages, const SessionDelivery& how) {
    return Delivering(messages, how).run();
}

StopSignals::StopSignals() {
    // Cleared before the handlers are set, so a signal that comes right after is not lost.
    g_caught.store(0);
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
        // The flags stay zero: without SA_RESTART a signal can interrupt a waiting system call.
        struct sigaction sa {};
        sa.sa_handler = note_stop;
        sigemptyset(&sa.sa_mask);
        ::sigaction(kStopSignals[i], &sa, &g_previous[i]);
    }
}

StopSignals::~StopSignals() {
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
        ::sigaction(kStopSignals[i], &g_previous[i], nullptr);
}

// The number of the last signal caught; reading does not clear it, a new StopSignals does.
int StopSignals::caught() { return g_caught.load(); }

}  // namespace ulvex::services::bbs
