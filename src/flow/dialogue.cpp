// SPDX-License-Identifier: GPL-3.0-or-later
// The split-job dialogue: type, recipient, route, part size, description,
// the summary block and the confirmation.
#include "console/keyboard.hpp"
#include "console/line_input.hpp"
#include "console/screen.hpp"
#include "flow/number_value.hpp"
#include "flow/program.hpp"
#include "job/error_sites.hpp"
#include "job/job_start.hpp"

namespace ulvex::flow {

// Asks the questions in a fixed order and gathers the answers in a local request, which the caller
// gets only after the final confirmation. A refused description or an unconfirmed summary gives
// nullopt, and the answers are dropped.
std::optional<job::Request> Program::dialogue(const Text& file_name) {
    auto& s = env_.screen;
    auto ask = [this](const char* prompt) {
        return env_.input.input_line(prompt, console::PromptForm::question_mark);
    };
    // Each site is set ahead of the statements it stands for, so a step that is moved must take
    // its call along.
    set_error_site(job::ErrorSite::dialogue_questions);
    job::Request r;
    r.file_name = file_name;
    r.callsign = callsign_;
    // The default is filled in before the upper-casing, so typed and default values go through the
    // same conversion.
    r.message_type = console::upper_case(
        job::or_default(ask("Tipo (P=Personale , B=Bollettino  , Default: B)"), job::kDefaultType));
    r.recipient =
        console::upper_case(job::or_default(ask("Destinatario (Default: SPLIT)"), job::kDefaultRecipient));
    r.route = console::upper_case(job::or_default(ask("Route o BBS (default: ITA)"), job::kDefaultRoute));
    // Stays text in the request; only the summary below turns it into a number.
    r.size_text = job::or_default(ask("Dimensione degli split (Default:6000 bytes)"), job::kDefaultSize);
    r.description = ask("Descrizione (max.40 caratteri)");

    set_error_site(job::ErrorSite::dialogue_description_check);
    // Checked before the summary is drawn; the pause leaves the refusal on screen for two seconds
    // before the dialogue ends.
    if (const auto refusal = job::description_refusal(r.description)) {
        env_.keyboard.beep();
        s.print_text(*refusal, Separator::end_line);
        env_.keyboard.pause_seconds(2);
        return std::nullopt;
    }

    set_error_site(job::ErrorSite::dialogue_summary);
    const Text rule = console::char_text(223);
    for (int i = 0; i < console::kScreenCols; ++i) s.print_text(rule, Separator::none);
    s.print_text("", Separator::end_line);
    // The S is joined to the type: with the defaults named in the prompts the line ends in "SB
    // SPLIT @ ITA".
    s.print_text("Intestazione dei messaggi 7Plus: S", Separator::none);
    s.print_text(r.message_type, Separator::none);
    s.print_text(" ", Separator::none);
    s.print_text(r.recipient, Separator::none);
    s.print_text(" @ ", Separator::none);
    s.print_text(r.route, Separator::end_line);
    s.print_text("File da inviare: ", Separator::none);
    s.print_text(file_name, Separator::end_line);
    s.print_text("Dimensione Splits: ", Separator::none);
    set_error_site(job::ErrorSite::dialogue_summary_size);
    // Thousands of bytes, not units of 1024: 6000 is shown as 6.
    s.print_number(number_value(r.size_text) / 1000, console::NumberKind::dbl, Separator::none);
    set_error_site(job::ErrorSite::dialogue_summary_rest);
    s.print_text(" Kb ", Separator::end_line);
    s.print_text("Descrizione: ", Separator::next_zone);
    s.print_text(r.description, Separator::end_line);
    for (int i = 0; i < console::kScreenCols; ++i) s.print_text(rule, Separator::none);

    set_error_site(job::ErrorSite::dialogue_confirm);
    // Only a lone s or S confirms; an empty answer has no default here and declines, as does "SI".
    if (console::upper_case(ask("Tutto OK ? (S/N)")) != "S") return std::nullopt;
    return r;
}

}  // namespace ulvex::flow
