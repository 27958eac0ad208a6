// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/receiving.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "encoder/codec.hpp"
#include "encoder/decoder.hpp"
#include "encoder/naming.hpp"

namespace ulvex::encoder {

namespace {

// Writes and reads the three records of an incomplete file: the binary index, the text error
// report and the correction files. All share one model, a ReceivedFile plus the missing code lines
// as half-open ranges of line numbers counted from 0 through the whole file. The text forms name a
// line by part and by number within the part, and lines_per_part converts between the two, so the
// writers need it to be above 0. The readers return nothing for a broken structure, but a CRC that
// does not match is only reported in flags, for the caller to judge.
constexpr std::string_view kIndexMagic = "7PLUS-index\n";
constexpr std::string_view kReportStart = "7PLUS error report: ";
constexpr std::string_view kCorrectionStart = "7PLUS correction: ";
constexpr std::size_t kMaxDosName = 12, kMaxLongName = 80;

// digits is the least width, not a limit: hex(82, 3) is "052", and a value with more digits is
// written in full.
std::string hex(std::uint64_t v, int digits, bool lower = false) {
    char buf[32];
    (void)std::snprintf(buf, sizeof buf, lower ? "%0*llx" : "%0*llX", digits,
                        static_cast<unsigned long long>(v));
    return buf;
}

// Lowest byte first: 0x12345678 is written as 78 56 34 12. get32 reads the same order back.
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
bool get32(std::string_view& in, std::uint32_t& v) {
    // With fewer than four bytes left, in and v stay untouched. Otherwise the bytes are taken off
    // the front of in, so calls in a row read one field after the other.
    if (in.size() < 4) return false;
    v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(in[static_cast<std::size_t>(i)]);
    in.remove_prefix(4);
    return true;
}

std::optional<std::uint64_t> number(std::string_view s, int base) { return number_text(s, base, 16); }

// The views point into text, which must outlive them. A run of spaces counts as one separator, and
// text of spaces alone gives no words.
std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while ((at = text.find_first_not_of(' ', at)) != std::string_view::npos) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

std::string dos_stem_upper(const std::string& dos) { return ascii_upper(dos.substr(0, dos.find('.'))); }

// Feeds one line to the CRC as the DOS program's reader of 80 bytes hands it
// on: a line too long for it comes in pieces, and a piece cut off without its
// line end loses its last byte to the 0x0A put in its place.
std::uint16_t feed_line(std::uint16_t crc, std::string_view line) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(line.data());
    static const std::uint8_t lf = 0x0A;
    std::size_t at = 0;
    for (;;) {
        const std::size_t rest = line.size() - at;
        // Up to 79 bytes go in whole. A line of 100 bytes goes in as bytes 1 to 79 and 0x0A, byte
        // 80 is dropped, then the last 20 bytes and 0x0A follow. A line of exactly 80 bytes ends
        // with an empty piece, so 0x0A is fed twice.
        if (rest + 1 <= 80) {
            crc = crc16(b + at, rest, crc);
            return crc16(&lf, 1, crc);
        }
        crc = crc16(b + at, 79, crc);
        crc = crc16(&lf, 1, crc);
        at += 80;
    }
}

// "TEST.ZIP 052 /TEST.ZIP/ 20000" (a report) read into f.
bool report_fields(std::string_view text, ReceivedFile& f) {
    // The slashes are looked for before the text is split into words, so a long name may contain
    // spaces.
    const auto slash = text.find('/');
    std::string_view before = text, name;
    std::string_view after;
    if (slash != std::string_view::npos) {
        const auto close = text.find('/', slash + 1);
        if (close == std::string_view::npos) return false;
        before = text.substr(0, slash);
        name = text.substr(slash + 1, close - slash - 1);
        after = text.substr(close + 1);
    }
    const auto w = words_of(before);
    // A DOS name has at most 12 bytes, a long name at most 60 (some
    // programs write a few more).
    if (w.size() < 2 || w[0].size() > kMaxDosName || name.size() > kMaxLongName) return false;
    f.dos_name = std::string(w[0]);
    // The lines per part are hexadecimal, while the size below is decimal: "052" means 82 lines.
    const auto l = number(w[1], 16);
    if (!l || *l == 0 || *l > 512) return false;
    f.lines_per_part = static_cast<unsigned>(*l);
    f.long_name = std::string(name);
    const auto rest = slash == std::string_view::npos ? std::vector<std::string_view>(w.begin() + 2, w.end())
                                                      : words_of(after);
    // A report that gives no size is accepted, and f.size then keeps the value it had.
    if (!rest.empty()) {
        const auto size = number(rest[0], 10);
        if (!size) return false;
        f.size = *size;
    }
    return true;
}

}  // namespace

