// SPDX-License-Identifier: GPL-3.0-or-later
// What ulvex-7plus says about itself: its name, its version, its one-line
// banner and its usage text.
#pragma once

#include <string>

namespace ulvex::encoder {

inline constexpr const char* kProgramName = "ulvex-7plus";

// The version of the Ulvex release this encoder is built with.
std::string version();

// The first line of every encoding: the program's name and version.
std::string banner();

// What --help prints.
std::string usage();

}  // namespace ulvex::encoder
