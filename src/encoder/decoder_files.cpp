// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/decoder_files.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "encoder/decoder_names.hpp"
#include "encoder/naming.hpp"

namespace ulvex::encoder {

namespace {

using Block = std::array<std::uint8_t, kBlockBytes>;

std::string of_parts(unsigned parts) { return " of " + std::to_string(parts); }

// A name without a dot is kept whole, since find() then gives npos; "photo.jpg" gives "PHOTO". The
// result is in upper case because end_part() compares it with a stop line's name put in upper case
// too.
std::string dos_stem(const std::string& hdr_name) {
    return ascii_upper(hdr_name.substr(0, hdr_name.find('.')));
}

// The repaired flag is left out of the comparison, and the DOS name must match in its exact case,
// unlike in the index's key.
bool same_header(const PartHeader& a, const PartHeader& b) {
    return a.part == b.part && a.parts == b.parts && a.hdr_name == b.hdr_name && a.size == b.size &&
           a.lines == b.lines && a.lines_per_part == b.lines_per_part && a.name_line == b.name_line;
}

// Two missing names count as the same, but a missing one and a readable one do not, so a copy that
// brings the name is still kept beside one that lost it.
bool same_name(const std::optional<NameLine>& a, const std::optional<NameLine>& b) {
    if (!a || !b) return !a && !b;
    return a->known == b->known && a->name == b->name;
}

// "2026-12-17 09:30:12" for a DOS date and time.
std::string dos_time_text(std::uint32_t dos) {
    // The fields are packed from the top: years since 1980, month, day, hour, minute, and seconds
    // in steps of two. For the time above they hold 46, 12, 17, 9, 30 and 6.
    char buf[32];
    (void)std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", (dos >> 25) + 1980,
                        (dos >> 21) & 15, (dos >> 16) & 31, (dos >> 11) & 31, (dos >> 5) & 63,
                        (dos & 31) * 2);
    return buf;
}

// Reads one copy of a part again from where the index found it, into the
// part's blocks: a line already there from another copy must be the same.
class Rereader : public PartEvents {
public:
    // All three are kept by reference and must outlive this object. The caller passes the same
    // blocks and filled set for each copy of one part, which is how copies complete and check one
    // another.
    Rereader(const PartCopy& copy, std::vector<Block>& blocks, std::bitset<kMaxLinesPerPart>& filled)
        : copy_(copy), blocks_(blocks), filled_(filled) {}
    bool done() const { return done_; }
    // After the reading: what went wrong, empty when nothing did.
    std::string problem() const {
        if (!problem_.empty()) return problem_;
        // Each line the index noted as good must have come again; lines that are good now but were
        // not then raise no objection.
        if (!began_ || (copy_.good & ~seen_).any()) return changed();
        return {};
    }

private:
    std::string which() const {
        return "part " + std::to_string(copy_.header.part) + of_parts(copy_.header.parts);
    }
    std::string changed() const { return which() + ": its input changed while it was read"; }
    void begin_part(const PartHeader& h, std::uint64_t offset) override {
        if (done_) return;
        // Reading starts at the noted offset, so the first header must lie exactly there and carry
        // the same fields; otherwise these are not the bytes that were indexed.
        if (began_ || offset != copy_.offset || !same_header(h, copy_.header)) {
            problem_ = changed();
            done_ = true;
            return;
        }
        began_ = true;
    }
    void name_line(const std::optional<NameLine>&) override {}
    void code_line(unsigned number, const std::uint8_t* block) override {
        if (!began_ || done_) return;
        // seen_ is for this copy alone and filled_ for all copies of the part, so a line that
        // another copy already gave must still be marked here, or problem() would report a change.
        seen_.set(number);
        if (filled_.test(number)) {
            if (std::memcmp(blocks_[number].data(), block, kBlockBytes) != 0) {
                problem_ = which() + ", line " + std::to_string(number + 1) +
                           " differs between two copies: they are parts of different files";
                done_ = true;
            }
            return;
        }
        std::memcpy(blocks_[number].data(), block, kBlockBytes);
        filled_.set(number);
    }
    // How the part ends does not matter here: its lines are judged one by one, and problem() finds
    // any that did not come.
    void end_part(Stop, const StopLine*) override {
        if (began_) done_ = true;
    }

