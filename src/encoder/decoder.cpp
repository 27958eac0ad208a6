// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/decoder.hpp"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "encoder/naming.hpp"

namespace ulvex::encoder {

namespace {

constexpr std::string_view kHeaderStart = " go_7+. ";
constexpr std::string_view kStopStart = " stop_7+. (";
constexpr std::string_view kVersion = " (7PLUS v2.2) ";

const std::uint8_t* bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// A fixed-width field of decimal or hex digits, all of them digits.
std::optional<std::uint64_t> number_field(std::string_view line, std::size_t at, std::size_t width,
                                          int base) {
    std::uint64_t v = 0;
    for (std::size_t i = at; i < at + width; ++i) {
        const char c = line[i];
        unsigned d;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            d = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        v = v * static_cast<unsigned>(base) + d;
    }
    return v;
}

std::optional<std::uint64_t> hex_text(std::string_view s, std::size_t max_digits) {
    if (s.empty() || s.size() > max_digits) return std::nullopt;
    return number_field(s, 0, s.size(), 16);
}

// "2", "2-5" or "2, 4-6": numbers (counted from 1) in ranges.
std::string ranges(const std::vector<unsigned>& numbers) {
    std::string out;
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
        if (!out.empty()) out += ", ";
        out += std::to_string(numbers[i]);
        if (j > i) out += "-" + std::to_string(numbers[j]);
        i = j + 1;
    }
    return out;
}

std::string of_parts(unsigned parts) { return " of " + std::to_string(parts); }

bool usable_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

// ---- Lines ---------------------------------------------------------------

bool looks_like_header(std::string_view line) { return line.substr(0, kHeaderStart.size()) == kHeaderStart; }
bool looks_like_stop(std::string_view line) { return line.substr(0, kStopStart.size()) == kStopStart; }

std::optional<PartHeader> read_header_line(std::string_view line) {
    if (!looks_like_header(line) || check_frame(line) != Frame::full || line[65] != '*') return std::nullopt;
    if (line.substr(11, 4) != " of " || line[18] != ' ' || line[31] != ' ' || line[39] != ' ' ||
        line[44] != ' ' || line.substr(48, kVersion.size()) != kVersion)
        return std::nullopt;
    const auto part = number_field(line, 8, 3, 10), parts = number_field(line, 15, 3, 10);
    const auto size = number_field(line, 32, 7, 10), bytes_field = number_field(line, 40, 4, 16);
    const auto per_part = number_field(line, 45, 3, 16);
    if (!part || !parts || !size || !bytes_field || !per_part) return std::nullopt;

    PartHeader h;
    h.part = static_cast<unsigned>(*part);
    h.parts = static_cast<unsigned>(*parts);
    h.size = *size;
    h.lines_per_part = static_cast<unsigned>(*per_part);
    h.hdr_name = std::string(line.substr(19, 12));
    h.hdr_name.erase(h.hdr_name.find_last_not_of(' ') + 1);
    if (*bytes_field % 64 != 0) return std::nullopt;
    h.lines = static_cast<unsigned>(*bytes_field / 64);

    // The numbers must describe one cut of one file.
    if (h.parts == 0 || h.part == 0 || h.part > h.parts || h.size == 0) return std::nullopt;
    if (h.lines_per_part == 0 || h.lines_per_part > kMaxLinesPerPart) return std::nullopt;
    const std::uint64_t part_bytes = std::uint64_t{h.lines_per_part} * kBlockBytes;
    const std::uint64_t before_last = part_bytes * (h.parts - 1);
    if (h.size <= before_last || h.size > before_last + part_bytes) return std::nullopt;
    const std::uint64_t last_lines = (h.size - before_last + kBlockBytes - 1) / kBlockBytes;
    if (h.lines != (h.part == h.parts ? last_lines : h.lines_per_part)) return std::nullopt;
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
        const std::size_t last = line.find_last_not_of('/', 61);
        if (last == std::string_view::npos || last == 0 || line[61] != '/') return std::nullopt;
        n.name = std::string(line.substr(1, last));
    }
    return n;
}

