// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of ulvex-7plus: the 7PLUS command line that Linux packet
// programs and scripts use (options anywhere, in any letter case, each value in
// the next word), and Ulvex's own job line, which is one of its forms.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ulvex::encoder {

// What FILE is to be used for.
enum class Mode {
    automatic,  // decided from FILE's name and what is there (see choose_mode)
    extract,    // -x: parts taken out of a log or mail file
    correct,    // -c with an extension
    decode,     // -sysop with an extension
};

struct Options {
    std::string file;                     // FILE as written (several free words: see second)
    std::optional<std::string> second;    // the second free word: the output folder
    std::vector<std::string> free_words;  // every free word, in order
    // The part size every split option (-s, -sp, -sb) sets; the last one wins.
    // Read by plan_parts(): above 50000 a count of parts, 0 the whole file.
    std::int64_t split_bytes = std::int64_t{138} * 62;
    bool split_given = false;
    std::optional<std::string> size_word;       // the last -sb word, as written
    std::optional<std::string> template_file;   // -tb NAME
    bool template_default = false;              // -tb without a name
    std::optional<std::string> terminator;      // -t TEXT: a line after every part
    std::optional<std::string> send;            // -send TEXT / -send2 TEXT
    bool send_two_lines = false;                // -send2
    std::optional<std::string> base_name;       // -u NAME: the output files' name
    std::optional<std::vector<bool>> parts;     // -r LIST: parts 1..255 to write (index = part)
    std::optional<std::string> extract_filter;  // -x TEXT
    bool overwrite = false;                     // -y
    bool join = false;                          // -j: all parts in one NAME.upl
    bool cr_only = false;                       // -p: lines end with CR, else LF
    bool list_file = false;                     // -#: also NAME.fls
    bool simulate = false;                      // -sim: only the .fls
    bool quiet = false;                         // -q: messages into 7plus.out
    bool dos_names = false;  // --dos-names: FILE's name goes into the parts in code page 437
    bool force = false;      // --force: a rebuilt file or correction file replaces one of its name
    Mode mode = Mode::automatic;
    // What was given that the program passes over (an unknown option, a value
    // joined to its option, a value missing): one line each, for standard error.
    std::vector<std::string> notes;
};

// A command line this encoder cannot carry out.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The words after the program name. An option that takes a value takes the next
// word, unless that word is itself an option: the option then has no value and
// the word acts as the option it is. An unknown word that starts with '-' is
// passed over (with a note). Throws UsageError without a FILE.
Options parse_command_line(const std::vector<std::string>& words);

// The parts a -r LIST names, as a table indexed by part number (1..255).
// Throws UsageError for an empty list.
std::vector<bool> read_part_list(const std::string& list);

}  // namespace ulvex::encoder
