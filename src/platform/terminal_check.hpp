// SPDX-License-Identifier: GPL-3.0-or-later
// Whether the program can draw its screen where it was started: a terminal it
// cannot serve is refused at start, before anything is written to it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ulvex::platform {

// Looks an environment variable up; nullptr when it is not set.
using GetEnv = std::function<const char*(const char*)>;

enum class TerminalKind {
    usable,               // cursor addressing, or an entry we cannot find (drawn as usual)
    no_term,              // TERM unset or empty
    no_cursor_addressing  // TERM names a terminal without cursor addressing (dumb among them)
};

// What terminfo says of the terminal named by TERM: its entry is looked up in
// $TERMINFO, ~/.terminfo, $TERMINFO_DIRS and the system folders, in the compiled
// form (both the 16-bit and the 32-bit number layouts).
TerminalKind terminal_kind(const GetEnv& getenv);

// The compiled entry's cursor_address capability: true when present, false when
// absent or cancelled; nothing when the data is not a compiled entry.
std::optional<bool> entry_has_cursor_addressing(const std::string& entry);

// Whether the terminal named by TERM erases (ED, EL) with the background
// colour in effect: terminfo's back_color_erase, or tmux (TERM tmux*, or
// screen* inside tmux), which does so whatever its entry says. False when it
// cannot be told.
bool erases_with_background(const GetEnv& getenv);

// The compiled entry's back_color_erase capability; nothing when the data is
// not a compiled entry.
std::optional<bool> entry_has_back_color_erase(const std::string& entry);

// Why the program will not start, in words for the operator (lines of at most
// 80 columns), or nothing when it can: standard input and output as they are
// (terminals or not) and TERM.
std::optional<std::string> start_refusal(bool tty_in, bool tty_out, const GetEnv& getenv);

// Text from outside (an argument, a variable) as it may be shown on a terminal
// in a message: control characters as '?', and at most `max` bytes, cut short
// with "..." (never inside a UTF-8 character).
std::string shown_excerpt(std::string_view text, std::size_t max);

}  // namespace ulvex::platform
