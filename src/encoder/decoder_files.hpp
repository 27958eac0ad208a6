// SPDX-License-Identifier: GPL-3.0-or-later
// Rebuilding files from their parts, found anywhere in a set of inputs, in any
// order and number, in two passes that never hold a file's bytes:
//
// - PartIndex reads every input once and notes, for each part it finds, where
//   its header line begins, which of its code lines are good, its stop line's
//   time and (part 1) the name it carries; then it sorts the parts into files.
//   Parts are of one file only when everything that tells files apart agrees:
//   the DOS name (in any case), size, number of parts, lines per part and the
//   time in the stop lines; two part 1 with different names, or two copies of
//   a part with different lines, are of different files and never combined.
// - rebuild() reads a complete file's parts again, part after part in order,
//   each from where the index found it, checks every line again and hands the
//   file's bytes on as they come.
//
// Nothing here touches a file: the inputs are read through InputSource, the
// bytes go out through ByteWriter.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "encoder/decoder.hpp"

namespace ulvex::encoder {

// One copy of one part, as the index found it.
struct PartCopy {
    std::uint32_t input = 0;
    std::uint64_t offset = 0;  // where its header line begins in that input
    PartHeader header;
    std::bitset<kMaxLinesPerPart> good;     // its good code lines, by number
    std::bitset<kMaxLinesPerPart> damaged;  // lines that came but failed their checks
    PartEvents::Stop stop = PartEvents::Stop::missing;
    std::optional<std::uint32_t> time;  // the DOS time of its stop line
    std::uint64_t stamp = 0;            // its time stamp whole, as written
    // Part 1 with a file-name line: the line, or nothing when it was damaged.
    std::optional<NameLine> name;
    std::uint64_t content = 0;  // a hash of its good lines, to tell copies apart
    std::size_t order = 0;      // when it was found
};

struct IndexedFile {
    std::string hdr_name;  // as the first part found wrote it
    std::uint64_t size = 0;
    unsigned parts = 0, lines_per_part = 0;
    std::optional<std::uint32_t> time;  // the DOS time of its stop lines
    std::uint64_t stamp = 0;            // their time stamp whole, as written; 0 when unknown
    // Other files in the set have the same DOS name, size and cut, and differ
    // only by their time.
    bool shares_name = false;
    std::vector<PartCopy> copies;  // sorted by part, then as found
    // Parts of this name whose stop line was lost while files of other times
    // have the name too: which of them they belong to cannot be told.
    std::vector<unsigned> undecided;
    // The long names that part 1 carries: more than one, and the file is a mix.
    std::vector<std::string> names;
    bool name_lost = false;  // part 1 says it has a name line, and no copy has it whole
    std::size_t order = 0;
};

class PartIndex : private PartEvents {
public:
    PartIndex() : reader_(*this) {}
    // Each input in turn: its bytes piece by piece, then end_input().
    void feed(const char* data, std::size_t n);
    void end_input();
    // The files found, in the order their first part was met. Call once, after
    // the last input.
    std::vector<IndexedFile> files();
    unsigned bad_headers() const { return bad_headers_; }
    unsigned repaired_headers() const { return repaired_headers_; }
    // The code lines taken after mending, by kind (Mend).
    const std::array<unsigned, kMendKinds>& mended() const { return mended_; }

private:
    void begin_part(const PartHeader& header, std::uint64_t offset) override;
    void bad_header() override { ++bad_headers_; }
    void name_line(const std::optional<NameLine>& name) override;
    void code_line(unsigned number, const std::uint8_t* block) override;
    void mended(Mend how) override { ++mended_[static_cast<std::size_t>(how)]; }
    void damaged_lines(unsigned from, unsigned to) override;
    void end_part(Stop how, const StopLine* stop) override;
    using Key = std::tuple<std::string, std::uint64_t, unsigned, unsigned>;
    struct Group {
        std::vector<PartCopy> copies;
        std::size_t order = 0;
    };
    // The same part with the same lines is there already: nothing to keep.
    bool adds_nothing(const PartCopy& copy, const Group& group) const;
    LineSplitter splitter_;
    PartReader reader_;
    std::uint32_t input_ = 0;
    std::map<Key, Group> groups_;
    std::optional<PartCopy> open_;  // the part being read
    StreamHash content_;            // of its good lines
    std::size_t found_ = 0;
    unsigned bad_headers_ = 0, repaired_headers_ = 0;
    std::array<unsigned, kMendKinds> mended_{};
};

// What stands between a file and its bytes, one text per problem, named by
// part number and by line numbers counted from 0 within the part, as error
// reports count them ("part 2 of 9 missing", "part 3 of 9, line 17 damaged",
// "part 4 of 9, lines 30-40 absent"); empty when every part is whole. A line
// is damaged when it came and failed its checks, absent when it never came.
std::vector<std::string> problems_of(const IndexedFile& file);
// Of those, the ones that stop the parts from being used at all (two files
// mixed), as against lines and parts that did not come.
std::vector<std::string> conflicts_of(const IndexedFile& file);
// The numbers of the parts that are there, whole or not.
std::vector<unsigned> parts_present(const IndexedFile& file);
// "2", "2-5" or "2, 4-6": numbers in ranges.
std::string ranges(const std::vector<unsigned>& numbers);
// The name to rebuild the file under, made safe: the name of the file-name
// line, else the DOS name in lower case; nothing when neither leaves a name.
std::optional<std::string> file_name_of(const IndexedFile& file);
// The file as messages name it: its name (or DOS name), printable, with the
// time when other files of the set share its DOS name.
std::string shown_name(const IndexedFile& file);

// The inputs, read again at the places the index noted.
class InputSource {
public:
    virtual ~InputSource() = default;
    // Up to n bytes of input `input` from `offset` (got 0: its end); false,
    // with the reason, when it cannot be read.
    virtual bool read_at(std::uint32_t input, std::uint64_t offset, char* buf, std::size_t n,
                         std::size_t& got, std::string& why) = 0;
};

class ByteWriter {
public:
    virtual ~ByteWriter() = default;
    // False, with the reason, when the bytes cannot be written.
    virtual bool write(const char* data, std::size_t n, std::string& why) = 0;
};

// Writes the bytes of a file without problems to `out`, part after part. False
// with the reason when an input cannot be read, no longer holds what the
// index found, or two copies of a part hold different lines (the file is then
// a mix of files); what was written by then is to be thrown away.
bool rebuild(const IndexedFile& file, InputSource& in, ByteWriter& out, std::string& why);

// Lines the parts lack, from elsewhere (kept data, corrections): fill(part,
// line, block) gives the line's 62 bytes, false when it has none.
using LineFiller = std::function<bool(unsigned, unsigned, std::uint8_t*)>;
// The file's bytes from its parts, what they lack from `fill`, and 62 zero
// bytes (or what is left of the file) for each line found nowhere; those
// lines, by absolute number ((part - 1) * lines per part + line), in
// `missing`. False with the reason as rebuild() is.
bool assemble(const IndexedFile& file, InputSource& in, const LineFiller& fill, ByteWriter& out,
              std::vector<std::uint32_t>& missing, std::string& why);

}  // namespace ulvex::encoder
