// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/correction_command.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <memory>

#include "encoder/codec.hpp"
#include "encoder/decode_command.hpp"
#include "encoder/decoder.hpp"
#include "encoder/decoder_io.hpp"
#include "encoder/decoder_names.hpp"
#include "encoder/made_list.hpp"
#include "encoder/naming.hpp"
#include "encoder/plan.hpp"
#include "encoder/receiving.hpp"

namespace ulvex::encoder {

namespace {

using namespace files;

constexpr const char* kMe = "ulvex-7plus: ";
constexpr std::size_t kCorrectionLimit = 9940;  // bytes of a correction file before the next is begun
constexpr std::size_t kMaxReportBytes = 4u << 20;

std::string lower_extension(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return ascii_lower(path.substr(dot));
}

bool is_report_name(const std::string& path) {
    const std::string ext = lower_extension(path);
    if (ext == ".err") return true;
    return ext.size() == 4 && ext[1] == 'e' && std::isxdigit(static_cast<unsigned char>(ext[2])) != 0 &&
           std::isxdigit(static_cast<unsigned char>(ext[3])) != 0;
}

// The lines of a file, as the decoder cuts them; false with the reason.
bool lines_of_file(const std::string& path, std::vector<std::string>& lines, std::string& why) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        why = error_text(errno);
        return false;
    }
    LineSplitter splitter;
    auto on = [&](std::string_view l) { lines.emplace_back(l); };
    std::size_t total = 0;
    char buf[1 << 14];
    for (;;) {
        const ssize_t n = platform::read_some(fd.get(), buf, sizeof buf);
        if (n < 0) {
            why = error_text(errno);
            return false;
        }
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
        if (total > kMaxReportBytes) {
            why = "it is far too long for an error report";
            return false;
        }
        splitter.feed(buf, static_cast<std::size_t>(n), on);
    }
    splitter.finish(on);
    return true;
}

// Every report in the lines, each read from its own first line on.
std::vector<Report> reports_in(const std::vector<std::string>& lines) {
    std::vector<Report> out;
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind("7PLUS error report: ", 0) == 0) starts.push_back(i);
    for (std::size_t s = 0; s < starts.size(); ++s) {
        const std::size_t end = s + 1 < starts.size() ? starts[s + 1] : lines.size();
        const std::vector<std::string> chunk(lines.begin() + static_cast<long>(starts[s]),
                                             lines.begin() + static_cast<long>(end));
        if (auto r = read_report(chunk)) out.push_back(std::move(*r));
    }
    return out;
}

std::vector<LineRange> union_of(const std::vector<LineRange>& a, const std::vector<LineRange>& b) {
    std::vector<LineRange> all(a);
    all.insert(all.end(), b.begin(), b.end());
    std::sort(all.begin(), all.end(),
              [](const LineRange& x, const LineRange& y) { return x.begin < y.begin; });
    std::vector<LineRange> out;
    for (const auto& r : all) {
        if (!out.empty() && r.begin <= out.back().end) {
            out.back().end = std::max(out.back().end, r.end);
        } else {
            out.push_back(r);
        }
    }
    return out;
}

// Why two reports are not of one file; empty when they are.
std::string differ(const ReceivedFile& a, const ReceivedFile& b) {
    if (ascii_upper(a.dos_name) != ascii_upper(b.dos_name)) return "they name different files";
    if (a.lines_per_part != b.lines_per_part) return "the files were cut differently";
    if (a.size != 0 && b.size != 0 && a.size != b.size) return "the files have different sizes";
    const auto ta = static_cast<std::uint32_t>(a.stamp), tb = static_cast<std::uint32_t>(b.stamp);
    if (ta != 0 && tb != 0 && ta != tb) return "the files have different time stamps";
    return {};
}

// The reports named, joined: the first file's, then the others'.
struct Joined {
    bool ok = false;
    Report report;
    std::vector<std::string> joined;  // the files whose reports went in
};

