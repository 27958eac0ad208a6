// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/bbs_session.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <thread>
#include <utility>

#include "platform/toolkit/ascii.hpp"
#include "platform/toolkit/io.hpp"
#include "services/bbs_stored.hpp"
#include "services/telnet.hpp"

namespace ulvex::services::bbs {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

std::string lower(std::string_view s) { return platform::ascii_lower(s); }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

bool contains(std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; }

// Whether an unfinished line already reads as a question: the BBS waits after it.
bool waits_after(std::string_view partial) {
    const auto t = trimmed(partial);
    return !t.empty() && (t.back() == ':' || t.back() == '>' || t.back() == '?');
}

bool mentions_word(std::string_view line, std::string_view word) {
    const std::string l = lower(line);
    const std::string w = lower(word);
    for (std::size_t at = l.find(w); at != std::string::npos; at = l.find(w, at + 1)) {
        const auto plain = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
        const bool before = at == 0 || !plain(l[at - 1]);
        const bool after = at + w.size() >= l.size() || !plain(l[at + w.size()]);
        if (before && after) return true;
    }
    return false;
}

}  // namespace

// --- settings -------------------------------------------------------------------------

std::variant<milliseconds, Text> parse_timeout(const char* value) {
    if (value == nullptr || *value == '\0') return milliseconds(kDefaultTimeout);
    long seconds = 0;
    for (const char* p = value; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return Text("ULVEX_BBS_TIMEOUT deve essere un numero di secondi");
        seconds = seconds * 10 + (*p - '0');
        if (seconds > 3600) break;
    }
    if (seconds < 1 || seconds > 3600) return Text("ULVEX_BBS_TIMEOUT deve essere fra 1 e 3600 secondi");
    return milliseconds(seconds * 1000);
}

stdfs::path password_file(const char* variable, const char* home) {
    if (variable != nullptr && *variable != '\0') return variable;
    if (home != nullptr && *home == '/') return stdfs::path(home) / ".config" / "ulvex" / "bbs-password";
    return {};
}

namespace {

// The checks and the first line of an open password file.
std::variant<Secret, Text> password_of(int fd, const Text& name) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return "il file della password " + name + " non e' un file";
    if (st.st_uid != ::geteuid()) return "il file della password " + name + " non e' tuo";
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
        if (bytes.size() > 4096) return "il file della password " + name + " e' troppo lungo";
    }
    const std::size_t end = bytes.find_first_of("\r\n");
    Secret password{bytes.substr(0, end)};
    if (password.value.empty()) return "il file della password " + name + " e' vuoto";
    return password;
}

}  // namespace

std::variant<Secret, Text> read_password(const stdfs::path& file) {
    const Text name = fbb::shown_path(file);
    if (file.empty()) return Text("non c'e' un file della password (ULVEX_BBS_PASSWORD_FILE)");
    const platform::Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        const int err = errno;
        if (err == ENOENT) return "il file della password " + name + " non esiste";
        if (err == ELOOP) return "il file della password " + name + " e' un collegamento";
        return "il file della password " + name + " non si puo' leggere (errore " + std::to_string(err) + ")";
    }
    return password_of(fd.get(), name);
}

// --- reading the BBS -----------------------------------------------------------------

Ask classify(std::string_view line, std::string_view previous) {
    const std::string l = lower(trimmed(line));
    if (l.empty()) return Ask::nothing;
    const char last = l.back();
    const bool asks = last == ':' || last == '?';
    if (asks && contains(l, "passw")) return Ask::password;
    if (asks && (contains(l, "callsign") || contains(l, "user") || contains(l, "login") || l == "call:"))
        return Ask::login;
    if (last == '>') {
        // A bare '>' under a request for one's name waits for the name.
        if (l == ">" && contains(lower(previous), "name")) return Ask::name;
        return Ask::prompt;
    }
    // A request, not a remark about a title or a text ("message has no title").
    const bool requests = asks || l.rfind("enter", 0) == 0 || l.rfind("please enter", 0) == 0;
    if (!requests) return Ask::nothing;
    if (contains(l, "title") || contains(l, "subject")) return Ask::title;
    if (contains(l, "text") || contains(l, "/ex") || contains(l, "ctrl-z") || contains(l, "ctrl/z") ||
        contains(l, "^z"))
        return Ask::text;
    return Ask::nothing;
}

