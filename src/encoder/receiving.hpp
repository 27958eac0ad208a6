// SPDX-License-Identifier: GPL-3.0-or-later
// The files of a reception that is not complete yet, in the layouts every
// 7PLUS reads and writes:
//
// - the keeping file NAME.7mf: the file as far as it came, 62 zero bytes in
//   place of every line that did not;
// - its index NAME.7ix: the file's names, time stamp, cut and size, and the
//   ranges of lines still missing;
// - the error report NAME.err that the receiving station sends back: the
//   missing lines, part by part;
// - the correction file NAME.cor that the sending station answers with: the
//   code lines asked for, made again from the original.
//
// Nothing here touches a file: bytes come in, text goes out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ulvex::encoder {

// Absolute line numbers (part - 1) * lines_per_part + line, begin..end-1.
struct LineRange {
    std::uint32_t begin = 0, end = 0;
};

// What an index, a report or a correction file says of the file it is for.
struct ReceivedFile {
    std::string dos_name;   // as in the header (upper case in reports)
    std::string long_name;  // empty when there is none
    std::uint64_t size = 0;
    unsigned lines_per_part = 0;
    std::uint64_t stamp = 0;  // the stop line's time stamp; 0 when unknown
};

// Lines a part of this cut has: lines_per_part but for the last part.
unsigned lines_in_part(const ReceivedFile& f, unsigned part);
unsigned parts_of(const ReceivedFile& f);
// How many lines the ranges hold.
std::uint64_t line_count(const std::vector<LineRange>& ranges);

// ---- The index -------------------------------------------------------------------

std::string index_bytes(const ReceivedFile& f, const std::vector<LineRange>& missing);
// Nothing when the bytes are no index (or one that contradicts itself).
struct Index {
    ReceivedFile file;
    std::vector<LineRange> missing;
    std::uint64_t missing_lines = 0;
};
std::optional<Index> read_index(std::string_view in);

// ---- The error report ----------------------------------------------------------

// The CRC of a report or correction file over its lines from the first one
// beginning with `from` through the line `through`, each fed as the 80-byte
// reader of the DOS program hands it on (with one 0x0A for its end); nothing
// when those lines are not there.
std::optional<std::uint16_t> report_crc(const std::vector<std::string>& lines, std::string_view from,
                                        std::string_view through);

// The report for the missing lines, each line ended by `eol`.
std::string error_report(const ReceivedFile& f, const std::vector<LineRange>& missing,
                         const std::string& eol = "\n");

struct Report {
    ReceivedFile file;
    bool has_stamp = false;
    std::vector<LineRange> missing;  // absolute, increasing
    bool has_crc = false;
    bool crc_holds = false;
};
// The report among the lines (the first one found); nothing when there is none
// or it cannot be read.
std::optional<Report> read_report(const std::vector<std::string>& lines);

// ---- The correction file ---------------------------------------------------------

// Writes the correction files for `missing`, the code lines made from the
// original through line(absolute number, 62 bytes out) (false: the original
// could not be read, `why` set). `limit`: the byte count after which a file
// is ended and the next begun. Each file's text (LF ends) in order.
struct Correction {
    std::vector<std::string> files;
};
bool correction_files(const ReceivedFile& f, const std::vector<LineRange>& missing, std::size_t limit,
                      const std::function<bool(std::uint32_t, std::uint8_t*)>& line, Correction& out);

// One code line of a correction file: where it goes and its 69 bytes.
struct CorrectionLine {
    unsigned part = 0, line = 0;
    std::string code;
};
struct CorrectionFile {
    ReceivedFile file;
    bool has_crc = false;
    bool crc_holds = false;
    std::vector<CorrectionLine> lines;
};
std::optional<CorrectionFile> read_correction(const std::vector<std::string>& lines);

}  // namespace ulvex::encoder
