// SPDX-License-Identifier: GPL-3.0-or-later
// The encoder's command line: FILE and the options of the classic 7PLUS that this
// encoder carries out (-t, -y, -j, -p, -sb, -tb; names in any letter case).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ulvex::encoder {

struct Options {
    std::string file;                          // FILE as written
    std::optional<std::string> size_word;      // -sb SIZE, as written
    std::optional<std::string> template_file;  // -tb NAME
    std::optional<std::string> terminator;     // -t TEXT: a line after every part
    bool overwrite = false;                    // -y (also implied: no questions are ever asked)
    bool join = false;                         // -j (also implied: the parts always go into one file)
    bool cr_only = false;                      // -p: lines end with CR alone, else CR LF
    bool dos_names = false;  // --dos-names: FILE's name goes into the parts in code page 437
};

// A command line this encoder cannot carry out.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The words after the program name. An option that takes a value takes the next
// word; when that word is itself one of the options, it also acts as that option.
// Several words that are not options make up one FILE, joined by single spaces
// (a name with spaces that reached us unquoted).
Options parse_command_line(const std::vector<std::string>& words);

}  // namespace ulvex::encoder
