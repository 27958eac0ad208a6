// Splitting the encoder output into part messages, and their delivery to the
// send folder.
#include "console/keyboard.hpp"
#include "console/line_input.hpp"
#include "console/screen.hpp"
#include "console/tones.hpp"
#include "flow/error_sites.hpp"
#include "flow/program.hpp"
#include "platform/dos_fs.hpp"
#include "services/commands.hpp"

namespace ulvex::flow {

int split_encoder_output(services::Channels& channels, int input, int output,
                         const std::function<void(int part)>& begin_part,
                         const std::function<void()>& part_done) {
    int parts = 0;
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
    split_counter = 1;
    std::vector<Text> parts;
    split_encoder_output(
        ch, 1, 2,
        [&](int) {
            set_error_site(ErrorSite::delivery_open_message);
            parts.push_back(make_message_name());
            ch.open_output(parts.back(), 2);
            s.print_text("Creazione Split numero ", Separator::none);
            s.print_number(split_counter, console::NumberKind::single, Separator::none);
            s.print_text("...", Separator::end_line);
            set_error_site(ErrorSite::delivery_write_message);
        },
        [&] {
            split_counter += 1;
            env_.keyboard.pause_seconds(1);
        });
    set_error_site(ErrorSite::delivery_close_messages);
    ch.close_all();

    set_error_site(ErrorSite::delivery_delete_output);
    ch.delete_files("upload.$$$");
    set_error_site(ErrorSite::delivery_move_messages);
    if (!env_.fbb_import.empty()) {
        std::vector<std::filesystem::path> files{env_.fs.resolve(info_name).linux_path};
        for (const Text& name : parts) files.push_back(env_.fs.resolve(name).linux_path);
        if (const auto failed = deliver_to_bbs(files)) {
            auto& screen = env_.screen;
            screen.set_color(14);
            env_.tones.play_tone(500, 20);
            screen.print_text("I messaggi non sono stati consegnati alla BBS: " + *failed + " !",
                              Separator::end_line);
            screen.print_text("Nessun messaggio e' stato inviato: correggi e ripeti il lavoro",
                              Separator::end_line);
            env_.input.input_line("Premi un tasto...", console::PromptForm::plain);
            throw ProgramEnd{1};
        }
    } else {
        env_.commands.run_command("move *.&\x9C& ..\\mail\\send >> nul");
        env_.commands.run_command("ren ..\\mail\\send\\*.&\x9C& *.txt >> nul");
    }
    set_error_site(ErrorSite::delivery_leave_upload);
    ch.change_directory("..");
    env_.keyboard.beep();
    s.print_text("      ..........Ok   !!!    Premi < ESC > per terminare.", Separator::end_line);
    env_.keyboard.wait_for_key(27);
    throw ProgramEnd{0};
}

}  // namespace ulvex::flow
