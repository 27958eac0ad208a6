// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/decoder.hpp"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

namespace ulvex::encoder {

namespace {

// Turns lines of text into checked 7PLUS header, name, stop and code lines, and follows them
// through a part. PartReader is the state machine: it tests each line for a header, then for a
// stop line, then for code, and reports through PartEvents. PartVerifier is one receiver of those
// events; it splits raw bytes into lines, feeds its own reader with mending off, and hashes the
// file's bytes as the blocks arrive. Its calls run feed, then end_input after each input, then
// result.
constexpr std::string_view kHeaderStart = " go_7+. ";
constexpr std::string_view kStopStart = " stop_7+. (";
constexpr std::size_t kCheckedBytes = 67;  // CRC2 covers the line's bytes 0-66

// Unsigned bytes matter here: symbols above 0x7F would be negative as a signed char and could not
// index kSymbolValue.
const std::uint8_t* bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// The words of a text, cut at blanks.
std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (true) {
        at = text.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) break;
        const std::size_t end = std::min(text.find_first_of(" \t", at), text.size());
        words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

// Where the marker B0 B1 of a framed line begins: the first pair of them, with
// room for the flag and the check byte before CRC2; npos when there is none.
std::size_t marker_of(std::string_view line) {
    // Counted from the marker's start p, the flag is at p + 3 and the check byte at p + 4, so p
    // may be at most 62.
    const std::size_t p = line.substr(0, kCheckedBytes).find("\xB0\xB1");
    return p != std::string_view::npos && p + 4 < kCheckedBytes ? p : std::string_view::npos;
}

unsigned stored_crc2(const std::uint8_t* b) {
    // CRC2 is two base-216 digits, low digit first: values 5 and 2 give 5 + 216 * 2 = 437. An
    // unknown symbol gives 0x10000, which no CRC masked to 15 bits can equal. The caller must have
    // checked the line's length.
    const unsigned lo = kSymbolValue[b[67]], hi = kSymbolValue[b[68]];
    return lo == kNoSymbol || hi == kNoSymbol ? 0x10000u : lo + 216u * hi;
}

// Both check values of a framed line hold: the check byte after B0 B1 and the
// flag, and CRC2.
bool frame_holds(std::string_view line) {
    const std::size_t p = marker_of(line);
    if (line.size() != kLineBytes || p == std::string_view::npos) return false;
    const std::uint8_t* b = bytes(line);
    // The first CRC covers everything before its own check byte, and its remainder by 216 picks
    // the symbol expected there.
    return b[p + 4] == kAlphabet[crc16(b, p + 4) % 216] &&
           (crc16_reversed(b, kCheckedBytes) & 0x7FFF) == stored_crc2(b);
}

// A header line's fields, read when its frame holds.
std::optional<PartHeader> header_fields(std::string_view line) {
    const std::size_t p = marker_of(line);
    // A marker inside the fixed prefix would make the length of the field text below wrap around.
    if (p == std::string_view::npos || p < kHeaderStart.size()) return std::nullopt;
    // The words are part, "of", parts, DOS name, file size, bytes in hex and lines per part in
    // hex. Further words are ignored.
    const auto w = words_of(line.substr(kHeaderStart.size(), p - kHeaderStart.size()));
    if (w.size() < 7 || w[1] != "of") return std::nullopt;
    const auto part = number_text(w[0], 10, 3), parts = number_text(w[2], 10, 3);
    const auto size = number_text(w[4], 10, 9), bytes_field = number_text(w[5], 16, 5);
    const auto per_part = number_text(w[6], 16, 3);
    if (!part || !parts || !size || !bytes_field || !per_part) return std::nullopt;

    PartHeader h;
    h.part = static_cast<unsigned>(*part);
    h.parts = static_cast<unsigned>(*parts);
    h.size = *size;
    h.lines_per_part = static_cast<unsigned>(*per_part);
    h.hdr_name = std::string(w[3]);
    h.name_line = line[p + 3] == '*';
    // The field counts 64 bytes for each code line: hex 2280 is 8832, so 138 lines.
    if (*bytes_field % 64 != 0) return std::nullopt;
    h.lines = static_cast<unsigned>(*bytes_field / 64);

    // The numbers must describe one cut of one file.
    if (h.parts == 0 || h.part == 0 || h.part > h.parts || h.size == 0) return std::nullopt;
    if (h.lines_per_part == 0 || h.lines_per_part > kMaxLinesPerPart) return std::nullopt;
    const std::uint64_t part_bytes = std::uint64_t{h.lines_per_part} * kBlockBytes;
    // All parts but the last are full, so the size must end inside the last one. With 2 parts of
    // 10 lines, it must be more than 10 blocks and at most 20; 10 blocks and one byte leave a last
    // part of 1 line.
    const std::uint64_t before_last = part_bytes * (h.parts - 1);
    if (h.size <= before_last || h.size > before_last + part_bytes) return std::nullopt;
    const std::uint64_t last_lines = (h.size - before_last + kBlockBytes - 1) / kBlockBytes;
    if (h.lines != (h.part == h.parts ? last_lines : h.lines_per_part)) return std::nullopt;
    return h;
}

// A stop line's text, read as far as it can be.
StopLine stop_fields(std::string_view line) {
    StopLine s;
    // With no marker, substr gets npos as its length and the whole line is taken.
    const std::string_view text = line.substr(0, marker_of(line));
    const std::size_t close = text.find(')', kStopStart.size());
    if (close == std::string_view::npos) return s;
    const std::string_view name = text.substr(kStopStart.size(), close - kStopStart.size());
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string_view which = name.substr(dot + 1);
        const std::size_t slash = which.find('/');
        // A single-part file carries this extension instead of part numbers, so it counts as part
        // 1 of 1.
        if (which == "7PL") {
            s.part = s.parts = 1;
            s.numbered = true;
        } else if (which.size() >= 2 && which[0] == 'P' && slash != std::string_view::npos) {
            // Part numbers are hex here but decimal in the header line: P02/0A is part 2 of 10.
            const auto part = number_text(which.substr(1, slash - 1), 16, 3);
            const auto parts = number_text(which.substr(slash + 1), 16, 3);
            if (part && parts) {
                s.part = static_cast<unsigned>(*part);
                s.parts = static_cast<unsigned>(*parts);
                s.numbered = true;
            }
        }
        // dest is set only together with the numbers, so numbered vouches for all three fields.
        if (s.numbered) s.dest = std::string(name.substr(0, dot));
    }
    // The stamp is looked for even when the name gave no numbers; the two are read independently.
    const std::size_t open = text.find('[', close);
    const std::size_t end = open == std::string_view::npos ? open : text.find(']', open);
    if (end != std::string_view::npos) {
        s.stamp = std::string(text.substr(open + 1, end - open - 1));
        // The text in s.stamp is kept even when it is not a hex number; only stamped says that the
        // values are usable.
        if (const auto stamp = number_text(s.stamp, 16, 16)) {
            s.stamp_value = *stamp;
            s.dos = static_cast<std::uint32_t>(*stamp & 0xFFFFFFFFu);
            s.stamped = true;
        }
    }
    return s;
}

}  // namespace