std::optional<StopLine> read_stop_line(std::string_view line) {
    if (!looks_like_stop(line) || check_frame(line) != Frame::full) return std::nullopt;
    if (static_cast<std::uint8_t>(line[65]) != 0xDB) return std::nullopt;
    const std::string_view text = line.substr(0, 62);
    const std::size_t close = text.find(") [", kStopStart.size());
    const std::size_t end = text.find(']', close == std::string_view::npos ? text.size() : close);
    if (close == std::string_view::npos || end == std::string_view::npos) return std::nullopt;
    if (text.find_first_not_of(' ', end + 1) != std::string_view::npos) return std::nullopt;

    StopLine s;
    const std::string_view name = text.substr(kStopStart.size(), close - kStopStart.size());
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    s.dest = std::string(name.substr(0, dot));
    const std::string_view which = name.substr(dot + 1);
    if (which == "7PL") {
        s.part = s.parts = 1;
    } else {
        const std::size_t slash = which.find('/');
        if (which.size() < 2 || which[0] != 'P' || slash == std::string_view::npos) return std::nullopt;
        const auto part = hex_text(which.substr(1, slash - 1), 3);
        const auto parts = hex_text(which.substr(slash + 1), 3);
        if (!part || !parts) return std::nullopt;
        s.part = static_cast<unsigned>(*part);
        s.parts = static_cast<unsigned>(*parts);
    }
    s.stamp = std::string(text.substr(close + 3, end - close - 3));
    const auto stamp = hex_text(s.stamp, 16);
    if (!stamp) return std::nullopt;
    s.dos = static_cast<std::uint32_t>(*stamp & 0xFFFFFFFFu);
    return s;
}

std::optional<std::int64_t> dos_time_to_unix(std::uint32_t dos) {
    std::tm t{};
    t.tm_year = static_cast<int>(dos >> 25) + 1980 - 1900;
    t.tm_mon = static_cast<int>((dos >> 21) & 15) - 1;
    t.tm_mday = static_cast<int>((dos >> 16) & 31);
    t.tm_hour = static_cast<int>((dos >> 11) & 31);
    t.tm_min = static_cast<int>((dos >> 5) & 63);
    t.tm_sec = static_cast<int>(dos & 31) * 2;
    t.tm_isdst = -1;
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday == 0 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 59)
        return std::nullopt;
    const std::time_t u = std::mktime(&t);
    if (u == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<std::int64_t>(u);
}

// ---- PartReader ----------------------------------------------------------

void PartReader::close(PartEvents::Stop how, const StopLine* stop) {
    inside_ = false;
    expect_name_ = false;
    events_.end_part(how, stop);
}

void PartReader::line(std::string_view line) {
    if (looks_like_header(line)) {
        if (inside_) close(PartEvents::Stop::missing, nullptr);
        const auto header = read_header_line(line);
        if (!header) {
            events_.bad_header();
            return;
        }
        header_ = *header;
        inside_ = true;
        expect_name_ = header_.part == 1;
        last_number_ = -1;
        events_.begin_part(header_);
        return;
    }
    if (!inside_) return;
    if (looks_like_stop(line)) {
        if (expect_name_) events_.name_line(std::nullopt);
        const auto stop = read_stop_line(line);
        if (stop) {
            close(PartEvents::Stop::good, &*stop);
        } else {
            close(PartEvents::Stop::damaged, nullptr);
        }
        return;
    }

    unsigned number = 0;
    std::array<std::uint8_t, kBlockBytes> block;
    const bool code = line.size() == kLineBytes && decode_code_line(bytes(line), number, block.data());
    if (expect_name_) {
        expect_name_ = false;
        if (!code) {
            events_.name_line(read_name_line(line));
            return;
        }
        events_.name_line(std::nullopt);  // lost: this is already a code line
    }
    if (!code || number >= header_.lines) {
        events_.bad_line();
        return;
    }
    if (static_cast<int>(number) <= last_number_) {
        // The same line again is harmless; an earlier one belongs to the next
        // part, whose header line was lost.
        if (static_cast<int>(number) == last_number_ && block == last_block_) return;
        close(PartEvents::Stop::missing, nullptr);
        return;
    }
    last_number_ = static_cast<int>(number);
    last_block_ = block;
    events_.code_line(number, block.data());
}

void PartReader::end() {
    if (inside_) {
        if (expect_name_) events_.name_line(std::nullopt);
        close(PartEvents::Stop::missing, nullptr);
    }
}

// ---- Collector -------------------------------------------------------------

void Collector::begin_part(const PartHeader& h) {
    const Key key{h.hdr_name, h.size, h.parts, h.lines_per_part};
    auto [it, added] = files_.try_emplace(key);
    File& f = it->second;
    if (added) {
        f.hdr_name = h.hdr_name;
        f.size = h.size;
        f.parts = h.parts;
        f.lines_per_part = h.lines_per_part;
        f.order = files_.size();
    }
    file_ = &f;
    part_ = &f.part[h.part];
    part_number_ = h.part;
    part_->lines = h.lines;
}

