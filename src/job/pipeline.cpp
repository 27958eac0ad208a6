// SPDX-License-Identifier: GPL-3.0-or-later
#include "job/pipeline.hpp"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

#include "platform/run_error.hpp"
#include "services/cut_lines.hpp"
#include "services/job_failures.hpp"
#include "services/job_files.hpp"
#include "services/part_check.hpp"
#include "services/seven_text.hpp"

namespace ulvex::job {

namespace {

// Operator text on a command line may not add a redirection or a pipe: those
// characters can never be part of a DOS file name or of a number, so they are
// replaced and cannot change what the command does.
Text command_safe(const Text& text) {
    Text out = text;
    for (char& c : out) {
        if (c == '<' || c == '>' || c == '|') c = '_';
    }
    return out;
}

// The part size as the encoder gets it: one word, its blanks dropped as the
// size's number reads them ("6 000" is 6000), so that nothing typed there can
// become an argument of its own; a word beginning with '-' (no size the
// encoder can use) gets a 0 in front, so that it is never an option's name.
Text size_word(const Text& size_text) {
    Text out;
    for (const char c : size_text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out += c;
    }
    if (!out.empty() && out.front() == '-') out.insert(out.begin(), '0');
    return command_safe(out);
}

// The number of parts that splitting the encoder output open on no channel
// yet will give, read through the channels as the split reads it; 0 when it
// cannot be read to its end (the split then meets the same fault and says it).
int count_parts(services::Channels& ch, const Text& output) {
    int parts = 0;
    try {
        ch.open_input(output, channel::count);
        bool in_part = false;
        while (!ch.end_of_data(channel::count)) {
            if (!in_part) ++parts;
            in_part = ch.read_line(channel::count) != kPartEnd;
        }
    } catch (const RunError&) {
        parts = 0;
    }
    try {
        ch.close(channel::count);
    } catch (const RunError&) {
    }
    return parts;
}

// Whether a name of the file to send holds a folder (DOS and Linux
// separators alike), so that it cannot be a bare name in upload/.
bool names_a_folder(const Text& name) { return name.find_first_of("/\\") != Text::npos; }

}  // namespace

int split_encoder_output(services::Channels& channels, int input, int output,
                         const std::function<void(int part)>& begin_part,
                         const std::function<void()>& part_done) {
    int parts = 0;
    Text line;  // one room for every line
    while (!channels.end_of_data(input)) {
        begin_part(++parts);
        for (;;) {
            if (channels.end_of_data(input)) return parts;  // the last part stays open
            channels.read_line(input, line);
            if (line == kPartEnd) {
                channels.close(output);
                part_done();
                break;
            }
            channels.print_text(output, line, Separator::end_line);
        }
    }
    return parts;
}

Text encode_line(const Request& request, const Text& file_name) {
    // A name that begins with '-' is written with the folder in front, so that
    // the encoder takes it for the file and not for an option.
    const Text& file = file_name.empty() ? request.file_name : file_name;
    const Text name = !file.empty() && file.front() == '-' ? ".\\" + file : file;
    return "7PLUS " + command_safe(name) + " -t /ex -y -j -p -sb " + size_word(request.size_text) +
           " -tb format.def >> nul";
}

Pipeline::Pipeline(Tools tools, MessageNames& names, Request request, Delivery& delivery, Progress& progress)
    : tools_(std::move(tools)),
      names_(names),
      request_(std::move(request)),
      delivery_(delivery),
      progress_(progress) {}

Pipeline::~Pipeline() = default;

void Pipeline::finish() {
    if (workspace_) workspace_->finish();
}

std::vector<std::string> Pipeline::messages() const {
    return workspace_ ? workspace_->messages() : std::vector<std::string>{};
}

void Pipeline::at(ErrorSite site) {
    set_error_site(site);
    progress_.reached(site);
}

Pipeline::Result Pipeline::run() {
    if (request_.sending != Request::Sending::encoding) return run_texts();
    at(ErrorSite::job_info_name);
    info_name_ = names_.next();
    at(ErrorSite::job_enter_upload);
    tools_.channels.change_directory("upload");
    if (!take_file()) return Result::encoder_failed;
    begin_workspace();
    write_template();
    write_info_message();
    // The encoder's window: from here on a file that is not there is told as such.
    at(ErrorSite::job_progress_window);
    if (!reach_target()) return Result::not_delivered;
    if (!run_encoder()) return Result::encoder_failed;
    if (!parts_fit()) return Result::not_delivered;
    split();
    if (!parts_whole()) return Result::not_delivered;
    return hand_over();
}

// The job's files from here on are made and recorded by its workspace.
void Pipeline::begin_workspace() {
    workspace_ = std::make_unique<Workspace>(
        tools_.files, tools_.channels, tools_.start_dir,
        request_.file_spelling.empty() ? request_.file_name : request_.file_spelling);
}

// The messages split and checked: the encoder's output goes, the messages
// are delivered, and the job leaves upload/.
Pipeline::Result Pipeline::hand_over() {
    at(ErrorSite::delivery_delete_output);
    tools_.channels.delete_files("upload.$$$");
    at(ErrorSite::delivery_move_messages);
    if (!deliver()) return Result::not_delivered;
    at(ErrorSite::delivery_leave_upload);
    tools_.channels.change_directory("..");
    return Result::delivered;
}

void Pipeline::write_template() {
    auto& ch = tools_.channels;
    at(ErrorSite::job_template);
    workspace_->create("format.def", channel::format);
    const Request& r = request_;
    for (const Text& line :
         {Text("@@top"), r.message_type, r.recipient, r.route, Text("(Ulvex)%p/%q %O"), Text(), title_line(),
          Text(" "), Text("@@bottom"), Text(" "), "73 de " + r.callsign}) {
        ch.print_text(channel::format, line, Separator::end_line);
    }
    ch.close(channel::format);
}

void Pipeline::write_info_message() {
    auto& ch = tools_.channels;
    const Request& r = request_;
    constexpr int info = channel::info;
    at(ErrorSite::job_info_message);
    workspace_->create_message(info_name_, info);
    ch.print_text(info, r.message_type, Separator::end_line);
    ch.print_text(info, r.recipient, Separator::end_line);
    ch.print_text(info, r.route, Separator::end_line);
    ch.print_text(info, "(Ulvex)" + r.file_name + " INFO File", Separator::end_line);
    ch.print_text(info, title_line(), Separator::end_line);
    ch.print_text(info, " ", Separator::end_line);
    const auto now = tools_.clock();
    ch.print_text(info, "File uploaded by ", Separator::none);
    ch.print_text(info, r.callsign, Separator::next_zone);
    ch.print_text(info, services::date_string(now), Separator::next_zone);
    ch.print_text(info, services::time_string(now), Separator::end_line);
    ch.print_text(info, r.file_name, Separator::end_line);
    ch.print_text(info, r.description, Separator::end_line);
    ch.print_text(info, "", Separator::end_line);
    ch.close(info);
}

// Where the job goes, told in its window for a target other than the send
// folder; a BBS is reached and logged into before the encoder runs, so that
// one that is down or refuses the operator stops the job before any part is
// made (false, told as a delivery that failed).
bool Pipeline::reach_target() {
    if (const auto where = delivery_.destination()) progress_.waiting("Consegna: " + *where);
    // An address the target would refuse is told with the parts' problems,
    // after the encoder; the BBS is not bothered for a job that cannot go.
    if (!delivery_.address_problems(request_).empty()) return true;
    const auto refused = delivery_.reach(request_, tools_.start_dir, progress_);
    if (!refused) return true;
    progress_.problems(refused->what, refused->each, refused->advice);
    return false;
}

// Finds the file to send by the spelling typed and holds it open: the bytes
// the parts are compared with are the operator's own from here on. A file the
// job cannot send is told before anything is written (false); one that is not
// there goes on to the encoder, and to the missing-file recovery.
bool Pipeline::take_file() {
    const Text& spelling = request_.file_spelling.empty() ? request_.file_name : request_.file_spelling;
    if (names_a_folder(spelling)) return true;  // no file of upload/: told missing at the encoder's step
    bool scratch = false;
    try {
        const auto place = tools_.files.place(spelling);
        if (!place.exists) return true;
        // A name in upload/ (or below it) must lead to a file there: a link
        // that leads out of it is refused. A name typed with another folder
        // must lead to a file of that folder.
        const auto parent = place.linux_path.lexically_normal().parent_path();
        const auto work = tools_.files.current_dir().lexically_normal();
        const auto inside = parent.lexically_relative(work);
        const bool in_work = !inside.empty() && *inside.begin() != "..";
        sent_ = services::SentFile(place.linux_path, in_work ? work : parent);
        // The job's own files in upload/ would take its name.
        scratch = place.linux_path.parent_path() == tools_.files.current_dir() &&
                  services::is_scratch_name(services::Files::dos_name(place.linux_path.filename()));
    } catch (const RunError&) {
        return true;  // not a name of a file: the encoder finds nothing, the recovery tells it
    }
    const auto refused = services::unusable_file(request_.file_name, sent_, scratch);
    if (!refused) return true;
    at(ErrorSite::job_file_refused);
    progress_.problem(refused->what, refused->advice);
    return false;
}

// The name the encoder is given: the request's own when it leads to the file
// held, else the spelling typed (another spelling of the same letters would
// lead elsewhere).
Text Pipeline::encoder_file() const {
    if (!sent_.is_open() || request_.file_spelling.empty()) return request_.file_name;
    try {
        if (tools_.files.linux_path(request_.file_name) == sent_.path()) return request_.file_name;
    } catch (const RunError&) {
    }
    return request_.file_spelling;
}

// Writes encode.bat and runs it. An encoder that failed on a file that is
// there is told as such (false); a file that is not there is found missing
// when its output is opened (file_not_found).
bool Pipeline::run_encoder() {
    auto& ch = tools_.channels;
    at(ErrorSite::job_encode_batch);
    workspace_->create("encode.bat", channel::batch);
    ch.print_text(channel::batch, encode_line(request_, encoder_file()), Separator::end_line);
    ch.close(channel::batch);
    at(ErrorSite::job_run_encoder);
    workspace_->journal().encoder_starts(request_.file_name);
    tools_.commands.run_command("encode.bat");
    at(ErrorSite::job_delete_batch);
    ch.delete_files("encode.bat");
    ch.delete_files("format.def");
    const services::ProgramOutcome outcome = tools_.commands.last_program();
    const bool no_output = workspace_->journal().encoder_outputs().empty();
    // The file to send is named as a file of upload/: a name with a folder in
    // it is no such file, whatever the encoder made of it. It is told as
    // missing, as the encoder's missing output tells it; the output, now
    // recorded as the job's, goes with the job's other files.
    if (names_a_folder(request_.file_spelling.empty() ? request_.file_name : request_.file_spelling))
        throw RunError(ErrorNumber::file_not_found);
    const bool failed = !outcome.started || outcome.exit_code != 0 || outcome.signal != 0 || no_output;
    if (failed) {
        bool file_there = false;
        try {
            file_there = tools_.files.exists(request_.file_name);
        } catch (const RunError&) {
        }
        // A name that leads nowhere (a link to nothing) is a file that is not there.
        if (file_there && !sent_.is_open() && (sent_.error() == ENOENT || sent_.error() == ENOTDIR))
            file_there = false;
        if (file_there || !no_output) {
            at(ErrorSite::job_encoder_failure);
            const auto told =
                sent_.change() == services::SentFile::Change::content
                    ? services::changed_file(request_.file_name, services::SentFile::Change::content)
                    : services::encoder_failure(request_.file_name, outcome, sent_.size());
            progress_.problem(told.what, told.advice);
            return false;
        }
    }
    // A file that changed while the encoder read it is not sent.
    if (sent_.change() == services::SentFile::Change::content) {
        at(ErrorSite::job_encoder_failure);
        const auto told = services::changed_file(request_.file_name, services::SentFile::Change::content);
        progress_.problem(told.what, told.advice);
        return false;
    }
    at(ErrorSite::job_collect_output);
    // The only file ending in .upl now is the encoder's output.
    workspace_->journal().will_make(tools_.files.linux_name("upload.$$$"));
    tools_.commands.run_command("ren *.upl upload.$$$");
    if (progress_.counts_parts()) progress_.encoded(count_parts(ch, "upload.$$$"));
    at(ErrorSite::job_open_output);
    ch.open_input("upload.$$$", channel::encoder_output);
    return true;
}

// Right after the encoder, before any part is made: no part may hold a line
// that a BBS would take for the end of its message, and nothing that the
// target would refuse. Every problem is told at once (false).
bool Pipeline::parts_fit() {
    auto& ch = tools_.channels;
    at(ErrorSite::job_check_parts_fit);
    std::vector<Text> problems = delivery_.address_problems(request_);
    auto read_lines = [&](const Text& name, const std::function<void(const Text&)>& each) {
        ch.open_input(name, channel::check);
        while (!ch.end_of_data(channel::check)) each(ch.read_line(channel::check));
        ch.close(channel::check);
    };
    // The INFO message, as it is (a job of texts has none).
    if (!info_name_.empty()) {
        std::vector<Text> info;
        read_lines(info_name_, [&](const Text& line) { info.push_back(line); });
        for (Text& p : delivery_.message_problems(info, false)) problems.push_back(std::move(p));
    }
    // The parts, read as the split will read them.
    services::CutLineScanner scanner([&](int, const std::vector<Text>& lines) {
        for (Text& p : delivery_.message_problems(lines, true)) problems.push_back(std::move(p));
    });
    read_lines("upload.$$$", [&](const Text& line) { scanner.line(line); });
    scanner.end();
    std::vector<Text> cut = services::cut_line_problems(scanner.found(), scanner.parts());
    problems.insert(problems.begin(), std::make_move_iterator(cut.begin()),
                    std::make_move_iterator(cut.end()));
    if (problems.empty()) return true;

    // A few lines fit in the window; the count of the others follows them.
    constexpr std::size_t kShown = 4;
    if (problems.size() > kShown) {
        const std::size_t more = problems.size() - (kShown - 1);
        problems.resize(kShown - 1);
        problems.push_back("e altri " + std::to_string(more) + " problemi");
    }
    at(ErrorSite::delivery_failed);
    progress_.problems("I messaggi non sono stati consegnati:", problems,
                       "Nessun messaggio e' stato inviato: correggi e ripeti il lavoro");
    return false;
}

void Pipeline::split() {
    at(ErrorSite::delivery_split);
    split_encoder_output(
        tools_.channels, channel::encoder_output, channel::part,
        [&](int k) {
            at(ErrorSite::delivery_open_message);
            workspace_->create_message(names_.next(), channel::part);
            progress_.part_begun(k);
            at(ErrorSite::delivery_write_message);
        },
        [&] { progress_.between_parts(); });
    at(ErrorSite::delivery_close_messages);
    tools_.channels.close_all();
    // Every message the split made is in the journal on disk before the job goes on.
    workspace_->journal().flush();
}

// Decodes the job's part messages again and compares what they hold with the
// file sent. When they do not give it back (the encoder's output was damaged
// or cut short, or a part is missing), nothing is delivered.
bool Pipeline::parts_whole() {
    at(ErrorSite::delivery_check_parts);
    // The part messages are every message of the job but the INFO message, in
    // the order they were made.
    const auto& made = workspace_->messages();
    std::vector<std::filesystem::path> parts;
    for (std::size_t i = 1; i < made.size(); ++i) parts.push_back(workspace_->folder() / made[i]);
    // Compared with the bytes of the file held since the job began.
    const bool whole = services::check_parts(parts, sent_.fd());
    auto change = sent_.change();
    // Parts that do not give back a file written to meanwhile tell of the
    // file, even when its size and time were put back as they were.
    if (!whole && change == services::SentFile::Change::none && sent_.touched())
        change = services::SentFile::Change::content;
    if (whole && change != services::SentFile::Change::content) return true;

    at(ErrorSite::delivery_parts_damaged);
    if (change != services::SentFile::Change::none) {
        const auto told = services::changed_file(request_.file_name, change);
        progress_.problem(told.what, told.advice);
    } else {
        progress_.problem("L'uscita di 7PLUS per il file " + request_.file_name + " e' danneggiata !",
                          "Nessun messaggio e' stato inviato: controlla 7PLUS e ripeti il lavoro");
    }
    return false;
}

// Every message of the job to the delivery's target, or none; the job's own
// files go once they are delivered.
bool Pipeline::deliver() {
    const Shipment shipment{*workspace_,           request_,    progress_, tools_.files,
                            tools_.start_dos_path, tools_.clock};
    DeliveryResult result = delivery_.deliver(shipment);
    if (result.refusal) {
        at(ErrorSite::delivery_failed);
        progress_.problems(result.refusal->what, result.refusal->each, result.refusal->advice);
        return false;
    }
    delivered_ = std::move(result.delivered);
    workspace_->finish();
    return true;
}

// --- 7PLUS texts sent as they are ------------------------------------------------

namespace {

constexpr const char* kNothingSent = "Nessun messaggio e' stato inviato: correggi e ripeti il lavoro";
// The report's copy the encoder answers, among the job's files in upload/.
constexpr const char* kReportCopy = "CORRECT.ERR";

// The DOS stem of a name (up to its first dot), as the encoder names the
// correction files it makes from it.
Text upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}
Text dos_stem(const std::string& dos_name) { return upper(dos_name.substr(0, dos_name.find('.'))); }
// NAME.cor first, then NAME.c01, NAME.c02 ...
bool correction_order(const std::string& a, const std::string& b) {
    auto first = [](const std::string& n) {
        return n.size() >= 4 && upper(n.substr(n.size() - 4)) == ".COR";
    };
    if (first(a) != first(b)) return first(a);
    return upper(a) < upper(b);
}

}  // namespace

