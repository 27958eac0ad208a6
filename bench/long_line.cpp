// SPDX-License-Identifier: GPL-3.0-or-later
// A line of MEGABYTES megabytes from a BBS, cut into lines as a session reads
// it (in the 4 kB pieces a socket gives), for timing:
//
//     long_line MEGABYTES
//
// Ends with 0 when the line came out whole in its count and short in what is kept.
#include <cstdio>
#include <string>

#include "services/bbs_session.hpp"

int main(int argc, char** argv) {
    using ulvex::services::bbs::LineReader;
    if (argc != 2) {
        std::fputs("usage: long_line MEGABYTES\n", stderr);
        return 2;
    }
    const std::size_t total = std::stoul(argv[1]) * 1024 * 1024;
    const std::string piece(4096, 'X');
    LineReader reader;
    for (std::size_t fed = 0; fed < total; fed += piece.size()) reader.feed(piece);
    reader.feed("\r\n");
    const auto line = reader.next();
    const bool whole =
        line && line->text.size() + line->cut == total && line->text.size() == LineReader::kKeptLongest;
    return whole ? 0 : 1;
}