std::optional<long> message_number(std::string_view line) {
    const std::string l = lower(line);
    for (const char* word : {"message", "msg"}) {
        for (std::size_t at = l.find(word); at != std::string::npos; at = l.find(word, at + 1)) {
            std::size_t i = at + std::char_traits<char>::length(word);
            while (i < l.size() && (l[i] == ' ' || l[i] == ':' || l[i] == '#' || l[i] == '.')) ++i;
            long n = 0;
            std::size_t digits = 0;
            while (i < l.size() && l[i] >= '0' && l[i] <= '9' && digits < 9) {
                n = n * 10 + (l[i++] - '0');
                ++digits;
            }
            if (digits > 0) return n;
        }
    }
    return std::nullopt;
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
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1)
        return "il file " + name + " non e' un file di Ulvex: non lo tocco";
    if (::ftruncate(fd.get(), 0) != 0) return "il file " + name + " non si puo' scrivere";
    fd_ = std::move(fd);
    return std::nullopt;
}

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
    : stream_(stream), transcript_(transcript), options_(std::move(options)) {}

void Session::write_line(std::string_view line, bool secret) {
    if (transcript_ != nullptr) transcript_->sent(secret ? std::string_view("(la password)") : line);
    std::string out(line);
    out += "\r\n";
    stream_.write(out, options_.timeout);
}

std::optional<Session::Line> Session::next_line(Clock::time_point deadline) {
    for (;;) {
        if (skip_line_end_ && !buffer_.empty()) {
            if (buffer_.front() == '\n' || buffer_.front() == '\0') buffer_.erase(0, 1);
            skip_line_end_ = false;
        }
        const std::size_t end = buffer_.find_first_of("\r\n");
        if (end != std::string::npos) {
            Line line{buffer_.substr(0, end), true};
            std::size_t used = end + 1;
            if (buffer_[end] == '\r') {
                if (used < buffer_.size()) {
                    if (buffer_[used] == '\n' || buffer_[used] == '\0') ++used;
                } else {
                    skip_line_end_ = true;
                }
            }
            buffer_.erase(0, used);
            return line;
        }
        if (waits_after(buffer_)) {
            Line line{buffer_, false};
            buffer_.clear();
            return line;
        }
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        std::string more;
        try {
            stream_.read(more, left);
        } catch (const StreamError& e) {
            if (e.kind() == StreamError::Kind::timed_out) return std::nullopt;
            throw;
        }
        buffer_ += more;
    }
}

Text Session::answer_text(const std::vector<std::string>& lines) {
    Text out;
    for (const auto& line : lines) {
        const auto t = trimmed(line);
        if (t.empty()) continue;
        if (!out.empty()) out += " / ";
        out += std::string(t);
    }
    return out.empty() ? Text("(nessuna risposta)") : out;
}

Session::Answer Session::await(std::initializer_list<Ask> wanted, std::optional<milliseconds> quiet) {
    Answer answer;
    auto deadline = Clock::now() + (quiet ? *quiet : options_.timeout);
    for (;;) {
        auto line = next_line(deadline);
        if (!line) {
            if (quiet) {
                answer.quiet = true;
                return answer;
            }
            throw StreamError(StreamError::Kind::timed_out, answer_text(answer.lines));
        }
        if (transcript_ != nullptr) transcript_->received(line->text);
        const Ask ask = classify(line->text, previous_);
        if (!trimmed(line->text).empty()) previous_ = line->text;
        if (std::find(wanted.begin(), wanted.end(), ask) != wanted.end()) {
            answer.ask = ask;
            return answer;
        }
        if (ask == Ask::login || ask == Ask::password)
            throw SessionError(SessionError::Kind::unexpected,
                               answer_text(answer.lines) + " / " + line->text);
        answer.lines.push_back(std::move(line->text));
        deadline = Clock::now() + (quiet ? *quiet : options_.timeout);
    }
}

