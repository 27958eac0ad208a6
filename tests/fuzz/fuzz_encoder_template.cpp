// SPDX-License-Identifier: GPL-3.0-or-later
// The encoder's template file (-tb): reading its sections and writing them out
// with their markers, on any file contents.
//
// Input: byte 0 where in the file reading starts, bytes 1-2 the part and the
// number of parts, the rest is the file.
//
// Properties:
// - each section holds at most 255 bytes and no carriage return; without
//   carriage returns in the file, no line of a section starts with '@';
// - reading from an open file, from any position, gives what reading the
//   same bytes from memory gives;
// - the bottom section is written with every LF as the line end and nothing
//   else changed; a top section without '%' likewise.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "encoder/template.hpp"

namespace {

using namespace ulvex::encoder;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_encoder_template: %s\n", what);
    std::abort();
}

bool same(const Template& a, const Template& b) {
    return a.top == b.top && a.bottom == b.bottom && a.repaired == b.repaired;
}

std::string with_line_end(std::string_view s, std::string_view line_end) {
    std::string out;
    for (const char c : s) {
        if (c == '\n') {
            out += line_end;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::string file(reinterpret_cast<const char*>(data) + 3, size - 3);
    const std::size_t start = file.empty() ? 0 : data[0] % (file.size() + 1);
    const std::string_view bytes = std::string_view(file).substr(start);

    const Template t = parse_template(bytes);
    const bool has_cr = bytes.find('\r') != std::string_view::npos;
    for (const std::string* section : {&t.top, &t.bottom}) {
        if (section->size() > kMaxSection) fail("a section longer than 255 bytes");
        if (section->find('\r') != std::string::npos) fail("a section with a carriage return");
        if (!has_cr && section->find("\n@") != std::string::npos) fail("a line of a section starts with '@'");
    }

    // The same bytes from an open file, read from the position `start`.
    std::string copy = file;
    std::FILE* f = fmemopen(copy.data(), copy.size(), "r");
    if (f == nullptr) fail("fmemopen");
    if (std::fseek(f, static_cast<long>(start), SEEK_SET) != 0) fail("fseek");
    Template from_file;
    if (!read_template(f, from_file)) fail("a read error on a file in memory");
    std::fclose(f);
    if (!same(t, from_file)) fail("reading from a file gives another template than from memory");

    if (expand_bottom(t.bottom, "\r\n") != with_line_end(t.bottom, "\r\n"))
        fail("the bottom section written wrongly");
    if (expand_bottom(t.bottom, "\n") != t.bottom) fail("the bottom section changed by LF line ends");
    PartContext ctx;
    ctx.original = "Report.Final.TXT";
    ctx.parts = 1 + data[2];
    ctx.part = 1 + data[1] % ctx.parts;
    const std::string top = expand_top(t.top, ctx, "\r\n");
    if (t.top.find('%') == std::string::npos && top != with_line_end(t.top, "\r\n"))
        fail("a top section without markers written wrongly");
    if (top.size() > t.top.size() * (2 + ctx.original.size())) fail("a top section grown beyond its markers");
    return 0;
}
