// SPDX-License-Identifier: GPL-3.0-or-later
// The program's 7PLUS decoder as the encoder tests use it: it reads a joined .upl
// (CR line ends), checks every check value and gives back the file's bytes, its
// original name and what surrounds each part. The CRC's bitwise definition is
// here too, to check the table-driven one against.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "encoder/decoder.hpp"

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

    Collector collector;
    PartReader reader(collector);
    for (const auto& l : lines) reader.line(l);
    reader.end();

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

    const auto files = collector.files();
    if (files.size() != 1) {
        err("parts of " + std::to_string(files.size()) + " files");
        return d;
    }
    for (const auto& problem : problems_of(*files.front())) err(problem);
    if (files.front()->name) d.original = files.front()->name->name;
    if (d.errors.empty()) d.data = assemble(*files.front());
    return d;
}

}  // namespace ulvex::encoder::testkit