void Session::log_in() {
    bool application_sent = options_.application.empty();
    bool callsign_sent = false;
    bool password_sent = false;
    for (;;) {
        // A node that lands the login shows no prompt of its own: once the
        // login is done, its silence is the sign to name the application.
        const bool node_waits = !application_sent && callsign_sent;
        auto answer = node_waits
                          ? await({Ask::login, Ask::password, Ask::name, Ask::prompt}, options_.node_quiet)
                          : await({Ask::login, Ask::password, Ask::name, Ask::prompt});
        if (answer.quiet || (answer.ask == Ask::prompt && !application_sent)) {
            if (!callsign_sent && answer.quiet) continue;
            write_line(options_.application);
            application_sent = true;
            continue;
        }
        switch (answer.ask) {
            case Ask::login:
                if (callsign_sent)
                    throw SessionError(SessionError::Kind::login_refused, answer_text(answer.lines));
                write_line(options_.callsign);
                callsign_sent = true;
                break;
            case Ask::password: {
                if (password_sent)
                    throw SessionError(SessionError::Kind::login_refused, answer_text(answer.lines));
                auto password = options_.password
                                    ? options_.password()
                                    : std::variant<Secret, Text>(Text("non c'e' un file della password"));
                if (auto* why = std::get_if<Text>(&password))
                    throw SessionError(SessionError::Kind::no_password, *why);
                write_line(std::get<Secret>(password).value, true);
                password_sent = true;
                break;
            }
            case Ask::name:
                write_line(options_.callsign);
                break;
            default:
                return;  // the prompt
        }
    }
}

std::optional<long> Session::send(const fbb::Message& message) {
    end_sent_ = false;
    std::string command = "S" + message.type + " " + message.recipient;
    if (!message.route.empty()) command += " @ " + message.route;
    if (!message.bid.empty()) command += " $" + message.bid;
    write_line(command);
    auto answer = await({Ask::title, Ask::text, Ask::prompt});
    if (answer.ask == Ask::prompt) throw SessionError(SessionError::Kind::refused, answer_text(answer.lines));
    if (answer.ask == Ask::text)
        throw SessionError(SessionError::Kind::unexpected, "la BBS chiede il testo prima del titolo");
    write_line(message.title);
    answer = await({Ask::text, Ask::prompt});
    if (answer.ask == Ask::prompt) throw SessionError(SessionError::Kind::refused, answer_text(answer.lines));
    std::string text;
    for (const auto& line : message.body) {
        if (transcript_ != nullptr) transcript_->sent(line);
        text += line;
        text += "\r\n";
    }
    if (transcript_ != nullptr) transcript_->sent("/EX");
    text += "/EX\r\n";
    if (before_end_) before_end_();
    end_sent_ = true;
    stream_.write(text, options_.timeout);
    answer = await({Ask::prompt});
    end_sent_ = false;
    std::optional<long> number;
    bool acknowledged = message.bid.empty();
    for (const auto& line : answer.lines) {
        if (!message.bid.empty() && mentions_word(line, message.bid)) {
            acknowledged = true;
            if (!number) number = message_number(line);
        }
    }
    if (!acknowledged) throw SessionError(SessionError::Kind::refused, answer_text(answer.lines));
    return number;
}

bool Session::kill(long number) {
    write_line("K " + std::to_string(number));
    const auto answer = await({Ask::prompt});
    for (const auto& line : answer.lines) {
        const std::string l = lower(line);
        const bool says_done = contains(l, "kill") || contains(l, "delet");
        const bool says_no = contains(l, "not ") || contains(l, "error") || contains(l, "cannot") ||
                             contains(l, "can't") || contains(l, "unable") || contains(l, "invalid");
        if (says_done && !says_no && mentions_word(line, std::to_string(number))) return true;
    }
    return false;
}

std::vector<Listed> Session::list() {
    write_line("L");
    const auto answer = await({Ask::prompt});
    std::vector<Listed> out;
    for (const auto& line : answer.lines) {
        const auto t = trimmed(line);
        std::size_t digits = 0;
        long n = 0;
        while (digits < t.size() && digits < 9 && t[digits] >= '0' && t[digits] <= '9')
            n = n * 10 + (t[digits++] - '0');
        if (digits > 0 && (digits == t.size() || t[digits] == ' ')) out.push_back({n, std::string(t)});
    }
    return out;
}

