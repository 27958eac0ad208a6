#include "flow/program.hpp"

#include "console/keyboard.hpp"
#include "console/tones.hpp"
#include "flow/error_sites.hpp"
#include "platform/dos_fs.hpp"

namespace ulvex::flow {

Program::Program(Environment env) : start_dos_path_(env.fs.current_dos_path()), env_(std::move(env)) {}

int Program::run() {
    int status = 0;
    bool prompt = false;
    try {
        build_texts();
        read_operator_callsign();
        splash_screen();
        set_error_site(ErrorSite::splash_wait_enter);
        env_.keyboard.wait_for_key(13);
        main_loop();
    } catch (const RunError& e) {
        report(e);
        status = 255;
        prompt = true;
    } catch (const Interruption&) {
        env_.keyboard.flush_buffer();
        if (env_.write_console) env_.write_console(services::kInterruption);
        prompt = true;
    } catch (const ProgramEnd& end) {
        status = end.status;
    }

    // The end of the program: channels, tone player, closing prompt.
    try {
        env_.channels.close_all();
    } catch (const RunError& e) {
        report(e);
        status = 255;
        prompt = true;
        try {
            env_.channels.close_all();
        } catch (const RunError&) {
        }
    }
    env_.tones.stop();
    if (prompt && env_.console_io) closing_prompt();
    return status;
}

void Program::report(const RunError& e) {
    if (env_.write_console) env_.write_console(services::untrapped_report(e.number(), e.site()));
}

void Program::closing_prompt() {
    if (!env_.write_console) return;
    env_.write_console(Text("\r\n") + services::kClosingPrompt);
    if (env_.closing_pause) env_.closing_pause();
    env_.keyboard.flush_buffer();
    env_.keyboard.wait_any_key();
    env_.keyboard.flush_buffer();
    env_.write_console("\r\n");
}

// The main screen, the loop that every stage returns to. An error raised once
// the trap is set goes to the recovery, which resumes here.
void Program::main_loop() {
    for (;;) {
        try {
            main_screen();
            if (!dialogue()) continue;
            prepare_job();
            split_and_deliver();
        } catch (const RunError& e) {
            if (!trap_.take(e.number())) throw;
            recovery();
            trap_.resume();
        }
    }
}

}  // namespace ulvex::flow