std::uint64_t line_count(const std::vector<LineRange>& ranges) {
    std::uint64_t n = 0;
    for (const auto& r : ranges) n += r.end - r.begin;
    return n;
}

unsigned parts_of(const ReceivedFile& f) {
    // Both divisions round up. With 82 lines per part, 200 lines make (200 + 81) / 82 = 3 parts.
    const std::uint64_t lines = (f.size + kBlockBytes - 1) / kBlockBytes;
    return f.lines_per_part == 0 ? 0
                                 : static_cast<unsigned>((lines + f.lines_per_part - 1) / f.lines_per_part);
}

unsigned lines_in_part(const ReceivedFile& f, unsigned part) {
    const unsigned parts = parts_of(f);
    if (part < parts) return f.lines_per_part;
    const std::uint64_t lines = (f.size + kBlockBytes - 1) / kBlockBytes;
    // The last part holds what is left: 200 lines at 82 per part leave 36. A remainder of 0 means
    // the last part is full, not empty. lines_per_part must not be 0 here.
    const unsigned last = static_cast<unsigned>(lines % f.lines_per_part);
    return last == 0 ? f.lines_per_part : last;
}

// ---- The index -------------------------------------------------------------------

std::string index_bytes(const ReceivedFile& f, const std::vector<LineRange>& missing) {
    std::string out(kIndexMagic);
    const std::string dos = ascii_lower(f.dos_name);
    out += dos + "\n";
    // The name field is never left blank, so a file without a long name comes back from read_index
    // with its lower-case DOS name there. error_report leaves out a long name equal to that.
    out += (f.long_name.empty() ? dos : f.long_name) + "\n";
    put32(out, static_cast<std::uint32_t>(f.stamp & 0xFFFFFFFFu));
    put16(out, f.lines_per_part);
    // The number of missing lines, not of ranges; read_index adds up the ranges again and
    // compares.
    std::uint32_t count = 0;
    for (const auto& r : missing) count += r.end - r.begin;
    put32(out, count);
    for (const auto& r : missing) {
        put32(out, r.begin);
        put32(out, r.end);
    }
    // Closes the list of ranges. The reader tests each begin for this value, so no number of
    // ranges has to be stored.
    put32(out, 0xFFFFFFFFu);
    put32(out, static_cast<std::uint32_t>(f.size));
    return out;
}

std::optional<Index> read_index(std::string_view in) {
    if (in.substr(0, kIndexMagic.size()) != kIndexMagic) return std::nullopt;
    in.remove_prefix(kIndexMagic.size());
    Index ix;
    const auto nl = in.find('\n');
    // find also sees a line end far into the binary data, so the length limit is what tells a name
    // from a damaged index.
    if (nl == std::string_view::npos || nl > kMaxDosName) return std::nullopt;
    ix.file.dos_name = std::string(in.substr(0, nl));
    in.remove_prefix(nl + 1);
    const auto nl2 = in.find('\n');
    if (nl2 == std::string_view::npos || nl2 > kMaxLongName) return std::nullopt;
    ix.file.long_name = std::string(in.substr(0, nl2));
    in.remove_prefix(nl2 + 1);
    std::uint32_t stamp = 0, count = 0;
    if (!get32(in, stamp) || in.size() < 2) return std::nullopt;
    ix.file.stamp = stamp;
    ix.file.lines_per_part =
        static_cast<std::uint8_t>(in[0]) | (unsigned{static_cast<std::uint8_t>(in[1])} << 8);
    in.remove_prefix(2);
    if (!get32(in, count) || ix.file.lines_per_part == 0 || ix.file.lines_per_part > 512) return std::nullopt;
    std::uint32_t last = 0;
    for (;;) {
        std::uint32_t begin = 0, end = 0;
        if (!get32(in, begin)) return std::nullopt;
        if (begin == 0xFFFFFFFFu) break;
        // Ranges must hold at least one line, rise and not overlap. One may start right where the
        // last one ended, so [5,8) followed by [8,9) is accepted.
        if (!get32(in, end) || end <= begin || begin < last) return std::nullopt;
        ix.missing.push_back({begin, end});
        ix.missing_lines += end - begin;
        last = end;
    }
    std::uint32_t size = 0;
    if (!get32(in, size) || size == 0 || ix.missing_lines != count) return std::nullopt;
    ix.file.size = size;
    // The ranges may reach past the file's last line by up to one part: with 200 lines and 82 per
    // part, an end of 282 still passes.
    if (last > (size + kBlockBytes - 1) / kBlockBytes + ix.file.lines_per_part) return std::nullopt;
    return ix;
}

