// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/send_command.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "app/deliveries.hpp"
#include "app/dry_run_scratch.hpp"
#include "app/job_parts.hpp"
#include "app/upload_name.hpp"
#include "console/line_input.hpp"
#include "job/delivery.hpp"
#include "job/job_start.hpp"
#include "job/message_names.hpp"
#include "job/pipeline.hpp"
#include "job/request.hpp"
#include "platform/toolkit/cp437.hpp"
#include "platform/toolkit/fd.hpp"
#include "platform/toolkit/io.hpp"
#include "platform/toolkit/signals.hpp"
#include "services/error_messages.hpp"
#include "services/job_failures.hpp"
#include "services/job_files.hpp"
#include "services/sent_file.hpp"
#include "services/seven_text.hpp"

namespace ulvex::app {

const char* const kSendUsage =
    "Uso: ulvex send FILE --description TESTO [--type B] [--to SPLIT] [--route ITA]\n"
    "                [--size 6000] [--deliver=winpack|fbb:FILE|telnet:BBS] [--dry-run]\n"
    "                [--quiet]\n"
    "     ulvex send --correction RAPPORTO.err --to STAZIONE [--type P] [--route ITA]\n"
    "                [--deliver=...] [--dry-run] [--quiet]\n"
    "\n"
    "Esegue il lavoro senza schermo, tastiera ne' terminale (da uno script, da cron,\n"
    "da un evento della BBS): divide FILE, un file di upload/ (il suo nome, o un\n"
    "percorso che porta dentro upload/), in parti 7PLUS e consegna il messaggio\n"
    "INFO e i messaggi delle parti come il lavoro dalle schermate, con le stesse\n"
    "risposte, gli stessi controlli e gli stessi file.\n"
    "Un rapporto d'errore (.err, .e01 ...) o un file di correzione (.cor, .c01 ...)\n"
    "parte com'e', in un messaggio personale (P), senza messaggio INFO ne'\n"
    "descrizione, e solo se e' davvero quello che il nome dice.\n"
    "Va avviato nella cartella di partenza (ulvex.cfg, upload/, mail/send/).\n"
    "\n"
    "  --description TESTO  la descrizione del messaggio INFO (da 1 a 40 caratteri)\n"
    "  --type T             il tipo dei messaggi (P personale, B bollettino; B)\n"
    "  --to DEST            il destinatario (SPLIT)\n"
    "  --route BBS          la route o la BBS (ITA)\n"
    "  --size N             la dimensione delle parti in byte, un numero (6000)\n"
    "  --deliver=winpack    consegna in mail/send/ (la scelta normale)\n"
    "  --deliver=fbb:FILE   consegna alla BBS F6FBB nel suo file di importazione FILE\n"
    "  --deliver=telnet:HOST[:PORTA][/APPLICAZIONE]\n"
    "                       consegna alla BBS in una sessione telnet (ulvex --help):\n"
    "                       ogni passo (accesso, un messaggio, una cancellazione,\n"
    "                       il saluto) finisce entro ULVEX_BBS_TIMEOUT secondi dal\n"
    "                       suo inizio (30), anche se la BBS intanto scrive; la\n"
    "                       sessione intera entro quel tempo per (messaggi + 3),\n"
    "                       e il ritiro di quanto consegnato ha un tempo uguale\n"
    "  --dry-run            esegue il lavoro in una cartella provvisoria e mostra cosa\n"
    "                       consegnerebbe (dimensione e oggetto di ogni messaggio, il\n"
    "                       totale), senza consegnare ne' lasciare niente\n"
    "  --correction R.err   risponde al rapporto d'errore 7PLUS R.err di una stazione:\n"
    "                       fa la correzione dal file originale in upload/ (quello\n"
    "                       che il rapporto nomina, della stessa versione) e la\n"
    "                       consegna alla stazione --to, in un messaggio per file\n"
    "  --quiet              sullo standard error solo gli errori\n"
    "  --help               mostra questo aiuto\n"
    "\n"
    "Standard output: una riga per messaggio consegnato, il suo percorso (con la\n"
    "BBS: il file di importazione, o telnet:HOST:PORTA, e dopo uno spazio il BID).\n"
    "Standard error: una riga per parte (parte 3/20), o una barra su un terminale.\n"
    "Codice di uscita: 0 lavoro consegnato, 1 non consegnato (il motivo e' sullo\n"
    "standard error), 2 riga di comando sbagliata, 3 consegnato ma l'elenco dei\n"
    "messaggi non si e' potuto scrivere sullo standard output. Con la BBS l'ultima\n"
    "riga dello standard error dice sempre, anche con --quiet, quali messaggi\n"
    "restano sulla BBS, quali sono stati cancellati di nuovo e quali sono forse\n"
    "ricevuti.\n"
    "\n"
    "La consegna si sceglie anche con ULVEX_DELIVER=fbb:FILE; l'opzione prevale.\n";

namespace {

namespace fs = std::filesystem;

// A signal that asks the program to end (Ctrl-C, a closed session, kill):
// the job gives up at its next step and leaves nothing behind.
volatile std::sig_atomic_t g_stop = 0;
// Only sets the flag, since little else is allowed inside a signal handler; check_stop acts on it
// later, in normal code.
void on_stop_signal(int) { g_stop = 1; }

// One that was ignored at the start (nohup, a job in the background of a
// script) stays ignored: the job goes on.
void install_stop_signals() {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) (void)platform::signals::heed(sig, on_stop_signal);
    (void)platform::signals::set(SIGPIPE, SIG_IGN);
}

// Called from the progress callbacks, so the exception unwinds through the running pipeline up to
// run_job, which reports it.
void check_stop() {
    if (g_stop) throw Interruption{};
}

// What goes to a stream: code page 437 made UTF-8.
void put(int fd, const Text& text) { (void)platform::write_fully(fd, platform::cp437::to_utf8(text)); }
// For bytes that must go out unconverted, such as path names and text that is already UTF-8.
void put_raw(int fd, const std::string& bytes) { (void)platform::write_fully(fd, bytes); }

constexpr const char* kPrefix = "ulvex send: ";
// The status of a job delivered whose list of messages standard output lost.
constexpr int kListLost = 3;

// A refusal before the job runs: its one line, and the status (2 for a wrong
// command line, 1 for a start directory the job cannot run in).
struct Refused {
    Text line;
    int status = 2;
};

// The command line, as given.
struct Arguments {
    std::optional<std::string> file, description, type, to, route, size, deliver, correction;
    bool dry_run = false, quiet = false, help = false;
};

// An argument as a refusal shows it: in code page 437, '?' for what it cannot hold.
Text shown(const std::string& arg) { return platform::cp437::from_utf8(arg, '?'); }

Arguments parse_arguments(const std::vector<std::string>& args) {
    Arguments a;
    struct Valued {
        std::string_view name;
        std::optional<std::string> Arguments::*field;
    };
    const Valued valued[] = {
        {"--description", &Arguments::description},
        {"--type", &Arguments::type},
        {"--to", &Arguments::to},
        {"--route", &Arguments::route},
        {"--size", &Arguments::size},
        {"--deliver", &Arguments::deliver},
        {"--correction", &Arguments::correction},
    };
    bool options_end = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!options_end && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--") {
                options_end = true;
                continue;
            }
            if (arg == "--help" || arg == "-h") {
                a.help = true;
                continue;
            }
            if (arg == "--dry-run") {
                a.dry_run = true;
                continue;
            }
            if (arg == "--quiet" || arg == "-q") {
                a.quiet = true;
                continue;
            }
            const Valued* option = nullptr;
            std::optional<std::string> value;
            for (const auto& v : valued) {
                if (arg == v.name) {
                    option = &v;
                } else if (arg.size() > v.name.size() && arg.compare(0, v.name.size(), v.name) == 0 &&
                           arg[v.name.size()] == '=') {
                    option = &v;
                    value = arg.substr(v.name.size() + 1);
                }
            }
            if (!option) throw Refused{"argomento sconosciuto '" + shown(arg) + "'"};
            if (!value) {
                if (i + 1 >= args.size()) throw Refused{"manca il valore di " + Text(option->name)};
                value = args[++i];
            }
            if (a.*(option->field)) throw Refused{Text(option->name) + " e' dato due volte"};
            a.*(option->field) = std::move(value);
            continue;
        }
        if (a.file) throw Refused{"un file per volta: '" + shown(*a.file) + "' e '" + shown(arg) + "'"};
        a.file = arg;
    }
    return a;
}