// Digits of one base, all of them digits, at most max_digits of them.
std::optional<std::uint64_t> number_text(std::string_view s, int base, std::size_t max_digits) {
    // The length limit also keeps v from overflowing: 16 hex digits just fill 64 bits, and the
    // decimal fields read here have at most 9 digits.
    if (s.empty() || s.size() > max_digits) return std::nullopt;
    std::uint64_t v = 0;
    for (const char c : s) {
        unsigned d;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            d = static_cast<unsigned>(c - 'A' + 10);
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            d = static_cast<unsigned>(c - 'a' + 10);
        } else {
            return std::nullopt;
        }
        v = v * static_cast<unsigned>(base) + d;
    }
    return v;
}

// ---- Lines ---------------------------------------------------------------

bool looks_like_header(std::string_view line) { return line.substr(0, kHeaderStart.size()) == kHeaderStart; }
bool looks_like_stop(std::string_view line) { return line.substr(0, kStopStart.size()) == kStopStart; }

std::optional<PartHeader> read_header_line(std::string_view line, bool mend) {
    if (!looks_like_header(line)) return std::nullopt;
    // When both check values hold, the fields decide alone: a line whose numbers do not fit
    // together is refused, not mended.
    if (frame_holds(line)) return header_fields(line);
    if (!mend) return std::nullopt;
    // A mended line must also give sensible fields. The dereference of h below relies on the
    // lambda having accepted the line that comes back.
    const auto fixed = mend_framed_line(line, kHeaderStart.size(),
                                        [](std::string_view l) { return header_fields(l).has_value(); });
    if (!fixed) return std::nullopt;
    auto h = header_fields(*fixed);
    h->repaired = true;
    return h;
}