Pipeline::Result Pipeline::run_texts() {
    at(ErrorSite::job_enter_upload);
    tools_.channels.change_directory("upload");
    if (!take_file()) return Result::encoder_failed;
    if (!text_is_sound()) return Result::encoder_failed;
    begin_workspace();
    at(ErrorSite::job_progress_window);
    std::vector<std::string> texts;
    if (request_.sending == Request::Sending::correction) {
        if (!make_correction(texts)) return Result::encoder_failed;
    }
    if (!write_text_messages(texts)) return Result::not_delivered;
    if (!parts_fit()) return Result::not_delivered;
    split();
    return hand_over();
}

// The file held is what it claims to be: a report or correction file sent as
// it is, or, for a correction, the very file (and version) the report is of.
bool Pipeline::text_is_sound() {
    const bool correction = request_.sending == Request::Sending::correction;
    auto refuse = [&](const Text& what) {
        at(ErrorSite::job_file_refused);
        progress_.problem(what, kNothingSent);
        return false;
    };
    if (!sent_.is_open())
        return refuse(Text(correction ? "Il file originale " : "Il file ") + request_.file_name +
                      " non e' nella directory di lavoro (upload) !");
    services::SevenText text;
    if (correction) {
        text = services::read_seven_text(services::text_lines(request_.report),
                                         services::SevenText::Kind::report);
        if (!text.fault.empty()) return refuse("Il rapporto d'errore " + text.fault + " !");
    } else {
        const auto bytes = services::read_seven_bytes(sent_.fd());
        if (!bytes)
            return refuse("Il file " + request_.file_name + " non si puo' leggere o e' troppo lungo !");
        text = services::read_seven_text(services::text_lines(*bytes),
                                         services::kind_by_name(request_.file_name));
        if (!text.fault.empty()) return refuse("Il file " + request_.file_name + " " + text.fault + " !");
        return true;
    }
    // The original: the size and the time the report tells.
    if (const auto other = services::version_problem(sent_.fd(), text))
        return refuse("Il file " + request_.file_name + " " + *other + " !");
    return true;
}

