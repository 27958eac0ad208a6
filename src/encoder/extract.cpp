// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "encoder/about.hpp"
#include "encoder/made_file.hpp"
#include "platform/toolkit/fd.hpp"
#include "platform/toolkit/io.hpp"

namespace ulvex::encoder {

namespace fs = std::filesystem;

namespace {

// The words of a line, split at blanks.
std::vector<std::string> words_of(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) words.emplace_back(line.substr(start, i - start));
    }
    return words;
}

// A name as a DOS name: lower case, '_' for what a DOS name cannot hold; the
// stem at most 8 bytes, the extension at most 3; never empty, never hidden.
std::string dos_file_name(const std::string& name) {
    const Names n = make_names(name);
    std::string out = n.dest.empty() ? std::string("_") : n.dest;
    const auto dot = n.hdr.rfind('.');
    if (dot != std::string::npos) out += ascii_lower(n.hdr.substr(dot));
    return out;
}

// What a " go_" line starts: the output file's name, "" when it is not one of
// ours, and whether it is an accompanying text.
struct Start {
    std::string name;
    bool report = false;      // .err: numbered .e01 ... when the name is taken
    bool correction = false;  // .cor: .c01 ...
    bool info = false;        // " go_info.": its frame lines are not written
};

Start start_of(std::string_view line) {
    Start s;
    if (line.rfind(" go_7+.", 0) == 0) {
        const auto w = words_of(line.substr(7));
        if (w.size() < 4) return s;
        const std::string& hdr = w[3];
        const auto dot = hdr.rfind('.');
        std::string stem = make_names(dot == std::string::npos ? hdr : hdr.substr(0, dot)).dest;
        if (stem.empty()) stem = "_";
        if (line.find("of 001") != std::string_view::npos) {
            s.name = stem + ".7pl";
        } else {
            const auto part = read_size_word(w[0]);
            if (!part || *part < 1 || *part > 255) return s;
            char ext[8];
            (void)std::snprintf(ext, sizeof ext, ".p%02x", static_cast<unsigned>(*part));
            s.name = stem + ext;
        }
        return s;
    }
    const bool text = line.rfind(" go_text.", 0) == 0;
    const bool info = line.rfind(" go_info.", 0) == 0;
    if (!text && !info) return s;
    const auto w = words_of(line.substr(9));
    if (w.empty()) return s;
    const std::string upper = ascii_upper(std::string(line));
    if (info) {
        s.name = dos_file_name(w[0]);
        s.info = true;
    } else if (upper.find(".ERR") != std::string::npos) {
        s.name = dos_file_name(w[0].substr(0, 12));
        s.report = true;
    } else if (upper.find(".COR") != std::string::npos) {
        s.name = dos_file_name(w[0].substr(0, 12));
        s.correction = true;
    }
    return s;
}

bool entry_exists(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// A report or correction file whose name is taken gets the first free .e01/.c01 ...
std::string free_name(const fs::path& folder, const Start& s) {
    if (!(s.report || s.correction) || !entry_exists(folder / s.name)) return s.name;
    const std::string stem = s.name.substr(0, s.name.rfind('.'));
    for (unsigned k = 1; k <= 255; ++k) {
        char ext[8];
        (void)std::snprintf(ext, sizeof ext, ".%c%02x", s.report ? 'e' : 'c', k);
        if (!entry_exists(folder / (stem + ext))) return stem + ext;
    }
    return s.name;
}

// One file being taken out, made as a MadeFile and given its name when closed.
struct Output {
    std::string name;
    std::unique_ptr<MadeFile> file;  // none while passed over or after a failure
    std::string pending;
    std::uint64_t bytes = 0, lines = 0;
    bool info = false;
};

}  // namespace