std::optional<NameLine> read_name_line(std::string_view line) {
    if (line.size() < 66 || line[0] != '/' || line[65] != '*') return std::nullopt;
    const Frame frame = check_frame(line);
    if (frame == Frame::bad) return std::nullopt;
    NameLine n;
    // Frame::partial: the check byte was written into the name itself.
    n.known = frame == Frame::full;
    if (n.known) {
        // The name starts at byte 1 and is padded with '/' up to byte 61, which must itself be
        // padding, so a name has at most 60 bytes. For "/a.txt///..." last is 5 and the name is
        // "a.txt".
        const std::size_t last = line.find_last_not_of('/', 61);
        if (last == std::string_view::npos || last == 0 || line[61] != '/') return std::nullopt;
        n.name = std::string(line.substr(1, last));
    }
    return n;
}

std::optional<StopLine> read_stop_line(std::string_view line, bool mend) {
    if (!looks_like_stop(line)) return std::nullopt;
    if (frame_holds(line)) return stop_fields(line);
    if (!mend) return std::nullopt;
    // Every candidate is accepted, since stop_fields cannot fail: it leaves out what it cannot
    // read.
    const auto fixed = mend_framed_line(line, kStopStart.size(), [](std::string_view) { return true; });
    if (!fixed) return std::nullopt;
    auto s = stop_fields(*fixed);
    s.repaired = true;
    return s;
}

std::optional<std::int64_t> dos_time_to_unix(std::uint32_t dos) {
    std::tm t{};
    // The year field counts from 1980 and tm_year from 1900, so a field of 45 becomes 125. Seconds
    // are stored halved: 29 means 58, while 30 gives 60 and is refused below.
    t.tm_year = static_cast<int>(dos >> 25) + 1980 - 1900;
    t.tm_mon = static_cast<int>((dos >> 21) & 15) - 1;
    t.tm_mday = static_cast<int>((dos >> 16) & 31);
    t.tm_hour = static_cast<int>((dos >> 11) & 31);
    t.tm_min = static_cast<int>((dos >> 5) & 63);
    t.tm_sec = static_cast<int>(dos & 31) * 2;
    // A negative value lets mktime work out whether summer time applied at that moment.
    t.tm_isdst = -1;
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday == 0 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 59)
        return std::nullopt;
    const std::time_t u = std::mktime(&t);
    if (u == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<std::int64_t>(u);
}

// ---- PartReader ----------------------------------------------------------

void PartReader::close(PartEvents::Stop how, const StopLine* stop) {
    // If lines failed after the last good one, the rest of the part is reported as damaged. With
    // 10 lines, number 6 read last and one failure since, that is 7 up to but not including 10.
    if (dropped_ > 0 && last_number_ + 1 < static_cast<int>(header_.lines))
        events_.damaged_lines(static_cast<unsigned>(last_number_ + 1), header_.lines);
    dropped_ = 0;
    inside_ = false;
    expect_name_ = false;
    events_.end_part(how, stop);
}

void PartReader::take(unsigned number, const std::uint8_t* block, Mend how) {
    if (dropped_ > 0 && static_cast<int>(number) > last_number_ + 1)
        events_.damaged_lines(static_cast<unsigned>(last_number_ + 1), number);
    dropped_ = 0;
    last_number_ = static_cast<int>(number);
    // Kept so that line() can tell an exact repeat from a line of another part with the same
    // number.
    std::memcpy(last_block_.data(), block, kBlockBytes);
    events_.code_line(number, block);
    if (how != Mend::none) events_.mended(how);
}

