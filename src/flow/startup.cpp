// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up and the splash screen.
#include "console/screen.hpp"
#include "console/tones.hpp"
#include "flow/program.hpp"
#include "job/error_sites.hpp"
#include "job/request.hpp"
#include "platform/toolkit/version.hpp"

namespace ulvex::flow {

void Program::splash_screen() {
    auto& s = env_.screen;
    set_error_site(job::ErrorSite::splash_screen);
    s.set_color(console::Color::light_magenta);
    s.clear_window();
    const Text pattern = console::char_text(206);
    for (int i = 0; i < console::kScreenRows * console::kScreenCols; ++i)
        s.print_text(pattern, Separator::none);

    const Text top_edge = "\xDB" + Text(33, '\xDF') + "\xDB";
    const Text bottom_edge = "\xDB" + Text(33, '\xDC') + "\xDB ";
    s.set_color(console::Color::yellow);
    s.locate(8, 24);
    s.print_text(top_edge, Separator::end_line);
    s.locate(9, 24);
    s.print_text("\xDB", Separator::none);
    s.set_color(console::Color::light_green);
    s.print_text(" UlvexTool v.", Separator::none);
    s.print_text(platform::kVersionText, Separator::none);
    s.print_text(" - Bralvo 1995 ", Separator::none);
    s.set_color(console::Color::yellow);
    s.print_text("\xDB ", Separator::end_line);
    s.locate(10, 24);
    s.print_text(bottom_edge, Separator::end_line);
    s.locate(11, 25);
    s.print_text(Text(35, ' '), Separator::end_line);

    s.set_color(console::Color::yellow);
    s.locate(16, 34);
    s.print_text("\xDB" + Text(13, '\xDF') + "\xDB", Separator::end_line);
    s.locate(17, 34);
    s.print_text("\xDB", Separator::none);
    s.set_color(console::Color::light_green);
    s.print_text(" Premi INVIO ", Separator::none);
    s.set_color(console::Color::yellow);
    s.print_text("\xDB ", Separator::end_line);
    s.locate(18, 34);
    s.print_text("\xDB" + Text(13, '\xDC') + "\xDB ", Separator::end_line);
    s.locate(19, 35);
    s.print_text(Text(15, ' '), Separator::end_line);

    // What the start found of an interrupted job, in the blank bottom row;
    // the print position stays where the splash screen leaves it.
    const auto note_cols = static_cast<std::size_t>(console::kScreenCols);
    for (std::size_t i = 0; i < start_note_.size() && i < note_cols; ++i)
        s.poke(console::kScreenRows, static_cast<int>(i) + 1, static_cast<std::uint8_t>(start_note_[i]),
               console::attribute(console::Color::yellow));

    // Nine rising tones in the background, from 300 to 1300 Hz.
    set_error_site(job::ErrorSite::splash_tones);
    // A single-precision counter, as every loop counter of the flow; 300 + 125 k is
    // exact in a float, so there are exactly nine.
    // NOLINTNEXTLINE(cert-flp30-c,clang-analyzer-security.FloatLoopCounter)
    for (float f = 300; f <= 1300; f += 125) env_.tones.play_tone(console::to_frequency(f), 1);
}

}  // namespace ulvex::flow
