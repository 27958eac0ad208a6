// SPDX-License-Identifier: GPL-3.0-or-later
// The missing-file recovery: the handler of the error trap.
#include "console/line_input.hpp"
#include "console/screen.hpp"
#include "console/tones.hpp"
#include "flow/program.hpp"
#include "job/error_sites.hpp"
#include "job/job_start.hpp"
#include "services/command_runner.hpp"

namespace ulvex::flow {

void Program::recovery() {
    auto& s = env_.screen;
    set_error_site(job::ErrorSite::recovery_notice);
    s.set_color(console::Color::yellow);
    env_.tones.play_tone(500, 20);
    s.print_text(job::kMissingFileBefore, Separator::none);
    s.print_text(job_->request().file_name, Separator::none);
    s.print_text(job::kMissingFileAfter, Separator::end_line);
    s.print_text(job::kMissingFileWhere, Separator::end_line);
    set_error_site(job::ErrorSite::recovery_wait_key);
    env_.input.input_line("Premi un tasto...", console::PromptForm::plain);
    set_error_site(job::ErrorSite::recovery_clean_up);
    // The job's own messages go; a message file of anyone else's stays.
    job_.reset();
    env_.commands.run_command("cd ..");
    set_error_site(job::ErrorSite::recovery_back_to_menu);
    s.clear_window();
    s.reset_text_window();
}

}  // namespace ulvex::flow