// ---- The error report ----------------------------------------------------------

std::optional<std::uint16_t> report_crc(const std::vector<std::string>& lines, std::string_view from,
                                        std::string_view through) {
    std::uint16_t crc = 0;
    bool on = false;
    for (const auto& l : lines) {
        // The first line needs only to begin with `from`, but the last must equal `through`. Both
        // are part of the sum, and without the last one there is no result.
        if (!on && l.compare(0, from.size(), from) == 0) on = true;
        if (!on) continue;
        crc = feed_line(crc, l);
        if (l == through) return crc;
    }
    return std::nullopt;
}

namespace {

// The CRC line after a report's or a correction's lines, up to its stop line:
// whether there is one, and whether it holds for the lines from `from`
// through `through`.
void read_crc_line(const std::vector<std::string>& lines, std::size_t at, std::string_view from,
                   std::string_view through, bool& has_crc, bool& crc_holds) {
    // The first CRC line decides. If the stop line or the end comes before one, both flags keep
    // the values they came with.
    for (std::size_t j = at; j < lines.size(); ++j) {
        if (lines[j].compare(0, 4, "CRC ") == 0) {
            has_crc = true;
            const auto want = number(std::string_view(lines[j]).substr(4, 4), 16);
            const auto got = report_crc(lines, from, through);
            crc_holds = want && got && *want == *got;
            return;
        }
        if (lines[j].compare(0, 6, " stop_") == 0) return;
    }
}

}  // namespace

std::string error_report(const ReceivedFile& f, const std::vector<LineRange>& missing,
                         const std::string& eol) {
    std::vector<std::string> lines;
    lines.push_back(" go_text. " + dos_stem_upper(f.dos_name) + ".ERR");
    std::string second = std::string(kReportStart) + ascii_upper(f.dos_name) + " " + hex(f.lines_per_part, 3);
    if (!f.long_name.empty() && f.long_name != ascii_lower(f.dos_name)) second += " /" + f.long_name + "/";
    second += " " + std::to_string(f.size);
    lines.push_back(second);
    // Part by part: its number, then its lines, 18 to a line, then FFF.
    unsigned part = 0;
    std::string line;
    unsigned count = 0;
    auto end_part = [&] {
        // Part 0 means that no part has been opened yet, so nothing is closed before the first
        // one, nor at the end when no line is missing.
        if (part == 0) return;
        line += "FFF";
        lines.push_back(line);
        line.clear();
    };
    for (const auto& r : missing) {
        for (std::uint32_t a = r.begin; a < r.end; ++a) {
            const unsigned k = a / f.lines_per_part + 1, n = a % f.lines_per_part;
            if (k != part) {
                end_part();
                part = k;
                count = 0;
                lines.push_back(hex(k, 2));
            }
            line += hex(n, 3);
            // count starts again with each part. After exactly 18 numbers the line has already
            // been written, so the closing FFF stands on a line of its own.
            if (++count % 18 == 0) {
                lines.push_back(line);
                line.clear();
            } else {
                line += " ";
            }
        }
    }
    end_part();
    lines.push_back("[" + hex(f.stamp, 1) + "]");
    lines.emplace_back("00");
    // The sum starts at the "7PLUS" line, since the go_text line begins with a space. It takes
    // 0x0A as the line end whatever eol is, so the CRC is the same for every eol.
    const auto crc = report_crc(lines, "7P", "00");
    lines.push_back("CRC " + hex(crc.value_or(0), 4));
    lines.emplace_back(" stop_text.");
    std::string out;
    for (const auto& l : lines) out += l + eol;
    return out;
}

