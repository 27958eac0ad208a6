// SPDX-License-Identifier: GPL-3.0-or-later
// Job preparation: the message names, format.def, the INFO message, the error
// trap, encode.bat and the encoder run.
#include <csignal>
#include <string>

#include "console/line_input.hpp"
#include "console/screen.hpp"
#include "console/tones.hpp"
#include "flow/error_sites.hpp"
#include "flow/program.hpp"
#include "services/clock.hpp"
#include "services/commands.hpp"
#include "services/job_files.hpp"
#include "services/text.hpp"

namespace ulvex::flow {

namespace {

constexpr char kMessageExtension[] = ".&\x9C&";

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

}  // namespace

Text Program::encode_line() const {
    // A name that begins with '-' is written with the folder in front, so that
    // the encoder takes it for the file and not for an option.
    const Text name = !file_name.empty() && file_name.front() == '-' ? ".\\" + file_name : file_name;
    return "7PLUS " + command_safe(name) + " -t /ex -y -j -p -sb " + command_safe(size_text) +
           " -tb format.def >> nul";
}

bool Program::message_exists(const Text& name) const {
    const auto view = env_.files.one_view();
    const Text digits = name.substr(0, 8);
    const Text places[] = {
        start_dos_path_ + "\\UPLOAD\\" + name,
        start_dos_path_ + "\\MAIL\\SEND\\" + name,
        start_dos_path_ + "\\MAIL\\SEND\\" + digits + ".TXT",
    };
    for (const auto& place : places) {
        try {
            if (env_.files.exists(place)) return true;
        } catch (const RunError&) {
            // A folder that does not exist holds no message.
        }
    }
    return false;
}

Text Program::make_message_name() {
    for (;;) {
        const auto reading = env_.clock();
        const Text date = services::date_string(reading);
        const Text time = services::time_string(reading);
        Text name = services::middle(date, 4, 2) + services::left(time, 2) + services::middle(time, 4, 2) +
                    services::right(time, 2) + kMessageExtension;
        // Two messages of one job never share a name: a name already handed out
        // in this run, or one already waiting in the folders, waits for the next
        // second of the clock.
        if (!names_used_.count(name) && !message_exists(name)) {
            names_used_.insert(name);
            return name;
        }
        if (env_.wait_next_name) env_.wait_next_name();
    }
}

void Program::begin_job() {
    messages_.clear();
    job_ = std::make_unique<services::JobFiles>(start_dir_, env_.files.current_dir(), &env_.files.dos());
    job_->begin();
    // Nothing of the operator's under the job's scratch names, in any letter
    // case, nor any file ending in .upl but the file to send: they are set
    // aside until the job ends.
    std::string to_send;
    try {
        const auto r = env_.files.place(file_name);
        if (r.exists && r.linux_path.parent_path() == env_.files.current_dir())
            to_send = r.linux_path.filename().string();
    } catch (const RunError&) {
        // not a name of this folder: nothing to keep apart
    }
    job_->set_aside("FORMAT.DEF");
    job_->set_aside("ENCODE.BAT");
    job_->set_aside("UPLOAD.$$$");
    job_->set_aside("*.UPL", to_send);
    if (!to_send.empty() && services::Files::wildcard_match("*.UPL", services::Files::dos_name(to_send))) {
        job_->keep(to_send);
    }
    // The names changed behind the folder view's back.
    env_.files.note_outside_changes();
}

void Program::end_job() {
    if (!job_) return;
    job_->end();
    job_.reset();
    env_.files.note_outside_changes();
}

std::string Program::create_job_file(const Text& name, int channel) {
    const auto view = env_.files.one_view();
    std::string made = env_.files.linux_name(name);
    job_->will_make(made);
    env_.channels.create_output(name, channel);
    return made;
}

void Program::prepare_job() {
    auto& ch = env_.channels;
    set_error_site(ErrorSite::job_info_name);
    split_counter = 0;
    info_name = make_message_name();
    set_error_site(ErrorSite::job_enter_upload);
    ch.change_directory("upload");
    begin_job();

    set_error_site(ErrorSite::job_template);
    create_job_file("format.def", 4);
    for (const Text& line : {Text("@@top"), message_type, recipient, route, Text("(Ulvex)%p/%q %O"), Text(),
                             title_line, Text(" "), Text("@@bottom"), Text(" "), "73 de " + callsign}) {
        ch.print_text(4, line, Separator::end_line);
    }
    ch.close(4);

    set_error_site(ErrorSite::job_info_message);
    create_job_file(info_name, 6);
    messages_.push_back(env_.files.linux_name(info_name));
    ch.print_text(6, message_type, Separator::end_line);
    ch.print_text(6, recipient, Separator::end_line);
    ch.print_text(6, route, Separator::end_line);
    ch.print_text(6, "(Ulvex)" + file_name + " INFO File", Separator::end_line);
    ch.print_text(6, title_line, Separator::end_line);
    ch.print_text(6, " ", Separator::end_line);
    const auto now = env_.clock();
    ch.print_text(6, "File uploaded by ", Separator::none);
    ch.print_text(6, callsign, Separator::next_zone);
    ch.print_text(6, services::date_string(now), Separator::next_zone);
    ch.print_text(6, services::time_string(now), Separator::end_line);
    ch.print_text(6, file_name, Separator::end_line);
    ch.print_text(6, description, Separator::end_line);
    ch.print_text(6, "", Separator::end_line);
    ch.close(6);

    // From here on every error goes to the missing-file recovery.
    trap_.set();
    set_error_site(ErrorSite::job_progress_window);
    env_.screen.set_text_window(17, 23);
    env_.screen.print_text("Esecuzione 7PLUS , attendi...", Separator::end_line);

    set_error_site(ErrorSite::job_encode_batch);
    create_job_file("encode.bat", 1);
    ch.print_text(1, encode_line(), Separator::end_line);
    ch.close(1);
    set_error_site(ErrorSite::job_run_encoder);
    job_->encoder_starts();
    env_.commands.run_command("encode.bat");
    set_error_site(ErrorSite::job_delete_batch);
    ch.delete_files("encode.bat");
    ch.delete_files("format.def");
    check_encoder_run();
    set_error_site(ErrorSite::job_collect_output);
    // The only file ending in .upl now is the encoder's output.
    job_->will_make(env_.files.linux_name("upload.$$$"));
    env_.commands.run_command("ren *.upl upload.$$$");
    set_error_site(ErrorSite::job_open_output);
    ch.open_input("upload.$$$", 1);
}

// An encoder that failed on a file that is there is told as such; a file that
// is not there goes on to the missing-file recovery.
void Program::check_encoder_run() {
    const services::ProgramOutcome outcome = env_.commands.last_program();
    const bool no_output = job_->encoder_outputs().empty();
    const bool failed = !outcome.started || outcome.exit_code != 0 || outcome.signal != 0 || no_output;
    if (!failed) return;
    bool file_there = false;
    try {
        file_there = env_.files.exists(file_name);
    } catch (const RunError&) {
    }
    if (file_there || !no_output) throw EncoderFailure{outcome, no_output};
}

void Program::tell(const Text& first, const Text& second) {
    auto& s = env_.screen;
    s.set_color(14);
    env_.tones.play_tone(500, 20);
    // Word by word, so that a line too long for the window (a long file
    // name, a long reason) goes on at a word and not in the middle of one.
    for (const Text& text : {first, second}) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t space = text.find(' ', start);
            if (space == Text::npos) {
                s.print_text(text.substr(start), Separator::end_line);
                break;
            }
            s.print_text(text.substr(start, space + 1 - start), Separator::none);
            start = space + 1;
        }
    }
    env_.input.input_line("Premi un tasto...", console::PromptForm::plain);
}

