// SPDX-License-Identifier: GPL-3.0-or-later
// The program's 7PLUS decoder as the encoder tests use it: it reads a joined .upl
// (CR line ends), checks every check value and gives back the file's bytes, its
// original name and what surrounds each part. The CRC's bitwise definition is
// here too, to check the table-driven one against.
#pragma once

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "encoder/decode_command.hpp"
#include "encoder/decoder.hpp"
#include "encoder/decoder_files.hpp"

namespace ulvex::encoder::testkit {

// Bit by bit: the remainder of the byte string as a polynomial, divided by
// x^16 + x^12 + x^5 + 1, nothing appended.
inline std::uint16_t slow_crc(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t c = 0;
    for (std::uint8_t d : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            c = (c << 1) | ((d >> bit) & 1u);
            if (c & 0x10000u) c ^= 0x11021u;
        }
    }
    return static_cast<std::uint16_t>(c);
}

// Inputs held in strings, read again as the decoder's second pass does.
class StringInputs : public InputSource {
public:
    explicit StringInputs(const std::vector<std::string>& inputs) : inputs_(inputs) {}
    bool read_at(std::uint32_t input, std::uint64_t offset, char* buf, std::size_t n, std::size_t& got,
                 std::string&) override {
        const std::string& s = inputs_.at(input);
        got = offset >= s.size() ? 0 : std::min<std::size_t>(n, s.size() - offset);
        if (got > 0) std::copy_n(s.data() + offset, got, buf);
        return true;
    }

private:
    const std::vector<std::string>& inputs_;
};

class StringWriter : public ByteWriter {
public:
    bool write(const char* data, std::size_t n, std::string&) override {
        bytes.append(data, n);
        return true;
    }
    std::string bytes;
};

// The inputs through both passes: every file found, its problems, and its
// bytes when it has none (`piece`: the size of the pieces the index is fed).
struct FoundFile {
    IndexedFile file;
    std::vector<std::string> problems;
    std::string data;
    std::string rebuild_problem;  // from the second pass
};
struct FoundFiles {
    std::vector<FoundFile> files;
    unsigned bad_headers = 0, repaired_headers = 0;
};
inline FoundFiles decode_all(const std::vector<std::string>& inputs, std::size_t piece = 1000) {
    PartIndex index;
    for (const auto& input : inputs) {
        for (std::size_t at = 0; at < input.size(); at += piece)
            index.feed(input.data() + at, std::min(piece, input.size() - at));
        index.end_input();
    }
    FoundFiles out;
    out.bad_headers = index.bad_headers();
    out.repaired_headers = index.repaired_headers();
    StringInputs source(inputs);
    for (auto& f : index.files()) {
        FoundFile found;
        found.problems = problems_of(f);
        if (found.problems.empty()) {
            StringWriter w;
            if (rebuild(f, source, w, found.rebuild_problem)) found.data = w.bytes;
        }
        found.file = std::move(f);
        out.files.push_back(std::move(found));
    }
    return out;
}

struct DecodedPart {
    std::vector<std::string> top_lines;     // lines before the header
    std::vector<std::string> bottom_lines;  // lines after the stop line, up to and with "/ex"
    unsigned number = 0, parts = 0;
    std::string hdr_name;
    std::uint64_t size = 0;
    unsigned code_lines = 0, lines_per_part = 0;
    std::string stop_name;  // "TEST.7PL", "TEST.P01/02"
    std::string stamp;
};

struct Decoded {
    std::string original;
    std::string data;
    std::vector<DecodedPart> parts;
    std::vector<std::string> errors;  // empty when every check held
};

// Decodes a joined .upl whose lines end with CR, with the program's decoder, and
// tells what surrounds each part. `terminator` ends every part.
inline Decoded decode_upl(std::string_view upl, std::string_view terminator = "/ex") {
    Decoded d;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < upl.size()) {
        std::size_t cr = upl.find('\r', start);
        if (cr == std::string_view::npos) {
            d.errors.push_back("last line without CR");
            cr = upl.size();
        }
        lines.emplace_back(upl.substr(start, cr - start));
        start = cr + 1;
    }
    auto err = [&](const std::string& e) { d.errors.push_back(e); };

    std::size_t i = 0;
    while (i < lines.size()) {
        DecodedPart p;
        while (i < lines.size() && !looks_like_header(lines[i])) p.top_lines.push_back(lines[i++]);
        if (i == lines.size()) {
            err("lines after the last part");
            break;
        }
        const auto h = read_header_line(lines[i++]);
        if (!h) {
            err("bad header: " + lines[i - 1]);
        } else {
            p.number = h->part;
            p.parts = h->parts;
            p.hdr_name = h->hdr_name;
            p.size = h->size;
            p.code_lines = h->lines;
            p.lines_per_part = h->lines_per_part;
        }
        while (i < lines.size() && !looks_like_stop(lines[i])) ++i;
        if (i == lines.size()) {
            err("no stop line");
            break;
        }
        const std::string& s = lines[i++];
        if (const auto stop = read_stop_line(s)) {
            const auto close = s.find(") [");
            p.stop_name = s.substr(11, close - 11);
            p.stamp = stop->stamp;
        } else {
            err("bad stop line: " + s);
        }
        while (i < lines.size() && lines[i] != terminator) p.bottom_lines.push_back(lines[i++]);
        if (i < lines.size()) p.bottom_lines.push_back(lines[i++]);
        d.parts.push_back(p);
    }

    std::string joined;
    for (const auto& l : lines) joined += l + "\r";
    const auto found = decode_all({joined});
    if (found.files.size() != 1) {
        err("parts of " + std::to_string(found.files.size()) + " files");
        return d;
    }
    const FoundFile& f = found.files.front();
    for (const auto& problem : f.problems) err(problem);
    if (!f.rebuild_problem.empty()) err(f.rebuild_problem);
    if (f.file.names.size() == 1) d.original = f.file.names.front();
    if (d.errors.empty()) d.data = f.data;
    return d;
}

// `ulvex-7plus --decode` with these words, its status and what it wrote.
struct CliRun {
    int status = -1;
    std::string out, err;
};

inline CliRun decode_cli(const std::vector<std::string>& words) {
    std::ostringstream out, err;
    CliRun r;
    r.status = run_decode(words, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

}  // namespace ulvex::encoder::testkit
