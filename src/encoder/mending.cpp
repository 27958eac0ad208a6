// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/mending.hpp"

#include <algorithm>
#include <vector>

namespace ulvex::encoder {

namespace {

constexpr std::size_t kChecked = 67;  // CRC2 covers the line's bytes 0-66
constexpr unsigned kCrc2Mask = 0x7FFF;

const std::uint8_t* bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// shift(d, k): the byte d followed by k zero bytes, through the CRC. The CRC is
// linear, so changing a byte by d changes the CRC of a text by shift(d, k), k
// being the number of bytes fed after it. For each k the table also gives
// back every d from the low 15 bits of its shift, so that the one change of a
// byte that makes CRC2 hold is found without trying each.
class Shifts {
public:
    static constexpr std::size_t kMaxAfter = 72;
    Shifts() {
        std::array<std::uint8_t, kMaxAfter + 1> buf{};
        for (std::size_t k = 0; k <= kMaxAfter; ++k) {
            for (unsigned d = 0; d < 256; ++d) {
                buf[0] = static_cast<std::uint8_t>(d);
                table_[k][d] = crc16(buf.data(), k + 1);
            }
            // The low 15 bits of shift(d, k) are linear in the bits of d:
            // rows in echelon form, each with the bits of d it stands for,
            // give back the d of any value in one pass.
            auto& rows = rows_[k];
            for (unsigned bit = 0; bit < 8; ++bit) {
                Row r{static_cast<std::uint16_t>(table_[k][1u << bit] & kCrc2Mask),
                      static_cast<std::uint8_t>(1u << bit), 0};
                for (std::size_t i = 0; i < count_[k]; ++i)
                    if ((r.value >> rows[i].pivot) & 1u) {
                        r.value ^= rows[i].value;
                        r.d ^= rows[i].d;
                    }
                if (r.value == 0) continue;  // no new bit: two d give one value
                r.pivot = static_cast<std::uint8_t>(31 - __builtin_clz(unsigned{r.value}));
                for (std::size_t i = 0; i < count_[k]; ++i)
                    if ((rows[i].value >> r.pivot) & 1u) {
                        rows[i].value ^= r.value;
                        rows[i].d ^= r.d;
                    }
                rows[count_[k]++] = r;
            }
        }
    }
    unsigned operator()(unsigned d, std::size_t k) const { return table_[k][d & 0xFF]; }
    // Every d (1-255) whose shift by k has `low15` as its low 15 bits.
    template <class Each>
    void each_change(unsigned low15, std::size_t k, Each&& each) const {
        unsigned x = low15, d = 0;
        for (std::size_t i = 0; i < count_[k]; ++i) {
            const unsigned take = 0u - ((x >> rows_[k][i].pivot) & 1u);
            x ^= rows_[k][i].value & take;
            d ^= rows_[k][i].d & take;
        }
        if (x != 0 || d == 0) return;
        if (count_[k] == 8) {
            each(d);
            return;
        }
        // Some d give the same value: every one of them.
        for (unsigned other = 1; other < 256; ++other)
            if ((table_[k][other] & kCrc2Mask) == low15) each(other);
    }

private:
    struct Row {
        std::uint16_t value;
        std::uint8_t d;
        std::uint8_t pivot;
    };
    std::uint16_t table_[kMaxAfter + 1][256]{};
    std::array<Row, 8> rows_[kMaxAfter + 1]{};
    std::size_t count_[kMaxAfter + 1]{};
};

const Shifts& shifts() {
    static const Shifts s;
    return s;
}

// The CRC2 stored at offsets 67-68; more than 15 bits when they are no symbols.
unsigned stored_crc2(const std::uint8_t* b) {
    const unsigned lo = kSymbolValue[b[67]], hi = kSymbolValue[b[68]];
    return lo == kNoSymbol || hi == kNoSymbol ? 0x10000u : lo + 216u * hi;
}
unsigned computed_crc2(const std::uint8_t* b) { return crc16_reversed(b, kChecked) & kCrc2Mask; }

// The distinct lines that pass a test, and whether more than one did.
class Candidates {
public:
    template <class Test>
    void offer(const std::string& line, Mend how, Test&& test) {
        if (count_ > 1 || (count_ == 1 && line == found_)) return;
        if (!test(line)) return;
        found_ = line;
        how_ = how;
        ++count_;
    }
    bool ambiguous() const { return count_ > 1; }
    std::optional<std::string> one(Mend* how) const {
        if (count_ != 1) return std::nullopt;
        if (how != nullptr) *how = how_;
        return found_;
    }

private:
    std::string found_;
    Mend how_ = Mend::none;
    int count_ = 0;
};

// Every line one change away from `line` (69 bytes long once changed, CRC2
// holding), each offered to `out`. allowed(b): a byte that may be put in. Only
// bytes from `keep` on are touched.
template <class Allowed, class Test>
void search(std::string_view line, std::size_t keep, Allowed&& allowed, Test&& test, Candidates& out) {
    const Shifts& shift = shifts();
    std::string c;
    if (line.size() == kLineBytes) {
        // One byte changed: CRC2 tells, for each place, the one new byte that
        // makes it hold.
        const unsigned r = stored_crc2(bytes(line));
        if (r > kCrc2Mask) return;
        const unsigned t = (computed_crc2(bytes(line)) ^ r) & kCrc2Mask;
        for (std::size_t j = kChecked; j-- > keep;) {
            shift.each_change(t, j, [&](unsigned d) {
                const auto v = static_cast<std::uint8_t>(static_cast<std::uint8_t>(line[j]) ^ d);
                if (!allowed(v)) return;
                c.assign(line);
                c[j] = static_cast<char>(v);
                out.offer(c, Mend::changed, test);
            });
        }
    } else if (line.size() == kLineBytes - 1) {
        // One byte lost: the new byte x becomes byte j. The candidate's CRC2
        // feeds line[65] ... line[j], then x, then line[j-1] ... line[0]; both
        // ends are carried along as j goes down, so that each place costs
        // a few steps, and x comes from the table.
        const auto* b = bytes(line);
        const unsigned stored = kSymbolValue[b[66]] == kNoSymbol || kSymbolValue[b[67]] == kNoSymbol
                                    ? 0x10000u
                                    : kSymbolValue[b[66]] + 216u * kSymbolValue[b[67]];
        if (stored > kCrc2Mask) return;
        std::vector<std::uint16_t> prefix(kChecked);  // prefix[j]: the CRC of line[j-1] ... line[0]
        for (std::size_t j = 1; j < kChecked; ++j)
            prefix[j] = static_cast<std::uint16_t>(shift(b[j - 1], j - 1) ^ prefix[j - 1]);
        unsigned top = 0;  // the state after line[65] ... line[j]
        for (std::size_t j = kChecked; j-- > keep;) {
            if (j < kChecked - 1) top = crc16(b + j, 1, static_cast<std::uint16_t>(top));
            const unsigned with_zero =
                crc16(reinterpret_cast<const std::uint8_t*>("\0"), 1, static_cast<std::uint16_t>(top));
            const unsigned base = shift(with_zero >> 8, j + 1) ^ shift(with_zero & 0xFF, j) ^ prefix[j];
            const unsigned t = (base ^ stored) & kCrc2Mask;
            shift.each_change(t, j, [&](unsigned d) {
                if (!allowed(static_cast<std::uint8_t>(d))) return;
                c.assign(line.substr(0, j));
                c += static_cast<char>(d);
                c.append(line.substr(j));
                out.offer(c, Mend::lost, test);
            });
        }
    } else if (line.size() == kLineBytes + 1) {
        // One byte too many, anywhere. Without byte d (d up to 67) the
        // candidate's CRC2 feeds line[67] ... line[d+1], then line[d-1] ...
        // line[0], and its CRC2 bytes are line[68] and line[69].
        const auto* b = bytes(line);
        const unsigned stored = kSymbolValue[b[68]] == kNoSymbol || kSymbolValue[b[69]] == kNoSymbol
                                    ? 0x10000u
                                    : kSymbolValue[b[68]] + 216u * kSymbolValue[b[69]];
        for (std::size_t d = line.size(); d-- > kChecked + 1;) {
            if (d < keep) break;
            c.assign(line.substr(0, d));
            c.append(line.substr(d + 1));
            if (stored_crc2(bytes(c)) == computed_crc2(bytes(c))) out.offer(c, Mend::added, test);
        }
        if (stored > kCrc2Mask) return;
        std::vector<std::uint16_t> prefix(kChecked + 1);
        for (std::size_t j = 1; j <= kChecked; ++j)
            prefix[j] = static_cast<std::uint16_t>(shift(b[j - 1], j - 1) ^ prefix[j - 1]);
        unsigned top = 0;  // the state after line[67] ... line[d+1]
        for (std::size_t d = kChecked + 1; d-- > keep;) {
            if (d < kChecked) top = crc16(b + d + 1, 1, static_cast<std::uint16_t>(top));
            const unsigned crc = shift(top >> 8, d + 1) ^ shift(top & 0xFF, d) ^ prefix[d];
            if ((crc & kCrc2Mask) != stored) continue;
            c.assign(line.substr(0, d));
            c.append(line.substr(d + 1));
            out.offer(c, Mend::added, test);
        }
    }
}

bool is_symbol(std::uint8_t b) { return kSymbolValue[b] != kNoSymbol; }

}  // namespace

const char* mend_name(Mend how) {
    switch (how) {
        case Mend::none:
            return "whole";
        case Mend::changed:
            return "one symbol changed";
        case Mend::lost:
            return "one symbol lost";
        case Mend::added:
            return "one symbol added";
        case Mend::check_bytes:
            return "check bytes damaged";
    }
    return "";
}

std::optional<MendedCodeLine> read_code_line(std::string_view line, bool mend,
                                             const std::function<bool(unsigned)>& fits) {
    MendedCodeLine m;
    if (line.size() == kLineBytes && decode_code_line(bytes(line), m.number, m.block.data())) return m;
    if (!mend || line.size() + 1 < kLineBytes || line.size() > kLineBytes + 1) return std::nullopt;

    auto test = [&](const std::string& c) {
        unsigned number = 0;
        std::array<std::uint8_t, kBlockBytes> block;
        return decode_code_line(bytes(c), number, block.data()) && fits(number);
    };
    Candidates found;
    search(line, 0, is_symbol, test, found);
    Mend how = Mend::none;
    auto one = found.one(&how);
    if (!one && !found.ambiguous()) {
        // No change of bytes 0-66 does it: the damage may lie in CRC2 alone
        // (changed, lost or one more byte after it), and the line check of
        // bytes 0-66 then tells whether the line is whole.
        std::string c(line.substr(0, kChecked));
        const unsigned c2 = computed_crc2(bytes(c));
        c += static_cast<char>(kAlphabet[c2 % 216]);
        c += static_cast<char>(kAlphabet[c2 / 216]);
        if (test(c)) {
            one = c;
            how = Mend::check_bytes;
        }
    }
    if (!one) return std::nullopt;
    (void)decode_code_line(bytes(*one), m.number, m.block.data());
    m.how = how;
    return m;
}

std::optional<std::string> mend_framed_line(std::string_view line, std::size_t keep,
                                            const std::function<bool(std::string_view)>& reads, Mend* how) {
    auto test = [&](const std::string& c) {
        const std::string_view text = std::string_view(c).substr(0, kChecked);
        const std::size_t p = text.find("\xB0\xB1");
        if (p == std::string_view::npos || p + 4 >= kChecked) return false;
        const auto* b = bytes(c);
        return b[p + 4] == kAlphabet[crc16(b, p + 4) % 216] && stored_crc2(b) == computed_crc2(b) && reads(c);
    };
    // Blanks and the flag '*' are no symbols, and both stand in these lines.
    auto allowed = [](std::uint8_t b) { return b == ' ' || b == '*' || is_symbol(b); };
    Candidates found;
    search(line, keep, allowed, test, found);
    if (line.size() + 1 >= kLineBytes && line.size() <= kLineBytes + 1) {
        // Damage after the text, in CRC2: one of its bytes changed, lost or
        // one more. The other byte must still stand where it belongs.
        const unsigned c2 = computed_crc2(bytes(line));
        std::string c(line.substr(0, kChecked));
        c += static_cast<char>(kAlphabet[c2 % 216]);
        c += static_cast<char>(kAlphabet[c2 / 216]);
        const std::string_view tail = line.substr(kChecked);
        bool other_there = false;
        if (line.size() == kLineBytes) other_there = tail[0] == c[67] || tail[1] == c[68];
        if (line.size() == kLineBytes - 1) other_there = tail[0] == c[67] || tail[0] == c[68];
        if (line.size() == kLineBytes + 1)
            other_there = tail.find(std::string_view(c).substr(kChecked)) != std::string_view::npos;
        if (other_there && c != line)
            found.offer(c,
                        line.size() == kLineBytes  ? Mend::changed
                        : line.size() < kLineBytes ? Mend::lost
                                                   : Mend::added,
                        test);
    }
    return found.one(how);
}

}  // namespace ulvex::encoder
