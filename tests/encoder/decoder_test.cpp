// SPDX-License-Identifier: GPL-3.0-or-later
// The decoder: the golden vectors decode to their inputs, random files come back
// through every line end and order, damage is named by part and line and nothing
// is written, and the ulvex-7plus --decode command line with its files.
#include "encoder/decoder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <sstream>

#include "encoder/decode_command.hpp"
#include "encoder/encoder.hpp"
#include "test_decoder.hpp"
#include "test_support.hpp"

namespace ulvex::encoder {
namespace {

using namespace testkit;

const fs::path kVectors = fs::path(ULVEX_VECTORS_DIR);
constexpr char kTemplate[] =
    "@@top\r\nB\r\nSPLIT\r\nITA\r\n(Ulvex)%p/%q %O\r\n\r\n"
    "      Split using Ulvex for WinPack  - v. 1.1 \xE1 by Bralvo\r\n \r\n@@bottom\r\n \r\n73 de IK0ABC\r\n";

// The encoder's output for `data` named `name`, `lines` code lines a part, CR
// line ends and "/ex" after every part, as the program has it made.
std::string encode_bytes(const std::string& data, const std::string& name, std::uint64_t lines,
                         const std::string& stamp = "5D914BC6") {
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
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at; (at = upl.find("\r/ex\r", start)) != std::string::npos;) {
        parts.push_back(upl.substr(start, at + 5 - start));
        start = at + 5;
    }
    return parts;
}

// The lines of a part, CR ends removed.
std::vector<std::string> lines_of(const std::string& part) {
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
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (looks_like_header(lines[i])) return i;
    return lines.size();
}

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
    if (found.files.size() != 1) return o;
    const FoundFile& f = found.files.front();
    o.problems = f.problems;
    if (o.problems.empty()) {
        EXPECT_EQ(f.rebuild_problem, "");
        o.data = f.data;
    }
    o.name = file_name_of(f.file).value_or("");
    return o;
}

std::string random_bytes(std::mt19937& rng, std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// ---- Lines ---------------------------------------------------------------------

TEST(LineSplitter, SameLinesHoweverTheBytesArePieced) {
    const std::string input = "a\r\nb\rc\n\nd  \t\r\r\ne" + std::string(300, 'x') + " \n\r" + "end";
    const std::vector<std::string> expected = {"a", "b",  "c", "", "d", "", "e" + std::string(255, 'x'),
                                               "",  "end"};
    for (std::size_t piece = 1; piece <= input.size(); ++piece) {
        LineSplitter split;
        std::vector<std::string> lines;
        auto line = [&lines](std::string_view l) { lines.emplace_back(l); };
        for (std::size_t at = 0; at < input.size(); at += piece)
            split.feed(input.data() + at, std::min(piece, input.size() - at), line);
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
            if (n == "format.def" || n == "pre-existing-test.upl") continue;
            (e.path().extension() == ".upl" ? upl : input) = e.path();
        }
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
            EXPECT_EQ(o.name, make_names(input.filename().string()).original);
        } else {
            EXPECT_TRUE(o.data == rule_bytes(o.data.size()));
            EXPECT_GT(o.data.size(), 0u);
        }
        ++decoded;
    }
    EXPECT_EQ(decoded, 42);
}

// A name holding the marker bytes loses a byte to the check byte in the
// file-name line: the file comes back under its DOS name.
TEST(DecoderVectors, NameWithTheMarkerBytesFallsBackToTheDosName) {
    const Outcome o = decode_inputs({read_file(kVectors / "cases" / "name_b0b1" / "__.upl")});
    EXPECT_TRUE(o.problems.empty());
    EXPECT_EQ(o.name, "__.dat");
    EXPECT_TRUE(o.data == rule_bytes(100));
}

// ---- Round trips -----------------------------------------------------------

