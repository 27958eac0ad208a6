// SPDX-License-Identifier: GPL-3.0-or-later
// The decoder: the golden vectors decode to their inputs, random files come back
// through every line end and order, damage is named by part and line and nothing
// is written, and the ulvex-7plus --decode command line with its files.
#include "encoder/decoder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <numeric>
#include <random>
#include <set>
#include <sstream>

#include "encoder/decode_command.hpp"
#include "encoder/encoder.hpp"
#include "support/byte_streams.hpp"
#include "support/files.hpp"
#include "support/scratch_folder.hpp"
#include "test_decoder.hpp"
#include "test_support.hpp"

namespace ulvex::encoder {
namespace {

using namespace testkit;
using namespace testing_support;

// Checks the decoder from two sides: as a library working in memory, and as a command that reads
// and writes real files. Most tests follow one path: encode_bytes makes an output, parts_of and
// lines_of cut it up, the test damages, mixes or rewords the pieces, and join_lines puts them back
// together for decoding. The library tests go through decode_inputs, which boils the result down
// to an Outcome; the DecodeCommand fixture instead writes message files to a scratch folder and
// runs decode_cli or the built program. Random input comes from generators with fixed seeds.
// Damage is placed by counting lines from a part's header, so helpers such as code_line depend on
// the exact line layout of a part.
const fs::path kVectors = fs::path(ULVEX_VECTORS_DIR);
constexpr char kTemplate[] =
    "@@top\r\nB\r\nSPLIT\r\nITA\r\n(Ulvex)%p/%q %O\r\n\r\n"
    "      Split using Ulvex for WinPack  - v. 1.1 \xE1 by Bralvo\r\n \r\n@@bottom\r\n \r\n73 de IK0ABC\r\n";

// The encoder's output for `data` named `name`, `lines` code lines a part, CR
// line ends and "/ex" after every part, as the program has it made.
std::string encode_bytes(const std::string& data, const std::string& name, std::uint64_t lines,
                         const std::string& stamp = "5D914BC6") {
    // A code line carries 62 bytes of the file, so the part size is asked for in bytes: 20 lines a
    // part become 1240. The stamp is an argument so that tests can make two files which differ in
    // their time alone, or agree in it.
    Job job;
    job.plan = plan_parts(static_cast<std::int64_t>(62 * lines), data.size());
    job.names = make_names(name);
    job.stamp = stamp;
    job.sections = parse_template(kTemplate);
    job.terminator = "/ex";
    StringSource in(data);
    StringSink out;
    write_parts(job, in, out);
    return out.s;
}

// Cuts an output into its parts at the lines "/ex" (each part keeps its "/ex").
std::vector<std::string> parts_of(const std::string& upl) {
    // Whatever follows the last "/ex" line is dropped, so an output cut off in the middle gives
    // back only its complete parts. The tests of early-ending output count on this.
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The match takes in the CR that ends the line before, "/ex" itself and its own CR, five bytes
    // in all. That is why both the cut and the next start lie at `at + 5`.
    for (std::size_t at; (at = upl.find("\r/ex\r", start)) != std::string::npos;) {
        parts.push_back(upl.substr(start, at + 5 - start));
        start = at + 5;
    }
    return parts;
}

// The lines of a part, CR ends removed.
std::vector<std::string> lines_of(const std::string& part) {
    // Only CR ends a line here, so this takes the encoder's raw output and not text already joined
    // with CR LF. Text after the last CR is left out.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at; (at = part.find('\r', start)) != std::string::npos; start = at + 1)
        lines.push_back(part.substr(start, at - start));
    return lines;
}
std::string join_lines(const std::vector<std::string>& lines, const std::string& end = "\r") {
    std::string out;
    for (const auto& l : lines) out += l + end;
    return out;
}
// Index of the header line within a part's lines.
std::size_t header_at(const std::vector<std::string>& lines) {
    // Without a header the result is one past the last line. Callers use it as an index unchecked,
    // so they must pass a part whose header is still recognisable; damage that hides the header
    // has to come after the last lookup.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (looks_like_header(lines[i])) return i;
    return lines.size();
}

// With no file or several files found, only the two counts are filled in. The data is filled in
// only for a file without problems, so an empty `data` beside a non-empty `problems` is the normal
// picture of a damaged file.
struct Outcome {
    std::vector<std::string> problems;  // of the only file found
    std::string data, name;
    std::size_t files = 0;
    unsigned bad_headers = 0;
};

Outcome decode_inputs(const std::vector<std::string>& inputs) {
    // In pieces of 1000 bytes, as from a file read in blocks.
    const FoundFiles found = decode_all(inputs, 1000);
    Outcome o;
    o.files = found.files.size();
    o.bad_headers = found.bad_headers;
    // Tests that expect one file check `files` first; the other fields then describe that file and
    // not a chance pick among several.
    if (found.files.size() != 1) return o;
    const FoundFile& f = found.files.front();
    o.problems = f.problems;
    if (o.problems.empty()) {
        EXPECT_EQ(f.rebuild_problem, "");
        o.data = f.data;
    }
    // The name is taken even when there are problems, since the damage tests check that a file
    // which cannot be rebuilt is still named.
    o.name = file_name_of(f.file).value_or("");
    return o;
}

// The generator is passed by reference and moves on, so two calls in a row give different bytes.
// Adding a draw in a test changes all the data and sizes drawn after it.
std::string random_bytes(std::mt19937& rng, std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// ---- Lines ---------------------------------------------------------------------

TEST(LineSplitter, SameLinesHoweverTheBytesArePieced) {
    // Mixes CR, LF and CR LF, empty lines, trailing blanks and a line that is too long. CR LF
    // counts as one end, but "\n\r" as two, which gives the empty line before "end". The long line
    // has 301 characters before its blank and comes back as 256: the "e" and 255 of the "x".
    const std::string input = "a\r\nb\rc\n\nd  \t\r\r\ne" + std::string(300, 'x') + " \n\r" + "end";
    const std::vector<std::string> expected = {"a", "b",  "c", "", "d", "", "e" + std::string(255, 'x'),
                                               "",  "end"};
    // Piece sizes run from one byte to the whole input. At one byte every CR LF is split over two
    // feeds, so the splitter has to remember a CR from one call to the next.
    for (std::size_t piece = 1; piece <= input.size(); ++piece) {
        LineSplitter split;
        std::vector<std::string> lines;
        auto line = [&lines](std::string_view l) { lines.emplace_back(l); };
        for (std::size_t at = 0; at < input.size(); at += piece)
            split.feed(input.data() + at, std::min(piece, input.size() - at), line);
        // "end" has no line end after it, so it is delivered only by finish.
        split.finish(line);
        ASSERT_EQ(lines, expected) << piece;
    }
}

// ---- The golden vectors ------------------------------------------------------

// Every .upl of the vectors (made by the classic encoder) decodes to its input:
// the file kept beside it, or the bytes made by the vectors' rule.
TEST(DecoderVectors, EveryUplDecodesToItsInput) {
    int decoded = 0;
    for (const auto& dir : fs::directory_iterator(kVectors / "cases")) {
        fs::path upl, input;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            const std::string n = e.path().filename().string();
            // Either of these would be taken for one of the two files looked for: the second has
            // the extension of an encoder output, and the first would pass for the input.
            if (n == "format.def" || n == "pre-existing-test.upl") continue;
            (e.path().extension() == ".upl" ? upl : input) = e.path();
        }
        // A case without an encoder output has nothing to decode and does not add to the count
        // checked at the end.
        if (upl.empty()) continue;
        const std::string name = dir.path().filename().string();
        SCOPED_TRACE(name);
        const Outcome o = decode_inputs({read_file(upl)});
        if (name == "size0_1" || name == "size100_1") {
            // The classic encoder's header for a part size below one line: no
            // decoder takes it (ours writes one line a part instead).
            EXPECT_EQ(o.files, 0u);
            EXPECT_EQ(o.bad_headers, 1u);
            continue;
        }
        ASSERT_EQ(o.files, 1u);
        EXPECT_TRUE(o.problems.empty()) << o.problems.front();
        if (!input.empty()) {
            EXPECT_TRUE(o.data == read_file(input));
            // Compared with what make_names keeps of the name, since that is what the encoder
            // sends, and not with the name on disk.
            EXPECT_EQ(o.name, make_names(input.filename().string()).original);
        } else {
            // The expected bytes are made to the length that was decoded, so an empty result would
            // match itself. The size check after this rules that out.
            EXPECT_TRUE(o.data == data_of_size(o.data.size()));
            EXPECT_GT(o.data.size(), 0u);
        }
        ++decoded;
    }
    // A fixed count, so that a vector folder which is empty or has lost cases fails instead of
    // passing with nothing checked. The two cases whose header is rejected are not in it; adding a
    // vector with an output means raising the number.
    EXPECT_EQ(decoded, 42);
}

// A name holding the marker bytes loses a byte to the check byte in the
// file-name line: the file comes back under its DOS name.
TEST(DecoderVectors, NameWithTheMarkerBytesFallsBackToTheDosName) {
    // The output file itself is named "__.upl", and the expected name is the same DOS name in
    // lower case with the input's extension.
    const Outcome o = decode_inputs({read_file(kVectors / "cases" / "name_b0b1" / "__.upl")});
    EXPECT_TRUE(o.problems.empty());
    EXPECT_EQ(o.name, "__.dat");
    EXPECT_TRUE(o.data == data_of_size(100));
}

// ---- Round trips -----------------------------------------------------------

TEST(DecoderRoundTrip, RandomFilesSizesLineEndsAndOrders) {
    std::mt19937 rng(14);
    const std::vector<std::string> ends = {"\r", "\r\n", "\n"};
    for (int round = 0; round < 40; ++round) {
        // The first eight rounds use 1, 32, 63, 94 and so on up to 218 bytes, which lie on both
        // sides of the 62-byte line: 63 is one full line and a second with a single byte. Later
        // rounds draw from 1 to 40000.
        const std::size_t size = round < 8 ? std::size_t{1} + round * 31 : 1 + rng() % 40000;
        const std::uint64_t lines = 1 + rng() % 120;
        const std::string data = random_bytes(rng, size);
        const std::string upl = encode_bytes(data, "file" + std::to_string(round) + ".bin", lines);
        auto parts = parts_of(upl);
        // Happens only with one or two lines a part: 40000 bytes make 646 lines, and at three
        // lines a part that is already no more than 216 parts.
        if (parts.size() > 255) continue;
        SCOPED_TRACE("size " + std::to_string(size) + ", lines " + std::to_string(lines));
        std::shuffle(parts.begin(), parts.end(), rng);
        std::vector<std::string> inputs;
        // The line end changes with a period of three and the joining below with a period of two,
        // so six rounds in a row see each line end both in one joined input and in one input per
        // part.
        const std::string& end = ends[round % 3];
        for (const auto& p : parts) inputs.push_back(join_lines(lines_of(p), end));
        if (round % 2 == 0) inputs = {std::accumulate(inputs.begin(), inputs.end(), std::string())};
        const Outcome o = decode_inputs(inputs);
        ASSERT_EQ(o.files, 1u);
        ASSERT_TRUE(o.problems.empty()) << o.problems.front();
        EXPECT_TRUE(o.data == data);
        EXPECT_EQ(o.name, "file" + std::to_string(round) + ".bin");
    }
}

// ---- Damage ------------------------------------------------------------------

struct Damage {
    // Shown as the trace when a case fails, so it should tell the entries apart.
    const char* what;
    // Changes the parts (each a vector of lines; the header of part k is at
    // header_at(parts[k-1])).
    void (*apply)(std::vector<std::vector<std::string>>& parts);
    // The exact texts in the exact order the decoder gives them; missing parts come before damaged
    // or absent lines. An entry that leaves this empty must also set `whole_data`, because a file
    // without problems returns its data.
    std::vector<std::string> problems;
    bool whole_data = false;  // the data still comes back
};

// Puts the next symbol of the 216-symbol alphabet in place, the last one wrapping round to the
// first. The result is another proper symbol, so the damage cannot be seen from the character
// itself and has to be found by the check values. The position must hold a code symbol and lie
// within the line.
void change_symbol(std::string& line, std::size_t at) {
    line[at] = static_cast<char>(kAlphabet[(kSymbolValue[static_cast<std::uint8_t>(line[at])] + 1) % 216]);
}
std::string& code_line(std::vector<std::string>& part, unsigned number, bool first) {
    return part[header_at(part) + (first ? 2 : 1) + number - 1];
}

// A file of 5 parts of 20 lines (the last one 13): 93 code lines.
const std::vector<Damage> kDamage = {
    {"a dropped part", [](auto& p) { p.erase(p.begin() + 1); }, {"part 2 of 5 missing"}},
    {"two dropped parts", [](auto& p) { p.erase(p.begin() + 2, p.begin() + 4); }, {"parts 3-4 of 5 missing"}},
    {"a changed symbol, mended", [](auto& p) { change_symbol(code_line(p[2], 17, false), 30); }, {}, true},
    {"a changed check symbol, mended",
     [](auto& p) { change_symbol(code_line(p[0], 1, true), 66); },
     {},
     true},
    {"a lost symbol, mended", [](auto& p) { code_line(p[2], 3, false).erase(12, 1); }, {}, true},
    {"an added symbol, mended", [](auto& p) { code_line(p[4], 9, false).insert(50, "A"); }, {}, true},
    {"a damaged CRC2 symbol", [](auto& p) { change_symbol(code_line(p[1], 2, false), 68); }, {}, true},
    {"two changed symbols",
     [](auto& p) {
         // One wrong symbol in a line can be put right from the check values, as the cases above
         // show; two are too many, and the line is then reported.
         change_symbol(code_line(p[2], 17, false), 30);
         change_symbol(code_line(p[2], 17, false), 40);
     },
     {"part 3 of 5, line 16 damaged"}},
    // The first cannot be mended; the second is, in the place after it.
    {"a line with two blanks in it, then a line one symbol off",
     [](auto& p) {
         // Blanks inside the line are not code symbols, unlike the damage done by change_symbol.
         // The case also shows that a line which is given up does not shift the numbering of the
         // next one.
         code_line(p[2], 10, false)[20] = ' ';
         code_line(p[2], 10, false)[40] = ' ';
         change_symbol(code_line(p[2], 11, false), 5);
     },
     {"part 3 of 5, line 9 damaged"}},
    {"a truncated line",
     [](auto& p) { code_line(p[3], 5, false).resize(40); },
     {"part 4 of 5, line 4 damaged"}},
    {"a line cut in two by a mail system",
     [](auto& p) {
         std::string& l = code_line(p[1], 8, false);
         // The tail is copied before the line is shortened and before the insertion, since `l`
         // refers into the very vector that grows.
         const std::string rest = l.substr(35);
         l.resize(35);
         p[1].insert(p[1].begin() + static_cast<long>(header_at(p[1]) + 9), rest);
     },
     {"part 2 of 5, line 7 damaged"}},
    {"lines lost",
     [](auto& p) {
         p[4].erase(p[4].begin() + static_cast<long>(header_at(p[4]) + 3),
                    p[4].begin() + static_cast<long>(header_at(p[4]) + 6));
     },
     {"part 5 of 5, lines 2-4 absent"}},
    {"a part cut short",
     [](auto& p) { p[3].resize(header_at(p[3]) + 11); },
     {"part 4 of 5, lines 10-19 absent"}},
    {"a part without its stop line", [](auto& p) { p[3].resize(header_at(p[3]) + 21); }, {}, true},
    {"a damaged stop line",
     [](auto& p) {
         // The stop line follows the header and 20 code lines, hence 21. Two changed symbols put
         // it beyond mending, yet the file still comes back, because no other file in the input
         // competes for this part.
         change_symbol(p[1][header_at(p[1]) + 21], 20);
         change_symbol(p[1][header_at(p[1]) + 21], 30);
     },
     {},
     true},
    {"a stop line put right by its check values",
     [](auto& p) { change_symbol(p[1][header_at(p[1]) + 21], 20); },
     {},
     true},
    {"a damaged file-name line", [](auto& p) { change_symbol(p[0][header_at(p[0]) + 1], 5); }, {}, true},
    {"a damaged header",
     [](auto& p) {
         // Two symbols again, so the header cannot be mended. Its code lines are untouched, but
         // without the header the whole part counts as missing.
         change_symbol(p[2][header_at(p[2])], 12);
         change_symbol(p[2][header_at(p[2])], 20);
     },
     {"part 3 of 5 missing"}},
    {"a header put right by its check values",
     [](auto& p) { change_symbol(p[2][header_at(p[2])], 33); },
     {},
     true},
    {"a header whose CRC2 symbol is damaged",
     [](auto& p) { change_symbol(p[3][header_at(p[3])], 68); },
     {},
     true},
    // Part 2 loses its end and part 3 its header: part 3's lines are not taken
    // for part 2's.
    {"a lost end and a lost header",
     [](auto& p) {
         // Keeps the header and five code lines, numbers 0 to 4, so 5 to 19 are reported absent.
         p[1].resize(header_at(p[1]) + 6);
         p[2].erase(p[2].begin() + static_cast<long>(header_at(p[2])));
         p[1].insert(p[1].end(), p[2].begin(), p[2].end());
         // The headerless lines now stand inside part 2, right after its last good line, where a
         // decoder that only counted lines would fill the gap with them.
         p.erase(p.begin() + 2);
     },
     {"part 3 of 5 missing", "part 2 of 5, lines 5-19 absent"}},
    {"parts out of order", [](auto& p) { std::reverse(p.begin(), p.end()); }, {}, true},
    {"every part twice, one copy damaged",
     [](auto& p) {
         // The untouched parts stay in front and the damaged copies follow, one of them also cut
         // to its header and three lines. A worse copy that comes later must not spoil the good
         // one.
         auto copy = p;
         // Comparing addresses picks out part 1, the only part with a file-name line before its
         // code.
         for (auto& part : copy) change_symbol(code_line(part, 3, &part == &copy[0]), 10);
         copy[1].resize(header_at(copy[1]) + 4);
         p.insert(p.end(), copy.begin(), copy.end());
     },
     {},
     true},
    {"the damaged lines of two copies in different places",
     [](auto& p) {
         // The copy is taken before the damage, so each of the two has a bad line where the other
         // one is good.
         auto copy = p[2];
         change_symbol(code_line(p[2], 4, false), 3);
         change_symbol(code_line(copy, 9, false), 3);
         p.push_back(copy);
     },
     {},
     true},
    {"other text around every part",
     [](auto& p) {
         for (auto& part : p) {
             // The last line added below contains the marker text of a header, but not at the
             // start of the line, and must not open a part.
             part.insert(part.begin(),
                         {"From: IK0ABC@IK0ABC.ITA.EU", "Subject: photo", "", "R:261217/0930Z"});
             part.insert(part.end(), {"", "73 de IK0ABC", "--", "/ex go_7+. is not a header"});
         }
     },
     {},
     true},
    {"blanks added at the ends of lines",
     [](auto& p) {
         // Goes for each line, header, code and stop lines included, so trailing blanks must be
         // taken off before a line's length or check values are looked at.
         for (auto& part : p)
             for (auto& l : part) l += "  \t ";
     },
     {},
     true},
};

TEST(DecoderDamage, IsNamedByPartAndLineAndNoDataComesBack) {
    std::mt19937 rng(5);
    // Makes 92 full lines and a last one of 17 bytes, the 93 lines in five parts that the entries
    // of kDamage count on. Changing the size or the 20 lines a part breaks their line numbers.
    const std::string data = random_bytes(rng, 92 * 62 + 17);
    const std::string upl = encode_bytes(data, "photo.jpg", 20);
    for (const auto& d : kDamage) {
        SCOPED_TRACE(d.what);
        // Cut afresh for each entry, because `apply` changes the parts in place.
        std::vector<std::vector<std::string>> parts;
        for (const auto& p : parts_of(upl)) parts.push_back(lines_of(p));
        // Asserted before the damage is done, since the entries index up to the fifth part without
        // a check.
        ASSERT_EQ(parts.size(), 5u);
        d.apply(parts);
        std::string joined;
        for (const auto& p : parts) joined += join_lines(p, "\r\n");
        const Outcome o = decode_inputs({joined});
        ASSERT_EQ(o.files, 1u);
        EXPECT_EQ(o.problems, d.problems);
        // Works in both directions: a file with problems must not hand out its data, and one that
        // was mended must match byte for byte.
        EXPECT_EQ(o.data == data, d.whole_data);
        // The name fits the DOS form already, so the long name and the DOS name in lower case read
        // the same, and this holds whichever of them the decoder could still use.
        EXPECT_EQ(o.name, "photo.jpg");
    }
}

// ---- The verifier ------------------------------------------------------------

std::uint64_t hash_of(const std::string& s) {
    // Adds all bytes in one call and so gives the reference value for the hash built up in pieces.
    StreamHash h;
    h.add(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    return h.value();
}

TEST(StreamHash, DoesNotDependOnHowTheBytesAreCut) {
    std::mt19937 rng(2);
    const std::string s = random_bytes(rng, 1000);
    // None of the sizes from 3 up to 62 except 8 divides 1000, and 999 leaves a last piece of a
    // single byte, so short ends are covered as well.
    for (std::size_t piece : {1u, 3u, 7u, 8u, 62u, 999u}) {
        StreamHash h;
        for (std::size_t at = 0; at < s.size(); at += piece)
            h.add(reinterpret_cast<const std::uint8_t*>(s.data() + at), std::min(piece, s.size() - at));
        EXPECT_EQ(h.value(), hash_of(s)) << piece;
        EXPECT_EQ(h.length(), s.size());
    }
    std::string other = s;
    // Flips one bit in the middle, which must be enough to change the value.
    other[500] = static_cast<char>(other[500] ^ 0x40);
    EXPECT_NE(hash_of(other), hash_of(s));
    EXPECT_NE(hash_of(s.substr(0, 999)), hash_of(s));
    // A zero byte added at the end must change the hash, so trailing zeros cannot pass for a
    // shorter file.
    EXPECT_NE(hash_of(s.substr(0, 999) + '\0'), hash_of(s.substr(0, 999)));
}

// Feeds each message in pieces of 4096 bytes and closes it with end_input, so the verifier learns
// where one message stops and the next begins. With no messages at all it asks for the result of a
// verifier that was fed nothing.
PartVerifier::Result verify(const std::vector<std::string>& messages) {
    PartVerifier v;
    for (const auto& m : messages) {
        for (std::size_t at = 0; at < m.size(); at += 4096)
            v.feed(m.data() + at, std::min<std::size_t>(4096, m.size() - at));
        v.end_input();
    }
    return v.result();
}

// The part messages as the job writes them: CR LF, without the "/ex".
std::vector<std::string> messages_of(const std::string& upl) {
    std::vector<std::string> out;
    for (const auto& p : parts_of(upl)) {
        auto lines = lines_of(p);
        // parts_of ends each part with its "/ex" line, so the last line is the one to take off.
        lines.pop_back();
        out.push_back(join_lines(lines, "\r\n"));
    }
    return out;
}

TEST(PartVerifier, AGoodJobHashesToTheFile) {
    std::mt19937 rng(8);
    // With 82 lines a part, 5084 bytes fill one part exactly and 5085 need a second part for a
    // single byte; 62 is one full line. 20000 bytes make 323 lines in four parts.
    for (std::size_t size : {1u, 62u, 5084u, 5085u, 20000u}) {
        const std::string data = random_bytes(rng, size);
        const auto r = verify(messages_of(encode_bytes(data, "TEST.ZIP", 82)));
        EXPECT_TRUE(r.whole) << r.problem;
        EXPECT_EQ(r.length, size);
        // The hash of the decoded bytes equals the hash of the file, so a job can be checked
        // without keeping the decoded data.
        EXPECT_EQ(r.hash, hash_of(data));
    }
}

TEST(PartVerifier, DamagedOrCutOutputIsNotWhole) {
    std::mt19937 rng(9);
    const std::string data = random_bytes(rng, 20000);
    const std::string upl = encode_bytes(data, "TEST.ZIP", 82);
    struct Case {
        const char* what;
        std::vector<std::string> messages;
    };
    auto m = messages_of(upl);
    // The cases below pick messages by index up to 3.
    ASSERT_EQ(m.size(), 4u);
    auto changed = m;
    // Flips the lowest bit of a byte halfway through the second message.
    changed[1][changed[1].size() / 2] = static_cast<char>(changed[1][changed[1].size() / 2] ^ 1);
    auto cut_line = m;
    // The last message stops half way, so its final lines never arrive.
    cut_line[3] = cut_line[3].substr(0, cut_line[3].size() / 2);
    auto cut_all = messages_of(upl.substr(0, upl.size() * 2 / 3));
    cut_all.push_back(upl.substr(upl.size() * 2 / 3 - upl.size() * 2 / 3 % 71));
    // The verifier is stricter than the decoder: it hashes the bytes as they come, so parts out of
    // order or given twice are rejected here, though the decoder accepts both.
    const std::vector<Case> cases = {
        {"a part lost", {m[0], m[1], m[3]}},
        {"the last part lost", {m[0], m[1], m[2]}},
        {"a changed byte", changed},
        {"cut in the middle of a part", cut_line},
        {"the output ends early", messages_of(upl.substr(0, upl.size() / 2))},
        {"parts out of order", {m[0], m[2], m[1], m[3]}},
        {"a part twice", {m[0], m[1], m[1], m[2], m[3]}},
        {"nothing", {}},
        {"another file's parts", messages_of(encode_bytes(random_bytes(rng, 20000), "TEST.ZIP", 82))},
    };
    for (const auto& c : cases) {
        const auto r = verify(c.messages);
        // This is the full test for a good job. `whole` alone is not enough: the parts of another
        // file of the same name and size are complete in themselves, and only the hash tells them
        // apart.
        const bool same = r.whole && r.length == data.size() && r.hash == hash_of(data);
        EXPECT_FALSE(same) << c.what;
        // The one case where the verifier may rightly find a complete set of parts.
        if (std::string(c.what) != "another file's parts") {
            EXPECT_FALSE(r.whole) << c.what;
        }
    }
}

// ---- The command line ------------------------------------------------------

std::set<std::string> names_in(const fs::path& dir) {
    // Lists everything directly in the folder, so comparing with an exact set also catches
    // leftovers such as a temporary file.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// GoogleTest builds a new fixture for each test, so each one starts with an empty output folder
// and a fresh set of messages. `messages` is in part order: index 0 holds part 1.
class DecodeCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // Messages and file times are compared with fixed values, which would otherwise shift with
        // the time zone of the machine.
        use_time_zone("UTC");
        fs::create_directory(scratch / "out");
        // The vector n5085's parts, each in a message file of its own.
        const auto parts = parts_of(read_file(kVectors / "cases" / "n5085" / "test.upl"));
        for (std::size_t i = 0; i < parts.size(); ++i) {
            // Part files are numbered from 1, like the parts they hold.
            const std::string name = (scratch / ("part" + std::to_string(i + 1) + ".txt")).string();
            write_file(name, join_lines(lines_of(parts[i]), "\r\n"));
            messages.push_back(name);
        }
        original = read_file(kVectors / "cases" / "n5085" / "TEST.ZIP");
    }
    std::vector<std::string> words(std::vector<std::string> files, std::vector<std::string> options = {}) {
        // Options go before the files, and the output folder is always given, so nothing lands in
        // the folder the tests run in.
        std::vector<std::string> w = {"--decode", "--output", (scratch / "out").string()};
        w.insert(w.end(), options.begin(), options.end());
        w.insert(w.end(), files.begin(), files.end());
        return w;
    }
    ScratchFolder scratch;
    std::string original;
    std::vector<std::string> messages;
};

TEST_F(DecodeCommand, RebuildsTheFileWithItsNameAndTime) {
    ASSERT_EQ(messages.size(), 2u);
    // Part 2 comes first and then again after part 1. The repeated copy must not raise the count
    // of two parts in the message.
    const CliRun r = decode_cli(words({messages[1], messages[0], messages[1]}));
    EXPECT_EQ(r.status, kDecodeOk) << r.err;
    EXPECT_EQ(r.out, "ulvex-7plus: rebuilt 'TEST.ZIP' in '" + (scratch / "out").string() +
                         "' (5085 bytes, 2 parts)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(names_in(scratch / "out"), std::set<std::string>{"TEST.ZIP"});
    EXPECT_TRUE(read_file(scratch / "out" / "TEST.ZIP") == original);
    struct stat st {};
    ASSERT_EQ(::stat((scratch / "out" / "TEST.ZIP").c_str(), &st), 0);
    // The time comes from the stamp carried in the parts and not from the moment of decoding.
    EXPECT_EQ(st.st_mtime, 1797499812);  // 2026-12-17 09:30:12 UTC
}

TEST_F(DecodeCommand, AMissingPartIsKeptAndReportedNotRebuilt) {
    // Only part 2 is given, which holds the last byte of the 5085; the other 5084 fill the 82
    // lines reported missing. The file-name line went with part 1, so the name has to come from
    // the header of part 2.
    const CliRun r = decode_cli(words({messages[1]}));
    EXPECT_EQ(r.status, kDecodeIncomplete);
    EXPECT_EQ(r.out,
              "ulvex-7plus: kept what came of 'TEST.ZIP' in 'test.7mf' and 'test.7ix' in '" +
                  (scratch / "out").string() +
                  "'; the 82 lines missing are listed in 'test.err': send it to the sending station, and "
                  "decode its correction file here\n");
    EXPECT_EQ(r.err, "ulvex-7plus: 'TEST.ZIP' not rebuilt: part 1 of 2 missing\n");
    EXPECT_EQ(names_in(scratch / "out"), (std::set<std::string>{"test.7mf", "test.7ix", "test.err"}));
}

TEST_F(DecodeCommand, NeverOverwritesWithoutForceNorFollowsALink) {
    write_file(scratch / "out" / "TEST.ZIP", "mine");
    CliRun r = decode_cli(words(messages));
    EXPECT_EQ(r.status, kDecodeRefused);
    EXPECT_NE(r.err.find("'TEST.ZIP' not rebuilt: it already exists"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(scratch / "out" / "TEST.ZIP"), "mine");
    // A refusal leaves nothing new behind, neither a temporary file nor the files kept for an
    // incomplete decode.
    EXPECT_EQ(names_in(scratch / "out").size(), 1u);

    // A link in the way stays a link without --force; with it, the link itself
    // is replaced and what it pointed to is left alone.
    fs::remove(scratch / "out" / "TEST.ZIP");
    // The target lies outside the output folder, so a write that went through the link would show
    // up as changed content there.
    write_file(scratch / "target", "theirs");
    fs::create_symlink(scratch / "target", scratch / "out" / "TEST.ZIP");
    r = decode_cli(words(messages));
    EXPECT_EQ(r.status, kDecodeRefused);
    EXPECT_TRUE(fs::is_symlink(scratch / "out" / "TEST.ZIP"));
    r = decode_cli(words(messages, {"--force"}));
    EXPECT_EQ(r.status, kDecodeOk) << r.err;
    EXPECT_FALSE(fs::is_symlink(scratch / "out" / "TEST.ZIP"));
    EXPECT_TRUE(read_file(scratch / "out" / "TEST.ZIP") == original);
    EXPECT_EQ(read_file(scratch / "target"), "theirs");
    // With --force the new file takes the place of the link, and nothing else remains in the
    // folder.
    EXPECT_EQ(names_in(scratch / "out"), std::set<std::string>{"TEST.ZIP"});
}

// A name that would lead out of DIR is made safe: its dots and slashes are
// no way out.
TEST_F(DecodeCommand, ANameWithAPathIsNotFollowed) {
    std::mt19937 rng(6);
    const std::string bytes = random_bytes(rng, 500);
    write_file(scratch / "evil.upl", encode_bytes(bytes, "../evil", 10));
    const CliRun r = decode_cli(words({(scratch / "evil.upl").string()}));
    EXPECT_EQ(r.status, kDecodeOk) << r.err;
    // The leading dot and the slash each become an underscore while the second dot stays, so
    // "../evil" turns into "_._evil".
    EXPECT_EQ(names_in(scratch / "out"), std::set<std::string>{"_._evil"});
    // This is where the name as sent would have led from the output folder.
    EXPECT_FALSE(fs::exists(scratch / "evil"));
    EXPECT_TRUE(read_file(scratch / "out" / "_._evil") == bytes);
}

TEST_F(DecodeCommand, SeveralFilesInOneCallEachOnItsOwn) {
    std::mt19937 rng(4);
    const std::string other = random_bytes(rng, 3000);
    auto other_parts = parts_of(encode_bytes(other, "notes.txt", 10));
    // 3000 bytes make 49 lines, five parts of up to 10. Taking out the third loses ten lines, the
    // number the message gives.
    other_parts.erase(other_parts.begin() + 2);
    std::string joined;
    for (const auto& p : other_parts) joined += p;
    write_file(scratch / "notes.upl", joined);
    const std::string third = random_bytes(rng, 100);
    write_file(scratch / "readme.upl", encode_bytes(third, "README", 10));
    // Text around no part at all. Beside inputs that do hold parts it is passed over without a
    // message.
    write_file(scratch / "info.txt", "B\r\nSPLIT\r\nITA\r\n(Ulvex)TEST.ZIP INFO File\r\n");

    const CliRun r =
        decode_cli(words({messages[0], (scratch / "notes.upl").string(), (scratch / "info.txt").string(),
                          messages[1], (scratch / "readme.upl").string()}));
    // One incomplete file decides the status of the whole call, although the other two are
    // rebuilt.
    EXPECT_EQ(r.status, kDecodeIncomplete);
    const std::string in = " in '" + (scratch / "out").string() + "'";
    // The files are reported in the order in which their first part came, even though the second
    // part of TEST.ZIP stands after another file's parts. The count also takes the singular for
    // one part.
    EXPECT_EQ(r.out,
              "ulvex-7plus: rebuilt 'TEST.ZIP'" + in +
                  " (5085 bytes, 2 parts)\nulvex-7plus: kept what came of 'notes.txt' in 'notes.7mf' and "
                  "'notes.7ix'" +
                  in +
                  "; the 10 lines missing are listed in 'notes.err': send it to the sending station, and "
                  "decode its correction file here\nulvex-7plus: rebuilt 'README'" +
                  in + " (100 bytes, 1 part)\n");
    EXPECT_EQ(r.err, "ulvex-7plus: 'notes.txt' not rebuilt: part 3 of 5 missing\n");
    EXPECT_EQ(names_in(scratch / "out"),
              (std::set<std::string>{"TEST.ZIP", "README", "notes.7mf", "notes.7ix", "notes.err"}));
    EXPECT_TRUE(read_file(scratch / "out" / "README") == third);
}

TEST_F(DecodeCommand, CommandLineAndInputProblems) {
    write_file(scratch / "plain.txt", "nothing here\r\n");
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string err_start;
    };
    // A bad command line or an unusable folder gives kDecodeRefused, while an input that cannot be
    // read gives kDecodeIncomplete. The "sub" case cannot be created because a plain file stands
    // where its parent folder should be, and the last case names a folder as input.
    const std::vector<Case> cases = {
        {{"--decode"}, kDecodeRefused, "ulvex-7plus: no file to decode\nUsage: ulvex-7plus --decode"},
        {{"--decode", "--output"}, kDecodeRefused, "ulvex-7plus: option --output needs a folder"},
        {{"--decode", "--fast", "x"}, kDecodeRefused, "ulvex-7plus: unknown option '--fast'"},
        {{"--decode", "--output", (scratch / "plain.txt" / "sub").string(), messages[0]},
         kDecodeRefused,
         "ulvex-7plus: cannot use the folder"},
        {{"--decode", "--output", "", messages[0]},
         kDecodeRefused,
         "ulvex-7plus: the output folder has an empty name"},
        {{"--decode", (scratch / "gone.txt").string()}, kDecodeIncomplete, "ulvex-7plus: cannot read"},
        {{"--decode", (scratch / "out").string()}, kDecodeIncomplete, "ulvex-7plus: cannot read"},
    };
    for (const auto& c : cases) {
        const CliRun r = decode_cli(c.words);
        EXPECT_EQ(r.status, c.status) << c.words.back();
        // Only the start is compared, since paths, system messages or the rest of the usage text
        // may follow.
        EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << r.err;
    }
    const CliRun help = decode_cli({"--decode", "--help"});
    EXPECT_EQ(help.status, kDecodeOk);
    EXPECT_NE(help.out.find("ulvex-7plus --decode [--list] [--output DIR] [--force] FILE..."),
              std::string::npos);

    const CliRun r = decode_cli(words({(scratch / "plain.txt").string()}));
    // An input that can be read but holds no part is not a success either.
    EXPECT_EQ(r.status, kDecodeIncomplete);
    EXPECT_EQ(r.err, "ulvex-7plus: no 7PLUS part found\n");
}

// The program: decodes into the current folder by default.
TEST_F(DecodeCommand, TheProgramDecodesIntoTheCurrentFolder) {
    const std::string program = std::string(ULVEX_BINARY_DIR) + "/ulvex-7plus";
    // The redirection takes effect after the `cd`, so the log lands in the output folder too. TZ
    // is set for the program itself because it runs as a process of its own.
    const std::string line = "cd '" + (scratch / "out").string() + "' && TZ=UTC '" + program +
                             "' --decode '" + messages[0] + "' '" + messages[1] + "' > log.txt 2>&1";
    const int status = std::system(line.c_str());
    // std::system returns a wait status and not the exit code, so it has to be taken apart with
    // these macros.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Without --output the message leaves out the folder.
    EXPECT_EQ(read_file(scratch / "out" / "log.txt"),
              "ulvex-7plus: rebuilt 'TEST.ZIP' (5085 bytes, 2 parts)\n");
    EXPECT_TRUE(read_file(scratch / "out" / "TEST.ZIP") == original);
}

// ---- Parts from other encoders, and mail gateways ------------------------------

// A header, file-name or stop text of 66 bytes (up to its flag byte) with its
// check byte and CRC2, computed bit by bit.
std::string sealed(const std::string& text) {
    // Expects 66 bytes and returns 69. The check byte must be added before the second checksum,
    // which runs backwards over all 67 bytes. That checksum is cut to 15 bits, at most 32767, and
    // written as two symbols with the low one first: 1000 becomes the symbols 136 and 4.
    std::vector<std::uint8_t> b(text.begin(), text.end());
    b.push_back(kAlphabet[slow_crc(b) % 216]);
    const unsigned c2 = slow_crc(std::vector<std::uint8_t>(b.rbegin(), b.rend())) & 0x7FFF;
    b.push_back(kAlphabet[c2 % 216]);
    b.push_back(kAlphabet[c2 / 216]);
    return std::string(b.begin(), b.end());
}

std::string hex(unsigned v) {
    char buf[16];
    (void)std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

// How a build without long names writes a part: the flag byte 0xDB in the
// header, no file-name line in part 1, its own version text; `words`: the
// numbers without leading zeros, each field one blank from the next.
struct OldBuild {
    const char* version;
    bool words;
};
std::vector<std::string> as_old_build(std::vector<std::string> lines, const OldBuild& build) {
    const std::size_t at = header_at(lines);
    // The header is read while it is still the encoder's own; its fields are needed to write the
    // new one.
    const auto h = read_header_line(lines[at]);
    EXPECT_TRUE(h.has_value());
    // The expectation above has already failed the test; returning here only avoids reading an
    // empty result.
    if (!h) return lines;
    // In the word form the last two numbers are hexadecimal: a count of 40 lines gives A00, which
    // is 64 times 40, in the one field and 28 in the other. The other form keeps the first 48
    // characters of the header, fixed columns and all.
    std::string text = build.words
                           ? " go_7+. " + std::to_string(h->part) + " of " + std::to_string(h->parts) + " " +
                                 h->hdr_name + " " + std::to_string(h->size) + " " + hex(64 * h->lines) +
                                 " " + hex(h->lines_per_part)
                           : lines[at].substr(0, 48);
    text += " " + std::string(build.version) + " ";
    // Checked before the resize, which would cut a longer text without a sign. Padding to 62 and
    // the four bytes after it give the 66 that sealed works on.
    EXPECT_LE(text.size(), 62u);
    text.resize(62, ' ');
    lines[at] = sealed(text + "\xB0\xB1\xB2\xDB");
    // Part 1 loses the line after its header, the file-name line; the header itself stays where it
    // was.
    if (h->part == 1) lines.erase(lines.begin() + static_cast<long>(at) + 1);
    return lines;
}

std::vector<std::vector<std::string>> old_build_parts(const std::string& upl, const OldBuild& build) {
    std::vector<std::vector<std::string>> parts;
    for (const auto& p : parts_of(upl)) parts.push_back(as_old_build(lines_of(p), build));
    return parts;
}

// Other tests pick entries by index, 0 for the fixed columns and 1 for the word form, so new
// builds belong at the end.
const std::vector<OldBuild> kOldBuilds = {
    {"(7PLUS v2.1)", false},
    {"(7PLUS v2.0)", true},
    {"(7PLUS v2.19 DOS)", true},
};

// Each part in a message file of its own, CR LF ends: the file comes back
// under its DOS name in lower case.
TEST_F(DecodeCommand, PartsOfBuildsWithoutLongNames) {
    std::mt19937 rng(24);
    for (const auto& build : kOldBuilds) {
        SCOPED_TRACE(build.version);
        // Three full parts of 40 lines and a fourth with one line of 11 bytes, 7451 in all.
        const std::string data = random_bytes(rng, 40 * 62 * 3 + 11);
        std::vector<std::string> files;
        for (const auto& part : old_build_parts(encode_bytes(data, "Holiday Photo.jpeg", 40), build)) {
            files.push_back((scratch / ("old" + std::to_string(files.size() + 1) + ".txt")).string());
            write_file(files.back(), join_lines(part, "\r\n"));
        }
        ASSERT_EQ(files.size(), 4u);
        // The last part comes first, so the file cannot depend on part 1 being read before the
        // others.
        std::reverse(files.begin(), files.end());
        const CliRun r = decode_cli(words(files));
        EXPECT_EQ(r.status, kDecodeOk) << r.err;
        // The blank in the name becomes an underscore, the base is cut to eight characters and the
        // extension to three.
        EXPECT_EQ(r.out, "ulvex-7plus: rebuilt 'holiday_.jpe' in '" + (scratch / "out").string() +
                             "' (7451 bytes, 4 parts)\n");
        EXPECT_TRUE(read_file(scratch / "out" / "holiday_.jpe") == data);
        // The next build writes the same name and would be refused if this file were still there.
        fs::remove(scratch / "out" / "holiday_.jpe");
    }
}

// A part as a news gateway delivers it: its own headers, a line naming the
// part, LF line ends.
std::string in_mail(const std::vector<std::string>& part, const std::string& name, unsigned k, unsigned n) {
    const std::string which = std::to_string(k) + "/" + std::to_string(n);
    std::vector<std::string> lines = {
        "Path: ik0abc!iw2xyz!not-for-mail",
        "From: IW2XYZ@IW2XYZ.ILOM.ITA.EU",
        "Newsgroups: ampr.bbs.7plus",
        "Subject: 7+ " + name + " " + which,
        "Message-ID: <" + which + "." + name + "@ik0abc>",
        "To  : ALL@EU",
        "",
        name + " " + std::to_string(k) + " of " + std::to_string(n),
    };
    // The part goes in unchanged between the mail's own lines, one of which already reads like
    // "name 1 of 5" without being a header.
    lines.insert(lines.end(), part.begin(), part.end());
    lines.insert(lines.end(), {"", "73 de IW2XYZ", ""});
    return join_lines(lines, "\n");
}

// A dump of three jobs, their parts in one mixed order, one of them given twice
// and a part of the third lost: the two whole files come back, and the third
// is named with its missing part. --list tells the same without writing.
TEST_F(DecodeCommand, AGatewayDumpOfSeveralJobsInAnyOrder) {
    std::mt19937 rng(9);
    struct Job {
        std::string data, name, dos;
        std::vector<std::vector<std::string>> parts;
    };
    // At 30 lines a part these make five, three and three parts; the last job fills its parts
    // exactly. Their sizes, 7445, 3781 and 5580 bytes, appear in the listing.
    std::vector<Job> jobs = {
        {random_bytes(rng, 30 * 62 * 4 + 5), "sunset.jpg", "sunset.jpg", {}},
        {random_bytes(rng, 30 * 62 * 2 + 61), "antenna.jpg", "antenna.jpg", {}},
        {random_bytes(rng, 30 * 62 * 3), "map.jpg", "map.jpg", {}},
    };
    // The first two jobs take different header styles and the third keeps the encoder's own, so
    // one dump holds all three kinds.
    jobs[0].parts = old_build_parts(encode_bytes(jobs[0].data, jobs[0].name, 30), kOldBuilds[0]);
    jobs[1].parts = old_build_parts(encode_bytes(jobs[1].data, jobs[1].name, 30), kOldBuilds[1]);
    for (const auto& p : parts_of(encode_bytes(jobs[2].data, jobs[2].name, 30)))
        jobs[2].parts.push_back(lines_of(p));
    std::vector<std::string> mails;
    for (const auto& job : jobs)
        for (std::size_t k = 0; k < job.parts.size(); ++k)
            if (!(&job == &jobs[2] && k == 1))
                mails.push_back(in_mail(job.parts[k], job.dos, static_cast<unsigned>(k + 1),
                                        static_cast<unsigned>(job.parts.size())));
    // The first five mails belong to the first job, so this repeats its part 3.
    mails.push_back(mails[2]);
    std::shuffle(mails.begin(), mails.end(), rng);
    std::string dump;
    // Each mail gets a separator line in front, as in a mailbox file, which the decoder has to
    // pass over like other text.
    for (const auto& m : mails) dump += "From news@ik0abc Sat Dec 26 05:00:00 2026\n" + m;
    write_file(scratch / "dump.txt", dump);
    const std::string input = (scratch / "dump.txt").string();

    const CliRun list = decode_cli({"--decode", "--list", input});
    EXPECT_EQ(list.status, kDecodeIncomplete);
    // With --list the missing part is told on standard output only, though the status is the same
    // as for a real decode.
    EXPECT_EQ(list.err, "");
    const std::set<std::string> lines = {
        "'sunset.jpg': 7445 bytes, 5 parts: complete", "'antenna.jpg': 3781 bytes, 3 parts: complete",
        "'map.jpg': 5580 bytes, 3 parts: parts 1, 3 there; part 2 of 3 missing"};
    // Collected in a set, because the order of the jobs depends on how the mails were mixed.
    std::set<std::string> listed;
    std::istringstream in(list.out);
    for (std::string l; std::getline(in, l);) listed.insert(l);
    EXPECT_EQ(listed, lines) << list.out;
    // Listing must leave the output folder untouched.
    EXPECT_TRUE(names_in(scratch / "out").empty());

    const CliRun r = decode_cli(words({input}));
    EXPECT_EQ(r.status, kDecodeIncomplete);
    EXPECT_EQ(r.err, "ulvex-7plus: 'map.jpg' not rebuilt: part 2 of 3 missing\n");
    EXPECT_EQ(names_in(scratch / "out"),
              (std::set<std::string>{"sunset.jpg", "antenna.jpg", "map.7mf", "map.7ix", "map.err"}));
    EXPECT_TRUE(read_file(scratch / "out" / "sunset.jpg") == jobs[0].data);
    EXPECT_TRUE(read_file(scratch / "out" / "antenna.jpg") == jobs[1].data);
}

// Names from the radio as they must not be used: each is made safe, and
// nothing printed holds a control byte.
TEST_F(DecodeCommand, NamesFromTheRadioAreMadeSafe) {
    struct Case {
        std::string sent;
        bool old_build;
        std::string written;
    };
    // Only a leading dot is replaced, so ".." becomes "_."; slashes of either kind and control
    // bytes turn into underscores wherever they stand. The last entry is sent without a long name,
    // so its DOS form is what arrives, and the leading dot of that is replaced in the same way.
    const std::vector<Case> cases = {
        {".bash_login", false, "_bash_login"},
        {"a\x1B[31mb.txt", false, "a_[31mb.txt"},
        {"..", false, "_."},
        {"dir\\file.txt", false, "dir_file.txt"},
        {"tab\there\x7F.txt", false, "tab_here_.txt"},
        {"citt\x85.zip", false, "citt\xC3\xA0.zip"},      // code page 437
        {"citt\xC3\xA0.zip", false, "citt\xC3\xA0.zip"},  // already UTF-8
        {"\x9B"
         "31m\xE1.txt",
         false,
         "\xC2\xA2"
         "31m\xC3\x9F.txt"},  // 0x9B is no control in code page 437
        {".bashrc", true, "_bas"},
    };
    std::mt19937 rng(19);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        const std::string data = random_bytes(rng, 700);
        std::string upl = encode_bytes(data, c.sent, 10);
        if (c.old_build) {
            // Replaces the output by the same parts in the older form, which carry no file-name
            // line.
            upl.clear();
            for (const auto& p : old_build_parts(encode_bytes(data, c.sent, 10), kOldBuilds[0]))
                upl += join_lines(p);
        }
        write_file(scratch / "in.upl", upl);
        const CliRun r = decode_cli(words({(scratch / "in.upl").string()}));
        EXPECT_EQ(r.status, kDecodeOk) << r.err;
        EXPECT_EQ(names_in(scratch / "out"), std::set<std::string>{c.written});
        EXPECT_TRUE(read_file(scratch / "out" / c.written) == data);
        const std::string printed = r.out + r.err;
        // The cast matters where char is signed: the bytes of UTF-8 letters would be negative
        // there and count as control bytes. Only the line feed is allowed.
        EXPECT_TRUE(std::none_of(printed.begin(), printed.end(), [](char ch) {
            return static_cast<unsigned char>(ch) < 0x20 && ch != '\n';
        })) << printed;
        // Two of the cases end in the same name, and the second would be refused if the first file
        // were left.
        fs::remove(scratch / "out" / c.written);
    }
}

// Two files of one size whose long names share a DOS name: parts are put
// together only when everything about them agrees.
TEST_F(DecodeCommand, PartsOfDifferentFilesAreNeverCombined) {
    std::mt19937 rng(5);
    // Each file makes three parts, two full ones and one line of 9 bytes. Equal sizes keep the
    // size from telling the two apart.
    const std::string a = random_bytes(rng, 20 * 62 * 2 + 9), b = random_bytes(rng, a.size());
    // The seconds sit in the lowest five bits in steps of two: C6 ends in 6, giving 12 seconds,
    // and D0 ends in 16, giving 32.
    const std::string at_a = "5D914BC6", at_b = "5D914BD0";  // 09:30:12 and 09:30:32
    auto parts = [](const std::string& upl) {
        std::vector<std::string> p;
        for (const auto& part : parts_of(upl)) p.push_back(part);
        return p;
    };
    const auto a1 = parts(encode_bytes(a, "photograph1.bin", 20, at_a));
    const auto b1 = parts(encode_bytes(b, "photograph2.bin", 20, at_b));
    // Same DOS name, size and time as the first file, so only the long name in part 1 gives it
    // away.
    const auto b_same_time = parts(encode_bytes(b, "photograph2.bin", 20, at_a));
    const auto a_same_name = parts(encode_bytes(a, "photograph.bin", 20, at_a));
    // Here even the long name agrees, and nothing but the code lines themselves can show that the
    // files differ.
    const auto b_same_name = parts(encode_bytes(b, "photograph.bin", 20, at_a));
    std::string old_a, old_b;
    for (const auto& p : old_build_parts(encode_bytes(a, "photograph1.bin", 20, at_a), kOldBuilds[0]))
        old_a += join_lines(p);
    for (const auto& p : old_build_parts(encode_bytes(b, "photograph2.bin", 20, at_b), kOldBuilds[0]))
        old_b += join_lines(p);
    // With two symbols changed the stop line cannot be mended. The header of this part looks the
    // same for both files, so nothing is left to tell which of them it belongs to. With a single
    // file in the input the same damage does no harm.
    auto b2_stop_lost = lines_of(b1[1]);
    for (auto& l : b2_stop_lost)
        if (looks_like_stop(l)) change_symbol(l, 20), change_symbol(l, 30);
    struct Case {
        const char* what;
        std::vector<std::string> inputs;
        int status;
        std::set<std::string> written;
        std::string err;
    };
    // The time is added to the name in messages as soon as two files of the run share a name.
    const std::string of_a = " of 2026-12-17 09:30:12", of_b = " of 2026-12-17 09:30:32";
    // A file known only from later parts is named by the DOS name in its header, in capitals; with
    // part 1 at hand the long name is used. Where parts cannot be told apart, nothing is written
    // under that name. Where two whole files would get one name, the first is written and the
    // second refused.
    const std::vector<Case> cases = {
        {"both whole, in one mixed order",
         {b1[2], a1[1], b1[0], a1[2], a1[0], b1[1]},
         kDecodeOk,
         {"photograph1.bin", "photograph2.bin"},
         ""},
        {"part 1 of one with the others of the other",
         {a1[0], b1[1], b1[2]},
         kDecodeIncomplete,
         {"photogra.7mf", "photogra.7ix", "photogra.err"},
         "ulvex-7plus: 'photograph1.bin'" + of_a +
             " not rebuilt: parts 2-3 of 3 missing\n"
             "ulvex-7plus: 'PHOTOGRA.BIN'" +
             of_b + " not rebuilt: part 1 of 3 missing\nulvex-7plus: 'PHOTOGRA.BIN'" + of_b +
             ": what came is not kept: another file of this run is kept under 'photogra.7mf'; decode this "
             "one "
             "into another folder\n"},
        {"a stop line lost where two files share the DOS name",
         {a1[0], b1[0], a1[1], join_lines(b2_stop_lost), b1[2], a1[2]},
         kDecodeIncomplete,
         {"photograph1.bin"},
         "ulvex-7plus: 'photograph2.bin'" + of_b +
             " not rebuilt: part 2 of 3 missing; part 2 of 3 with a damaged stop line: another file of this "
             "name "
             "and size is here too, and which one it belongs to cannot be told\n"},
        {"two part 1 of the same time",
         {a1[0], a1[1], a1[2], b_same_time[0]},
         kDecodeIncomplete,
         {},
         "ulvex-7plus: 'PHOTOGRA.BIN' not rebuilt: part 1 comes from different files ('photograph1.bin', "
         "'photograph2.bin')\n"},
        {"the same name and time, other lines",
         {a_same_name[0], a_same_name[1], b_same_name[1], a_same_name[2]},
         kDecodeIncomplete,
         {},
         "ulvex-7plus: 'photograph.bin' not rebuilt: part 2 of 3, line 1 differs between two copies: they "
         "are "
         "parts of different files\n"},
        {"builds without long names: one DOS name for both",
         {old_a, old_b},
         kDecodeRefused,
         {"photogra.bin"},
         "ulvex-7plus: 'photogra.bin'" + of_b +
             " not rebuilt: another file of these parts was rebuilt under "
             "that name in '" +
             (scratch / "out").string() + "'; decode this one into another folder\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs an empty folder, since a file left from the one before would be refused
        // as already there.
        fs::remove_all(scratch / "out");
        fs::create_directory(scratch / "out");
        std::vector<std::string> files;
        for (const auto& input : c.inputs) {
            // Numbered in the order of the inputs, which is the order the decoder sees them in.
            files.push_back((scratch / ("in" + std::to_string(files.size()) + ".txt")).string());
            write_file(files.back(), input);
        }
        const CliRun r = decode_cli(words(files));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(names_in(scratch / "out"), c.written);
        if (c.written.count("photograph1.bin") != 0) {
            EXPECT_TRUE(read_file(scratch / "out" / "photograph1.bin") == a);
        }
        if (c.written.count("photograph2.bin") != 0) {
            EXPECT_TRUE(read_file(scratch / "out" / "photograph2.bin") == b);
        }
        // Both files would decode to this name; it must hold the one that came first.
        if (c.written.count("photogra.bin") != 0) {
            EXPECT_TRUE(read_file(scratch / "out" / "photogra.bin") == a);
        }
        for (const auto& n : c.written) fs::remove(scratch / "out" / n);
    }
}

TEST_F(DecodeCommand, MakesTheOutputFolder) {
    // Neither level exists yet, so the parent folder has to be made as well.
    const fs::path dir = scratch / "new" / "check";
    const CliRun r = decode_cli({"--decode", "--output", dir.string(), messages[0], messages[1]});
    EXPECT_EQ(r.status, kDecodeOk) << r.err;
    EXPECT_EQ(r.out, "ulvex-7plus: made the folder '" + dir.string() +
                         "'\nulvex-7plus: rebuilt 'TEST.ZIP' in '" + dir.string() +
                         "' (5085 bytes, 2 parts)\n");
    EXPECT_TRUE(read_file(dir / "TEST.ZIP") == original);
}

std::string program() { return std::string(ULVEX_BINARY_DIR) + "/ulvex-7plus"; }

// Parts from a pipe are read twice all the same; "-" is standard input.
TEST_F(DecodeCommand, ReadsAPipe) {
    // Both names lead to the same pipe, which cannot be wound back, unlike a file opened by its
    // path.
    for (const char* input : {"-", "/dev/stdin"}) {
        const std::string line = "cat '" + messages[1] + "' '" + messages[0] + "' | '" + program() +
                                 "' --decode --output '" + (scratch / "out").string() + "' " + input +
                                 " > /dev/null 2>&1";
        const int status = std::system(line.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << input;
        EXPECT_TRUE(read_file(scratch / "out" / "TEST.ZIP") == original) << input;
        // The second round would otherwise find the file in its way and be refused.
        fs::remove(scratch / "out" / "TEST.ZIP");
    }
}

// Killed at any moment, the decoder leaves the whole file or nothing.
TEST_F(DecodeCommand, AKillLeavesTheWholeFileOrNothing) {
    std::mt19937 rng(23);
    const std::string data = random_bytes(rng, 4'000'000);
    // 512 lines hold 31744 bytes, so the file makes 127 parts, enough work for the kills to fall
    // at different stages.
    write_file(scratch / "big.upl", encode_bytes(data, "big.bin", 512));
    // Delays in microseconds, from a kill right after the fork to one after 70 milliseconds, by
    // which time the program may have finished.
    for (const int micros : {0, 1000, 3000, 6000, 10000, 15000, 20000, 30000, 45000, 70000}) {
        SCOPED_TRACE(micros);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child silences its output and becomes the program. Should that fail, it leaves
            // by _exit, which skips the exit handlers and buffered output copied from the test
            // process.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(program().c_str(), "ulvex-7plus", "--decode", "--output", (scratch / "out").c_str(),
                    (scratch / "big.upl").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::usleep(static_cast<useconds_t>(micros));
        ::kill(pid, SIGKILL);
        int ws = 0;
        // Waiting comes before the folder is looked at, so the process is surely gone and nothing
        // changes any more. A child that ended by itself keeps its process number until this call,
        // so the kill cannot hit another process.
        ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
        const auto names = names_in(scratch / "out");
        if (!names.empty()) {
            // A partly written file under another name would fail here as well, so the decoder may
            // not leave its working files behind.
            EXPECT_EQ(names, std::set<std::string>{"big.bin"});
            EXPECT_TRUE(read_file(scratch / "out" / "big.bin") == data);
            fs::remove(scratch / "out" / "big.bin");
        }
    }
}

}  // namespace
}  // namespace ulvex::encoder