void Program::tell_encoder_failure(const EncoderFailure& failure) {
    const auto& o = failure.outcome;
    Text first;
    if (!o.started) {
        first = "7PLUS non si puo' avviare: il file " + file_name + " non e' stato diviso !";
    } else if (o.signal != 0) {
        first = "7PLUS e' stato interrotto (segnale " + std::to_string(o.signal) +
                ") mentre divideva il file " + file_name + " !";
    } else if (o.exit_code != 0) {
        first = "7PLUS non e' riuscito a dividere il file " + file_name + " (codice di uscita " +
                std::to_string(o.exit_code) + ") !";
    } else {
        first = "7PLUS non ha prodotto niente per il file " + file_name + " (codice di uscita 0) !";
    }
    Text second = "Nessun messaggio e' stato inviato: controlla 7PLUS e ripeti il lavoro";
    const bool upl_name = services::Files::wildcard_match("*.UPL", file_name);
    if (o.signal == SIGXFSZ) {
        second = "File troppo grande per il limite di dimensione dei file (ulimit -f)";
    } else if (o.signal == 0 && o.started) {
        switch (o.exit_code) {
            case 8:
                second = "Piu' di 255 parti: scegli una dimensione delle parti piu' grande";
                break;
            case 20:
                second = "Il file e' vuoto: non c'e' niente da spedire";
                break;
            case 1:
                second = "Errore di scrittura: controlla lo spazio libero nella directory di lavoro";
                break;
            case 2:
                if (upl_name)
                    second = "7PLUS scrive la sua uscita con questo nome: rinomina il file e riprova";
                break;
            default:
                break;
        }
    }
    tell(first, second);
}

}  // namespace ulvex::flow
