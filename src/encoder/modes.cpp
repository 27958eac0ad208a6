// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/modes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <optional>

#include "encoder/encoder.hpp"
#include "encoder/naming.hpp"
#include "platform/toolkit/fd.hpp"

namespace ulvex::encoder {

namespace fs = std::filesystem;

namespace {

// `ext` comes with its dot and in lower case, as extension_of gives it. With 'e', ".e1f" passes
// but ".err" does not, since 'r' is no hex digit.
bool hex2(const std::string& ext, char letter) {
    return ext.size() == 4 && ext[1] == letter && std::isxdigit(static_cast<unsigned char>(ext[2])) != 0 &&
           std::isxdigit(static_cast<unsigned char>(ext[3])) != 0;
}

// Whether the file's first 64 KiB hold `marker`.
bool holds(const fs::path& path, std::string_view marker) {
    const platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    std::string head(1 << 16, '\0');
    // One read only: a marker beyond what it returns is not found, and an empty or unreadable file
    // counts as not holding it.
    const ssize_t n = ::read(fd.get(), head.data(), head.size());
    if (n <= 0) return false;
    head.resize(static_cast<std::size_t>(n));
    return head.find(marker) != std::string::npos;
}

// The parts of NAME: NAME.p01 and every later NAME.pXX there, or NAME.7pl.
std::vector<std::string> parts_of(const fs::path& folder, const std::string& name) {
    std::vector<std::string> parts;
    // NAME.p01 decides which form is looked for: without it later parts are not collected, and
    // NAME.7pl is tried instead.
    if (find_dos_path(folder, name + ".p01")) {
        // The numbers are two hex digits, so part 10 is .p0a and 255 is .pff. A gap does not end
        // the search; the parts after it are still collected.
        for (unsigned k = 1; k <= 255; ++k) {
            char ext[8];
            (void)std::snprintf(ext, sizeof ext, ".p%02x", k);
            if (find_dos_path(folder, name + ext)) parts.push_back(name + ext);
        }
    } else if (find_dos_path(folder, name + ".7pl")) {
        parts.push_back(name + ".7pl");
    }
    return parts;
}

// The correction files of NAME there: NAME.cor, NAME.c01 ...
std::vector<std::string> corrections_of(const fs::path& folder, const std::string& name) {
    std::vector<std::string> found;
    if (find_dos_path(folder, name + ".cor")) found.push_back(name + ".cor");
    for (unsigned k = 1; k <= 255; ++k) {
        char ext[8];
        (void)std::snprintf(ext, sizeof ext, ".c%02x", k);
        // NAME.cor is taken by its name alone, but a .cXX name may belong to some other file, so
        // its text must hold the marker too.
        if (const auto p = find_dos_path(folder, name + ext); p && holds(*p, " go_text."))
            found.push_back(name + ext);
    }
    return found;
}

// NAME's index, when it is there.
std::vector<std::string> index_of(const fs::path& folder, const std::string& name) {
    if (find_dos_path(folder, name + ".7ix")) return {name + ".7ix"};
    return {};
}

}  // namespace

// The result keeps its dot: "A.B.P01" gives ".p01". A dot in a folder's name does not count, as
// only the last component is searched.
std::string extension_of(const std::string& name) {
    const std::string base = last_component(name);
    const auto dot = base.rfind('.');
    return dot == std::string::npos ? std::string() : ascii_lower(base.substr(dot));
}

// The order of the tests matters: the first that matches decides, and the mode asked for can come
// before the extension. A Choice left as it was made means encode.
Choice choose_action(const Options& o, const fs::path& folder) {
    Choice c;
    const std::string& file = o.file;
    if (o.mode == Mode::extract) {
        c.action = Action::extract;
        return c;
    }
    const std::string ext = extension_of(file);
    if (ext.empty()) {
        const auto path = find_dos_path(folder, file);
        if (path) return c;  // encode
        // A name for the parts of a file: rebuild it from them, and from the
        // correction files of it there (with what an earlier run kept).
        c.inputs = parts_of(folder, file);
        const auto corrections = corrections_of(folder, file);
        // Parts go before corrections in the inputs, and one part is enough to make it a decode.
        // Corrections alone are applied to what an earlier run kept.
        c.action = c.inputs.empty() && !corrections.empty() ? Action::apply_corrections : Action::decode;
        c.inputs.insert(c.inputs.end(), corrections.begin(), corrections.end());
        if (c.inputs.empty()) c.action = Action::not_found;
        return c;
    }
    const auto path = find_dos_path(folder, file);
    const std::string stem = file.substr(0, file.size() - ext.size());
    if (o.mode == Mode::correct) {
        // The index and the correction files of the file's DOS stem.
        const std::string dos_stem =
            file.substr(0, file.size() - last_component(file).size()) + make_names(last_component(file)).dest;
        // The inputs may end up empty here; main's decode_inputs then tells the user what was
        // looked for.
        c.action = Action::correct_from_index;
        c.inputs = index_of(folder, dos_stem);
        const auto corrections = corrections_of(folder, dos_stem);
        c.inputs.insert(c.inputs.end(), corrections.begin(), corrections.end());
        return c;
    }
    // ".err" counts by its beginning alone, while .eXX also needs the file to be there and hold
    // the marker. It is worked out here because both joining and answering reports depend on it.
    const bool report_name =
        ext.rfind(".err", 0) == 0 || (hex2(ext, 'e') && path && holds(*path, " go_text."));
    if (o.join && report_name) {
        c.action = Action::join_reports;
        return c;
    }
    if (ext.rfind(".cor", 0) == 0 || (hex2(ext, 'c') && path && holds(*path, " go_text."))) {
        c.action = Action::apply_corrections;
        c.inputs.push_back(file);
        // The named file stays first, and the comparison ignores case so that it is not listed
        // twice: for A.C01 the search returns A.c01, which is dropped.
        for (const auto& more : corrections_of(folder, stem))
            if (ascii_lower(more) != ascii_lower(file)) c.inputs.push_back(more);
        return c;
    }
    if (o.mode == Mode::decode || ext.rfind(".7pl", 0) == 0 || ext.rfind(".p01", 0) == 0) {
        c.action = Action::decode;
        if (ext.rfind(".p01", 0) == 0) {
            c.inputs = parts_of(folder, file.substr(0, file.size() - 4));
            // When the search finds no parts, the name as given still goes to the decoder, so the
            // inputs are not empty.
            if (c.inputs.empty()) c.inputs.push_back(file);
        } else {
            c.inputs.push_back(file);
        }
        return c;
    }
    if (ext == ".7mf") {
        c.action = Action::kept_data;
        return c;
    }
    if (ext.rfind(".7ix", 0) == 0) {
        c.action = Action::report_again;
        c.inputs.push_back(file);
        return c;
    }
    if (ext == ".x") {
        c.action = Action::extract;
        return c;
    }
    // A report, also one named .e01 ... (the name a second report gets), is
    // answered by correction files; it is not encoded.
    if (report_name) {
        // No inputs are set for reports: main's answer_report takes the names from the command's
        // own words.
        c.action = Action::make_corrections;
        return c;
    }
    // Any other extension means encode, and whether the file is there has not been checked at this
    // point.
    return c;
}

}  // namespace ulvex::encoder
