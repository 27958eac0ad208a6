// SPDX-License-Identifier: GPL-3.0-or-later
// The configuration file and the main screen.
#include "console/keyboard.hpp"
#include "console/line_input.hpp"
#include "console/screen.hpp"
#include "flow/program.hpp"
#include "job/error_sites.hpp"
#include "job/job_start.hpp"
#include "platform/toolkit/version.hpp"
#include "services/command_runner.hpp"

namespace ulvex::flow {

namespace {
// The main screen's first row, before the operator's callsign.
constexpr char kMenuTitle[] =
    "       - Ulvex v. " ULVEX_VERSION_TEXT " by Bralvo - Splitter per WinPack -      ";
// sizeof counts the terminating NUL, hence the - 1. The callsign is printed straight after the
// title and so begins at column 65; a version text of another length stops the build here until
// the blanks are adjusted.
static_assert(sizeof kMenuTitle - 1 == 64, "the title fills columns 1-64 of the main screen");
}  // namespace

// Called inside run()'s try, so a RunError raised while reading is reported and ends the program
// with status 255 before the splash screen is drawn.
void Program::read_operator_callsign() { callsign_ = console::upper_case(job::read_callsign(env_.channels)); }

// Stays in the loop until something other than blank input, "0" or "1" is typed, and draws the
// whole screen again on each pass, because a listing will have replaced it.
Text Program::main_screen() {
    auto& s = env_.screen;
    const Text rule = console::char_text(220);
    for (;;) {
        // Set on every pass, since directory_listing() leaves its own last site behind and a later
        // error would be reported there.
        set_error_site(job::ErrorSite::menu_screen);
        s.clear_window();
        s.locate(1, 1);
        s.set_color(console::Color::yellow);
        s.print_text(kMenuTitle, Separator::none);
        s.print_text(callsign_, Separator::end_line);
        s.set_color(console::Color::light_green);
        for (int i = 0; i < console::kScreenCols; ++i) s.print_text(rule, Separator::none);
        s.print_text("", Separator::end_line);
        s.print_text("", Separator::end_line);
        set_error_site(job::ErrorSite::menu_file_name);
        Text typed = env_.input.input_line("Nome del file da splittare (0 = Annulla)  (1 = Directory)",
                                           console::PromptForm::question_mark);
        // The upper-cased copy serves only the tests below; the caller gets the text as typed.
        const Text file_name = console::upper_case(typed);
        if (file_name.empty()) {
            env_.keyboard.beep();
        } else if (file_name == "0") {
            // main_loop() catches only RunError, so this goes up to run(), which still closes the
            // channels and stops the tones before it returns 0.
            throw ProgramEnd{0};
        } else if (file_name == "1") {
            directory_listing();
        } else {
            return typed;
        }
    }
}

void Program::directory_listing() {
    auto& s = env_.screen;
    const Text rule = console::char_text(220);
    set_error_site(job::ErrorSite::listing_screen);
    s.clear_window();
    for (int i = 0; i < console::kScreenCols; ++i) s.print_text(rule, Separator::none);
    set_error_site(job::ErrorSite::listing_command);
    // The site is changed before and after the command, so that an error it raises is told apart
    // from one in drawing the screen around it.
    env_.commands.run_command("dir c:\\winpack\\upload\\*.* | more");
    set_error_site(job::ErrorSite::listing_footer);
    s.print_text("                 Premi < ESC > per tornare a Ulvex", Separator::end_line);
    for (int i = 0; i < console::kScreenCols; ++i) s.print_text(rule, Separator::none);
    // Holds the listing on the screen: main_screen() clears the window as soon as this returns.
    env_.keyboard.wait_for_key(console::keys::esc);
}

}  // namespace ulvex::flow
