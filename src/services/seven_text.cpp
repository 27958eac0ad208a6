// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/seven_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <ctime>

#include "encoder/codec.hpp"
#include "platform/toolkit/ascii.hpp"
#include "platform/toolkit/fd.hpp"
#include "platform/toolkit/io.hpp"

namespace ulvex::services {

namespace {

// Recognises two kinds of 7PLUS text by file name and by content, and extracts what their header
// line claims about a file. text_lines cuts raw bytes into the lines that read_seven_text takes;
// that function finds the first header, passes the remainder to the matching line reader, then
// looks for the trailer. version_problem compares the claims with an open file's size and
// modification time. No state is kept between calls: results travel in SevenText, whose fault
// carries the operator's message.
constexpr std::string_view kReportStart = "7PLUS error report: ";
constexpr std::string_view kCorrectionStart = "7PLUS correction: ";
constexpr std::string_view kStop = " stop_text.";

// The limit of 16 digits is what fits 64 bits, so the base 16 std::stoull calls on a checked stamp
// cannot throw for range.
bool hex_digits(std::string_view s) {
    if (s.empty() || s.size() > 16) return false;
    // The cast matters: std::isxdigit is undefined for a negative value, which a byte above 0x7F
    // gives where char is signed.
    for (const char c : s)
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
    return true;
}

// Nineteen nines are still below 2^64, so std::stoull cannot overflow on a string accepted here;
// some numbers of 20 digits would.
bool decimal(std::string_view s) {
    if (s.empty() || s.size() > 19) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The next word of `rest` (up to a blank), taken off its front.
std::string_view word(std::string_view& rest) {
    const std::size_t end = rest.find(' ');
    const std::string_view w = rest.substr(0, end);
    // Without the npos test, end + 1 would wrap to 0 and the same word would come back again. Two
    // blanks in a row yield an empty word, which the callers' checks refuse.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return w;
}

// A DOS name as the texts write it: 1 to 12 bytes, no blank, no path.
bool dos_name_ok(std::string_view name) {
    return !name.empty() && name.size() <= 12 && name.find_first_of("/\\:") == std::string_view::npos;
}

// "NAME LLL [/long name/] SIZE"
bool read_report_line(std::string_view rest, SevenText& t) {
    const std::string_view name = word(rest);
    const std::string_view lines = word(rest);
    if (!dos_name_ok(name) || !hex_digits(lines)) return false;
    t.dos_name = std::string(name);
    // The long name may hold blanks, so it is cut at its slashes and not by word(). In "FOO.ZIP 1A
    // /my foo.zip/ 1234" the name is "my foo.zip" and " 1234" remains, whose blank is then
    // dropped.
    if (!rest.empty() && rest.front() == '/') {
        const std::size_t close = rest.find('/', 1);
        if (close == std::string_view::npos || close == 1) return false;
        t.long_name = std::string(rest.substr(1, close - 1));
        // A name of upload/ itself, never a path or a folder above it.
        if (t.long_name == "." || t.long_name == ".." || t.long_name.find('\\') != std::string::npos)
            return false;
        // Compared as unsigned, so bytes from 0x80 up pass as letters of a name and only control
        // codes are refused.
        for (const char c : t.long_name)
            if (static_cast<unsigned char>(c) < 0x20) return false;
        rest = rest.substr(close + 1);
        if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    }
    const std::string_view size = word(rest);
    // Anything left behind the size refuses the line. The names already stored in t stay there,
    // and the caller marks the failure in fault.
    if (!decimal(size) || !rest.empty()) return false;
    t.size = std::stoull(std::string(size));
    return true;
}

// "NAME SIZE LLL [STAMP]"
bool read_correction_line(std::string_view rest, SevenText& t) {
    const std::string_view name = word(rest);
    const std::string_view size = word(rest);
    const std::string_view lines = word(rest);
    if (!dos_name_ok(name) || !decimal(size) || !hex_digits(lines)) return false;
    t.dos_name = std::string(name);
    t.size = std::stoull(std::string(size));
    if (!rest.empty()) {
        if (rest.size() < 3 || rest.front() != '[' || rest.back() != ']') return false;
        // Drops both brackets: "[5A2B]" has 6 bytes, so 4 are taken from position 1. The minimum
        // of 3 above leaves at least one digit.
        const std::string_view stamp = rest.substr(1, rest.size() - 2);
        if (!hex_digits(stamp)) return false;
        t.stamp = std::stoull(std::string(stamp), nullptr, 16);
    }
    return true;
}

const char* kind_words(SevenText::Kind kind) {
    return kind == SevenText::Kind::report ? "un rapporto d'errore 7PLUS" : "un file di correzione 7PLUS";
}

}  // namespace

// Works on the last path component only, so a dot in a folder name does not count.
// "upload/FOO.E0A" gives "e0a", whose "0a" is hex, hence a report; "foo.exe" gives none because
// 'x' is not a hex digit. A name that starts with its only dot has no extension.
SevenText::Kind kind_by_name(std::string_view name) {
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return SevenText::Kind::none;
    const std::string ext = platform::ascii_lower(std::string(name.substr(dot + 1)));
    if (ext == "err") return SevenText::Kind::report;
    if (ext == "cor") return SevenText::Kind::correction;
    if (ext.size() == 3 && hex_digits(ext.substr(1))) {
        if (ext[0] == 'e') return SevenText::Kind::report;
        if (ext[0] == 'c') return SevenText::Kind::correction;
    }
    return SevenText::Kind::none;
}

SevenText read_seven_text(const std::vector<std::string>& lines, SevenText::Kind expected) {
    SevenText t;
    std::size_t at = 0;
    for (; at < lines.size(); ++at) {
        const std::string_view line = lines[at];
        // substr clamps its length, so a line shorter than the marker simply compares unequal.
        if (line.substr(0, kReportStart.size()) == kReportStart) {
            t.kind = SevenText::Kind::report;
            if (!read_report_line(line.substr(kReportStart.size()), t))
                t.fault = "la sua riga \"7PLUS error report:\" non e' valida";
            break;
        }
        if (line.substr(0, kCorrectionStart.size()) == kCorrectionStart) {
            t.kind = SevenText::Kind::correction;
            if (!read_correction_line(line.substr(kCorrectionStart.size()), t))
                t.fault = "la sua riga \"7PLUS correction:\" non e' valida";
            break;
        }
    }
    // Tested before the header's own fault, which it overwrites: a broken correction header in a
    // text expected to be a report is described as the wrong kind, not as an invalid line.
    if (t.kind != expected) {
        t.fault = t.kind == SevenText::Kind::none
                      ? Text("non e' ") + kind_words(expected)
                      : Text("e' ") + kind_words(t.kind) + ", non " + kind_words(expected);
        return t;
    }
    if (!t.fault.empty()) return t;
    // The rest: a report's time stamp line, and the end of either.
    bool stopped = false, crc = false;
    // Starts behind the header and ends at the stop line, so a CRC line counts only when it stands
    // between the two. For a report, the first bracketed hex line gives the stamp and later ones
    // are ignored.
    for (std::size_t i = at + 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (t.kind == SevenText::Kind::report && !t.stamp && line.size() >= 3 && line.front() == '[' &&
            line.back() == ']' && hex_digits(line.substr(1, line.size() - 2)))
            t.stamp = std::stoull(std::string(line.substr(1, line.size() - 2)), nullptr, 16);
        if (line.rfind("CRC ", 0) == 0) crc = true;
        if (line.substr(0, kStop.size()) == kStop) {
            stopped = true;
            break;
        }
    }
    if (!stopped || !crc) t.fault = "e' incompleto (manca la riga CRC o la riga finale \" stop_text.\")";
    return t;
}

// Empty lines are kept, but a final line end adds none: "a\r\n\r\nb\n" gives "a", "" and "b". The
// CR LF pair is skipped as one, otherwise each would produce an extra empty line.
std::vector<std::string> text_lines(std::string_view bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\r' && bytes[i] != '\n') continue;
        lines.emplace_back(bytes.substr(start, i - start));
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < bytes.size()) lines.emplace_back(bytes.substr(start));
    return lines;
}

std::optional<std::string> read_seven_bytes(int fd) {
    std::string bytes;
    char buf[16384];
    for (;;) {
        // pread takes its offset from the bytes gathered so far, so reading starts at 0 wherever
        // the descriptor stands and leaves that position unmoved. A descriptor that cannot seek,
        // such as a pipe, fails here.
        const ssize_t n = platform::retry_on_eintr(
            [&] { return ::pread(fd, buf, sizeof buf, static_cast<off_t>(bytes.size())); });
        if (n < 0) return std::nullopt;
        if (n == 0) return bytes;
        bytes.append(buf, static_cast<std::size_t>(n));
        // Checked after each block, so a text of exactly kMaxSevenText bytes passes and at most
        // one block beyond it is held in memory.
        if (bytes.size() > kMaxSevenText) return std::nullopt;
    }
}

std::optional<std::string> read_seven_file(const std::filesystem::path& path) {
    const platform::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::nullopt;
    return read_seven_bytes(fd.get());
}

// A size of 0 and a stamp that is absent or 0 in its low 32 bits count as not given, and that
// comparison is skipped.
std::optional<Text> version_problem(int fd, const SevenText& report) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Text("non si puo' leggere");
    if (report.size != 0 && static_cast<std::uint64_t>(st.st_size) != report.size)
        return "ha " + std::to_string(st.st_size) + " byte, il file del rapporto " +
               std::to_string(report.size) + ": e' un altro file";
    const auto reported = static_cast<std::uint32_t>(report.stamp.value_or(0));
    if (reported != 0 && reported != dos_stamp_of_mtime(st.st_mtime))
        return Text("ha un'altra data e ora del file del rapporto: e' un'altra versione");
    return std::nullopt;
}

std::uint32_t dos_stamp_of_mtime(std::int64_t seconds) {
    std::tm local{};
    const auto t = static_cast<std::time_t>(seconds);
    // The 0 for a time that cannot be converted never equals the non-zero stamp version_problem
    // compares it with, so such a file is taken for another version.
    if (::localtime_r(&t, &local) == nullptr) return 0;
    return encoder::dos_date_time(local);
}

std::string original_name(const SevenText& text) {
    return text.long_name.empty() ? platform::ascii_lower(text.dos_name) : text.long_name;
}

}  // namespace ulvex::services