// An answer as the line editor would have taken it: code page 437, at most
// 255 characters, no control characters (they are keys of the editor, not
// text), blanks around it dropped, a comma only inside double quotes.
Text answer(const std::optional<std::string>& given, std::string_view option) {
    // An option not given yields an empty answer, the same as one given empty, and or_default then
    // treats both alike.
    if (!given) return Text();
    const auto bytes = platform::cp437::from_utf8(*given);
    const Text named = Text(option) + " '" + shown(*given) + "'";
    if (!bytes) throw Refused{named + ": un carattere non esiste nella code page 437"};
    // The length is measured after conversion, so an accented letter counts as one character
    // although it takes two bytes in UTF-8.
    if (bytes->size() > 255) throw Refused{Text(option) + ": piu' di 255 caratteri"};
    for (const char c : *bytes) {
        // The cast matters where char is signed: code page 437 letters from 0x80 up would
        // otherwise be negative and pass for control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            throw Refused{Text(option) + ": caratteri di controllo non ammessi"};
    }
    const auto field = console::take_field(*bytes);
    if (!field) throw Refused{named + ": Cominciare da capo (una virgola va fra virgolette)"};
    return *field;
}

// The file to send as the job looks it up in upload/: a path to a file there
// is taken as that file's name; a path to a file anywhere else is refused
// before anything is written, with the place of upload/ on disk.
std::string file_in_upload(const std::string& given, const fs::path& start) {
    const auto found = upload_name(given, start);
    if (const auto* name = std::get_if<UploadName>(&found)) return name->name;
    const auto& outside = std::get<OutsideUpload>(found);
    throw Refused{"'" + shown(given) + "': il file da spedire deve stare nella cartella upload/ (" +
                  shown(outside.upload.string()) + "): copialo li' e dai solo il suo nome"};
}