std::optional<Report> read_report(const std::vector<std::string>& lines) {
    Report r;
    std::size_t i = 0;
    while (i < lines.size() && lines[i].compare(0, kReportStart.size(), kReportStart) != 0) ++i;
    // Lines before the heading are passed over, so a report may stand in the middle of other text.
    if (i == lines.size() || !report_fields(std::string_view(lines[i]).substr(kReportStart.size()), r.file))
        return std::nullopt;
    std::vector<std::uint32_t> numbers;
    unsigned part = 0;
    for (++i; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        // Only the exact line "00" ends the report. Running out of lines without it makes the
        // whole report unreadable, as the check after the loop shows.
        if (l == "00") break;
        if (!l.empty() && l[0] == '[') {
            const auto close = l.find(']');
            const auto stamp = close == std::string::npos ? std::nullopt : number(l.substr(1, close - 1), 16);
            if (!stamp) return std::nullopt;
            r.file.stamp = *stamp;
            r.has_stamp = true;
            continue;
        }
        const auto w = words_of(l);
        // Outside a part the line must be a single part number from 1 to 255; even a blank line is
        // refused here. Inside a part a blank line has no words and does no harm.
        if (part == 0) {
            const auto k = w.size() == 1 ? number(w[0], 16) : std::nullopt;
            if (!k || *k == 0 || *k > 255) return std::nullopt;
            part = static_cast<unsigned>(*k);
            continue;
        }
        for (const auto word : w) {
            const auto n = number(word, 16);
            if (!n) return std::nullopt;
            // FFF cannot be a line number, as a part has at most 512 lines. It closes the part,
            // and what follows on the same line is ignored.
            if (*n == 0xFFF) {
                part = 0;
                break;
            }
            if (*n >= r.file.lines_per_part) return std::nullopt;
            // Back to a number within the file: part 3, number 024 at 82 lines per part is 2 * 82
            // + 36 = 200.
            numbers.push_back(
                static_cast<std::uint32_t>(std::uint64_t{part - 1} * r.file.lines_per_part + *n));
        }
    }
    if (i == lines.size()) return std::nullopt;
    read_crc_line(lines, i + 1, "7PLUS error", "00", r.has_crc, r.crc_holds);
    // The parts may come in any order and name a line twice. Sorting and removing repeats lets the
    // loop below join neighbours: 5, 6, 7, 9 become [5,8) and [9,10).
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    for (const auto n : numbers) {
        if (!r.missing.empty() && r.missing.back().end == n) {
            ++r.missing.back().end;
        } else {
            r.missing.push_back({n, n + 1});
        }
    }
    return r;
}

// ---- The correction file ---------------------------------------------------------

