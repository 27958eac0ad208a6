// SPDX-License-Identifier: GPL-3.0-or-later
// Small helpers the benchmark programs share: giving up with a message, files
// written whole or filled with random bytes, and a scratch folder.
#pragma once

#include <errno.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "support/scratch_folder.hpp"

namespace ulvex::bench {

namespace fs = std::filesystem;

// Ends the benchmark with its own name and what went wrong, status 2.
[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
    std::exit(2);
}

inline void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
    if (!out) fail("cannot write " + p.string());
}

// `size` random bytes, the same for the same size, written without holding them.
inline void random_file(const fs::path& p, std::uint64_t size) {
    std::ofstream out(p, std::ios::binary);
    std::mt19937_64 rng(size);
    std::vector<std::uint64_t> chunk(1 << 13);
    for (std::uint64_t left = size; left > 0;) {
        for (auto& w : chunk) w = rng();
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size() * 8));
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
    if (!out) fail("cannot write " + p.string());
}

// A new folder under $ULVEX_BENCH_DIR (else /tmp) named after `what`, which
// the caller removes.
inline fs::path scratch_folder(const std::string& what) {
    const char* base = std::getenv("ULVEX_BENCH_DIR");
    try {
        return testing_support::make_scratch_folder(what, base != nullptr && *base != '\0' ? base : "/tmp");
    } catch (const std::system_error& e) {
        fail(e.what());
    }
}

// The template a job writes for the encoder, with the callsign IK0ABC.
inline constexpr char kJobTemplate[] =
    "@@top\r\nB\r\nSPLIT\r\nITA\r\n(Ulvex)%p/%q %O\r\n\r\n"
    "      Split using Ulvex for WinPack  - v. 1.1 \xE1 by Bralvo\r\n \r\n@@bottom\r\n \r\n73 de IK0ABC\r\n";

}  // namespace ulvex::bench