int extract(const std::string& dump, const std::optional<std::string>& filter, Messages& out,
            const fs::path& folder) {
    out << banner();
    const auto path = find_dos_path(folder, dump);
    const platform::Fd in(path ? ::open(path->c_str(), O_RDONLY | O_CLOEXEC) : -1);
    struct stat st {};
    if (!in || ::fstat(in.get(), &st) != 0 || S_ISDIR(st.st_mode)) {
        out << kProgramName << ": cannot read '" << dump << "'"
            << (path && !S_ISDIR(st.st_mode) ? std::string(": ") + std::strerror(errno) : std::string())
            << ".\n"
            << "  Nothing was taken out; check the name.\n";
        return kExitNoFile;
    }
    const std::string wanted = filter ? ascii_lower(*filter) : std::string();
    out << "Taking the 7PLUS files out of '" << dump << "'"
        << (filter ? " (names holding '" + *filter + "')" : "") << ".\n";

    // The run holds the list of the program that keeps one (see made_list.hpp);
    // a list removed meanwhile means that program's job is over.
    bool job_over = false;
    const platform::Fd held_list = hold_made_list_of(folder, job_over);
    if (job_over) {
        out << kProgramName << ": cannot write in this folder: the job that ran the encoder has ended.\n"
            << "  Nothing was taken out.\n";
        return kExitWriteError;
    }
    const EndingSignals guard;

    int status = kExitOk;
    std::uint64_t found = 0;
    std::optional<Output> open;
    auto fail = [&](const std::string& name, int error) {
        out << kProgramName << ": cannot write '" << name << "': " << std::strerror(error) << ".\n";
        status = kExitWriteError;
    };
    auto close = [&](bool whole) {
        if (!open) return;
        Output& o = *open;
        if (o.file) {
            int error = platform::write_fully(o.file->fd(), o.pending);
            if (error == 0 && !o.file->place(o.name)) error = errno;
            o.file.reset();
            const std::string& final_name = o.name;
            if (error != 0) {
                fail(final_name, error);
            } else {
                char row[160];
                (void)std::snprintf(row, sizeof row, "  %-14s %8llu bytes %6llu lines%s\n",
                                    final_name.c_str(), static_cast<unsigned long long>(o.bytes),
                                    static_cast<unsigned long long>(o.lines),
                                    whole ? "" : "  (no stop line: ends where the next file starts)");
                out << row;
                ++found;
            }
        }
        open.reset();
    };
    auto begin = [&](const Start& s) {
        open.emplace();
        Output& o = *open;
        o.info = s.info;
        if (!wanted.empty() && ascii_lower(s.name).find(wanted) == std::string::npos) {
            out << "  " << s.name << ": passed over.\n";
            return;  // read to its end, written nowhere
        }
        o.name = free_name(folder, s);
        o.file = std::make_unique<MadeFile>();
        if (!o.file->create(folder)) {
            const int error = errno;
            o.file.reset();
            fail(o.name, error);
        }
    };
    auto put = [&](std::string_view line) {
        Output& o = *open;
        if (!o.file) return;
        o.pending.append(line);
        o.pending.push_back('\n');
        o.bytes += line.size() + 1;
        ++o.lines;
        if (o.pending.size() >= (1u << 16)) {
            if (const int error = platform::write_fully(o.file->fd(), o.pending); error != 0) {
                o.file.reset();
                fail(o.name, error);
            }
            o.pending.clear();
        }
    };

    auto on_line = [&](std::string_view line) {
        if (line.rfind(" go_", 0) == 0) {
            const Start s = start_of(line);
            close(false);
            if (s.name.empty()) {
                out << "  a line starting ' go_' that names no 7PLUS file is passed over.\n";
                return;
            }
            begin(s);
            if (!s.info) put(line);
            return;
        }
        if (!open) return;
        if (line.rfind(" stop_", 0) == 0) {
            if (!open->info) put(line);
            close(true);
            return;
        }
        put(line);
    };

    // Lines end with LF, CR LF or CR.
    std::string line;
    char buf[1 << 15];
    bool after_cr = false;
    for (;;) {
        const ssize_t n = platform::read_some(in.get(), buf, sizeof buf);
        if (n < 0) {
            out << kProgramName << ": reading '" << dump << "' failed: " << std::strerror(errno) << ".\n";
            close(false);
            return kExitWriteError;
        }
        if (n == 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buf[i];
            if (c == '\n' && after_cr) {
                after_cr = false;
                continue;
            }
            after_cr = c == '\r';
            if (c == '\n' || c == '\r') {
                on_line(line);
                line.clear();
            } else {
                line.push_back(c);
            }
        }
    }
    if (!line.empty()) on_line(line);
    close(false);
    if (found == 0) {
        out << "No " << (filter ? "matching " : "") << "7PLUS files were found.\n";
    } else {
        out << found << (found == 1 ? " file" : " files") << " taken out.\n";
    }
    return status;
}

}  // namespace ulvex::encoder