// The error report that --correction names, read whole, and refused with the
// reason when it is not one.
std::string report_of(const std::string& path) {
    const Text named = "--correction '" + shown(path) + "'";
    const platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) throw Refused{named + ": " + services::system_reason(errno), 1};
    if (!S_ISREG(st.st_mode)) throw Refused{named + ": non e' un file", 1};
    const auto bytes = services::read_seven_bytes(fd.get());
    if (!bytes) throw Refused{named + ": non si puo' leggere o e' troppo lungo", 1};
    const auto report =
        services::read_seven_text(services::text_lines(*bytes), services::SevenText::Kind::report);
    if (!report.fault.empty()) throw Refused{named + ": il file " + report.fault, 1};
    return *bytes;
}

// The request of the command line, with the dialogue's defaults and checks;
// the callsign comes later, from ulvex.cfg.
job::Request request_of(const Arguments& a) {
    job::Request r;
    if (a.correction) {
        if (a.file)
            throw Refused{"--correction: il file da spedire e' la correzione, non '" + shown(*a.file) + "'"};
        if (!a.to) throw Refused{"--correction: manca la stazione che ha mandato il rapporto (--to)"};
        r.sending = job::Request::Sending::correction;
        r.report = report_of(*a.correction);
        // The original is the file the report names, in upload/.
        r.file_spelling = services::original_name(
            services::read_seven_text(services::text_lines(r.report), services::SevenText::Kind::report));
    } else {
        // The name as given chooses among names that differ only in letter case;
        // the job's texts show it upper-cased.
        r.file_spelling = answer(a.file, "FILE");
        if (services::kind_by_name(r.file_spelling) != services::SevenText::Kind::none)
            r.sending = job::Request::Sending::text;
    }
    r.file_name = console::upper_case(r.file_spelling);
    if (r.file_name.empty()) throw Refused{"manca il file da spedire (FILE)"};
    const bool texts = r.sending != job::Request::Sending::encoding;
    // A report or a correction goes to one station: a personal message.
    r.message_type = console::upper_case(
        job::or_default(answer(a.type, "--type"), texts ? job::kDefaultTextType : job::kDefaultType));
    r.recipient = console::upper_case(job::or_default(answer(a.to, "--to"), job::kDefaultRecipient));
    r.route = console::upper_case(job::or_default(answer(a.route, "--route"), job::kDefaultRoute));
    r.size_text = job::or_default(answer(a.size, "--size"), job::kDefaultSize);
    r.description = answer(a.description, "--description");
    if (texts) return r;  // no INFO message, no parts
    if (const auto refusal = job::description_refusal(r.description)) throw Refused{*refusal};
    // A part size is a number of bytes: digits, nothing else.
    const bool digits = !r.size_text.empty() && r.size_text.size() <= 9 &&
                        r.size_text.find_first_not_of("0123456789") == Text::npos;
    if (!digits)
        throw Refused{"--size '" + r.size_text + "': la dimensione delle parti e' un numero di byte"};
    return r;
}

