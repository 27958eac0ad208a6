// SPDX-License-Identifier: GPL-3.0-or-later
// The 7PLUS line code: the 216-symbol alphabet, the CRC that every check value
// is built from, code lines, and the framed header, file-name and stop lines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace ulvex::encoder {

inline constexpr std::size_t kBlockBytes = 62;  // file bytes carried by one code line
inline constexpr std::size_t kLineBytes = 69;   // length of a full line, without its line end

// Symbol value (0-215) -> byte. The byte values rise with the symbol values and
// leave out the controls, space, '*', 0x7F, 0x91, 0x93 and 0xFD-0xFF.
extern const std::array<std::uint8_t, 216> kAlphabet;

// CRC16 with the generator x^16 + x^12 + x^5 + 1, each byte entering the low half
// of the register (the plain polynomial remainder, without 16 appended zero bits).
std::uint16_t crc16(const std::uint8_t* data, std::size_t n, std::uint16_t start = 0) noexcept;
// The same CRC with the bytes fed from data[n-1] down to data[0].
std::uint16_t crc16_reversed(const std::uint8_t* data, std::size_t n) noexcept;

// Symbol byte -> value (0-215); kNoSymbol for the bytes that are no symbol.
inline constexpr std::uint8_t kNoSymbol = 0xFF;
extern const std::array<std::uint8_t, 256> kSymbolValue;

// Encodes one 62-byte block as the 69 bytes of a code line (no line end).
// line_number counts from 0 at the first code line of each part.
void encode_code_line(const std::uint8_t* block, unsigned line_number, std::uint8_t* out) noexcept;

// Reads the 69 bytes of a code line back into its 62-byte block. False, with
// block and line_number left undefined, unless every byte is a symbol, both
// check values hold and every 31-bit group is in range. line_number is the
// line's number within its part, modulo 512.
bool decode_code_line(const std::uint8_t* line, unsigned& line_number, std::uint8_t* block) noexcept;

// How a header, file-name or stop line passes its checks.
enum class Frame {
    bad,      // a check value or the marker does not hold
    full,     // 69 bytes: marker B0 B1 B2 and flag at 62-65, check byte and CRC2
    partial,  // 66 bytes cut at a 0x00 because the text held B0 B1 early: only the
              // check byte after that first B0 B1 can be checked
};
Frame check_frame(std::string_view line) noexcept;

// Frames a header, file-name or stop text that holds the marker B0 B1 B2 and a
// flag byte: the check byte after the flag, CRC2 at offsets 67-68, and the line
// cut at its first 0x00 byte. Normally the result is 69 bytes long.
std::string frame_line(std::string_view text);

// The header line of part `part` of `parts`.
//   hdr_name: the DOS name (up to 12 bytes), size: the file length,
//   lines_in_part: code lines in this part, lines_per_part: code lines of a full part.
std::string header_line(std::uint64_t part, std::uint64_t parts, std::string_view hdr_name,
                        std::uint64_t size, std::uint64_t lines_in_part, std::uint64_t lines_per_part);

// The extended-file-name line of part 1 (original: 1 to 60 bytes).
std::string filename_line(std::string_view original);

// The stop line of part `part` of `parts`; dest_upper is the DOS stem in upper case
// and stamp the time stamp text (stamp_text).
std::string stop_line(std::string_view dest_upper, std::uint64_t part, std::uint64_t parts,
                      std::string_view stamp);

// Local date and time packed the MS-DOS way (years outside 1980-2107 wrap).
std::uint32_t dos_date_time(const std::tm& local) noexcept;

// The stop line's time stamp: (high << 32 | dos) in upper-case hex without leading
// zeros. high is 0 for the plain 32-bit form that every decoder reads.
std::string stamp_text(std::uint32_t high, std::uint32_t dos);

}  // namespace ulvex::encoder