void Collector::name_line(const std::optional<NameLine>& name) {
    if (file_ == nullptr) return;
    if (!name) {
        file_->name_damaged = true;
    } else if (!file_->name) {
        file_->name = name;
    }
}

void Collector::code_line(unsigned number, const std::uint8_t* block) {
    if (part_ == nullptr) return;
    auto [it, added] = part_->blocks.try_emplace(number);
    if (added) std::memcpy(it->second.data(), block, kBlockBytes);
}

void Collector::end_part(Stop how, const StopLine* stop) {
    if (part_ != nullptr) {
        // A stop line of another part or file means lines were mixed up.
        const std::string dest = file_->hdr_name.substr(0, file_->hdr_name.find('.'));
        const bool matches = stop != nullptr && stop->part == part_number_ && stop->parts == file_->parts &&
                             stop->dest == dest;
        if (how == Stop::good && matches) {
            part_->stop_good = true;
            if (!file_->stop) file_->stop = *stop;
        } else if (how != Stop::missing) {
            part_->stop_damaged = true;
        }
    }
    file_ = nullptr;
    part_ = nullptr;
    part_number_ = 0;
}

std::vector<const Collector::File*> Collector::files() const {
    std::vector<const File*> out;
    for (const auto& [key, f] : files_) out.push_back(&f);
    std::sort(out.begin(), out.end(), [](const File* a, const File* b) { return a->order < b->order; });
    return out;
}

std::vector<std::string> problems_of(const Collector::File& f) {
    std::vector<std::string> problems;
    std::vector<unsigned> missing;
    for (unsigned k = 1; k <= f.parts; ++k)
        if (f.part.count(k) == 0) missing.push_back(k);
    if (!missing.empty())
        problems.push_back((missing.size() == 1 ? "part " : "parts ") + ranges(missing) + of_parts(f.parts) +
                           " missing");

    for (const auto& [k, p] : f.part) {
        const std::string which = "part " + std::to_string(k) + of_parts(f.parts);
        if (k == 1 && !f.name) problems.push_back(which + ", file name line damaged");
        std::vector<unsigned> bad;
        for (unsigned i = 0; i < p.lines; ++i)
            if (p.blocks.count(i) == 0) bad.push_back(i + 1);
        if (!bad.empty())
            problems.push_back(which + (bad.size() == 1 ? ", line " : ", lines ") + ranges(bad) + " damaged");
        if (!p.stop_good)
            problems.push_back(which + (p.stop_damaged ? ", stop line damaged" : ", stop line missing"));
    }
    return problems;
}

std::string assemble(const Collector::File& f) {
    std::string out;
    out.reserve(static_cast<std::size_t>(f.size));
    for (const auto& [k, p] : f.part) {
        for (const auto& [i, block] : p.blocks) {
            const std::size_t n =
                std::min<std::size_t>(kBlockBytes, static_cast<std::size_t>(f.size - out.size()));
            out.append(reinterpret_cast<const char*>(block.data()), n);
        }
    }
    return out;
}

std::optional<std::string> file_name_of(const Collector::File& f) {
    if (f.name && f.name->known && usable_name(f.name->name)) return f.name->name;
    std::string dos = ascii_lower(f.hdr_name);
    if (usable_name(dos)) return dos;
    return std::nullopt;
}

// ---- StreamHash ----------------------------------------------------------

void StreamHash::mix(std::uint64_t word) noexcept {
    // Multiply-and-rotate steps with two odd constants (as in the usual fast
    // non-cryptographic hashes); enough to tell any damaged or misplaced
    // bytes apart, which is all the check needs.
    state_ ^= word * 0x9E3779B97F4A7C15ull;
    state_ = ((state_ << 29) | (state_ >> 35)) * 0xC2B2AE3D27D4EB4Full;
}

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
    splitter_.finish([this](std::string_view l) { reader_.line(l); });
    reader_.end();
}

void PartVerifier::fail(const std::string& problem) {
    if (problem_.empty()) problem_ = problem;
}

void PartVerifier::begin_part(const PartHeader& h) {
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
    if (number != next_line_) {
        fail("part " + std::to_string(part_) + ", line " + std::to_string(next_line_ + 1) + " missing");
        return;
    }
    ++next_line_;
    if (!problem_.empty() || !first_) return;
    const std::uint64_t left = first_->size - bytes_;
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
    if (stop != nullptr &&
        (stop->part != part_ ||
         (first_ && (stop->parts != first_->parts ||
                     stop->dest != first_->hdr_name.substr(0, first_->hdr_name.find('.'))))))
        fail(which + ", stop line of another part");
    ++parts_done_;
    part_ = 0;
}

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
