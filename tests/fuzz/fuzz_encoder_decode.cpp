// SPDX-License-Identifier: GPL-3.0-or-later
// The decoder on any bytes: what a BBS or a mail gateway delivered may be
// anything.
//
// Input: byte 0 sets the size of the pieces the bytes are fed in (1 to 256),
// the rest is the input, cut into several inputs at every byte 0x1E.
//
// Properties:
// - no crash, no hang, memory bounded by the input;
// - a file without problems has a name that is safe to create, and rebuilds,
//   from the places the index noted, to exactly its size;
// - when the verifier finds one encoding whole, the index finds that same file
//   without problems, and it rebuilds to the same bytes (length and hash).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "../encoder/test_decoder.hpp"
#include "encoder/decoder.hpp"
#include "encoder/decoder_files.hpp"

namespace {

using namespace ulvex::encoder;
using testkit::StringInputs;
using testkit::StringWriter;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_encoder_decode: %s\n", what);
    std::abort();
}

bool safe(const std::string& name) {
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
           std::none_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = std::size_t{data[0]} + 1;
    const std::string_view all(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::string_view> inputs;
    for (std::size_t start = 0;;) {
        const std::size_t end = all.find('\x1E', start);
        inputs.push_back(all.substr(start, end == std::string_view::npos ? all.size() - start : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }

    PartIndex index;
    PartVerifier verifier;
    for (const auto input : inputs) {
        for (std::size_t at = 0; at < input.size(); at += piece) {
            const std::size_t n = std::min(piece, input.size() - at);
            index.feed(input.data() + at, n);
            verifier.feed(input.data() + at, n);
        }
        index.end_input();
        verifier.end_input();
    }

    const std::vector<std::string> copies(inputs.begin(), inputs.end());
    StringInputs source(copies);
    const auto files = index.files();
    std::vector<std::string> whole;
    for (const auto& f : files) {
        (void)shown_name(f);
        if (!problems_of(f).empty()) continue;
        const auto name = file_name_of(f);
        if (name && !safe(*name)) fail("an unsafe name");
        StringWriter out;
        std::string why;
        if (!rebuild(f, source, out, why)) continue;  // copies that differ: a mix of files
        if (out.bytes.size() != f.size) fail("a whole file rebuilt to another size");
        whole.push_back(out.bytes);
    }
    const auto r = verifier.result();
    if (r.whole) {
        if (files.size() != 1 || whole.size() != 1) fail("the verifier and the index disagree");
        StreamHash h;
        h.add(reinterpret_cast<const std::uint8_t*>(whole[0].data()), whole[0].size());
        if (h.value() != r.hash || h.length() != r.length) fail("the verifier's hash is not the file's");
    }
    return 0;
}
