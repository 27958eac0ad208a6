// SPDX-License-Identifier: GPL-3.0-or-later
// Splitting the encoder output into part messages, and their delivery to the
// send folder.
#include "console/keyboard.hpp"
#include "console/line_input.hpp"
#include "console/screen.hpp"
#include "console/tones.hpp"
#include "flow/error_sites.hpp"
#include "flow/program.hpp"
#include "services/commands.hpp"
#include "services/job_files.hpp"
#include "services/part_check.hpp"

namespace ulvex::flow {

// Cuts the encoder's output into part messages, checks them, and hands them to a BBS import file
// or to MAIL\SEND. The split copies lines between two channels, calling begin_part before a part's
// first line and part_done after its end line, which is not copied. The callbacks name and create
// the files, and messages_ carries those names on to the check and the delivery. prepare_job must
// have run first: it opens the output on channel 1 and puts the INFO message in messages_. A
// delivered job ends in ProgramEnd with code 0, one stopped by a reported problem with code 1.
int split_encoder_output(services::Channels& channels, int input, int output,
                         const std::function<void(int part)>& begin_part,
                         const std::function<void()>& part_done) {
    int parts = 0;
    // Tested before a part begins, so empty input creates no file, and an end line that closes the
    // input is not followed by an empty part.
    while (!channels.end_of_data(input)) {
        begin_part(++parts);
        for (;;) {
            if (channels.end_of_data(input)) return parts;  // the last part stays open
            const Text line = channels.read_line(input);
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

void Program::split_and_deliver() {
    auto& ch = env_.channels;
    auto& s = env_.screen;
    set_error_site(ErrorSite::delivery_split);
    // prepare_job left this at 0. It starts level with the split's own count, which the first
    // callback ignores, and part_done moves it on.
    split_counter = 1;
    split_encoder_output(
        ch, 1, 2,
        [&](int) {
            set_error_site(ErrorSite::delivery_open_message);
            const Text name = make_message_name();
            messages_.push_back(create_job_file(name, 2));
            s.print_text("Creazione Split numero ", Separator::none);
            s.print_number(split_counter, console::NumberKind::single, Separator::none);
            s.print_text("...", Separator::end_line);
            set_error_site(ErrorSite::delivery_write_message);
        },
        [&] {
            split_counter += 1;
            // Message names carry the clock's seconds, so the pause lets make_message_name find a
            // fresh name for the next part.
            env_.keyboard.pause_seconds(1);
        });
    set_error_site(ErrorSite::delivery_close_messages);
    // A last part without an end line is still open on channel 2, and the output on channel 1;
    // both must be closed before the parts are read back and upload.$$$ is deleted.
    ch.close_all();

    set_error_site(ErrorSite::delivery_check_parts);
    check_part_messages();

    set_error_site(ErrorSite::delivery_delete_output);
    ch.delete_files("upload.$$$");
    set_error_site(ErrorSite::delivery_move_messages);
    // Returns only when the delivery succeeded, so the closing message below cannot follow a
    // failure.
    deliver_messages(messages_);
    set_error_site(ErrorSite::delivery_leave_upload);
    ch.change_directory("..");
    env_.keyboard.beep();
    s.print_text("      ..........Ok   !!!    Premi < ESC > per terminare.", Separator::end_line);
    env_.keyboard.wait_for_key(27);
    throw ProgramEnd{0};
}

void Program::check_part_messages() {
    // The part messages are every message of the job but the INFO message, in
    // the order they were made.
    const std::string info = env_.files.linux_name(info_name);
    const std::filesystem::path folder = env_.files.current_dir();
    std::vector<std::filesystem::path> parts;
    // messages_ holds Linux names as create_job_file returned them, which is why info_name was
    // translated before this comparison.
    for (const auto& name : messages_)
        if (name != info) parts.push_back(folder / name);
    std::filesystem::path sent;
    try {
        sent = env_.files.linux_path(file_name);
    } catch (const RunError&) {
        // Not there any more: the parts' own checks decide.
    }
    if (services::check_parts(parts, sent).whole) return;

    set_error_site(ErrorSite::delivery_parts_damaged);
    tell("L'uscita di 7PLUS per il file " + file_name + " e' danneggiata !",
         "Nessun messaggio e' stato inviato: controlla 7PLUS e ripeti il lavoro");
    throw ProgramEnd{1};
}

void Program::deliver_messages(const std::vector<std::string>& messages) {
    if (!env_.fbb_import.empty()) {
        std::vector<std::filesystem::path> files;
        files.reserve(messages.size());
        for (const auto& name : messages) files.push_back(env_.files.current_dir() / name);
        // An empty result means success; otherwise it holds the reason, which is put into the
        // sentence shown.
        if (const auto failed = deliver_to_bbs(files)) {
            set_error_site(ErrorSite::delivery_failed);
            tell("I messaggi non sono stati consegnati alla BBS: " + *failed + " !",
                 "Nessun messaggio e' stato inviato: correggi e ripeti il lavoro");
            throw ProgramEnd{1};
        }
        // Ending the job removes the message files, so it has to wait until the batch is written.
        end_job();
        return;
    }
    using services::DeliveryProblem;
    // Starts as the answer for a missing folder: it stands if place() throws or SEND does not
    // exist, and deliver() replaces it otherwise.
    DeliveryProblem problem = DeliveryProblem::no_folder;
    try {
        const auto send = env_.files.place(start_dos_path_ + "\\MAIL\\SEND");
        if (send.exists) problem = job_->deliver(send.linux_path, messages);
        env_.files.note_outside_changes();
    } catch (const RunError&) {
        // a folder on the way is missing
    }
    if (problem == DeliveryProblem::none) {
        end_job();
        return;
    }
    Text reason, advice;
    switch (problem) {
        case DeliveryProblem::no_folder:
            reason = "la directory MAIL\\SEND non esiste";
            advice = "crea la directory MAIL\\SEND";
            break;
        case DeliveryProblem::refused:
            reason = "la directory MAIL\\SEND non e' scrivibile";
            advice = "controlla i permessi di MAIL\\SEND";
            break;
        case DeliveryProblem::disk_full:
            reason = "il disco e' pieno";
            advice = "libera spazio sul disco";
            break;
        case DeliveryProblem::name_taken:
            reason = "in MAIL\\SEND c'e' gia' un messaggio con lo stesso nome";
            advice = "attendi un minuto";
            break;
        default:
            reason = "errore di scrittura in MAIL\\SEND";
            advice = "controlla la directory MAIL\\SEND";
            break;
    }
    set_error_site(ErrorSite::delivery_failed);
    // The advice must read on into "e ripeti il lavoro": a full disk gives "libera spazio sul
    // disco e ripeti il lavoro".
    tell("I messaggi non sono stati consegnati: " + reason + " !",
         "Nessun messaggio e' stato inviato: " + advice + " e ripeti il lavoro");
    throw ProgramEnd{1};
}

}  // namespace ulvex::flow
