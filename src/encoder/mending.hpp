// SPDX-License-Identifier: GPL-3.0-or-later
// Mending lines that the radio damaged: a code, header or stop line one symbol
// off (one changed, lost or added) is put right from its own check values.
//
// A received line of 69 bytes is taken to have one byte changed, of 68 one
// byte lost, of 70 one byte too many. Every line one such change away is a
// candidate; a candidate is the mended line only when both of its checks hold
// (CRC2, and the line check of a code line or the check byte of a framed line)
// and no other candidate passes them too: two answers mean the line cannot be
// known. The caller adds what the line must also satisfy (for a code line, the
// place its number gives it among its neighbours).
//
// Nothing here touches a file: bytes come in, results go out.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "encoder/codec.hpp"

namespace ulvex::encoder {

// What was wrong with a line that was read after all.
enum class Mend {
    none,         // it passed its checks as it came
    changed,      // one byte was another
    lost,         // one byte was missing
    added,        // one byte was too many
    check_bytes,  // only its CRC2 bytes were damaged: the line itself is whole
};
inline constexpr std::size_t kMendKinds = 5;
const char* mend_name(Mend how);

struct MendedCodeLine {
    unsigned number = 0;  // within its part
    std::array<std::uint8_t, kBlockBytes> block{};
    Mend how = Mend::none;
};

// A code line as it came (any length). fits(number): whether a mended line
// with that number fits where it was found. Nothing when the line is neither
// whole nor mended to exactly one line that fits. With mend false only a line
// that passes its checks as it came is read.
std::optional<MendedCodeLine> read_code_line(std::string_view line, bool mend,
                                             const std::function<bool(unsigned)>& fits);

// A header or stop line put right: the one line one change away whose check
// byte and CRC2 hold and that `reads` takes; nothing when there is none or
// more than one. The first `keep` bytes (the line's start, by which it was
// recognised) are never changed.
std::optional<std::string> mend_framed_line(std::string_view line, std::size_t keep,
                                            const std::function<bool(std::string_view)>& reads,
                                            Mend* how = nullptr);

}  // namespace ulvex::encoder
