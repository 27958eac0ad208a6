// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/plan.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "encoder/codec.hpp"

namespace ulvex::encoder {

namespace {

// Adding the remainder test instead of b - 1 to a keeps large values from overflowing. b must not
// be 0.
std::uint64_t div_up(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

}  // namespace

std::optional<std::int64_t> read_size_word(std::string_view word) {
    const std::string text(word.substr(0, word.find('\0')));
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (end == text.c_str()) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

std::int64_t requested_part_bytes(std::int64_t n) {
    // Division drops the remainder: 213 to 283 all give q = 3 and 62 bytes, 142 to 212 give 0, and
    // 0 to 141 give a negative request.
    const std::int64_t q = n / 71;
    return 62 * (q - 2);
}

Plan plan_parts(std::int64_t requested, std::uint64_t size) {
    Plan p;
    p.size = size;
    std::uint64_t part;
    if (requested < 0) {
        // Too small for a single line: the smallest part the format has.
        p.raised = true;
        part = kBlockBytes;
    } else if (requested > 50000) {
        const auto wanted_parts = static_cast<std::uint64_t>(requested - 50000);
        // Whole lines are shared out, so fewer parts than wanted can result: 17 lines in 10 parts
        // means 2 lines each, hence 9 parts.
        part = kBlockBytes * div_up(div_up(size, kBlockBytes), wanted_parts);
    } else {
        part = static_cast<std::uint64_t>(requested);
    }
    // A request of 0 means the whole file in one part. Clamping to size before the next test keeps
    // limited false when a large request meets a small file.
    if (part == 0 || part > size) part = size;
    if (part > static_cast<std::uint64_t>(kMaxPartBytes)) {
        part = kMaxPartBytes;
        p.limited = true;
    }
    p.part_bytes = part;
    p.lines_per_part = div_up(part, kBlockBytes);
    p.parts = div_up(size, part);
    return p;
}

std::optional<std::int64_t> smallest_fitting_size(std::uint64_t size) {
    // Every 71 of the number is one more line per part; 213 asks for one line.
    for (std::int64_t n = 213; requested_part_bytes(n) <= kMaxPartBytes; n += 71) {
        // Part size grows with n, so the first hit is the smallest. For 1000000 bytes, 63 lines
        // give 257 parts and 64 lines give 253, so n is 66 * 71 = 4686.
        if (plan_parts(requested_part_bytes(n), size).parts <= kMaxParts) return n;
    }
    return std::nullopt;
}

std::uint64_t Plan::bytes_in_part(std::uint64_t part) const {
    const std::uint64_t start = (part - 1) * part_bytes;
    // The start test keeps the unsigned subtraction from wrapping for a part past the end.
    return start >= size ? 0 : std::min(part_bytes, size - start);
}

std::uint64_t Plan::lines_in_part(std::uint64_t part) const {
    return div_up(bytes_in_part(part), kBlockBytes);
}

}  // namespace ulvex::encoder