void PartReader::line(std::string_view line, std::uint64_t offset) {
    if (looks_like_header(line)) {
        // The old part ends even if the new header proves unreadable. After a bad header inside_
        // stays false, so lines are passed over until the next good header.
        if (inside_) close(PartEvents::Stop::missing, nullptr);
        const auto header = read_header_line(line, mend_);
        if (!header) {
            events_.bad_header();
            return;
        }
        header_ = *header;
        inside_ = true;
        expect_name_ = header_.part == 1 && header_.name_line;
        last_number_ = -1;
        dropped_ = 0;
        events_.begin_part(header_, offset);
        return;
    }
    if (!inside_) return;
    if (looks_like_stop(line)) {
        // The stop line came where the name was due, so the name is reported as lost before the
        // part ends.
        if (expect_name_) events_.name_line(std::nullopt);
        const auto stop = read_stop_line(line, mend_);
        if (stop) {
            close(PartEvents::Stop::good, &*stop);
        } else {
            close(PartEvents::Stop::damaged, nullptr);
        }
        return;
    }

    MendedCodeLine whole;
    // The length is tested first, so the decoder is not handed a line of another size.
    const bool code =
        line.size() == kLineBytes && decode_code_line(bytes(line), whole.number, whole.block.data());
    if (expect_name_) {
        expect_name_ = false;
        if (!code) {
            if (auto name = read_name_line(line)) {
                events_.name_line(name);
                return;
            }
            events_.name_line(std::nullopt);
            // A damaged file-name line is no code line to mend.
            if (!line.empty() && (line[0] == '/' || line.find('*') != std::string_view::npos)) return;
        } else {
            events_.name_line(std::nullopt);  // lost: this is already a code line
        }
    }
    if (code) {
        const unsigned number = whole.number;
        // The line decodes but its number is beyond this part, so it counts as a failed line in
        // its place.
        if (number >= header_.lines) {
            ++dropped_;
            events_.bad_line();
            return;
        }
        if (static_cast<int>(number) <= last_number_) {
            // The same line again is harmless; an earlier one belongs to the next
            // part, whose header line was lost.
            if (static_cast<int>(number) == last_number_ &&
                std::memcmp(whole.block.data(), last_block_.data(), kBlockBytes) == 0)
                return;
            // This line is not kept, and those after it are passed over until a header line opens
            // a new part.
            close(PartEvents::Stop::missing, nullptr);
            return;
        }
        take(number, whole.block.data(), Mend::none);
        return;
    }
    // Limits which number a mended line may have. With number 4 taken last and 2 failed lines
    // since, 5, 6 and 7 are accepted; anything else is taken for a wrong mend.
    const auto fits = [this](unsigned n) {
        const int k = static_cast<int>(n);
        return n < header_.lines && k > last_number_ && k <= last_number_ + 1 + static_cast<int>(dropped_);
    };
    const auto mended = mend_ ? read_code_line(line, true, fits) : std::nullopt;
    if (!mended) {
        // Text between the parts (mail headers, the template's lines, a blank
        // line) takes no code line's place: only what has the look of one
        // stands for a damaged line: about a code line's length, or a long
        // run of bytes without a blank (a line cut in two).
        if ((line.size() >= 64 && line.size() <= 74) ||
            (line.size() >= 30 && line.find(' ') == std::string_view::npos))
            ++dropped_;
        events_.bad_line();
        return;
    }
    take(mended->number, mended->block.data(), mended->how);
}

// Closes a part still open. A second call does nothing, because close() clears inside_.
void PartReader::end() {
    if (inside_) {
        if (expect_name_) events_.name_line(std::nullopt);
        close(PartEvents::Stop::missing, nullptr);
    }
}

// ---- StreamHash ----------------------------------------------------------

void StreamHash::mix(std::uint64_t word) noexcept {
    // Multiply-and-rotate steps with two odd constants (as in the usual fast
    // non-cryptographic hashes); enough to tell any damaged or misplaced
    // bytes apart, which is all the check needs.
    state_ ^= word * 0x9E3779B97F4A7C15ull;
    // Rotates left by 29 bits before multiplying. Each word meets a state shaped by all words
    // before it, so their order counts.
    state_ = ((state_ << 29) | (state_ >> 35)) * 0xC2B2AE3D27D4EB4Full;
}

// Fills a waiting tail to 8 bytes, mixes whole words straight from the data, then keeps the rest.
// Between calls the tail holds fewer than 8 bytes, so the result does not depend on how the stream
// is cut: 3 bytes and then 10 mix one word and leave 5.
void StreamHash::add(const std::uint8_t* data, std::size_t n) noexcept {
    length_ += n;
    while (n > 0 && tail_used_ > 0) {
        tail_[tail_used_++] = *data++;
        --n;
        if (tail_used_ == 8) {
            std::uint64_t w;
            std::memcpy(&w, tail_, 8);
            mix(w);
            tail_used_ = 0;
        }
    }
    // Needed when the data ran out while filling the tail: going on would set tail_used_ to 0 and
    // lose those bytes.
    if (n == 0) return;
    while (n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, data, 8);
        mix(w);
        data += 8;
        n -= 8;
    }
    std::memcpy(tail_, data, n);
    tail_used_ = n;
}

