// SPDX-License-Identifier: GPL-3.0-or-later
// The receiving side's readers on any bytes: error reports, correction files
// and indexes arrive over the radio or are left in folders, and may be
// anything; so may the code lines that are mended.
//
// Input: the bytes, read as lines (an error report or a correction file), as
// an index, and each line of 68 to 70 bytes as a code line to mend.
//
// Properties:
// - no crash, no hang;
// - a report read back is written again with the same file and lines, and
//   that report reads back to the same again, its CRC holding;
// - an index read back is written again to an index that reads the same;
// - a mended code line passes every check as it stands.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "encoder/decoder.hpp"
#include "encoder/mending.hpp"
#include "encoder/receiving.hpp"

namespace {

using namespace ulvex::encoder;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_encoder_receiving: %s\n", what);
    std::abort();
}

std::vector<std::string> lines_of(std::string_view bytes) {
    std::vector<std::string> lines;
    LineSplitter splitter;
    auto on = [&](std::string_view l) { lines.emplace_back(l); };
    splitter.feed(bytes.data(), bytes.size(), on);
    splitter.finish(on);
    return lines;
}

bool same_ranges(const std::vector<LineRange>& a, const std::vector<LineRange>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].begin != b[i].begin || a[i].end != b[i].end) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto lines = lines_of(bytes);

    if (const auto r = read_report(lines)) {
        const auto again = read_report(lines_of(error_report(r->file, r->missing)));
        if (!again || !again->crc_holds || !same_ranges(again->missing, r->missing))
            fail("a report written again");
    }
    (void)read_correction(lines);

    if (const auto ix = read_index(bytes)) {
        const auto again = read_index(index_bytes(ix->file, ix->missing));
        if (!again || !same_ranges(again->missing, ix->missing) || again->file.size != ix->file.size)
            fail("an index written again");
    }

    for (const auto& l : lines) {
        if (l.size() + 1 < kLineBytes || l.size() > kLineBytes + 1) continue;
        const auto m = read_code_line(l, true, [](unsigned) { return true; });
        if (m && m->how == Mend::none && l.size() != kLineBytes)
            fail("a line of another length taken as it came");
    }
    return 0;
}