TEST(DecoderRoundTrip, RandomFilesSizesLineEndsAndOrders) {
    std::mt19937 rng(14);
    const std::vector<std::string> ends = {"\r", "\r\n", "\n"};
    for (int round = 0; round < 40; ++round) {
        const std::size_t size = round < 8 ? std::size_t{1} + round * 31 : 1 + rng() % 40000;
        const std::uint64_t lines = 1 + rng() % 120;
        const std::string data = random_bytes(rng, size);
        const std::string upl = encode_bytes(data, "file" + std::to_string(round) + ".bin", lines);
        auto parts = parts_of(upl);
        if (parts.size() > 255) continue;
        SCOPED_TRACE("size " + std::to_string(size) + ", lines " + std::to_string(lines));
        std::shuffle(parts.begin(), parts.end(), rng);
        std::vector<std::string> inputs;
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
    const char* what;
    // Changes the parts (each a vector of lines; the header of part k is at
    // header_at(parts[k-1])).
    void (*apply)(std::vector<std::vector<std::string>>& parts);
    std::vector<std::string> problems;
    bool whole_data = false;  // the data still comes back
};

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
    {"a changed symbol",
     [](auto& p) { change_symbol(code_line(p[2], 17, false), 30); },
     {"part 3 of 5, line 17 damaged"}},
    {"a changed check symbol",
     [](auto& p) { change_symbol(code_line(p[0], 1, true), 66); },
     {"part 1 of 5, line 1 damaged"}},
    {"a truncated line",
     [](auto& p) { code_line(p[3], 5, false).resize(40); },
     {"part 4 of 5, line 5 damaged"}},
    {"a line cut in two by a mail system",
     [](auto& p) {
         std::string& l = code_line(p[1], 8, false);
         const std::string rest = l.substr(35);
         l.resize(35);
         p[1].insert(p[1].begin() + static_cast<long>(header_at(p[1]) + 9), rest);
     },
     {"part 2 of 5, line 8 damaged"}},
    {"lines lost",
     [](auto& p) {
         p[4].erase(p[4].begin() + static_cast<long>(header_at(p[4]) + 3),
                    p[4].begin() + static_cast<long>(header_at(p[4]) + 6));
     },
     {"part 5 of 5, lines 3-5 damaged"}},
    {"a part cut short",
     [](auto& p) { p[3].resize(header_at(p[3]) + 11); },
     {"part 4 of 5, lines 11-20 damaged", "part 4 of 5, stop line missing"}},
    {"a damaged stop line",
     [](auto& p) {
         change_symbol(p[1][header_at(p[1]) + 21], 20);
         change_symbol(p[1][header_at(p[1]) + 21], 30);
     },
     {"part 2 of 5, stop line damaged"}},
    {"a stop line put right by its check values",
     [](auto& p) { change_symbol(p[1][header_at(p[1]) + 21], 20); },
     {},
     true},
    {"a damaged file-name line",
     [](auto& p) { change_symbol(p[0][header_at(p[0]) + 1], 5); },
     {"part 1 of 5, file name line damaged"}},
    {"a damaged header",
     [](auto& p) {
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
         p[1].resize(header_at(p[1]) + 6);
         p[2].erase(p[2].begin() + static_cast<long>(header_at(p[2])));
         p[1].insert(p[1].end(), p[2].begin(), p[2].end());
         p.erase(p.begin() + 2);
     },
     {"part 3 of 5 missing", "part 2 of 5, lines 6-20 damaged", "part 2 of 5, stop line missing"}},
    {"parts out of order", [](auto& p) { std::reverse(p.begin(), p.end()); }, {}, true},
    {"every part twice, one copy damaged",
     [](auto& p) {
         auto copy = p;
         for (auto& part : copy) change_symbol(code_line(part, 3, &part == &copy[0]), 10);
         copy[1].resize(header_at(copy[1]) + 4);
         p.insert(p.end(), copy.begin(), copy.end());
     },
     {},
     true},
    {"the damaged lines of two copies in different places",
     [](auto& p) {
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
             part.insert(part.begin(),
                         {"From: IK0ABC@IK0ABC.ITA.EU", "Subject: photo", "", "R:261217/0930Z"});
             part.insert(part.end(), {"", "73 de IK0ABC", "--", "/ex go_7+. is not a header"});
         }
     },
     {},
     true},
    {"blanks added at the ends of lines",
     [](auto& p) {
         for (auto& part : p)
             for (auto& l : part) l += "  \t ";
     },
     {},
     true},
};

TEST(DecoderDamage, IsNamedByPartAndLineAndNoDataComesBack) {
    std::mt19937 rng(5);
    const std::string data = random_bytes(rng, 92 * 62 + 17);
    const std::string upl = encode_bytes(data, "photo.jpg", 20);
    for (const auto& d : kDamage) {
        SCOPED_TRACE(d.what);
        std::vector<std::vector<std::string>> parts;
        for (const auto& p : parts_of(upl)) parts.push_back(lines_of(p));
        ASSERT_EQ(parts.size(), 5u);
        d.apply(parts);
        std::string joined;
        for (const auto& p : parts) joined += join_lines(p, "\r\n");
        const Outcome o = decode_inputs({joined});
        ASSERT_EQ(o.files, 1u);
        EXPECT_EQ(o.problems, d.problems);
        EXPECT_EQ(o.data == data, d.whole_data);
        EXPECT_EQ(o.name, "photo.jpg");
    }
}

