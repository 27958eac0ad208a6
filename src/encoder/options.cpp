// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/options.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "encoder/naming.hpp"
#include "encoder/plan.hpp"

namespace ulvex::encoder {

namespace {

// Turns the words of a command line into one Options record, in a single pass from left to right.
// A word that was not taken as a value is read as a free word, a flag or an option that looks to
// the next word for its value, so the meaning of a word depends on the one before it. The sizes
// from -s, -sp and -sb all end in split_bytes, where the last one that sets it wins. Most mistakes
// become notes and reading goes on; a missing FILE, an empty -r list or a negative -sp throws
// UsageError.
enum class Kind { none, flag, value, optional_value };

// Options by their lower-case names.
Kind kind_of(const std::string& lower) {
    static constexpr std::array<std::string_view, 18> kFlags = {
        "-#",   "-c",     "-k", "-ka", "-f", "-g",          "-j",      "-p",     "-q",
        "-sim", "-sysop", "-x", "-y",  "-h", "--dos-names", "--force", "--help", "--version"};
    static constexpr std::array<std::string_view, 6> kValues = {"-s", "-sp", "-sb", "-r", "-t", "-u"};
    if (std::find(kFlags.begin(), kFlags.end(), lower) != kFlags.end()) return Kind::flag;
    if (std::find(kValues.begin(), kValues.end(), lower) != kValues.end()) return Kind::value;
    // A prefix test, so -send, -send2 and any longer word that starts with -send take a value.
    if (lower.compare(0, 5, "-send") == 0) return Kind::value;
    if (lower == "-tb") return Kind::optional_value;
    return Kind::none;
}

// Used to look ahead: a word known here, in whatever letter case, is never taken as the value of
// the option before it.
bool is_option(const std::string& word) { return kind_of(ascii_lower(word)) != Kind::none; }

// A number as 7PLUS reads one (blanks, sign, 0x hex, 0 octal, the rest passed over).
std::optional<std::int64_t> number(const std::string& word) { return read_size_word(word); }

constexpr std::int64_t kLargest = std::int64_t{1} << 40;  // far beyond any part size, no overflow

// Bounds a number before it is multiplied by 62 or has 50000 added. read_size_word can return the
// limits of the 64-bit range, while 2^40 times 62 is about 6.8e13 and fits easily.
std::int64_t clamp(std::int64_t v) { return std::clamp(v, -kLargest, kLargest); }

// The note for an unknown word that starts with '-'.
std::string unknown_note(const std::string& word) {
    const std::string lower = ascii_lower(word);
    for (const char* name : {"-sb", "-sp", "-s", "-r", "-t", "-u"}) {
        const std::string_view n = name;
        // Names are compared in lower case but the value is cut from the word as written, so
        // '-SB=4000' gives the hint '-sb 4000'. The character after the name must look like the
        // start of a number, which leaves '-stuff' to the plain note.
        if (lower.size() > n.size() && lower.compare(0, n.size(), n) == 0 &&
            std::string_view("0123456789=+-x").find(lower[n.size()]) != std::string_view::npos) {
            return "'" + word +
                   "' is not an option and is passed over: a value goes in a word of its own ('" +
                   std::string(n) + " " + word.substr(n.size() + (word[n.size()] == '=' ? 1 : 0)) + "').";
        }
    }
    return "'" + word + "' is not an option and is passed over.";
}

// One part number of a -r list: 0 and what is no number are part 1, above 255 is 255.
std::uint64_t part_number(std::string_view text) {
    const auto n = read_size_word(text);
    if (!n || *n < 1) return 1;
    return static_cast<std::uint64_t>(std::min<std::int64_t>(*n, 255));
}

}  // namespace

std::vector<bool> read_part_list(const std::string& list) {
    // The part number is the index, so 256 entries reach part 255. Entry 0 stays false because
    // part_number never returns less than 1.
    std::vector<bool> wanted(256, false);
    bool any = false;
    std::size_t pos = 0;
    // Ends once pos is one past the size, which happens after the item without a following comma.
    // Empty items are passed over, so '2,,5,' names parts 2 and 5.
    while (pos <= list.size()) {
        std::size_t end = list.find(',', pos);
        if (end == std::string::npos) end = list.size();
        std::string_view item = std::string_view(list).substr(pos, end - pos);
        pos = end + 1;
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        if (item.empty()) continue;
        std::uint64_t lo = 0, hi = 0;
        if (item.front() == '-') {  // -B: 1 to B
            lo = 1;
            hi = part_number(item.substr(1));
        } else {
            // A, or A-B, A- (to 255) and A-0 (1 to A); the dash after A's digits.
            char* stop = nullptr;
            // strtoll needs a terminated string, which a view into the list is not. Only the place
            // where it stops is used; part_number reads the value.
            const std::string text(item);
            errno = 0;
            (void)std::strtoll(text.c_str(), &stop, 0);
            const std::size_t digits = static_cast<std::size_t>(stop - text.c_str());
            const std::size_t dash = text.find('-', digits);
            lo = part_number(text.substr(0, dash));
            hi = lo;
            if (dash != std::string::npos) {
                const std::string_view rest = std::string_view(text).substr(dash + 1);
                hi = rest.find_first_not_of(" \t") == std::string_view::npos ? 255 : part_number(rest);
            }
        }
        // '7-3' is read as 3 to 7. The swap also makes A-0 work: for '4-0' part_number turns the 0
        // into 1, and the range 4 to 1 becomes 1 to 4.
        if (lo > hi) std::swap(lo, hi);
        for (std::uint64_t k = lo; k <= hi; ++k) wanted[k] = true;
        any = true;
    }
    if (!any) throw UsageError("-r names no part (give a list such as '2-3,5').");
    return wanted;
}

Options parse_command_line(const std::vector<std::string>& words) {
    Options o;
    bool bare_template = false;  // a -tb without a name: a later -t or -send is passed over
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w.empty()) continue;
        if (w[0] != '-' || w == "-") {
            if (w == "-") {
                o.notes.emplace_back("'-' is not an option and is passed over.");
                continue;
            }
            // free_words is tested before w is added, so its size tells which free word this is.
            if (o.free_words.empty()) o.file = w;
            if (o.free_words.size() == 1) o.second = w;
            o.free_words.push_back(w);
            continue;
        }
        const std::string name = ascii_lower(w);
        const Kind kind = kind_of(name);
        if (kind == Kind::none) {
            o.notes.push_back(unknown_note(w));
            continue;
        }
        if (kind == Kind::flag) {
            if (name == "-y") o.overwrite = true;
            if (name == "-j") o.join = true;
            if (name == "-p") o.cr_only = true;
            if (name == "-#") o.list_file = true;
            if (name == "-sim") o.simulate = true;
            if (name == "-q") o.quiet = o.overwrite = true;
            if (name == "--dos-names") o.dos_names = true;
            if (name == "--force") o.force = true;
            if (name == "-x") o.mode = Mode::extract;
            // The conditions rank the modes whatever their order on the line: -x beats -c, and -c
            // beats -sysop.
            if (name == "-c" && o.mode != Mode::extract) o.mode = Mode::correct;
            if (name == "-sysop" && o.mode == Mode::automatic) o.mode = Mode::decode;
            continue;  // -k, -ka, -f, -g, -h: nothing to do when encoding
        }