// The encoder answers the report (a copy of it among the job's files) with
// correction files made from the original; every file it makes is the job's.
bool Pipeline::make_correction(std::vector<std::string>& made) {
    auto& ch = tools_.channels;
    auto& journal = workspace_->journal();
    const auto report =
        services::read_seven_text(services::text_lines(request_.report), services::SevenText::Kind::report);
    const Text stem = dos_stem(report.dos_name);
    // Nothing of the operator's under the names the encoder answers with.
    const std::string held = sent_.path().filename().string();
    for (const Text& pattern : {Text(kReportCopy), Text("CORRECT.E??"), stem + ".COR", stem + ".C??"})
        journal.set_aside(pattern, held);
    at(ErrorSite::job_encode_batch);
    workspace_->create(kReportCopy, channel::check);
    for (const std::string& line : services::text_lines(request_.report))
        ch.print_text(channel::check, line, Separator::end_line);
    ch.close(channel::check);
    workspace_->create("encode.bat", channel::batch);
    // The original by its own name when the command line can carry it as one
    // word; else the encoder finds it by the report's names, as it was found.
    bool plain = !held.empty() && held.front() != '-';
    for (const char c : held)
        if (c == ' ' || c == '<' || c == '>' || c == '|' || static_cast<unsigned char>(c) >= 0x80)
            plain = false;
    ch.print_text(channel::batch, Text("7PLUS ") + kReportCopy + (plain ? " " + held : Text()) + " >> nul",
                  Separator::end_line);
    ch.close(channel::batch);
    at(ErrorSite::job_run_encoder);
    journal.encoder_starts(request_.file_name);
    tools_.commands.run_command("encode.bat");
    at(ErrorSite::job_delete_batch);
    ch.delete_files("encode.bat");
    ch.delete_files(kReportCopy);
    const services::ProgramOutcome outcome = tools_.commands.last_program();
    made = journal.encoder_listed();
    std::sort(made.begin(), made.end(), correction_order);
    const bool failed = !outcome.started || outcome.exit_code != 0 || outcome.signal != 0 || made.empty();
    if (failed || sent_.change() == services::SentFile::Change::content) {
        at(ErrorSite::job_encoder_failure);
        const auto told =
            sent_.change() == services::SentFile::Change::content
                ? services::changed_file(request_.file_name, services::SentFile::Change::content)
                : services::encoder_failure(request_.file_name, outcome, sent_.size());
        progress_.problem(told.what, told.advice);
        return false;
    }
    return true;
}

