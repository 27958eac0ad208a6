// SPDX-License-Identifier: GPL-3.0-or-later
// How a file is cut into parts: the -sb number, the payload of a part, the lines
// per part and the number of parts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ulvex::encoder {

inline constexpr std::int64_t kDefaultPartBytes = std::int64_t{138} * 62;  // without a usable -sb
inline constexpr std::int64_t kMaxPartBytes = std::int64_t{512} * 62;      // 512 code lines
inline constexpr std::uint64_t kMaxParts = 255;

// The -sb word read like strtol with base 0 (leading blanks, sign, 0x hex, 0 octal,
// saturating at the 64-bit range); nothing when not one digit can be read.
std::optional<std::int64_t> read_size_word(std::string_view word);

// Requested payload per part for the -sb number n: 62 * (n / 71 - 2). Values above
// 50000 ask for a number of parts instead; values below 0 for less than one line.
std::int64_t requested_part_bytes(std::int64_t n);

struct Plan {
    std::uint64_t size = 0;            // file length
    std::uint64_t part_bytes = 0;      // file bytes in every part but the last
    std::uint64_t lines_per_part = 0;  // code lines in every part but the last
    std::uint64_t parts = 0;
    bool limited = false;  // the part was cut to 512 lines
    bool raised = false;   // the request was below one line; one line per part is used

    std::uint64_t bytes_in_part(std::uint64_t part) const;  // part counts from 1
    std::uint64_t lines_in_part(std::uint64_t part) const;
};

// Cuts a file of `size` bytes (> 0) for the requested payload. The result may have
// more than kMaxParts parts; the caller refuses those.
Plan plan_parts(std::int64_t requested, std::uint64_t size);

// The smallest -sb number that cuts a file of `size` bytes into at most kMaxParts
// parts of a size asked for directly (not a count of parts); nothing when even
// parts of 512 lines are too many.
std::optional<std::int64_t> smallest_fitting_size(std::uint64_t size);

}  // namespace ulvex::encoder