namespace {

// What a pager asks, by its exact form: to go on (a list), or to stop (a
// message read, whose header is all that is wanted).
enum class Pager { none, go_on, stop };

Pager pager_of(std::string_view line) {
    const auto l = trimmed(line);
    if (l == "ENTER = continue, A = Abort, R/V # = Read message # ->" ||
        l == "<A>bort, <R Msg(s)>, <CR> = Continue..>" || l == "<A>bort, <R Message>, <CR> = Continue..>")
        return Pager::go_on;
    if (l == "ENTER = continue, A = Abort, N = Next, C = remove paging -->" || l == "<A>bort, <CR> Continue..>")
        return Pager::stop;
    return Pager::none;
}

}  // namespace

std::vector<std::string> Session::command(std::string_view line) {
    write_line(line);
    std::vector<std::string> lines;
    for (;;) {
        auto answer = await({Ask::prompt});
        lines.insert(lines.end(), std::make_move_iterator(answer.lines.begin()),
                     std::make_move_iterator(answer.lines.end()));
        const Pager pager = pager_of(previous_);
        if (pager == Pager::none) return lines;
        write_line(pager == Pager::go_on ? "" : "A");
    }
}

void Session::bye() {
    write_line("B");
    // The BBS says goodbye and closes; what it says is for the transcript only.
    const auto deadline = Clock::now() + std::min(options_.timeout, milliseconds(2000));
    try {
        while (auto line = next_line(deadline)) {
            if (transcript_ != nullptr) transcript_->received(line->text);
        }
    } catch (const StreamError&) {
        // closed: that is the goodbye
    }
}

// --- the delivery ------------------------------------------------------------------

std::unique_ptr<ByteStream> connect_telnet(const Target& target, milliseconds timeout, StopCheck stop) {
    return std::make_unique<TelnetStream>(connect_tcp(target.host, target.port, timeout, std::move(stop)));
}

namespace {

Text part_name(std::size_t index, std::size_t count, const fbb::Message& m) {
    return "messaggio " + std::to_string(index + 1) + "/" + std::to_string(count) + " (" + m.title + ")";
}

class Delivering {
public:
    Delivering(const std::vector<fbb::Message>& messages, const SessionDelivery& how)
        : messages_(messages), how_(how) {
        outcome_.fates.assign(messages.size(), Fate::not_sent);
        outcome_.numbers.assign(messages.size(), std::nullopt);
    }

    DeliveryOutcome run() {
        try {
            connect(false);
            send_all();
            say("Tutti i messaggi sono stati accettati dalla BBS");
            try {
                session_->bye();
            } catch (const std::exception&) {
                // everything is delivered; the goodbye is a courtesy
            }
            outcome_.delivered = true;
            return outcome_;
        } catch (const StreamError& e) {
            fail(stream_reason(e));
            if (session_ && session_->end_sent()) outcome_.fates[next_] = Fate::in_doubt;
            // The BBS may be in the middle of a message: a new connection ends it.
            drop();
        } catch (const SessionError& e) {
            fail(session_reason(e));
            // After a refusal the BBS is at its prompt; after anything else, start again.
            if (e.kind() != SessionError::Kind::refused) drop();
        }
        withdraw();
        return outcome_;
    }

private:
    void say(const Text& line) {
        if (how_.transcript != nullptr) how_.transcript->note(line);
        if (how_.say) how_.say(line);
    }

    void drop() {
        session_.reset();
        stream_.reset();
    }

    bool stopping() const { return !withdrawing_ && how_.stop && how_.stop(); }

    void connect(bool again) {
        drop();
        say((again ? "Mi ricollego alla BBS " : "Collegamento alla BBS ") + shown_target(how_.target) +
            "...");
        StopCheck stop = [this] { return stopping(); };
        stream_ = how_.connect ? how_.connect(how_.target, how_.session.timeout, stop)
                               : connect_telnet(how_.target, how_.session.timeout, stop);
        session_.emplace(*stream_, how_.transcript, how_.session);
        session_->log_in();
        say("Collegato alla BBS come " + how_.session.callsign);
    }