Joined join_reports(const std::vector<std::string>& paths, bool refuse_damaged, std::ostream& out,
                    std::ostream& err, int& status) {
    Joined j;
    bool any = false;
    for (const auto& path : paths) {
        std::vector<std::string> lines;
        std::string why;
        if (!lines_of_file(path, lines, why)) {
            err << kMe << "cannot read " << quoted(path) << ": " << why << "\n";
            status = std::max(status, kCorrectionFailed);
            continue;
        }
        const auto reports = reports_in(lines);
        if (reports.empty()) {
            err << kMe << quoted(path) << " holds no 7PLUS error report\n";
            status = std::max(status, kCorrectionFailed);
            continue;
        }
        for (const auto& r : reports) {
            if (!r.has_crc) out << kMe << "the report in " << quoted(path) << " has no CRC line\n";
            if (r.has_crc && !r.crc_holds) {
                if (refuse_damaged) {
                    err << kMe << "the report in " << quoted(path)
                        << " is damaged (its CRC does not hold): ask for it again\n";
                    status = std::max(status, kCorrectionFailed);
                    continue;
                }
                out << kMe << "the report in " << quoted(path) << " is damaged (its CRC does not hold)\n";
            }
            if (!any) {
                j.report = r;
                any = true;
            } else {
                const std::string why_not = differ(j.report.file, r.file);
                if (!why_not.empty()) {
                    err << kMe << "the reports cannot be joined: " << why_not << " (" << quoted(path)
                        << ")\n";
                    status = std::max(status, kCorrectionRefused);
                    return j;
                }
                if (j.report.file.long_name.empty()) j.report.file.long_name = r.file.long_name;
                if (j.report.file.size == 0) j.report.file.size = r.file.size;
                if (j.report.file.stamp == 0) j.report.file.stamp = r.file.stamp;
                j.report.missing = union_of(j.report.missing, r.missing);
            }
        }
        j.joined.push_back(path);
    }
    j.ok = any;
    return j;
}

