// SPDX-License-Identifier: GPL-3.0-or-later
// Reading 7PLUS parts back: lines from bytes in any of the usual line ends, the
// parts found among them by their header lines, and the verifier that follows
// one encoding's parts in order without keeping them. Rebuilding files from
// parts in any order and number is in decoder_files.hpp.
//
// Nothing here touches a file: bytes come in, results go out.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "encoder/codec.hpp"
#include "encoder/mending.hpp"

namespace ulvex::encoder {

inline constexpr unsigned kMaxLinesPerPart = 512;
// Longest line kept whole; longer ones are no 7PLUS line and are cut.
inline constexpr std::size_t kMaxKeptLine = 256;

// ---- Lines ---------------------------------------------------------------

// Cuts bytes into lines at CR LF, LF or a lone CR, given piece by piece.
// Blanks and tabs at the end of a line are dropped: no 7PLUS line ends in one,
// and mail systems add them. Each line end is looked for once however the
// lines end: the next CR and the next LF found are kept until the line reaches
// them.
class LineSplitter {
public:
    // Calls on_line(std::string_view) for every line that ends in the bytes.
    template <class OnLine>
    void feed(const char* data, std::size_t n, OnLine&& on_line) {
        const char* p = data;
        const char* const end = data + n;
        const char* cr = nullptr;  // the next CR at or after p, or end; nullptr: not looked for yet
        const char* lf = nullptr;
        while (p < end) {
            if (after_cr_) {
                after_cr_ = false;
                if (*p == '\n') {
                    ++p;
                    continue;
                }
            }
            if (!pending_) start_ = fed_ + static_cast<std::uint64_t>(p - data);
            if (cr == nullptr || cr < p) cr = find(p, end, '\r');
            if (lf == nullptr || lf < p) lf = find(p, end, '\n');
            const char* e = std::min(cr, lf);
            if (e == end) {
                keep(p, end);
                pending_ = true;
                break;
            }
            if (!pending_) {
                on_line(trimmed(std::string_view(p, static_cast<std::size_t>(e - p))));
            } else {
                keep(p, e);
                on_line(trimmed(line_));
                line_.clear();
                pending_ = false;
            }
            after_cr_ = *e == '\r';
            p = e + 1;
        }
        fed_ += n;
    }
    // The last line when the bytes did not end with a line end.
    template <class OnLine>
    void finish(OnLine&& on_line) {
        if (pending_) on_line(trimmed(line_));
        line_.clear();
        pending_ = false;
        after_cr_ = false;
    }
    // Where the line being handed to on_line begins, in bytes from the first
    // byte fed.
    std::uint64_t line_start() const { return start_; }

private:
    static const char* find(const char* p, const char* end, char c) {
        const auto* at = static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p)));
        return at != nullptr ? at : end;
    }
    // The start of a line that goes on in the next piece.
    void keep(const char* p, const char* e) {
        const std::size_t room = kMaxKeptLine - line_.size();
        line_.append(p, std::min(room, static_cast<std::size_t>(e - p)));
    }
    static std::string_view trimmed(std::string_view line) {
        line = line.substr(0, kMaxKeptLine);
        std::size_t end = line.size();
        while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
        return line.substr(0, end);
    }
    std::string line_;
    bool pending_ = false;  // line_ holds the start of a line not ended yet
    bool after_cr_ = false;
    std::uint64_t fed_ = 0, start_ = 0;
};

// ---- The lines of a part ---------------------------------------------------

struct PartHeader {
    unsigned part = 0, parts = 0;
    std::string hdr_name;  // the DOS name as written
    std::uint64_t size = 0;
    unsigned lines = 0;           // code lines in this part
    unsigned lines_per_part = 0;  // code lines in every part but the last
    // The flag byte after the marker is '*': part 1 has the file-name line
    // right after its header. Encoders without long names write another byte
    // there (0xDB), and their part 1 goes on with its first code line.
    bool name_line = true;
    bool repaired = false;  // one byte of the line was put right by its check values
};

// The header line, when it passes its checks and its numbers fit together.
// Its fields after " go_7+. " are read as words (part, "of", parts, DOS name,
// size, bytes and lines per part in hex, then any version text); the line
// holds when its CRC2 does, and a line that fails it is mended (mending.hpp)
// when `mend` allows it.
std::optional<PartHeader> read_header_line(std::string_view line, bool mend = true);
bool looks_like_header(std::string_view line);

struct NameLine {
    bool known = false;  // false: the line is whole but the name in it is not
    std::string name;    // the bytes as they came
};
std::optional<NameLine> read_name_line(std::string_view line);

struct StopLine {
    bool numbered = false;  // dest, part and parts could be read
    std::string dest;       // the DOS stem, upper case
    unsigned part = 0, parts = 0;
    bool stamped = false;           // the time stamp could be read
    std::string stamp;              // the time stamp as written
    std::uint32_t dos = 0;          // its DOS date and time (the low 32 bits)
    std::uint64_t stamp_value = 0;  // the whole time stamp, as written
    bool repaired = false;
};
// A stop line whose check values hold (after the same mending as a header
// line, when `mend` allows it); what cannot be read of its text is left out.
std::optional<StopLine> read_stop_line(std::string_view line, bool mend = true);
bool looks_like_stop(std::string_view line);