    void record(std::size_t index, Step step) const {
        if (how_.record) how_.record(index, step, outcome_.numbers[index]);
    }

    // The session's commands, for finding messages by their BIDs.
    Command command() {
        return [this](const std::string& line) { return session_->command(line); };
    }

    // A message whose text was ended before the connection dropped: found by
    // its BID among the callsign's messages, it was stored.
    bool found_stored(std::size_t index) {
        const auto found = find_by_bid({messages_[index].bid}, how_.session.callsign, command());
        const auto it = found.numbers.find(messages_[index].bid);
        if (it == found.numbers.end()) return false;
        outcome_.numbers[index] = it->second;
        return true;
    }

    void send_all() {
        int drops = 0;
        while (next_ < messages_.size()) {
            const auto& m = messages_[next_];
            try {
                if (stopping()) throw StreamError(StreamError::Kind::stopped, "interrotto");
                if (!session_) connect(true);
                std::optional<long> number;
                if (outcome_.fates[next_] == Fate::in_doubt && found_stored(next_)) {
                    number = outcome_.numbers[next_];
                    say("La BBS aveva gia' il " + part_name(next_, messages_.size(), m) + " (n. " +
                        std::to_string(*number) + ")");
                } else {
                    record(next_, Step::sending);
                    const std::size_t index = next_;
                    ended_ = false;
                    session_->before_end([this, index] {
                        ended_ = true;
                        record(index, Step::ending);
                    });
                    number = session_->send(m);
                }
                outcome_.fates[next_] = Fate::delivered;
                outcome_.numbers[next_] = number;
                record(next_, Step::stored);
                say("La BBS ha accettato il " + part_name(next_, messages_.size(), m));
                if (how_.accepted) how_.accepted(next_);
                ++next_;
            } catch (const SessionError& e) {
                // Refused before its end: the BBS holds nothing of it. After
                // its end an answer not understood leaves it perhaps stored.
                if (e.kind() == SessionError::Kind::refused && !ended_) record(next_, Step::refused);
                throw;
            } catch (const StreamError& e) {
                if (e.kind() != StreamError::Kind::closed && e.kind() != StreamError::Kind::failed) throw;
                if (session_ && session_->end_sent()) outcome_.fates[next_] = Fate::in_doubt;
                drop();
                if (++drops > how_.reconnects) {
                    throw StreamError(StreamError::Kind::failed, Text(e.what()) + ", anche dopo " +
                                                                     std::to_string(how_.reconnects) +
                                                                     " nuovi collegamenti");
                }
                say("Collegamento perso (" + Text(e.what()) + ")");
                pause(how_.reconnect_pause * drops);
            }
        }
    }

    void pause(milliseconds length) {
        const auto until = Clock::now() + length;
        while (Clock::now() < until) {
            if (stopping()) throw StreamError(StreamError::Kind::stopped, "interrotto");
            std::this_thread::sleep_for(milliseconds(50));
        }
    }

    Text stream_reason(const StreamError& e) const {
        const Text where = shown_target(how_.target);
        switch (e.kind()) {
            case StreamError::Kind::stopped:
                return "consegna interrotta";
            case StreamError::Kind::timed_out:
                return "la BBS " + where + " non ha risposto entro " +
                       std::to_string(how_.session.timeout.count() / 1000) + " secondi" +
                       (Text(e.what()).empty() ? Text() : " (ultima risposta: " + Text(e.what()) + ")");
            default:
                return "collegamento con la BBS " + where + " non riuscito: " + e.what();
        }
    }