    const PartCopy& copy_;
    std::vector<Block>& blocks_;
    std::bitset<kMaxLinesPerPart>& filled_;
    std::bitset<kMaxLinesPerPart> seen_;
    bool began_ = false, done_ = false;
    std::string problem_;
};

bool read_copy(const PartCopy& copy, InputSource& in, Rereader& rereader, std::string& why) {
    LineSplitter splitter;
    PartReader reader(rereader);
    auto line = [&](std::string_view l) {
        // The splitter counts from where reading began, so the copy's offset is added to get the
        // place in the input that begin_part() compares: a header noted at 5000 has line start 0
        // here and is passed as 5000. The done() check is needed for each line, because one buffer
        // can hold lines beyond the end of the part.
        if (!rereader.done()) reader.line(l, copy.offset + splitter.line_start());
    };
    std::array<char, 1 << 14> buf;
    std::uint64_t at = copy.offset;
    while (!rereader.done()) {
        std::size_t got = 0;
        if (!in.read_at(copy.input, at, buf.data(), buf.size(), got, why)) return false;
        if (got == 0) {
            // A last line without a line end has to reach the reader before end() closes the part.
            splitter.finish(line);
            if (!rereader.done()) reader.end();
            break;
        }
        splitter.feed(buf.data(), got, line);
        at += got;
    }
    why = rereader.problem();
    return why.empty();
}

}  // namespace

// ---- PartIndex ---------------------------------------------------------------

void PartIndex::feed(const char* data, std::size_t n) {
    splitter_.feed(data, n, [this](std::string_view l) { reader_.line(l, splitter_.line_start()); });
}

// The order matters: the last line goes to the reader first, then the reader closes its part while
// input_ still names this input. The new splitter makes offsets start from 0 again, and the number
// goes up even for an empty input, so that it stays in step with the input numbers InputSource
// takes.
void PartIndex::end_input() {
    splitter_.finish([this](std::string_view l) { reader_.line(l, splitter_.line_start()); });
    reader_.end();
    splitter_ = LineSplitter();
    ++input_;
}

// The copy stays in open_ and gathers its name, lines and hash until end_part() files it. found_
// counts every part begun, also those later dropped as repeats, so order only ranks the copies and
// has gaps.
void PartIndex::begin_part(const PartHeader& h, std::uint64_t offset) {
    if (h.repaired) ++repaired_headers_;
    open_.emplace();
    open_->input = input_;
    open_->offset = offset;
    open_->header = h;
    open_->order = found_++;
    content_ = StreamHash();
}

void PartIndex::name_line(const std::optional<NameLine>& name) {
    if (open_) open_->name = name;
}

void PartIndex::code_line(unsigned number, const std::uint8_t* block) {
    if (!open_) return;
    open_->good.set(number);
    const std::uint8_t n[2] = {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8)};
    content_.add(n, 2);
    content_.add(block, kBlockBytes);
}

void PartIndex::damaged_lines(unsigned from, unsigned to) {
    if (!open_) return;
    // The range leaves out `to`. The second bound is needed because bitset::set() throws for a
    // position outside the set.
    for (unsigned n = from; n < to && n < kMaxLinesPerPart; ++n) open_->damaged.set(n);
}

// The test is one-sided on purpose: a copy with a good stop line is kept beside one without, but
// not the other way round. Damaged lines are not compared, so a copy that differs only in those is
// dropped.
bool PartIndex::adds_nothing(const PartCopy& copy, const Group& group) const {
    return std::any_of(group.copies.begin(), group.copies.end(), [&](const PartCopy& c) {
        return c.header.part == copy.header.part && c.good == copy.good && c.content == copy.content &&
               c.time == copy.time && (c.stop == Stop::good || copy.stop != Stop::good) &&
               same_name(c.name, copy.name);
    });
}

void PartIndex::end_part(Stop how, const StopLine* stop) {
    if (!open_) return;
    // The copy is moved out and open_ emptied first, so that later events cannot add to a part
    // that has ended.
    PartCopy copy = std::move(*open_);
    open_.reset();
    copy.content = content_.value();
    const PartHeader& h = copy.header;
    // A stop line of another part or file means lines were mixed up.
    if (how == Stop::good && stop->numbered &&
        (stop->part != h.part || stop->parts != h.parts || ascii_upper(stop->dest) != dos_stem(h.hdr_name)))
        how = Stop::damaged;
    copy.stop = how;
    // `stop` is read only while `how` is good, so it must not be null then. A copy whose stop line
    // was damaged, missing or of another part keeps no time, and files() has to decide where it
    // belongs.
    if (how == Stop::good && stop->stamped) {
        copy.time = stop->dos;
        copy.stamp = stop->stamp_value;
    }

    // The time is not in the key, because a copy that lost its stop line has none and would end up
    // in a group of its own. files() divides each group by time afterwards.
    const Key key{ascii_upper(h.hdr_name), h.size, h.parts, h.lines_per_part};
    auto [it, added] = groups_.try_emplace(key);
    if (added) it->second.order = copy.order;
    if (!adds_nothing(copy, it->second)) it->second.copies.push_back(std::move(copy));
}