// Message names without a wait: the clock as it is, or the next second not
// handed out yet when that is later.
class NameClock {
public:
    // next_ is the earliest second that may still be handed out; it starts at the present one.
    NameClock() : next_(std::time(nullptr)) {}
    services::ClockReading read() const {
        // Takes the later of the two times. If next_ is 101 while the system clock still says 100,
        // the reading is 101; once the clock says 150, it is 150.
        const std::time_t t = std::max(next_, std::time(nullptr));
        struct tm tm {};
        ::localtime_r(&t, &tm);
        // The C library counts years from 1900 and months from 0, hence the two corrections.
        return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
    }
    // Counts on from the later time, so repeated calls within one real second give 101, 102, 103
    // and names can advance without sleeping.
    void next_second() { next_ = std::max(next_, std::time(nullptr)) + 1; }

private:
    std::time_t next_;
};

// The job's progress on standard error: a line per part, or a bar that
// rewrites its line on a terminal; the waits for the BBS; problems always.
class ErrorStreamProgress : public job::Progress {
public:
    ErrorStreamProgress(int fd, bool quiet, bool bar) : fd_(fd), quiet_(quiet), bar_(bar) {}
    // An exception can leave a bar unfinished; ending its line here keeps later output off it.
    ~ErrorStreamProgress() override { end_line(); }

    bool encoder_reached() const { return encoder_reached_; }

    void reached(job::ErrorSite site) override {
        if (site == job::ErrorSite::job_progress_window) encoder_reached_ = true;
        if (site == job::ErrorSite::delivery_check_parts) end_line();
        // Once the messages are delivered the job ends as delivered; a delivery
        // that failed tells where its messages are before anything else.
        if (site == job::ErrorSite::delivery_leave_upload || site == job::ErrorSite::delivery_failed) return;
        check_stop();
    }
    bool counts_parts() const override { return !quiet_; }
    void encoded(int parts) override { parts_ = parts; }
    void part_begun(int k) override {
        check_stop();
        if (quiet_) return;
        const int n = std::max(parts_, k);
        Text line = "parte " + std::to_string(k) + "/" + std::to_string(n);
        if (!bar_) {
            put(fd_, line + "\n");
            return;
        }
        constexpr int width = 40;
        const int full = k * width / n;
        line += " [" + Text(static_cast<std::size_t>(full), '#') +
                Text(static_cast<std::size_t>(width - full), '.') + "]";
        put(fd_, "\r" + line);
        line_open_ = true;
    }
    void between_parts() override { check_stop(); }
    void waiting(const Text& line) override {
        end_line();
        if (!quiet_) put(fd_, line + "\n");
    }
    void still_waiting() override { check_stop(); }
    void problem(const Text& what, const Text& advice) override { problems(what, {}, advice); }
    void problems(const Text& what, const std::vector<Text>& each, const Text& advice) override {
        end_line();
        Text text = kPrefix + what + "\n";
        for (const Text& line : each) text += kPrefix + line + "\n";
        put(fd_, text + kPrefix + advice + "\n");
    }
    void end_line() {
        if (line_open_) put(fd_, "\n");
        line_open_ = false;
    }

private:
    int fd_;
    bool quiet_, bar_;
    int parts_ = 0;
    bool line_open_ = false;
    bool encoder_reached_ = false;
};

