// SPDX-License-Identifier: GPL-3.0-or-later
// ulvex-7plus --decode [--output DIR] [--force] FILE...: rebuilds the files
// whose parts the FILEs hold (message files as a BBS delivers them, .upl files,
// single parts; in any order, with duplicates).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace ulvex::encoder {

// Exit statuses of a decoding.
inline constexpr int kDecodeOk = 0;
inline constexpr int kDecodeIncomplete = 1;  // parts missing or damaged, nothing found, read or write error
inline constexpr int kDecodeRefused =
    2;  // the file exists (no --force), or a command line we cannot carry out

// True when the command line asks for decoding.
bool is_decode_call(const std::vector<std::string>& words);

// The words after the program name. A line on `out` for every file rebuilt, on
// `err` for every file that was not and for every other problem. Returns the
// highest status of all the files.
int run_decode(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);

}  // namespace ulvex::encoder
