// SPDX-License-Identifier: GPL-3.0-or-later
// The names an encoding uses: the original name kept for the decoder, the DOS
// 8.3 name of the header and stop lines, and the output file's name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/toolkit/ascii.hpp"

namespace ulvex::encoder {

inline constexpr std::size_t kMaxOriginalName = 60;

struct Names {
    std::string base;        // last path component of FILE, as written
    std::string original;    // the name as written (at most 60 bytes): %O, the send line
    std::string long_name;   // the name of part 1's long-name line, which the decoder
                             // recreates (at most 60 bytes); empty: `original`
    std::string dest;        // DOS stem, lower case, at most 8 bytes (may be empty)
    std::string hdr;         // DOS name for the header: DEST[.EXT], upper case
    std::string dest_upper;  // dest in upper case, for the stop line
    bool truncated = false;  // original is shorter than base
};

// The last component of a file name written with '\' or '/' separators.
std::string last_component(std::string_view file);

// All names for a FILE whose last path component is `base`.
Names make_names(std::string_view base);

// The name part 1's long-name line carries.
inline const std::string& long_name_of(const Names& n) {
    return n.long_name.empty() ? n.original : n.long_name;
}

// The name of the output file: "<dest>.upl".
std::string output_name(const Names& names);

// Per-part name as the separate part files would be called: "<dest>.7pl" for a
// single part, else "<dest>.pXX" (XX: part in two lower-case hex digits).
std::string part_file_name(const Names& names, std::uint64_t part, std::uint64_t parts);

// Names fold as 7PLUS folds them: a-z and A-Z only.
using platform::ascii_lower;
using platform::ascii_upper;

}  // namespace ulvex::encoder