// A dry run's delivery: the target's checks, and each message's subject and
// size; nothing is put anywhere.
class DryRunDelivery : public job::Delivery {
public:
    // Keeps a reference, so the target must outlive this object.
    explicit DryRunDelivery(job::Delivery& target) : target_(target) {}
    struct Listed {
        Text subject;
        std::uintmax_t size;
    };
    const std::vector<Listed>& listed() const { return listed_; }

    job::DeliveryResult deliver(const job::Shipment& shipment) override {
        // The result lists each message under its path in the workspace, so the pipeline can
        // finish as it does after a real delivery.
        job::DeliveryResult result;
        for (const auto& name : shipment.workspace.messages()) {
            const fs::path path = shipment.workspace.folder() / name;
            std::ifstream in(path, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            // The subject is the fourth line of the header.
            std::size_t at = 0;
            // Each turn moves past one CRLF. With "a", "b" and "c" as the first three lines, the
            // position goes 0, 3, 6, 9 and the subject starts at 9. A message with fewer line ends
            // leaves npos and an empty subject.
            for (int line = 0; line < 3 && at != std::string::npos; ++line) {
                at = bytes.find("\r\n", at);
                if (at != std::string::npos) at += 2;
            }
            Text subject;
            // If the fourth line has no CRLF, find gives npos, the length becomes larger than what
            // remains, and substr takes everything to the end.
            if (at != std::string::npos) subject = bytes.substr(at, bytes.find("\r\n", at) - at);
            listed_.push_back({subject, bytes.size()});
            result.delivered.push_back({path, {}});
        }
        return result;
    }

    std::vector<Text> address_problems(const job::Request& request) const override {
        return target_.address_problems(request);
    }
    std::vector<Text> message_problems(const std::vector<Text>& lines, bool part) const override {
        return target_.message_problems(lines, part);
    }
    // The target is named and reached as by a real run: a BBS that cannot
    // take the job fails the dry run too.
    std::optional<Text> destination() const override { return target_.destination(); }
    std::optional<job::Refusal> reach(const job::Request& request, const fs::path& start,
                                      job::Progress& progress) override {
        return target_.reach(request, start, progress);
    }

private:
    job::Delivery& target_;
    std::vector<Listed> listed_;
};

// A copy of the operator's file held open, with its time (which 7PLUS writes
// into the parts).
void copy_with_time(const services::SentFile& from, const fs::path& to) {
    struct stat st {};
    if (::fstat(from.fd(), &st) != 0 || ::lseek(from.fd(), 0, SEEK_SET) != 0)
        raise_error(ErrorNumber::path_file_access_error);
    platform::Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out) raise_error(ErrorNumber::path_file_access_error);
    char buf[65536];
    int err = 0;
    for (;;) {
        const ssize_t n = platform::read_some(from.fd(), buf, sizeof buf);
        if (n < 0) err = errno;
        if (n <= 0) break;
        err = platform::write_fully(out.get(), std::string_view(buf, static_cast<std::size_t>(n)));
        if (err != 0) break;
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.get(), times);
    // A write that fails only when the file is closed fails the copy too.
    if (const int closed = out.close(); err == 0) err = closed;
    if (err != 0) raise_error(err == ENOSPC ? ErrorNumber::disk_full : ErrorNumber::device_io_error);
}

