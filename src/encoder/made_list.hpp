// SPDX-License-Identifier: GPL-3.0-or-later
// The list a program that runs the encoder keeps of the files the encoder
// makes: when the folder the encoder writes in holds the list (a file of the
// user's own, made by that program), the encoder adds each file it makes to it,
// by its identity and its names, before the file has any of those names. A
// program stopped at any moment then still knows every file of the run as its
// own. Without the list the encoder runs as ever.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/toolkit/fd.hpp"

namespace ulvex::encoder {

// The list's name in the folder the encoder writes in.
inline constexpr const char* kMadeListName = ".ulvex-7plus-made";

struct MadeEntry {
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;  // a plain name in the list's folder
};

// While a run of the encoder lives, it holds the list (shared): the program
// that reads the list back after its own end waits for the run to end first.
// Not valid when there is no list; `gone` is set when there was one but the
// program has removed it meanwhile (its job is over: the run must make nothing).
platform::Fd hold_made_list(int dir_fd, bool& gone);

// For the program: holds the list `list_fd` alone, waiting up to
// `wait_seconds` for runs of the encoder to end; false when they did not.
bool hold_made_list_alone(int list_fd, int wait_seconds);

// Adds a file (by its descriptor) under each of `names` to the list in the
// folder `dir_fd`, on disk when it returns. False when there is no list there
// (or it is not the user's own ordinary file) or it cannot be written.
bool add_to_made_list(int dir_fd, int file_fd, const std::vector<std::string>& names);

// The list's lines read back from its bytes; a line that is not one of the
// list's (or holds a name that is not a plain name) is left out.
std::vector<MadeEntry> parse_made_list(const std::string& bytes);

}  // namespace ulvex::encoder
