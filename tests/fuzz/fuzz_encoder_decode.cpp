// SPDX-License-Identifier: GPL-3.0-or-later
// The decoder on any bytes: what a BBS delivered may be anything.
//
// Input: byte 0 sets the size of the pieces the bytes are fed in (1 to 256),
// the rest is the input, cut into several inputs at every byte 0x1E.
//
// Properties:
// - no crash, no hang, memory bounded by the input;
// - a file without problems assembles to exactly its size, and has a name;
// - when the verifier finds one encoding whole, the collector finds that same
//   file without problems and with the same bytes (length and hash).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "encoder/decoder.hpp"

namespace {

using namespace ulvex::encoder;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_encoder_decode: %s\n", what);
    std::abort();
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

    Collector collector;
    PartVerifier verifier;
    for (const auto input : inputs) {
        LineSplitter splitter;
        PartReader reader(collector);
        auto line = [&reader](std::string_view l) { reader.line(l); };
        for (std::size_t at = 0; at < input.size(); at += piece) {
            const std::size_t n = std::min(piece, input.size() - at);
            splitter.feed(input.data() + at, n, line);
            verifier.feed(input.data() + at, n);
        }
        splitter.finish(line);
        reader.end();
        verifier.end_input();
    }

    const auto files = collector.files();
    std::vector<std::string> whole;
    for (const auto* f : files) {
        (void)file_name_of(*f);
        if (!problems_of(*f).empty()) continue;
        const std::string bytes = assemble(*f);
        if (bytes.size() != f->size) fail("a whole file assembled to another size");
        whole.push_back(bytes);
    }
    const auto r = verifier.result();
    if (r.whole) {
        if (files.size() != 1 || whole.size() != 1) fail("the verifier and the collector disagree");
        StreamHash h;
        h.add(reinterpret_cast<const std::uint8_t*>(whole[0].data()), whole[0].size());
        if (h.value() != r.hash || h.length() != r.length) fail("the verifier's hash is not the file's");
    }
    return 0;
}