std::vector<IndexedFile> PartIndex::files() {
    std::vector<IndexedFile> out;
    for (auto& [key, group] : groups_) {
        // The times of the stop lines, in the order they were met.
        std::vector<std::uint32_t> times;
        for (const auto& c : group.copies)
            if (c.time && std::find(times.begin(), times.end(), *c.time) == times.end())
                times.push_back(*c.time);
        // A group in which no copy has a time still makes one file.
        const std::size_t count = std::max<std::size_t>(times.size(), 1);
        std::vector<unsigned> undecided;
        // With a single time, copies without one are taken to belong to it. With two or more they
        // could belong to any: if part 3 has no time in a group with two times, both files list 3
        // as undecided.
        if (count > 1) {
            for (const auto& c : group.copies)
                if (!c.time) undecided.push_back(c.header.part);
            std::sort(undecided.begin(), undecided.end());
            undecided.erase(std::unique(undecided.begin(), undecided.end()), undecided.end());
        }
        for (std::size_t t = 0; t < count; ++t) {
            IndexedFile f;
            const PartCopy& first = group.copies.front();
            f.hdr_name = first.header.hdr_name;
            f.size = first.header.size;
            f.parts = first.header.parts;
            f.lines_per_part = first.header.lines_per_part;
            if (!times.empty()) f.time = times[t];
            for (const auto& c : group.copies)
                if (f.time && c.time == f.time && f.stamp == 0) f.stamp = c.stamp;
            f.shares_name = count > 1;
            f.undecided = undecided;
            // When there are several times, a copy without one goes into none of the files and is
            // told of only through `undecided`.
            for (auto& c : group.copies)
                if (count == 1 || c.time == f.time) f.copies.push_back(c);
            f.order = f.copies.empty() ? group.order : f.copies.front().order;
            // parts_present(), problems_of(), rebuild() and assemble() all walk the copies once
            // and need those of one part side by side, in rising order. A stable sort keeps copies
            // of the same part in the order they were found.
            std::stable_sort(f.copies.begin(), f.copies.end(), [](const PartCopy& a, const PartCopy& b) {
                return a.header.part < b.header.part;
            });
            bool any_name_line = false, name_expected = false;
            for (const auto& c : f.copies) {
                // Only a part 1 whose header announces a name line counts. A line that came but is
                // not `known` adds no name, yet it keeps name_lost from being set.
                if (c.header.part != 1 || !c.header.name_line) continue;
                name_expected = true;
                if (!c.name) continue;
                any_name_line = true;
                if (c.name->known && std::find(f.names.begin(), f.names.end(), c.name->name) == f.names.end())
                    f.names.push_back(c.name->name);
            }
            f.name_lost = name_expected && !any_name_line;
            if (f.parts == 1 && f.names.size() > 1) {
                // One-part files of one DOS name, size and time: each copy
                // is a whole file, and its file-name line tells which. A copy
                // without a readable one cannot be told, and is left out.
                for (const auto& name : f.names) {
                    IndexedFile one = f;
                    one.names = {name};
                    one.copies.clear();
                    for (const auto& c : f.copies)
                        if (c.name && c.name->known && c.name->name == name) one.copies.push_back(c);
                    // There is a first copy, because each name in f.names was taken from one of
                    // these copies.
                    one.order = one.copies.front().order;
                    out.push_back(std::move(one));
                }
                continue;
            }
            out.push_back(std::move(f));
        }
    }
    // The groups are used up here, so a second call without new input returns nothing.
    groups_.clear();
    // The map gave the groups in the order of their keys; this restores the order in which the
    // files were met.
    std::stable_sort(out.begin(), out.end(),
                     [](const IndexedFile& a, const IndexedFile& b) { return a.order < b.order; });
    return out;
}

// ---- What a file lacks, and its name ------------------------------------------