// ---- The verifier ------------------------------------------------------------

std::uint64_t hash_of(const std::string& s) {
    StreamHash h;
    h.add(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    return h.value();
}

TEST(StreamHash, DoesNotDependOnHowTheBytesAreCut) {
    std::mt19937 rng(2);
    const std::string s = random_bytes(rng, 1000);
    for (std::size_t piece : {1u, 3u, 7u, 8u, 62u, 999u}) {
        StreamHash h;
        for (std::size_t at = 0; at < s.size(); at += piece)
            h.add(reinterpret_cast<const std::uint8_t*>(s.data() + at), std::min(piece, s.size() - at));
        EXPECT_EQ(h.value(), hash_of(s)) << piece;
        EXPECT_EQ(h.length(), s.size());
    }
    std::string other = s;
    other[500] = static_cast<char>(other[500] ^ 0x40);
    EXPECT_NE(hash_of(other), hash_of(s));
    EXPECT_NE(hash_of(s.substr(0, 999)), hash_of(s));
    EXPECT_NE(hash_of(s.substr(0, 999) + '\0'), hash_of(s.substr(0, 999)));
}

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
        lines.pop_back();
        out.push_back(join_lines(lines, "\r\n"));
    }
    return out;
}

TEST(PartVerifier, AGoodJobHashesToTheFile) {
    std::mt19937 rng(8);
    for (std::size_t size : {1u, 62u, 5084u, 5085u, 20000u}) {
        const std::string data = random_bytes(rng, size);
        const auto r = verify(messages_of(encode_bytes(data, "TEST.ZIP", 82)));
        EXPECT_TRUE(r.whole) << r.problem;
        EXPECT_EQ(r.length, size);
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
    ASSERT_EQ(m.size(), 4u);
    auto changed = m;
    changed[1][changed[1].size() / 2] = static_cast<char>(changed[1][changed[1].size() / 2] ^ 1);
    auto cut_line = m;
    cut_line[3] = cut_line[3].substr(0, cut_line[3].size() / 2);
    auto cut_all = messages_of(upl.substr(0, upl.size() * 2 / 3));
    cut_all.push_back(upl.substr(upl.size() * 2 / 3 - upl.size() * 2 / 3 % 71));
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
        const bool same = r.whole && r.length == data.size() && r.hash == hash_of(data);
        EXPECT_FALSE(same) << c.what;
        if (std::string(c.what) != "another file's parts") {
            EXPECT_FALSE(r.whole) << c.what;
        }
    }
}

// ---- The command line ------------------------------------------------------

struct CliRun {
    int status = -1;
    std::string out, err;
};