std::uint64_t StreamHash::value() const noexcept {
    std::uint64_t w = 0;
    std::memcpy(&w, tail_, tail_used_);
    // The last step runs on a copy, so more bytes can be added afterwards. Mixing in the length
    // separates streams that differ only in zero bytes at the end, which the padding of w would
    // hide.
    StreamHash h = *this;
    h.mix(w ^ (length_ << 3));
    std::uint64_t s = h.state_;
    s ^= s >> 33;
    s *= 0xFF51AFD7ED558CCDull;
    s ^= s >> 33;
    return s;
}

// ---- PartVerifier ----------------------------------------------------------

void PartVerifier::feed(const char* data, std::size_t n) {
    splitter_.feed(data, n, [this](std::string_view l) { reader_.line(l); });
}

void PartVerifier::end_input() {
    // The splitter goes first: a stop line without a line end must reach the reader before the
    // open part is closed as missing its stop line.
    splitter_.finish([this](std::string_view l) { reader_.line(l); });
    reader_.end();
}

void PartVerifier::fail(const std::string& problem) {
    // Later problems often follow from the first, so only the first is kept.
    if (problem_.empty()) problem_ = problem;
}

void PartVerifier::begin_part(const PartHeader& h, std::uint64_t /*offset*/) {
    // The first header sets the values the others must match, but it must still be part 1 itself,
    // as parts_done_ is 0 then.
    if (!first_) first_ = h;
    const unsigned expected = parts_done_ + 1;
    if (h.part != expected || h.parts != first_->parts || h.size != first_->size ||
        h.lines_per_part != first_->lines_per_part || h.hdr_name != first_->hdr_name) {
        fail("part " + std::to_string(h.part) + " of " + std::to_string(h.parts) + " where part " +
             std::to_string(expected) + " was due");
    }
    part_ = h.part;
    part_lines_ = h.lines;
    next_line_ = 0;
}

void PartVerifier::name_line(const std::optional<NameLine>& name) {
    if (!name) fail("part 1, file name line damaged");
}

void PartVerifier::code_line(unsigned number, const std::uint8_t* block) {
    // After a gap next_line_ stays where it was, so end_part also sees the part as short. Messages
    // count lines from 1.
    if (number != next_line_) {
        fail("part " + std::to_string(part_) + ", line " + std::to_string(next_line_ + 1) + " missing");
        return;
    }
    ++next_line_;
    // Lines are still counted after a problem, but their bytes are no longer hashed.
    if (!problem_.empty() || !first_) return;
    const std::uint64_t left = first_->size - bytes_;
    // The last block may be only partly file data: with 5 bytes left, 5 are hashed and the rest
    // must be zero. As n never exceeds left, the subtraction above cannot wrap.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlockBytes));
    hash_.add(block, n);
    bytes_ += n;
    for (std::size_t i = n; i < kBlockBytes; ++i)
        if (block[i] != 0) fail("part " + std::to_string(part_) + ", data after the end of the file");
}

void PartVerifier::bad_line() {
    fail("part " + std::to_string(part_) + ", line " + std::to_string(next_line_ + 1) + " damaged");
}

void PartVerifier::end_part(Stop how, const StopLine* stop) {
    const std::string which = "part " + std::to_string(part_);
    if (how != Stop::good)
        fail(which + (how == Stop::damaged ? ", stop line damaged" : ", stop line missing"));
    if (next_line_ != part_lines_) fail(which + ", line " + std::to_string(next_line_ + 1) + " missing");
    // A stop line whose text gave no numbers is not compared. The name is compared only up to the
    // header name's first dot, since dest has no extension.
    if (stop != nullptr && stop->numbered &&
        (stop->part != part_ ||
         (first_ && (stop->parts != first_->parts ||
                     stop->dest != first_->hdr_name.substr(0, first_->hdr_name.find('.'))))))
        fail(which + ", stop line of another part");
    // Faulty parts count too, so the next header is still compared with the right number.
    ++parts_done_;
    part_ = 0;
}

// Adds the checks that only make sense once all input is in; they have no effect if a problem is
// already noted. Call it after the last end_input. When whole is false, length and hash cover only
// the bytes taken in before hashing stopped.
PartVerifier::Result PartVerifier::result() {
    Result r;
    if (!first_) fail("no part found");
    if (first_ && parts_done_ != first_->parts)
        fail(std::to_string(parts_done_) + " of " + std::to_string(first_->parts) + " parts found");
    if (first_ && bytes_ != first_->size) fail("the parts hold less than the file");
    r.problem = problem_;
    r.whole = problem_.empty();
    r.length = hash_.length();
    r.hash = hash_.value();
    return r;
}

}  // namespace ulvex::encoder
