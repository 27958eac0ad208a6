// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/decode_command.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <utility>

#include "encoder/about.hpp"
#include "encoder/decoder_files.hpp"
#include "encoder/decoder_io.hpp"
#include "encoder/decoder_names.hpp"
#include "platform/toolkit/fd.hpp"
#include "platform/toolkit/io.hpp"

namespace ulvex::encoder {

namespace {

constexpr const char* kMe = "ulvex-7plus: ";
constexpr const char* kUsage =
    "Usage: ulvex-7plus --decode [--list] [--output DIR] [--force] FILE...\n"
    "'ulvex-7plus --help' tells more.\n";

struct DecodeOptions {
    std::vector<std::string> files;
    std::string output = ".";
    bool force = false;
    bool list = false;
};

using namespace files;

std::string join(const std::vector<std::string>& items, const char* between) {
    std::string out;
    for (const auto& s : items) {
        if (!out.empty()) out += between;
        out += s;
    }
    return out;
}

// "5085 bytes, 2 parts"
std::string size_and_parts(const IndexedFile& f) {
    return std::to_string(f.size) + " bytes, " + std::to_string(f.parts) +
           (f.parts == 1 ? " part" : " parts");
}

// One line for the listing: the file, what is there and what is not.
std::string listing(const IndexedFile& f, const std::vector<std::string>& problems) {
    std::string line = shown_name(f) + ": " + size_and_parts(f) + ": ";
    const auto present = parts_present(f);
    if (problems.empty()) return line + "complete";
    line += present.empty() ? "no part there"
                            : (present.size() == 1 ? "part " : "parts ") + ranges(present) + " there";
    return line + "; " + join(problems, "; ");
}

}  // namespace

bool is_decode_call(const std::vector<std::string>& words) {
    return std::find(words.begin(), words.end(), "--decode") != words.end();
}

int run_decode(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
    ::tzset();
    DecodeOptions o;
    bool options_done = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (options_done || w.size() < 2 || w[0] != '-') {
            o.files.push_back(w);
        } else if (w == "--") {
            options_done = true;
        } else if (w == "--decode") {
        } else if (w == "--help" || w == "-h") {
            out << usage();
            return kDecodeOk;
        } else if (w == "--force") {
            o.force = true;
        } else if (w == "--list") {
            o.list = true;
        } else if (w == "--output" || w == "-o") {
            if (i + 1 >= words.size()) {
                err << kMe << "option " << w << " needs a folder\n" << kUsage;
                return kDecodeRefused;
            }
            o.output = words[++i];
        } else if (w.rfind("--output=", 0) == 0) {
            o.output = w.substr(9);
        } else {
            err << kMe << "unknown option " << quoted(w) << "\n" << kUsage;
            return kDecodeRefused;
        }
    }
    if (o.files.empty()) {
        err << kMe << "no file to decode\n" << kUsage;
        return kDecodeRefused;
    }
    if (o.output.empty()) {
        err << kMe << "the output folder has an empty name\n";
        return kDecodeRefused;
    }
    // The output folder is opened now when it is there, and made only when a
    // file is written into it.
    Fd dir;
    bool folder_failed = false;
    if (!o.list) {
        dir.reset(::open(o.output.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0 && errno != ENOENT) {
            err << kMe << "cannot use the folder " << quoted(o.output) << ": " << error_text(errno) << "\n";
            return kDecodeRefused;
        }
    }
    auto folder = [&]() -> int {
        if (dir.get() >= 0 || folder_failed) return dir.get();
        bool created = false;
        std::string why;
        dir = output_folder(o.output, created, why);
        if (dir.get() < 0) {
            folder_failed = true;
            err << kMe << "cannot use the folder " << quoted(o.output) << ": " << why << "\n";
        } else if (created) {
            out << kMe << "made the folder " << quoted(o.output) << "\n";
        }
        return dir.get();
    };

    int status = kDecodeOk;
    auto worst = [&status](int s) { status = std::max(status, s); };
    PartIndex index;
    InputFiles inputs;
    for (const auto& file : o.files) {
        std::string why;
        if (!inputs.read_first(
                file, [&index](const char* p, std::size_t n) { index.feed(p, n); }, why)) {
            err << kMe << "cannot read " << quoted(file) << ": " << why << "\n";
            worst(kDecodeIncomplete);
        }
        index.end_input();
    }
    if (index.bad_headers() > 0) {
        err << kMe << index.bad_headers()
            << (index.bad_headers() == 1 ? " damaged header line" : " damaged header lines")
            << " passed over: the parts they begin count as missing\n";
    }
    const auto files = index.files();
    if (files.empty()) {
        err << kMe << "no 7PLUS part found\n";
        return kDecodeIncomplete;
    }

    const std::string where = o.output == "." ? "" : " in " + quoted(o.output);
    std::set<std::string> placed;  // the names given to files of this run
    bool wrote = false;
    for (const IndexedFile& f : files) {
        const std::string shown = shown_name(f);
        const auto problems = problems_of(f);
        if (o.list) {
            out << listing(f, problems) << "\n";
            if (!problems.empty()) worst(kDecodeIncomplete);
            continue;
        }
        if (!problems.empty()) {
            err << kMe << shown << " not rebuilt: " << join(problems, "; ") << "\n";
            worst(kDecodeIncomplete);
            continue;
        }
        const auto name = file_name_of(f);
        if (!name) {
            err << kMe << shown << " not rebuilt: the parts carry no usable file name\n";
            worst(kDecodeIncomplete);
            continue;
        }
        if (placed.count(*name) != 0) {
            err << kMe << shown << " not rebuilt: another file of these parts was rebuilt under that name"
                << where << "; decode this one into another folder\n";
            worst(kDecodeRefused);
            continue;
        }
        if (folder() < 0) {
            worst(kDecodeRefused);
            continue;
        }
        std::string why;
        OutputFile file(dir.get());
        if (!file.open(why)) {
            err << kMe << shown << " not rebuilt: cannot write" << where << ": " << why << "\n";
            worst(kDecodeIncomplete);
            continue;
        }
        if (!rebuild(f, inputs, file, why)) {
            err << kMe << shown << " not rebuilt: " << why << "\n";
            worst(kDecodeIncomplete);
            continue;
        }
        const auto mtime = f.time ? dos_time_to_unix(*f.time) : std::nullopt;
        switch (file.place(*name, mtime, o.force, why)) {
            case Placed::ok:
                placed.insert(*name);
                wrote = true;
                out << kMe << "rebuilt " << shown << where << " (" << size_and_parts(f) << ")\n";
                break;
            case Placed::exists:
                err << kMe << shown << " not rebuilt: it already exists" << where
                    << "; --force replaces it\n";
                worst(kDecodeRefused);
                break;
            case Placed::failed:
                err << kMe << shown << " not rebuilt: cannot write it" << where << ": " << why << "\n";
                worst(kDecodeIncomplete);
                break;
        }
    }
    // The new names themselves on the disk.
    if (wrote && ::fsync(dir.get()) != 0 && errno != EINVAL) {
        err << kMe << "cannot flush the folder" << where << ": " << error_text(errno) << "\n";
        worst(kDecodeIncomplete);
    }
    return status;
}

}  // namespace ulvex::encoder