CliRun decode_cli(const std::vector<std::string>& words) {
    std::ostringstream out, err;
    CliRun r;
    r.status = run_decode(words, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

class DecodeCommand : public ::testing::Test {
protected:
    void SetUp() override {
        use_time_zone("UTC");
        fs::create_directory(scratch / "out");
        // The vector n5085's parts, each in a message file of its own.
        const auto parts = parts_of(read_file(kVectors / "cases" / "n5085" / "test.upl"));
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const std::string name = (scratch / ("part" + std::to_string(i + 1) + ".txt")).string();
            write_file(name, join_lines(lines_of(parts[i]), "\r\n"));
            messages.push_back(name);
        }
        original = read_file(kVectors / "cases" / "n5085" / "TEST.ZIP");
    }
    std::vector<std::string> words(std::vector<std::string> files, std::vector<std::string> options = {}) {
        std::vector<std::string> w = {"--decode", "--output", (scratch / "out").string()};
        w.insert(w.end(), options.begin(), options.end());
        w.insert(w.end(), files.begin(), files.end());
        return w;
    }
    ScratchDir scratch;
    std::string original;
    std::vector<std::string> messages;
};

TEST_F(DecodeCommand, RebuildsTheFileWithItsNameAndTime) {
    ASSERT_EQ(messages.size(), 2u);
    const CliRun r = decode_cli(words({messages[1], messages[0], messages[1]}));
    EXPECT_EQ(r.status, kDecodeOk) << r.err;
    EXPECT_EQ(r.out, "ulvex-7plus: rebuilt 'TEST.ZIP' in '" + (scratch / "out").string() +
                         "' (5085 bytes, 2 parts)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(names_in(scratch / "out"), std::set<std::string>{"TEST.ZIP"});
    EXPECT_TRUE(read_file(scratch / "out" / "TEST.ZIP") == original);
    struct stat st {};
    ASSERT_EQ(::stat((scratch / "out" / "TEST.ZIP").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1797499812);  // 2026-12-17 09:30:12 UTC
}

TEST_F(DecodeCommand, MissingPartWritesNothing) {
    const CliRun r = decode_cli(words({messages[1]}));
    EXPECT_EQ(r.status, kDecodeIncomplete);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ulvex-7plus: 'TEST.ZIP' not rebuilt: part 1 of 2 missing\n");
    EXPECT_TRUE(names_in(scratch / "out").empty());
}

TEST_F(DecodeCommand, NeverOverwritesWithoutForceNorFollowsALink) {
    write_file(scratch / "out" / "TEST.ZIP", "mine");
    CliRun r = decode_cli(words(messages));
    EXPECT_EQ(r.status, kDecodeRefused);
    EXPECT_NE(r.err.find("'TEST.ZIP' not rebuilt: it already exists"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(scratch / "out" / "TEST.ZIP"), "mine");
    EXPECT_EQ(names_in(scratch / "out").size(), 1u);

    // A link in the way stays a link without --force; with it, the link itself
    // is replaced and what it pointed to is left alone.
    fs::remove(scratch / "out" / "TEST.ZIP");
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
    EXPECT_EQ(names_in(scratch / "out"), std::set<std::string>{"_._evil"});
    EXPECT_FALSE(fs::exists(scratch / "evil"));
    EXPECT_TRUE(read_file(scratch / "out" / "_._evil") == bytes);
}

TEST_F(DecodeCommand, SeveralFilesInOneCallEachOnItsOwn) {
    std::mt19937 rng(4);
    const std::string other = random_bytes(rng, 3000);
    auto other_parts = parts_of(encode_bytes(other, "notes.txt", 10));
    other_parts.erase(other_parts.begin() + 2);
    std::string joined;
    for (const auto& p : other_parts) joined += p;
    write_file(scratch / "notes.upl", joined);
    const std::string third = random_bytes(rng, 100);
    write_file(scratch / "readme.upl", encode_bytes(third, "README", 10));
    write_file(scratch / "info.txt", "B\r\nSPLIT\r\nITA\r\n(Ulvex)TEST.ZIP INFO File\r\n");

    const CliRun r =
        decode_cli(words({messages[0], (scratch / "notes.upl").string(), (scratch / "info.txt").string(),
                          messages[1], (scratch / "readme.upl").string()}));
    EXPECT_EQ(r.status, kDecodeIncomplete);
    const std::string in = " in '" + (scratch / "out").string() + "'";
    EXPECT_EQ(r.out, "ulvex-7plus: rebuilt 'TEST.ZIP'" + in +
                         " (5085 bytes, 2 parts)\nulvex-7plus: rebuilt 'README'" + in +
                         " (100 bytes, 1 part)\n");
    EXPECT_EQ(r.err, "ulvex-7plus: 'notes.txt' not rebuilt: part 3 of 5 missing\n");
    EXPECT_EQ(names_in(scratch / "out"), (std::set<std::string>{"TEST.ZIP", "README"}));
    EXPECT_TRUE(read_file(scratch / "out" / "README") == third);
}

TEST_F(DecodeCommand, CommandLineAndInputProblems) {
    write_file(scratch / "plain.txt", "nothing here\r\n");
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string err_start;
    };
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
        EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << r.err;
    }
    const CliRun help = decode_cli({"--decode", "--help"});
    EXPECT_EQ(help.status, kDecodeOk);
    EXPECT_NE(help.out.find("ulvex-7plus --decode [--output DIR] [--force] FILE..."), std::string::npos);

    const CliRun r = decode_cli(words({(scratch / "plain.txt").string()}));
    EXPECT_EQ(r.status, kDecodeIncomplete);
    EXPECT_EQ(r.err, "ulvex-7plus: no 7PLUS part found\n");
}

// The program: decodes into the current folder by default.
TEST_F(DecodeCommand, TheProgramDecodesIntoTheCurrentFolder) {
    const std::string program = std::string(ULVEX_BINARY_DIR) + "/ulvex-7plus";
    const std::string line = "cd '" + (scratch / "out").string() + "' && TZ=UTC '" + program +
                             "' --decode '" + messages[0] + "' '" + messages[1] + "' > log.txt 2>&1";
    const int status = std::system(line.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(scratch / "out" / "log.txt"),
              "ulvex-7plus: rebuilt 'TEST.ZIP' (5085 bytes, 2 parts)\n");
    EXPECT_TRUE(read_file(scratch / "out" / "TEST.ZIP") == original);
}

}  // namespace
}  // namespace ulvex::encoder