bool correction_files(const ReceivedFile& f, const std::vector<LineRange>& missing, std::size_t limit,
                      const std::function<bool(std::uint32_t, std::uint8_t*)>& line, Correction& out) {
    const std::string first = " go_text. " + dos_stem_upper(f.dos_name) + ".COR";
    std::string second = std::string(kCorrectionStart) + ascii_upper(f.dos_name) + " " +
                         std::to_string(f.size) + " " + hex(f.lines_per_part, 3);
    // A stamp of 0 is left out here, whereas error_report writes it as [0].
    if (f.stamp != 0) second += " [" + hex(f.stamp, 1) + "]";
    std::vector<std::string> lines;
    std::size_t bytes = 0;
    // The first part line has lower-case hex digits and the later ones upper-case, as in " P0a:"
    // and then " P0B:". begin() does not set this again, so it holds once for the whole set of
    // files.
    bool first_part_line = true;
    unsigned part = 0;
    auto add = [&](std::string l) {
        bytes += l.size() + 1;
        lines.push_back(std::move(l));
    };
    auto part_line = [&](unsigned k) {
        add(" P" + hex(k, 2, first_part_line) + ":");
        first_part_line = false;
    };
    auto begin = [&] {
        lines.clear();
        bytes = 0;
        add(first);
        add(second);
    };
    auto end = [&] {
        // The end mark must be in lines before the sum is taken, because report_crc runs up to and
        // including it.
        add(" P00:");
        const auto crc = report_crc(lines, "7P", " P00:");
        add("CRC " + hex(crc.value_or(0), 4));
        add(" stop_text.");
        std::string text;
        for (const auto& l : lines) text += l + "\n";
        out.files.push_back(std::move(text));
    };
    begin();
    std::uint8_t block[kBlockBytes];
    std::uint8_t code[kLineBytes];
    for (const auto& r : missing) {
        for (std::uint32_t a = r.begin; a < r.end; ++a) {
            const unsigned k = a / f.lines_per_part + 1, n = a % f.lines_per_part;
            // Tested before each code line, so a file can pass the limit by the last line added
            // and the closing lines. The new file repeats the headings and the part line, which
            // lets it be read without the others; setting part keeps the test below from writing
            // that line twice.
            if (bytes > limit) {
                end();
                begin();
                part_line(k);
                part = k;
            }
            if (k != part) {
                part_line(k);
                part = k;
            }
            // Bytes that the callback does not fill are encoded as zeros, not as remains of the
            // previous line.
            std::memset(block, 0, sizeof block);
            // On failure the files already finished stay in out, and the one being built is
            // dropped.
            if (!line(a, block)) return false;
            encode_code_line(block, n, code);
            add(" L" + hex(n, 3) + ":");
            add(std::string(reinterpret_cast<const char*>(code), kLineBytes));
        }
    }
    end();
    return true;
}

std::optional<CorrectionFile> read_correction(const std::vector<std::string>& lines) {
    CorrectionFile c;
    std::size_t i = 0;
    while (i < lines.size() && lines[i].compare(0, kCorrectionStart.size(), kCorrectionStart) != 0) ++i;
    if (i == lines.size()) return std::nullopt;
    const auto w = words_of(std::string_view(lines[i]).substr(kCorrectionStart.size()));
    if (w.size() < 3 || w[0].size() > kMaxDosName) return std::nullopt;
    c.file.dos_name = std::string(w[0]);
    // The order differs from a report: here the decimal size comes before the hexadecimal lines
    // per part.
    const auto size = number(w[1], 10);
    const auto l = number(w[2], 16);
    if (!size || !l || *l == 0 || *l > 512) return std::nullopt;
    c.file.size = *size;
    c.file.lines_per_part = static_cast<unsigned>(*l);
    if (w.size() >= 4 && w[3].size() >= 2 && w[3].front() == '[' && w[3].back() == ']') {
        const auto stamp = number(w[3].substr(1, w[3].size() - 2), 16);
        // A fourth word that cannot be read as a stamp is ignored, and the correction is still
        // accepted.
        if (stamp) c.file.stamp = *stamp;
    }
    unsigned part = 0;
    for (++i; i < lines.size(); ++i) {
        const std::string& t = lines[i];
        if (t.size() >= 5 && t.compare(0, 2, " P") == 0 && t.back() == ':') {
            const auto k = number(std::string_view(t).substr(2, t.size() - 3), 16);
            if (!k) return std::nullopt;
            if (*k == 0) break;
            // A part above 255 becomes 0, which makes the test below skip its lines until the next
            // valid part line.
            part = *k > 255 ? 0 : static_cast<unsigned>(*k);
            continue;
        }
        if (t.size() >= 4 && t.compare(0, 2, " L") == 0 && t.back() == ':' && i + 1 < lines.size()) {
            const auto n = number(std::string_view(t).substr(2, t.size() - 3), 16);
            if (n && *n < 512 && part != 0)
                c.lines.push_back({part, static_cast<unsigned>(*n), lines[i + 1]});
            // The code line is stepped over even when it was not kept. Otherwise its characters
            // could be taken for a part line or an " L" line.
            ++i;
            continue;
        }
    }
    // The " P00:" line was never reached, so the file is cut short and nothing of it is returned.
    if (i == lines.size()) return std::nullopt;
    read_crc_line(lines, i + 1, "7PLUS corr", " P00:", c.has_crc, c.crc_holds);
    return c;
}

}  // namespace ulvex::encoder