// The DOS date and time of a stop line as seconds since 1970, read in the local
// time zone; nothing for a date that cannot be one.
std::optional<std::int64_t> dos_time_to_unix(std::uint32_t dos);

// Digits of one base (10 or 16, either letter case), all of them digits, at
// most max_digits of them; nothing otherwise.
std::optional<std::uint64_t> number_text(std::string_view s, int base, std::size_t max_digits);

// What PartReader finds, in order.
class PartEvents {
public:
    virtual ~PartEvents() = default;
    // offset: where the header line begins (as given to PartReader::line).
    virtual void begin_part(const PartHeader& header, std::uint64_t offset) = 0;
    // A line that starts like a header line but fails its checks.
    virtual void bad_header() {}
    // Part 1 with a file-name line only, the line after the header (nothing
    // when that line is damaged).
    virtual void name_line(const std::optional<NameLine>& name) = 0;
    virtual void code_line(unsigned number, const std::uint8_t* block) = 0;
    // The code line just given came mended (how).
    virtual void mended(Mend /*how*/) {}
    // A line inside a part that is not a good code line of it.
    virtual void bad_line() {}
    // Code lines from..to-1 of the part will not come: lines that failed their
    // checks stood where they belong (the others of the part that do not
    // come were never there).
    virtual void damaged_lines(unsigned /*from*/, unsigned /*to*/) {}
    enum class Stop { good, damaged, missing };
    virtual void end_part(Stop how, const StopLine* stop) = 0;
};

// Finds the parts among the lines of one input (a message file, a .upl holding
// several parts, a mail or news dump): everything outside a part, such as mail
// headers, the template's text or other messages, is passed over. A part
// begins with a good header line and ends with its stop line; when that was
// lost, it ends at the next line that looks like a header or stop line, at a
// code line that comes before the ones already read (one from the next part),
// or at end(). Damaged lines are mended (mending.hpp) unless `mend` is false; a
// mended code line must also fit its place: its number follows the line before
// it, by one more for each line between them that failed its checks.
class PartReader {
public:
    explicit PartReader(PartEvents& events, bool mend = true) : events_(events), mend_(mend) {}
    // offset: where the line begins in its input (handed on for header lines).
    void line(std::string_view line, std::uint64_t offset = 0);
    void end();  // the end of the input

private:
    void close(PartEvents::Stop how, const StopLine* stop);
    void take(unsigned number, const std::uint8_t* block, Mend how);
    PartEvents& events_;
    bool mend_ = true;
    unsigned dropped_ = 0;  // lines since the last one taken that failed their checks
    bool inside_ = false;
    bool expect_name_ = false;
    PartHeader header_;
    int last_number_ = -1;
    std::array<std::uint8_t, kBlockBytes> last_block_{};
};

// ---- Checking one encoding's parts in order ----------------------------------

// A 64-bit hash of a byte stream given piece by piece (pieces may have any size).
class StreamHash {
public:
    void add(const std::uint8_t* data, std::size_t n) noexcept;
    std::uint64_t value() const noexcept;
    std::uint64_t length() const noexcept { return length_; }

private:
    void mix(std::uint64_t word) noexcept;
    std::uint64_t state_ = 0x6A09E667F3BCC909ull;
    std::uint64_t length_ = 0;
    std::uint8_t tail_[8]{};
    std::size_t tail_used_ = 0;
};

// Follows the parts of one encoding given in order (part 1 first, every code
// line in order, nothing lost or doubled) and hashes the file's bytes as they
// come, holding nothing but the line being read. The bytes go in piece by piece,
// message after message; call end_input() after each input (a part never runs
// on into the next one).
class PartVerifier : private PartEvents {
public:
    PartVerifier() : reader_(*this, false) {}
    void feed(const char* data, std::size_t n);
    void end_input();

    struct Result {
        bool whole = false;  // every part there, in order, every check held
        std::uint64_t length = 0;
        std::uint64_t hash = 0;
        std::string problem;  // the first thing that was wrong, when not whole
    };
    Result result();

private:
    void begin_part(const PartHeader& header, std::uint64_t offset) override;
    void bad_header() override { fail("a damaged header line"); }
    void name_line(const std::optional<NameLine>& name) override;
    void code_line(unsigned number, const std::uint8_t* block) override;
    void bad_line() override;
    void end_part(Stop how, const StopLine* stop) override;
    void fail(const std::string& problem);

    LineSplitter splitter_;
    PartReader reader_;
    StreamHash hash_;
    std::string problem_;
    std::optional<PartHeader> first_;
    unsigned part_ = 0;        // the part being read, 0 between parts
    unsigned part_lines_ = 0;  // its code lines
    unsigned parts_done_ = 0;
    unsigned next_line_ = 0;   // the line number expected next within the part
    std::uint64_t bytes_ = 0;  // file bytes read so far
};

}  // namespace ulvex::encoder
