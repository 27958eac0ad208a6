// SPDX-License-Identifier: GPL-3.0-or-later
// The sending station's side of a damaged reception:
//
//   ulvex-7plus NAME.err [ORIGINAL] [--force]   answers the error report
//       with correction files (NAME.cor, NAME.c01, ...) made from the original
//       file, in the current folder;
//   ulvex-7plus NAME.err OTHER.err... -j       joins reports of one file into
//       NAME.err.
//
// NAME.err may hold several reports of the file; NAME.e01, NAME.e02 ...
// beside it (the names a second report gets when it arrives) are joined in
// too.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace ulvex::encoder {

// Exit statuses of the sender's side.
inline constexpr int kCorrectionOk = 0;
inline constexpr int kCorrectionFailed = 1;   // a report damaged or unreadable, a read or write error
inline constexpr int kCorrectionRefused = 2;  // the original is not the reported file, or not found

// True when the command line names an error report (NAME.err, NAME.eNN) first,
// or the keeping file of an unfinished reception (NAME.7mf), which is refused
// rather than encoded.
bool is_report_call(const std::vector<std::string>& words);

// The words after the program name; messages on `out`, problems on `err`.
int run_correction(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);

}  // namespace ulvex::encoder
