// SPDX-License-Identifier: GPL-3.0-or-later
// The 7PLUS texts a job sends as they are: an error report (what a receiving
// station lacks of a file) and a correction file (the lines that answer it).
// What such a text claims is read from its own lines: the file it is of (its
// DOS name, its long name, its size and time stamp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.hpp"

namespace ulvex::services {

struct SevenText {
    enum class Kind { none, report, correction };
    Kind kind = Kind::none;
    std::string dos_name;   // the file's DOS name, as the text gives it (upper case)
    std::string long_name;  // the file's own name, when the text gives one
    std::uint64_t size = 0;
    // The file's time stamp (the DOS date and time in its low 32 bits), when given.
    std::optional<std::uint64_t> stamp;
    // What is wrong with it, in the operator's words; empty for a sound text.
    Text fault;
};

// The kind a name ends with: .err, .eNN (a report), .cor, .cNN (a correction
// file), NN in hex, in any letter case; none for any other name.
SevenText::Kind kind_by_name(std::string_view name);

// Reads the text's lines: the first report or correction it holds. `expected`:
// the kind its name claims; a text that is another kind, or none, has a fault.
SevenText read_seven_text(const std::vector<std::string>& lines, SevenText::Kind expected);

// The longest 7PLUS text sent as it is.
inline constexpr std::size_t kMaxSevenText = 4u << 20;

// The bytes of the open file `fd` from its start, at most kMaxSevenText;
// nothing when it cannot be read or is longer.
std::optional<std::string> read_seven_bytes(int fd);

// The same of a file of the job's own, by its path, never through a link.
std::optional<std::string> read_seven_file(const std::filesystem::path& path);

// Why the open file `fd` is not the version of the file that the report
// `report` is of (its size, its time); nothing when it is.
std::optional<Text> version_problem(int fd, const SevenText& report);

// The text's bytes cut into lines at CR LF, LF or CR.
std::vector<std::string> text_lines(std::string_view bytes);

// The DOS time stamp of a file's modification time, in local time.
std::uint32_t dos_stamp_of_mtime(std::int64_t seconds);

// The name the file is looked for under in upload/: its long name, else its
// DOS name in lower case.
std::string original_name(const SevenText& text);

}  // namespace ulvex::services
