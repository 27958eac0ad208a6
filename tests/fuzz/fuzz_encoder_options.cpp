// SPDX-License-Identifier: GPL-3.0-or-later
// The encoder's command line, and what it takes from it: the part size word,
// the cut of a file into parts and the names of the output, on any words.
//
// Input: the words, separated by bytes 0 (as they would come in argv).
//
// Properties:
// - only UsageError escapes the parser; it never accepts a command line
//   without a word that can be a FILE; FILE never starts with '-'; a flag is set
//   only when its option was given;
// - for any -sb word and a range of file sizes the cut covers the file exactly:
//   every part but the last holds part_bytes, the last one at least one byte,
//   at most 512 code lines a part;
// - the names: the original name at most 60 bytes, the DOS stem at most 8
//   bytes of lower-case DOS characters, the header name at most 12.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "encoder/codec.hpp"
#include "encoder/naming.hpp"
#include "encoder/options.hpp"
#include "encoder/plan.hpp"

namespace {

using namespace ulvex::encoder;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_encoder_options: %s\n", what);
    std::abort();
}

bool given(const std::vector<std::string>& words, const char* option) {
    for (const std::string& w : words)
        if (ascii_lower(w) == option) return true;
    return false;
}

void check_plan(std::int64_t requested, std::uint64_t size) {
    const Plan p = plan_parts(requested, size);
    if (p.size != size || p.parts < 1 || p.part_bytes < 1 || p.part_bytes > size)
        fail("a cut with no parts or parts larger than the file");
    if (p.part_bytes > static_cast<std::uint64_t>(kMaxPartBytes)) fail("a part of more than 512 lines");
    if (p.lines_per_part != (p.part_bytes + kBlockBytes - 1) / kBlockBytes)
        fail("lines per part do not fit the bytes");
    if ((p.parts - 1) * p.part_bytes >= size || p.parts * p.part_bytes < size)
        fail("the parts do not cover the file");
    if (p.bytes_in_part(1) != (p.parts == 1 ? size : p.part_bytes))
        fail("the first part holds the wrong bytes");
    const std::uint64_t last = p.bytes_in_part(p.parts);
    if (last < 1 || last > p.part_bytes || (p.parts - 1) * p.part_bytes + last != size)
        fail("the last part holds the wrong bytes");
    if (p.bytes_in_part(p.parts + 1) != 0 || p.lines_in_part(p.parts + 1) != 0)
        fail("a part beyond the last");
}

void check_names(const std::string& file) {
    const Names n = make_names(last_component(file));
    if (n.original.size() > kMaxOriginalName) fail("an original name longer than 60 bytes");
    if (n.truncated != (n.original.size() < n.base.size())) fail("the original name is cut, but not said so");
    if (n.dest.size() > 8 || n.hdr.size() > 12) fail("a DOS name too long");
    for (const char c : n.dest) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b > 0x7E || (c >= 'A' && c <= 'Z') || std::strchr(" .\\/*?\"", c) != nullptr)
            fail("a DOS stem with a character that a DOS name cannot hold");
    }
    if (n.dest_upper != ascii_upper(n.dest)) fail("the upper-case stem is not the stem");
    if (output_name(n) != n.dest + ".upl") fail("the output name is not the stem with .upl");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (!input.empty()) {
        std::size_t pos = 0;
        for (;;) {
            const std::size_t end = input.find('\0', pos);
            words.emplace_back(
                input.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
            if (end == std::string_view::npos) break;
            pos = end + 1;
        }
    }

    Options o;
    try {
        o = parse_command_line(words);
    } catch (const UsageError&) {
        return 0;
    }
    bool candidate = false;
    for (const std::string& w : words) candidate = candidate || (!w.empty() && w[0] != '-');
    if (!candidate) fail("a command line without a FILE word accepted");
    if (o.file.empty() || o.file[0] == '-') fail("a FILE that is empty or starts with '-'");
    if ((o.overwrite && !given(words, "-y") && !given(words, "-q")) || (o.join && !given(words, "-j")) ||
        (o.cr_only && !given(words, "-p")))
        fail("a flag set without its option");
    if ((o.size_word && !given(words, "-sb")) || (o.template_file && !given(words, "-tb")) ||
        (o.terminator && !given(words, "-t")))
        fail("a value set without its option");

    std::vector<std::int64_t> requests = {kDefaultPartBytes, o.split_bytes};
    if (o.size_word) {
        if (const auto n = read_size_word(*o.size_word)) requests = {requested_part_bytes(*n), *n};
    }
    for (const std::int64_t requested : requests)
        for (const std::uint64_t file_size :
             {1ull, 61ull, 62ull, 63ull, 8556ull, 31744ull, 1ull << 20, 987654321ull})
            check_plan(requested, file_size);
    check_names(o.file);
    return 0;
}
