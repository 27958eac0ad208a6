// SPDX-License-Identifier: GPL-3.0-or-later
#include "flow/program.hpp"

#include "console/keyboard.hpp"
#include "console/line_input.hpp"
#include "console/screen.hpp"
#include "console/tones.hpp"
#include "flow/job_window.hpp"
#include "flow/start_report.hpp"
#include "job/error_sites.hpp"
#include "job/job_start.hpp"
#include "services/command_runner.hpp"
#include "services/error_messages.hpp"
#include "services/job_files.hpp"

namespace ulvex::flow {

Program::Program(Environment env)
    : env_(std::move(env)),
      start_dos_path_(env_.files.current_dos_path()),
      start_dir_(env_.files.current_dir()),
      names_(env_.files, start_dos_path_, env_.clock, env_.wait_next_name),
      window_(std::make_unique<JobWindow>(env_, trap_)) {}

Program::~Program() = default;

int Program::run() {
    // One program at a time in a start directory; what an interrupted job
    // left there is cleared away before anything else.
    const job::JobStart start(start_dir_, env_.delivery.get());
    if (start.busy()) {
        if (env_.write_console) env_.write_console(Text("\r\n") + job::kBusyText + "\r\n");
        return 1;
    }
    if (start.found().found != services::Recovered::Found::nothing) start_note_ = start.found().note;

    int status = 0;
    bool prompt = false;
    try {
        read_operator_callsign();
        // What the interrupted job's session left on a BBS: killed by its BID
        // when this run reaches that BBS, else told.
        if (env_.delivery) {
            const auto told = start.recover_session(*env_.delivery, callsign_);
            if (!told.empty()) start_note_ = told.front();
        }
        splash_screen();
        set_error_site(job::ErrorSite::splash_wait_enter);
        env_.keyboard.wait_for_key(console::keys::enter);
        main_loop();
    } catch (const RunError& e) {
        report(e);
        status = 255;
        prompt = true;
        start_directory_note_ = start_directory_line(e.number(), e.site(), start_dir_);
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
    // However the job ended, its half-made messages and scratch files go and
    // the operator's files are back.
    job_.reset();
    env_.tones.stop();
    if (prompt && env_.console_io) closing_prompt();
    return status;
}

void Program::report(const RunError& e) {
    // The report runs on below the job's rows, whatever the text window.
    env_.screen.release_text_window();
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
            // The name as typed chooses among names that differ only in
            // letter case; the job's texts show it upper-cased.
            const Text typed = main_screen();
            auto request = dialogue(console::upper_case(typed));
            if (!request) continue;
            request->file_spelling = typed;
            run_job(std::move(*request));
        } catch (const RunError& e) {
            // Only a missing file is recovered from; every other error is
            // reported, and the program ends with status 255.
            if (e.number() != ErrorNumber::file_not_found || !trap_.take()) throw;
            recovery();
            trap_.resume();
        }
    }
}

void Program::run_job(job::Request request) {
    job::Tools tools{env_.channels, env_.files, env_.commands, env_.clock, start_dir_, start_dos_path_};
    job_ = std::make_unique<job::Pipeline>(std::move(tools), names_, std::move(request), *env_.delivery,
                                           *window_);
    switch (job_->run()) {
        case job::Pipeline::Result::delivered:
            env_.keyboard.beep();
            env_.screen.print_text("      ..........Ok   !!!    Premi < ESC > per terminare.",
                                   Separator::end_line);
            env_.keyboard.wait_for_key(console::keys::esc);
            throw ProgramEnd{0};
        case job::Pipeline::Result::not_delivered:
            throw ProgramEnd{1};
        case job::Pipeline::Result::encoder_failed:
            // Told in the job's window; back to the main screen.
            job_.reset();
            env_.commands.run_command("cd ..");
            env_.screen.clear_window();
            env_.screen.reset_text_window();
            return;
    }
}

}  // namespace ulvex::flow
