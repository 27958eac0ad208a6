// SPDX-License-Identifier: GPL-3.0-or-later
// What `ulvex-7plus FILE ...` does with FILE: encode it, rebuild a file from
// its parts, take parts out of a log, or work with error reports and
// correction files, decided from FILE's name, what is there and the options.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "encoder/options.hpp"

namespace ulvex::encoder {

enum class Action {
    encode,              // FILE is a file to send
    decode,              // inputs: the parts to rebuild a file from
    extract,             // -x, or FILE.x: parts taken out of a log
    make_corrections,    // FILE.err: the correction files a report asks for
    apply_corrections,   // FILE.cor (FILE.c01 ...): corrections applied
    join_reports,        // -j with FILE.err (FILE.e01 ...): reports joined
    report_again,        // FILE.7ix: the error report written again
    correct_from_index,  // -c with an extension: correction from the index
    kept_data,           // FILE.7mf: what an unfinished reception kept, never encoded
    not_found,           // FILE without extension: no such file and no parts
};

struct Choice {
    Action action = Action::encode;
    std::vector<std::string> inputs;  // for decode: the part files, in order
};

// The extension of a name's last path component, from its last dot, in lower
// case ("" without one).
std::string extension_of(const std::string& name);

// Decides as 7PLUS does, in this order: -x; with an extension: -c, -j with a
// report, a correction file, -sysop, .7pl/.p01, .7ix, .x, a report (.err, and
// unlike 7PLUS also .e01 ...); any other extension is encoded. Without an extension: FILE when there is
// such a file, else its parts FILE.p01 ... or FILE.7pl. A .cXX or .eXX name
// is a correction file or report only when the file holds one.
Choice choose_action(const Options& options, const std::filesystem::path& folder);

}  // namespace ulvex::encoder