// upload.$$$ as the encoder would have left it: for every text (the file held
// when `texts` is empty) one message, its header as the parts' own, the text
// as it is, the end line of a message.
bool Pipeline::write_text_messages(const std::vector<std::string>& texts) {
    auto& ch = tools_.channels;
    struct One {
        Text name;
        std::vector<std::string> lines;
    };
    std::vector<One> all;
    if (texts.empty()) {
        const auto bytes = services::read_seven_bytes(sent_.fd());
        if (bytes) all.push_back({request_.file_name, services::text_lines(*bytes)});
    }
    for (const std::string& name : texts) {
        const auto bytes = services::read_seven_file(workspace_->folder() / name);
        if (bytes) all.push_back({upper(name), services::text_lines(*bytes)});
    }
    std::vector<Text> problems;
    if (all.size() != (texts.empty() ? 1 : texts.size()))
        problems.emplace_back("un file non si e' potuto leggere di nuovo");
    for (const One& one : all) {
        for (std::size_t i = 0; i < one.lines.size(); ++i) {
            if (services::ends_message(one.lines[i]))
                problems.push_back(one.name + ": la riga " + std::to_string(i + 1) + " comincia con '" +
                                   one.lines[i].substr(0, 3) + "', che chiude il messaggio");
        }
    }
    if (!problems.empty()) {
        at(ErrorSite::delivery_failed);
        progress_.problems("I messaggi non sono stati consegnati:", problems, kNothingSent);
        return false;
    }
    at(ErrorSite::job_collect_output);
    workspace_->create("upload.$$$", channel::check);
    const Request& r = request_;
    for (const One& one : all) {
        for (const Text& line :
             {r.message_type, r.recipient, r.route, "(Ulvex)" + one.name, Text(), title_line(), Text(" ")})
            ch.print_text(channel::check, line, Separator::end_line);
        for (const std::string& line : one.lines) ch.print_text(channel::check, line, Separator::end_line);
        for (const Text& line : {Text(" "), "73 de " + r.callsign, Text(kPartEnd)})
            ch.print_text(channel::check, line, Separator::end_line);
    }
    ch.close(channel::check);
    if (progress_.counts_parts()) progress_.encoded(static_cast<int>(all.size()));
    at(ErrorSite::job_open_output);
    ch.open_input("upload.$$$", channel::encoder_output);
    return true;
}

}  // namespace ulvex::job