// NAME.e01, NAME.e02 ... beside NAME.err: the reports that came after it.
std::vector<std::string> later_reports(const std::string& path) {
    std::vector<std::string> found;
    const std::string ext = lower_extension(path);
    if (ext != ".err") return found;
    const std::string stem = path.substr(0, path.size() - 4);
    const bool upper = path.compare(path.size() - 3, 3, "ERR") == 0;
    int gap = 0;
    for (unsigned k = 1; k <= 255 && gap < 5; ++k) {
        char suffix[16];
        (void)std::snprintf(suffix, sizeof suffix, upper ? ".E%02X" : ".e%02x", k);
        struct stat st {};
        if (::stat((stem + suffix).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            found.push_back(stem + suffix);
            gap = 0;
        } else {
            ++gap;
        }
    }
    return found;
}

// The original in `where` (a folder, or the file itself): the report's long
// name, else its DOS name, in any letter case.
std::string find_original(const std::string& where, const ReceivedFile& f, std::string& why) {
    struct stat st {};
    if (::stat(where.c_str(), &st) != 0) {
        why = quoted(where) + ": " + error_text(errno);
        return {};
    }
    if (!S_ISDIR(st.st_mode)) return where;
    std::vector<std::string> wanted;
    if (!f.long_name.empty()) wanted.push_back(safe_file_name(f.long_name));
    wanted.push_back(safe_file_name(ascii_lower(f.dos_name)));
    const std::string folder = where == "." ? "" : where.empty() || where.back() == '/' ? where : where + "/";
    for (const auto& name : wanted) {
        if (name.empty()) continue;
        if (::stat((folder + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return folder + name;
    }
    // The same names in another letter case.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(where.empty() ? "." : where.c_str()), ::closedir);
    if (dir) {
        for (const auto& name : wanted) {
            ::rewinddir(dir.get());
            // cppcheck-suppress readdirCalled
            while (const dirent* e = ::readdir(dir.get())) {
                if (!name.empty() && ascii_lower(e->d_name) == ascii_lower(name) &&
                    ::stat((folder + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                    return folder + e->d_name;
            }
        }
    }
    why = "the original " + quoted(f.long_name.empty() ? f.dos_name : f.long_name) + " is not in " +
          quoted(where == "." ? "the current folder" : where) + "; name it after the report";
    return {};
}

std::string correction_name(const std::string& stem, std::size_t i) {
    if (i == 0) return stem + ".cor";
    char suffix[24];
    (void)std::snprintf(suffix, sizeof suffix, ".c%02zx", i);
    return stem + suffix;
}

}  // namespace

bool is_report_call(const std::vector<std::string>& words) {
    for (const auto& w : words) {
        if (w == "--decode") return false;
        if (!w.empty() && w[0] != '-')
            return is_report_name(w) || lower_extension(w) == ".7mf" || lower_extension(w) == ".7ix";
    }
    return false;
}

int run_correction(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
    ::tzset();
    std::vector<std::string> names;
    bool join = false, force = false;
    std::optional<std::int64_t> part_size;  // -sb
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (ascii_lower(w) == "-sb" && i + 1 < words.size()) {
            // The part size the file was sent with: a correction file holds
            // about as many lines as one of its parts.
            part_size = read_size_word(words[++i]);
            if (!part_size) {
                err << kMe << "-sb needs a number\n";
                return kCorrectionRefused;
            }
        } else if (w == "-j" || w == "-J" || w == "--join") {
            join = true;
        } else if (w == "--force") {
            force = true;
        } else if (w.size() > 1 && w[0] == '-') {
            err << kMe << "unknown option " << quoted(w) << " for an error report\n";
            return kCorrectionRefused;
        } else {
            names.push_back(w);
        }
    }
    if (names.empty()) {
        err << kMe << "no error report named\n";
        return kCorrectionRefused;
    }
    int status = kCorrectionOk;
    const std::string& first = names.front();
    if (lower_extension(first) == ".7ix") {
        // An index: its report written again, into the current folder.
        return run_decode({"--decode", first}, out, err);
    }
    if (lower_extension(first) == ".7mf") {
        // Encoding it would send the half-received file out as a new one.
        err << kMe << quoted(first)
            << " is what an unfinished reception kept: decode its parts or correction files with --decode "
               "into its folder to complete it\n";
        return kCorrectionRefused;
    }

    if (join) {
        std::vector<std::string> paths = {first};
        if (names.size() > 1) {
            paths.insert(paths.end(), names.begin() + 1, names.end());
        } else {
            const auto later = later_reports(first);
            paths.insert(paths.end(), later.begin(), later.end());
        }
        if (paths.size() < 2) {
            err << kMe << "no other report of " << quoted(first) << " to join\n";
            return kCorrectionRefused;
        }
        const Joined j = join_reports(paths, false, out, err, status);
        if (!j.ok || status == kCorrectionRefused) return std::max(status, kCorrectionFailed);
        const std::size_t slash = first.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : first.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? first : first.substr(slash + 1);
        Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        std::string why;
        OutputFile file(dir.get());
        const std::string text = error_report(j.report.file, j.report.missing);
        if (dir.get() < 0 || !file.open(why) || !file.write(text.data(), text.size(), why) ||
            file.place(name, std::nullopt, true, why) != Placed::ok) {
            err << kMe << "cannot write " << quoted(first) << ": " << (why.empty() ? error_text(errno) : why)
                << "\n";
            return kCorrectionFailed;
        }
        for (std::size_t i = 1; i < j.joined.size(); ++i)
            out << kMe << "joined " << quoted(j.joined[i]) << " to " << quoted(first) << "\n";
        return status;
    }

    // Answering the report.
    std::vector<std::string> paths = {first};
    const auto later = later_reports(first);
    paths.insert(paths.end(), later.begin(), later.end());
    const Joined j = join_reports(paths, true, out, err, status);
    if (!j.ok || status == kCorrectionRefused) return std::max(status, kCorrectionFailed);
    const Report& r = j.report;
    for (std::size_t i = 1; i < j.joined.size(); ++i)
        out << kMe << "the report in " << quoted(j.joined[i]) << " is answered too\n";

    std::string why;
    const std::string original = find_original(names.size() > 1 ? names[1] : ".", r.file, why);
    if (original.empty()) {
        err << kMe << why << "\n";
        return kCorrectionRefused;
    }
    Fd in(::open(original.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        err << kMe << "cannot read the original " << quoted(original) << ": "
            << (in.get() < 0 ? error_text(errno) : "it is no file") << "\n";
        return kCorrectionRefused;
    }
    // A file named on the command line may have been renamed since it was
    // sent; one found in a folder has the report's name already.
    const std::string base = original.substr(original.rfind('/') + 1);
    if (!force && ascii_lower(base) != ascii_lower(r.file.long_name) &&
        ascii_lower(base) != ascii_lower(r.file.dos_name)) {
        err << kMe << quoted(original) << " is not the reported file: the report is for "
            << quoted(r.file.long_name.empty() ? r.file.dos_name : r.file.long_name)
            << "; --force answers with it all the same\n";
        return kCorrectionRefused;
    }
    if (r.file.size != 0 && static_cast<std::uint64_t>(st.st_size) != r.file.size) {
        err << kMe << quoted(original) << " is not the reported file: it has " << st.st_size
            << " bytes, the report's file " << r.file.size << "\n";
        return kCorrectionRefused;
    }
    std::tm local{};
    const std::time_t t = st.st_mtime;
    const std::uint32_t dos = ::localtime_r(&t, &local) != nullptr ? dos_date_time(local) : 0;
    const auto reported = static_cast<std::uint32_t>(r.file.stamp);
    if (reported != 0 && reported != dos) {
        // Another time, another version: its lines may not be the ones the
        // receiving station lacks (and that station refuses them anyway).
        if (!force) {
            err << kMe << quoted(original)
                << " is not the reported file: its time differs from the report's (another version?); "
                   "--force answers with it all the same\n";
            return kCorrectionRefused;
        }
        out << kMe << "the time of " << quoted(original)
            << " differs from the report's: the correction carries the original's, and a station that keeps "
               "another version of the file will refuse it\n";
    }
    ReceivedFile cf = r.file;
    cf.size = static_cast<std::uint64_t>(st.st_size);
    // The form of the report's time stamp (some stations write 32 more bits
    // above it), with the original's time.
    cf.stamp = (r.file.stamp & 0xFFFFFFFF00000000ull) | dos;
    Correction c;
    bool read_failed = false;
    auto line = [&](std::uint32_t a, std::uint8_t* block) {
        const std::uint64_t at = std::uint64_t{a} * kBlockBytes;
        if (at >= cf.size) return true;  // past the end: zeros
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, cf.size - at));
        const ssize_t got =
            platform::retry_on_eintr([&] { return ::pread(in.get(), block, n, static_cast<off_t>(at)); });
        if (got != static_cast<ssize_t>(n)) {
            why = got < 0 ? error_text(errno) : "it became shorter while it was read";
            read_failed = true;
            return false;
        }
        return true;
    };
    std::size_t limit = kCorrectionLimit;
    if (part_size) {
        // The part size the file was sent with: a correction file holds about
        // as many lines as one of its parts.
        const Plan plan = plan_parts(requested_part_bytes(*part_size), std::max<std::uint64_t>(cf.size, 1));
        limit = static_cast<std::size_t>(plan.lines_per_part) * (kLineBytes + 2);
    }
    if (!correction_files(cf, r.missing, limit, line, c) || read_failed) {
        err << kMe << "cannot read the original " << quoted(original) << ": " << why << "\n";
        return kCorrectionFailed;
    }
    std::string stem = safe_file_name(ascii_lower(r.file.dos_name.substr(0, r.file.dos_name.find('.'))));
    if (stem.empty()) stem = "7plus";
    Fd dir(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        err << kMe << "cannot use the current folder: " << error_text(errno) << "\n";
        return kCorrectionFailed;
    }
    // Run by a program that keeps the list of what the encoder makes in this
    // folder: every correction file is in it before it has a name.
    bool job_over = false;
    const Fd held_list = hold_made_list(dir.get(), job_over);
    if (job_over) {
        err << kMe << "the job that ran this is over: nothing written\n";
        return kCorrectionFailed;
    }
    for (std::size_t i = 0; i < c.files.size(); ++i) {
        const std::string name = correction_name(stem, i);
        OutputFile file(dir.get());
        if (!file.open(why) || !file.write(c.files[i].data(), c.files[i].size(), why)) {
            err << kMe << "cannot write " << quoted(name) << ": " << why << "\n";
            return kCorrectionFailed;
        }
        if (held_list && !file.list_as_made(name)) {
            err << kMe << "cannot write " << quoted(name)
                << ": the list of the files made cannot be written\n";
            return kCorrectionFailed;
        }
        switch (file.place(name, std::nullopt, force, why)) {
            case Placed::ok:
                break;
            case Placed::exists:
                err << kMe << quoted(name) << " is there already; --force replaces it\n";
                return kCorrectionRefused;
            case Placed::failed:
                err << kMe << "cannot write " << quoted(name) << ": " << why << "\n";
                return kCorrectionFailed;
        }
    }
    const std::uint64_t lines = line_count(r.missing);
    out << kMe << "answered " << quoted(first) << " from " << quoted(original) << ": " << lines
        << (lines == 1 ? " line" : " lines") << " in "
        << (c.files.size() == 1 ? quoted(correction_name(stem, 0))
                                : quoted(correction_name(stem, 0)) + " to " +
                                      quoted(correction_name(stem, c.files.size() - 1)))
        << "; send " << (c.files.size() == 1 ? "it" : "them") << " to the receiving station\n";
    return status;
}

}  // namespace ulvex::encoder
