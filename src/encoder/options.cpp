// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/options.hpp"

#include "encoder/naming.hpp"

namespace ulvex::encoder {

namespace {

enum class Kind { none, flag, value };

// Compares with lower-case names, so the caller must fold the word first. parse_command_line asks
// it about options and also about the word after a value option.
Kind kind_of(const std::string& lower) {
    if (lower == "-y" || lower == "-j" || lower == "-p" || lower == "--dos-names") return Kind::flag;
    if (lower == "-t" || lower == "-sb" || lower == "-tb") return Kind::value;
    return Kind::none;
}

}  // namespace

Options parse_command_line(const std::vector<std::string>& words) {
    Options o;
    bool have_file = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w.empty()) continue;
        if (w[0] != '-') {
            // Words join even with options between them: "my -y file.txt" names "my file.txt".
            // Empty words were skipped above and add no extra space.
            if (have_file) o.file += ' ';
            o.file += w;
            have_file = true;
            continue;
        }
        const std::string name = ascii_lower(w);
        switch (kind_of(name)) {
            case Kind::none:
                throw UsageError("unknown option '" + w + "'.");
            case Kind::flag:
                if (name == "-y") o.overwrite = true;
                if (name == "-j") o.join = true;
                if (name == "-p") o.cr_only = true;
                if (name == "--dos-names") o.dos_names = true;
                break;
            case Kind::value: {
                if (i + 1 >= words.size()) throw UsageError("option '" + w + "' needs a value.");
                const std::string& value = words[i + 1];
                // "-t -y" stores "-y" as the terminator but leaves i on "-t", so the next pass
                // sets overwrite. "-t -sb" at the end of the line stores "-sb" and then throws,
                // since "-sb" finds no value.
                if (name == "-t") o.terminator = value;
                if (name == "-sb") o.size_word = value;
                if (name == "-tb") o.template_file = value;
                // A value that is an option name is acted on as that option too.
                if (kind_of(ascii_lower(value)) == Kind::none) ++i;
                break;
            }
        }
    }
    // Tested after the loop, so an unknown option is reported ahead of a missing FILE.
    if (!have_file) throw UsageError("no file to encode was given.");
    return o;
}

}  // namespace ulvex::encoder
