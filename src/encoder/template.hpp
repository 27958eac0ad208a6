// SPDX-License-Identifier: GPL-3.0-or-later
// The template file (-tb): a top section written before every part, with markers
// for names and part numbers, and a bottom section written after it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace ulvex::encoder {

inline constexpr std::size_t kMaxSection = 255;  // bytes of a section, its final LF included

struct Template {
    std::string top;     // CRs removed, lines ended by LF, at most kMaxSection bytes
    std::string bottom;  // likewise
    // The file is laid out in a way the classic encoder cannot read (no line
    // starting with '@' after the top, an empty top section, CR-only line ends);
    // the sections were taken from it as it was plainly meant.
    bool repaired = false;
};

// Reads a template: line 1 "@@top" (any case) opens the top section, which runs to
// the first line that starts with '@' (except directly after "@@top"); if that
// line is "@@bottom", the bottom section follows, up to the next such line.
Template parse_template(std::string_view bytes);
// The same from an open file (read from its current position to its end; the file
// is rewound once for a repair). Returns false on a read error.
bool read_template(std::FILE* file, Template& out);

struct PartContext {
    std::string_view original;  // the original file name
    std::uint64_t part = 1;     // from 1
    std::uint64_t parts = 1;
};

// The top section for one part: markers replaced (%O %o %n %N %p %P %q %Q %%),
// every LF written as line_end, except a raw LF after a lone '%'.
std::string expand_top(std::string_view top, const PartContext& ctx, std::string_view line_end);

// The bottom section as written: its bytes unchanged, every LF written as line_end.
std::string expand_bottom(std::string_view bottom, std::string_view line_end);

}  // namespace ulvex::encoder