    Text session_reason(const SessionError& e) const {
        switch (e.kind()) {
            case SessionError::Kind::refused:
                return "la BBS ha rifiutato il " + part_name(next_, messages_.size(), messages_[next_]) +
                       ": " + e.what();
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

public:
    // Kills again every message the BBS took (or may hold).
    void withdraw() {
        withdrawing_ = true;
        const auto taken = [](Fate f) { return f == Fate::delivered || f == Fate::in_doubt || f == Fate::held; };
        if (std::none_of(outcome_.fates.begin(), outcome_.fates.end(), taken)) return;
        for (int attempt = 0; attempt <= how_.reconnects; ++attempt) {
            try {
                if (!session_) connect(true);
                kill_taken();
                try {
                    session_->bye();
                } catch (const std::exception&) {
                    // the kills are done
                }
                break;
            } catch (const StreamError& e) {
                drop();
                say("Collegamento perso (" + Text(e.what()) + ")");
                if (e.kind() == StreamError::Kind::timed_out) break;
            } catch (const SessionError& e) {
                say(Text("Risposta inattesa della BBS: ") + e.what());
                break;
            }
        }
        for (auto& fate : outcome_.fates) {
            if (fate == Fate::delivered) fate = Fate::left;
        }
    }

    // The messages of an earlier session: taken, or perhaps taken.
    void take_over(const std::vector<Left>& left) {
        for (std::size_t i = 0; i < left.size(); ++i) {
            outcome_.fates[i] = left[i].fate;
            outcome_.numbers[i] = left[i].number;
        }
        // A number of a record is believed only once the message read back holds the BID.
        checked_ = false;
    }

    DeliveryOutcome& outcome() { return outcome_; }

    // Connects for the withdrawal alone; the reason when that fails.
    bool connect_to_withdraw() {
        withdrawing_ = true;
        try {
            connect(false);
            return true;
        } catch (const StreamError& e) {
            fail(stream_reason(e));
        } catch (const SessionError& e) {
            fail(session_reason(e));
        }
        drop();
        return false;
    }

private:
    // Kills, newest first, each message taken (or perhaps taken) whose number
    // is known or found by its BID; nothing else is ever killed.
    void kill_taken() {
        const auto taken = [](Fate f) { return f == Fate::delivered || f == Fate::in_doubt || f == Fate::held; };
        std::vector<std::string> unknown;
        for (std::size_t i = 0; i < messages_.size(); ++i) {
            auto& number = outcome_.numbers[i];
            if (!taken(outcome_.fates[i])) continue;
            if (number && !checked_ && !holds_bid(*number, messages_[i].bid, command())) number.reset();
            if (!number) unknown.push_back(messages_[i].bid);
        }
        if (!unknown.empty()) {
            const auto found = find_by_bid(unknown, how_.session.callsign, command());
            for (std::size_t i = 0; i < messages_.size(); ++i) {
                const auto it = found.numbers.find(messages_[i].bid);
                if (taken(outcome_.fates[i]) && it != found.numbers.end()) outcome_.numbers[i] = it->second;
            }
        }
        for (std::size_t i = messages_.size(); i-- > 0;) {
            auto& fate = outcome_.fates[i];
            const auto& number = outcome_.numbers[i];
            if (!taken(fate)) continue;
            if (!number) {
                // Not found by its BID: what it was stays told (taken, held,
                // or perhaps taken), and nothing is killed in its place.
                if (fate == Fate::delivered) fate = Fate::left;
                continue;
            }
            if (session_->kill(*number)) {
                fate = Fate::withdrawn;
                record(i, Step::killed);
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
    bool ended_ = false;   // whether the message being sent had its text ended
    bool checked_ = true;  // whether the numbers known are the BBS's own word in this session
};

std::atomic<int> g_caught{0};
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[std::size(kStopSignals)];

extern "C" void note_stop(int sig) { g_caught.store(sig); }

}  // namespace

DeliveryOutcome deliver(const std::vector<fbb::Message>& messages, const SessionDelivery& how) {
    return Delivering(messages, how).run();
}

DeliveryOutcome withdraw(const std::vector<Left>& left, const SessionDelivery& how) {
    std::vector<fbb::Message> messages(left.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        messages[i].bid = left[i].bid;
        messages[i].title = "BID " + left[i].bid;
    }
    Delivering d(messages, how);
    d.take_over(left);
    if (d.connect_to_withdraw()) d.withdraw();
    auto out = d.outcome();
    for (auto& fate : out.fates) {
        if (fate == Fate::delivered) fate = Fate::left;
    }
    return out;
}

StopSignals::StopSignals() {
    g_caught.store(0);
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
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

int StopSignals::caught() { return g_caught.load(); }

}  // namespace ulvex::services::bbs
