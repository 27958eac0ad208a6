// Job preparation: the message names, format.def, the INFO message, the error
// trap, encode.bat and the encoder run.
#include "console/screen.hpp"
#include "flow/error_sites.hpp"
#include "flow/program.hpp"
#include "platform/dos_fs.hpp"
#include "services/clock.hpp"
#include "services/commands.hpp"
#include "services/file_guard.hpp"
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
    return "7PLUS " + command_safe(file_name) + " -t /ex -y -j -p -sb " + command_safe(size_text) +
           " -tb format.def >> nul";
}

bool Program::message_exists(const Text& name) const {
    const Text digits = name.substr(0, 8);
    const Text places[] = {
        start_dos_path_ + "\\UPLOAD\\" + name,
        start_dos_path_ + "\\MAIL\\SEND\\" + name,
        start_dos_path_ + "\\MAIL\\SEND\\" + digits + ".TXT",
    };
    for (const auto& place : places) {
        try {
            if (env_.fs.resolve(place).exists) return true;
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

void Program::prepare_job() {
    auto& ch = env_.channels;
    set_error_site(ErrorSite::job_info_name);
    split_counter = 0;
    info_name = make_message_name();
    set_error_site(ErrorSite::job_enter_upload);
    ch.change_directory("upload");

    set_error_site(ErrorSite::job_template);
    ch.open_output("format.def", 4);
    for (const Text& line : {Text("@@top"), message_type, recipient, route, Text("(Ulvex)%p/%q %O"), Text(),
                             title_line, Text(" "), Text("@@bottom"), Text(" "), "73 de " + callsign}) {
        ch.print_text(4, line, Separator::end_line);
    }
    ch.close(4);

    set_error_site(ErrorSite::job_info_message);
    ch.open_output(info_name, 6);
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
    ch.open_output("encode.bat", 1);
    ch.print_text(1, encode_line(), Separator::end_line);
    ch.close(1);
    // The rename below takes whatever file ends in .upl: files of that kind
    // that were in the folder before the encoder ran are the operator's, and
    // the later delete of upload.$$$ would lose them. They sit out the rename.
    services::FileGuard own_files(env_.fs, "*.upl");
    set_error_site(ErrorSite::job_run_encoder);
    env_.commands.run_command("encode.bat");
    set_error_site(ErrorSite::job_delete_batch);
    ch.delete_files("encode.bat");
    ch.delete_files("format.def");
    set_error_site(ErrorSite::job_collect_output);
    own_files.set_aside();
    env_.commands.run_command("ren *.upl upload.$$$");
    own_files.restore();
    set_error_site(ErrorSite::job_open_output);
    ch.open_input("upload.$$$", 1);
}

}  // namespace ulvex::flow