std::string ranges(const std::vector<unsigned>& numbers) {
    std::string out;
    // The numbers must rise without repeats. For {2, 4, 5, 6}, the first round writes "2" and the
    // second runs from 4 to 6 and adds ", 4-6".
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

// Comparing with the last number alone is enough because the copies are sorted by part. The result
// therefore rises without repeats, as the binary searches below need.
std::vector<unsigned> parts_present(const IndexedFile& f) {
    std::vector<unsigned> present;
    for (const auto& c : f.copies)
        if (present.empty() || present.back() != c.header.part) present.push_back(c.header.part);
    return present;
}

std::vector<std::string> conflicts_of(const IndexedFile& f) {
    std::vector<std::string> problems;
    if (f.names.size() > 1) {
        std::string names;
        for (const auto& n : f.names)
            names += (names.empty() ? "'" : ", '") + printable(name_to_utf8(n)) + "'";
        problems.push_back("part 1 comes from different files (" + names + ")");
    }
    const auto present = parts_present(f);
    std::vector<unsigned> missing;
    for (unsigned k = 1; k <= f.parts; ++k)
        if (!std::binary_search(present.begin(), present.end(), k)) missing.push_back(k);
    // Only what the file lacks is worth a word: a part it has whole anyway
    // needs no lost copy.
    std::vector<unsigned> undecided;
    // Both lists are sorted, as set_intersection requires: undecided {2, 3} and missing {3, 5}
    // leave 3.
    std::set_intersection(f.undecided.begin(), f.undecided.end(), missing.begin(), missing.end(),
                          std::back_inserter(undecided));
    if (!undecided.empty())
        problems.push_back((undecided.size() == 1 ? "part " : "parts ") + ranges(undecided) +
                           of_parts(f.parts) +
                           " with a damaged stop line: another file of this name and size is here too, and "
                           "which one it belongs to cannot be told");
    return problems;
}

std::vector<std::string> problems_of(const IndexedFile& f) {
    std::vector<std::string> problems = conflicts_of(f);
    const auto present = parts_present(f);
    std::vector<unsigned> missing;
    for (unsigned k = 1; k <= f.parts; ++k)
        if (!std::binary_search(present.begin(), present.end(), k)) missing.push_back(k);
    // Told after a mix of names and before the parts of undecided files.
    const auto at = problems.begin() + (f.names.size() > 1 ? 1 : 0);
    if (!missing.empty())
        problems.insert(at, (missing.size() == 1 ? "part " : "parts ") + ranges(missing) + of_parts(f.parts) +
                                " missing");

    // Each round takes all copies of one part together, so the part is whole when its copies cover
    // all its lines between them, even if no single copy does.
    for (std::size_t i = 0; i < f.copies.size();) {
        std::size_t j = i;
        std::bitset<kMaxLinesPerPart> good, damaged;
        for (; j < f.copies.size() && f.copies[j].header.part == f.copies[i].header.part; ++j) {
            good |= f.copies[j].good;
            damaged |= f.copies[j].damaged;
        }
        const unsigned k = f.copies[i].header.part;
        const std::string which = "part " + std::to_string(k) + of_parts(f.parts);
        std::vector<unsigned> bad, absent;
        // A line that is good in one copy is no problem, however it fared in others. Of the rest,
        // one damaged in some copy counts as damaged, even if other copies lack it altogether.
        for (unsigned n = 0; n < f.copies[i].header.lines; ++n)
            if (!good.test(n)) (damaged.test(n) ? bad : absent).push_back(n);
        if (!bad.empty())
            problems.push_back(which + (bad.size() == 1 ? ", line " : ", lines ") + ranges(bad) + " damaged");
        if (!absent.empty())
            problems.push_back(which + (absent.size() == 1 ? ", line " : ", lines ") + ranges(absent) +
                               " absent");
        i = j;
    }
    return problems;
}

std::optional<std::string> file_name_of(const IndexedFile& f) {
    // With several names none is picked, and the DOS name is used, as it is when the only name
    // leaves nothing once made safe.
    if (f.names.size() == 1) {
        std::string name = safe_file_name(f.names.front());
        if (!name.empty()) return name;
    }
    std::string dos = safe_file_name(ascii_lower(f.hdr_name));
    if (!dos.empty()) return dos;
    return std::nullopt;
}

std::string shown_name(const IndexedFile& f) {
    // Without part 1, or with two names for it, the file is known by its DOS
    // name as written.
    const bool first = !f.copies.empty() && f.copies.front().header.part == 1 && f.names.size() <= 1;
    const auto name = first ? file_name_of(f) : std::nullopt;
    std::string shown = "'" + (name ? *name : printable(f.hdr_name)) + "'";
    if (f.shares_name) shown += f.time ? " of " + dos_time_text(*f.time) : " (its time unknown)";
    return shown;
}

// ---- Rebuilding ----------------------------------------------------------------

bool rebuild(const IndexedFile& f, InputSource& in, ByteWriter& out, std::string& why) {
    // One part's lines are held at a time, and the buffer is used again for the next part.
    std::vector<Block> blocks(std::min<std::size_t>(f.lines_per_part, kMaxLinesPerPart));
    std::uint64_t written = 0;
    std::size_t i = 0;
    for (unsigned k = 1; k <= f.parts; ++k) {
        std::bitset<kMaxLinesPerPart> filled;
        unsigned lines = 0;
        // `i` carries on from part to part and never goes back, which works only because the
        // copies are sorted by part.
        for (; i < f.copies.size() && f.copies[i].header.part == k; ++i) {
            lines = f.copies[i].header.lines;
            Rereader rereader(f.copies[i], blocks, filled);
            if (!read_copy(f.copies[i], in, rereader, why)) return false;
        }
        // `lines` is still 0 when the part has no copy at all. Otherwise the copies together must
        // have given as many lines as the header says.
        if (lines == 0 || filled.count() != lines) {
            why = "part " + std::to_string(k) + of_parts(f.parts) + " is no longer whole where it was found";
            return false;
        }
        // Lines are whole blocks, so the last part is cut to what is left of the file. With 1000
        // bytes and 10 lines of 62 bytes per part, part 1 gives 620; part 2 has 7 lines, or 434
        // bytes, of which 380 are written.
        const std::uint64_t bytes =
            std::min<std::uint64_t>(std::uint64_t{lines} * kBlockBytes, f.size - written);
        if (!out.write(reinterpret_cast<const char*>(blocks.data()), static_cast<std::size_t>(bytes), why))
            return false;
        written += bytes;
    }
    return true;
}

}  // namespace ulvex::encoder