class SendRun {
public:
    // Both arguments are held by reference and must outlive the run; in send_main they do.
    SendRun(const Arguments& args, const SendSetting& setting) : args_(args), setting_(setting) {}
    int run(job::Request request, job::Delivery& delivery);

private:
    Text read_callsign(JobParts& parts);
    // The job on these parts; the delivered messages on standard output
    // unless `list` is false.
    int run_job(JobParts& parts, const job::Request& request, job::Delivery& delivery, bool list = true);
    int dry_run(JobParts& parts, const job::Request& request, job::Delivery& delivery);
    void fail(const Text& line) const { put(setting_.err, kPrefix + line + "\n"); }
    // The list of what was delivered on standard output: 0 when it is all
    // written, else the failure told and kListLost.
    int report_delivered(const std::string& listed) const;

    const Arguments& args_;
    const SendSetting& setting_;
};

int SendRun::report_delivered(const std::string& listed) const {
    const int err = platform::write_fully(setting_.out, listed);
    if (err == 0) return 0;
    fail(
        "i messaggi sono stati consegnati, ma il loro elenco non si e' potuto scrivere sullo standard "
        "output (" +
        services::system_reason(err) + ")");
    return kListLost;
}

Text SendRun::read_callsign(JobParts& parts) {
    try {
        return console::upper_case(job::read_callsign(parts.channels));
    } catch (const RunError& e) {
        parts.channels.close_all();
        throw Refused{"ulvex.cfg: " + services::error_message(e.number()), 1};
    }
}

int SendRun::run(job::Request request, job::Delivery& delivery) {
    // What killed dry runs left in TMPDIR goes first.
    DryRunScratch::clear_abandoned(setting_.getenv ? setting_.getenv("TMPDIR") : nullptr);
    JobParts parts(setting_.start, setting_.encoder, setting_.getenv);
    if (args_.dry_run) {
        request.callsign = read_callsign(parts);
        return dry_run(parts, request, delivery);
    }
    // One program at a time in a start directory, as for the screens; what an
    // interrupted job left is cleared away first.
    const job::JobStart start(setting_.start, &delivery);
    if (start.busy()) {
        fail(job::kBusyText);
        return 1;
    }
    const auto& found = start.found();
    if (found.found != services::Recovered::Found::nothing && !found.session && !args_.quiet &&
        !found.note.empty())
        put(setting_.err, found.note + "\n");
    // What the interrupted job's session left on a BBS: killed by its BID when
    // this run reaches that BBS, else told; always, --quiet or not.
    try {
        request.callsign = read_callsign(parts);
    } catch (const Refused&) {
        for (const auto& line : start.tell_session(delivery)) put(setting_.err, line + "\n");
        throw;
    }
    for (const auto& line : start.recover_session(delivery, request.callsign)) put(setting_.err, line + "\n");
    return run_job(parts, request, delivery);
}

int SendRun::run_job(JobParts& parts, const job::Request& request, job::Delivery& delivery, bool list) {
    NameClock clock;
    const std::function<services::ClockReading()> read = [&clock] { return clock.read(); };
    job::MessageNames names(parts.files, parts.files.current_dos_path(), read,
                            [&clock] { clock.next_second(); });
    ErrorStreamProgress progress(setting_.err, args_.quiet, setting_.err_is_terminal);
    auto pipeline = std::make_unique<job::Pipeline>(parts.tools(read), names, request, delivery, progress);
    int status = 1;
    try {
        if (pipeline->run() == job::Pipeline::Result::delivered) {
            std::string listed;
            for (const auto& d : pipeline->delivered()) {
                if (!list) break;
                listed +=
                    d.place.string() + (d.bid.empty() ? "" : " " + platform::cp437::to_utf8(d.bid)) + "\n";
            }
            status = listed.empty() ? 0 : report_delivered(listed);
        }
    } catch (const RunError& e) {
        progress.end_line();
        if (e.number() == ErrorNumber::file_not_found && progress.encoder_reached()) {
            for (const Text& line : job::missing_file_lines(request.file_name)) fail(line);
        } else {
            fail(services::error_message(e.number()));
        }
    } catch (const Interruption&) {
        progress.end_line();
        fail(Text(services::kInterruption) + ": nessun messaggio e' stato inviato");
    }
    try {
        parts.channels.close_all();
    } catch (const RunError& e) {
        fail(services::error_message(e.number()));
        status = 1;
    }
    pipeline.reset();
    return status;
}