        // The value: the next word, unless it is an option itself.
        std::optional<std::string> value;
        if (i + 1 < words.size() && !is_option(words[i + 1])) {
            // An option that must have a value also takes an unknown word with a leading '-', so
            // '-sp -3' reaches the check for negative numbers; -tb leaves such a word alone. The
            // ++i keeps the value from being read again as a word of its own.
            if (kind == Kind::value || words[i + 1].empty() || words[i + 1][0] != '-') value = words[++i];
        }
        if (!value && kind == Kind::value) {
            o.notes.push_back("'" + w + "' has no value" +
                              (i + 1 < words.size() ? " ('" + words[i + 1] + "' is an option)" : "") + ".");
        }

        if (name == "-s") {
            // A value that is missing, starts with '-' or is no number asks for the largest part.
            // '-s 100' gives 62 * 100 = 6200 bytes.
            const auto n = value && (*value)[0] != '-' ? number(*value) : std::nullopt;
            o.split_bytes = n ? 62 * clamp(*n) : kMaxPartBytes;
            o.split_given = true;
        } else if (name == "-sp") {
            if (!value) {
                o.split_bytes = 0;
                o.split_given = true;
            } else if (const auto n = number(*value)) {
                if (*n < 0) throw UsageError("-sp needs a number of parts, not '" + *value + "'.");
                // The offset marks a count of parts: '-sp 5' is stored as 50005.
                o.split_bytes = clamp(*n) + 50000;
                o.split_given = true;
            } else {
                o.notes.push_back("-sp " + *value + ": not a number of parts; passed over.");
            }
        } else if (name == "-sb") {
            if (value) {
                // Kept even when it is no number; split_bytes then stays as an earlier option or
                // the default set it.
                o.size_word = value;
                if (const auto n = number(*value)) {
                    o.split_bytes = requested_part_bytes(*n);
                    o.split_given = true;
                } else {
                    o.notes.push_back("-sb " + *value + ": not a number; passed over.");
                }
            }
        } else if (name == "-r") {
            if (value) o.parts = read_part_list(*value);
        } else if (name == "-tb") {
            if (value) {
                o.template_file = value;
            } else {
                o.template_default = true;
                // Holds for the rest of the line. A -t or -send read before this point keeps its
                // effect.
                bare_template = true;
            }
        } else if (name == "-t" || name.compare(0, 5, "-send") == 0) {
            if (!value) continue;
            if (bare_template) {
                o.notes.push_back("'" + w + " " + *value +
                                  "' is passed over: it comes after a -tb without a template name.");
                continue;
            }
            if (name == "-t") {
                o.terminator = value;
            } else {
                o.send = value;
                // Set anew each time, so a -send after a -send2 goes back to one line.
                o.send_two_lines = name.size() > 5 && name[5] == '2';
            }
        } else if (name == "-u") {
            if (value) o.base_name = value;
        }
    }
    // Empty words are skipped before they can become free words, so file is empty exactly when
    // there was no free word.
    if (o.file.empty()) throw UsageError("no file was named.");
    return o;
}

}  // namespace ulvex::encoder