namespace ulvex::encoder {

// Unlike rebuild(), this goes on when lines or whole parts are lacking. It still fails when an
// input changed or two copies of a part disagree, because read_copy() does.
bool assemble(const IndexedFile& f, InputSource& in, const LineFiller& fill, ByteWriter& out,
              std::vector<std::uint32_t>& missing, std::string& why) {
    std::vector<Block> blocks(std::min<std::size_t>(f.lines_per_part, kMaxLinesPerPart));
    std::uint64_t written = 0;
    std::size_t i = 0;
    // Rounded up, so that a last line only partly used is counted: 1000 bytes make 17 lines of 62.
    const std::uint64_t all_lines = (f.size + kBlockBytes - 1) / kBlockBytes;
    for (unsigned k = 1; k <= f.parts; ++k) {
        std::bitset<kMaxLinesPerPart> filled;
        const std::uint64_t before = std::uint64_t{k - 1} * f.lines_per_part;
        // The count comes from the file's size and not from a header, since a part may have no
        // copy to ask. With 17 lines in all and 10 per part, part 2 has 10 before it and gets 7.
        const unsigned lines =
            static_cast<unsigned>(std::min<std::uint64_t>(f.lines_per_part, all_lines - before));
        // The buffer still holds the lines of the part before.
        for (auto& b : blocks) b.fill(0);
        for (; i < f.copies.size() && f.copies[i].header.part == k; ++i) {
            Rereader rereader(f.copies[i], blocks, filled);
            if (!read_copy(f.copies[i], in, rereader, why)) return false;
        }
        for (unsigned n = 0; n < lines; ++n) {
            if (filled.test(n)) continue;
            // Lines from the parts come first; `fill` is asked only for those no copy gave, and
            // may be empty.
            if (fill && fill(k, n, blocks[n].data())) continue;
            // `fill` may have written to the block before it returned false, so the block is
            // cleared again.
            blocks[n].fill(0);
            missing.push_back(static_cast<std::uint32_t>(before + n));
        }
        const std::uint64_t bytes =
            std::min<std::uint64_t>(std::uint64_t{lines} * kBlockBytes, f.size - written);
        if (!out.write(reinterpret_cast<const char*>(blocks.data()), static_cast<std::size_t>(bytes), why))
            return false;
        written += bytes;
    }
    return true;
}

}  // namespace ulvex::encoder