int SendRun::dry_run(JobParts& parts, const job::Request& request, job::Delivery& delivery) {
    // The file as the job would find it in upload/.
    fs::path file;
    try {
        parts.channels.change_directory("upload");
        const auto place = parts.files.place(request.file_spelling);
        if (place.exists && place.linux_path.parent_path() != parts.files.current_dir())
            throw Refused{"--dry-run: FILE deve essere un file della cartella upload/"};
        if (place.exists) file = place.linux_path;
    } catch (const RunError& e) {
        fail(services::error_message(e.number()));
        return 1;
    }
    if (file.empty() || !fs::is_regular_file(file)) {
        for (const Text& line : job::missing_file_lines(request.file_name)) fail(line);
        return 1;
    }
    // Held open, and refused as the job would refuse it (a link leading out of
    // upload/ among others), before anything is copied.
    const services::SentFile held(file, parts.files.current_dir());
    if (const auto refused = services::unusable_file(request.file_name, held, false)) {
        fail(refused->what);
        fail(refused->advice);
        return 1;
    }
    const DryRunScratch scratch(setting_.getenv ? setting_.getenv("TMPDIR") : nullptr);
    fs::create_directories(scratch.dir() / "upload");
    copy_with_time(held, scratch.dir() / "upload" / file.filename());
    JobParts scratch_parts(scratch.dir(), setting_.encoder,
                           [](const char*) -> const char* { return nullptr; });
    DryRunDelivery listing(delivery);
    const int status = run_job(scratch_parts, request, listing, false);
    if (status != 0) return status;
    std::uintmax_t total = 0;
    std::string shown_list;
    for (const auto& m : listing.listed()) {
        shown_list += platform::cp437::to_utf8(std::to_string(m.size) + "\t" + m.subject + "\n");
        total += m.size;
    }
    shown_list += std::to_string(total) + "\ttotale: " + std::to_string(listing.listed().size()) +
                  " messaggi, niente consegnato\n";
    if (const int err = platform::write_fully(setting_.out, shown_list); err != 0) {
        fail("l'elenco dei messaggi non si e' potuto scrivere sullo standard output (" +
             services::system_reason(err) + ")");
        return 1;
    }
    return 0;
}

}  // namespace

int send_main(const std::vector<std::string>& args, const SendSetting& setting) {
    try {
        Arguments a = parse_arguments(args);
        if (a.help) {
            put_raw(setting.out, kSendUsage);
            return 0;
        }
        if (a.file) a.file = file_in_upload(*a.file, setting.start);
        job::Request request = request_of(a);
        const char* from_environment = setting.getenv ? setting.getenv("ULVEX_DELIVER") : nullptr;
        auto chosen =
            choose_delivery(a.deliver ? a.deliver->c_str() : nullptr, from_environment, setting.start);
        if (const auto* refused = std::get_if<Text>(&chosen)) throw Refused{*refused};
        const auto delivery = std::get<std::shared_ptr<job::Delivery>>(std::move(chosen));
        if (const auto problem = delivery->check()) throw Refused{*problem};

        install_stop_signals();
        SendRun run(a, setting);
        try {
            return run.run(std::move(request), *delivery);
        } catch (const RunError& e) {
            put(setting.err, kPrefix + services::error_message(e.number()) + "\n");
            return 1;
        }
    } catch (const Refused& r) {
        put(setting.err, kPrefix + r.line + "\n");
        return r.status;
    }
}

}  // namespace ulvex::app
