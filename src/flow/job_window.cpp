// SPDX-License-Identifier: GPL-3.0-or-later
#include "flow/job_window.hpp"

#include "console/keyboard.hpp"
#include "console/line_input.hpp"
#include "console/screen.hpp"
#include "console/tones.hpp"

namespace ulvex::flow {

void Program::JobWindow::reached(job::ErrorSite site) {
    // A file that cannot be sent is told in the job's window, before anything ran.
    if (site == job::ErrorSite::job_file_refused) env_.screen.set_text_window(17, 23);
    if (site != job::ErrorSite::job_progress_window) return;
    // From the encoder on, every error goes to the missing-file recovery.
    trap_.set();
    env_.screen.set_text_window(17, 23);
    env_.screen.print_text("Esecuzione 7PLUS , attendi...", Separator::end_line);
}

void Program::JobWindow::part_begun(int k) {
    auto& s = env_.screen;
    s.print_text("Creazione Split numero ", Separator::none);
    s.print_number(k, console::NumberKind::single, Separator::none);
    s.print_text("...", Separator::end_line);
}

void Program::JobWindow::between_parts() { env_.keyboard.pause_seconds(1); }

void Program::JobWindow::waiting(const Text& line) {
    env_.screen.print_text(line, Separator::end_line);
    env_.screen.flush();
}

void Program::JobWindow::still_waiting() { env_.keyboard.check_interruption(); }

void Program::JobWindow::problem(const Text& what, const Text& advice) { problems(what, {}, advice); }

void Program::JobWindow::problems(const Text& what, const std::vector<Text>& each, const Text& advice) {
    auto& s = env_.screen;
    s.set_color(console::Color::yellow);
    env_.tones.play_tone(500, 20);
    // Word by word, so that a line too long for the window (a long file
    // name, a long reason) goes on at a word and not in the middle of one.
    std::vector<Text> lines{what};
    lines.insert(lines.end(), each.begin(), each.end());
    lines.push_back(advice);
    for (const Text& text : lines) {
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

}  // namespace ulvex::flow
