// SPDX-License-Identifier: GPL-3.0-or-later
// Receiving damaged parts: lines mended from their check values (the golden
// vectors of one changed, lost and added symbol, and random damage over
// thousands of lines), the job's strict check that takes no mended line, and
// the faults of the command line around it.
#include "encoder/receiving.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <sstream>

#include "encoder/correction_command.hpp"
#include "encoder/decode_command.hpp"
#include "encoder/decoder.hpp"
#include "encoder/encoder.hpp"
#include "encoder/mending.hpp"
#include "support/byte_streams.hpp"
#include "support/files.hpp"
#include "support/scratch_folder.hpp"
#include "test_decoder.hpp"
#include "test_support.hpp"

namespace ulvex::encoder {
namespace {

using namespace testkit;
using namespace testing_support;

// The vectors' folder comes from a macro that the build must define. kB further down is built from
// this path, and objects of one source file are initialised in the order they are defined, so this
// definition has to stay above it.
const fs::path kReceiving = fs::path(ULVEX_VECTORS_DIR) / "receiving" / "cases";

// The vectors' 20000-byte TEST.ZIP: byte i is (7i + 3) mod 256.
std::string rule_r(std::size_t n) {
    std::string s(n, '\0');
    // Byte 0 is 3, byte 36 is 255 and byte 37 wraps to 6. A byte depends on its position alone, so
    // a shorter result is the start of a longer one: the first 20000 bytes of rule_r(20062) equal
    // rule_r(20000).
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((7 * i + 3) % 256);
    return s;
}

// The four parts as they were sent, with part 2 taken from `step` when given.
std::vector<std::string> parts_with(const std::string& damaged_p02 = "") {
    std::vector<std::string> parts;
    // The paths come back in part order. Tests that drop part 3 erase index 2 and rely on this.
    for (const char* p : {"test.p01", "test.p02", "test.p03", "test.p04"}) {
        fs::path path = kReceiving / "00_transmit" / "2_extract" / p;
        if (std::string(p) == "test.p02" && !damaged_p02.empty()) path = damaged_p02;
        parts.push_back(path.string());
    }
    return parts;
}

// Shared ground for tests that call the decoder in this process. GoogleTest makes a new fixture
// object for each test, so one test's scratch folder, and whatever a reception kept in it, is not
// seen by the next.
class Receiving : public ::testing::Test {
protected:
    void SetUp() override { use_time_zone("UTC"); }
    // Puts the decode options in front of the given words. The words go in unchanged, so an option
    // such as --force or the "-" for standard input can be passed among them. Output goes to "out"
    // inside the scratch folder, which is not created here.
    std::vector<std::string> words(const std::vector<std::string>& files) {
        std::vector<std::string> w = {"--decode", "--output", (scratch / "out").string()};
        w.insert(w.end(), files.begin(), files.end());
        return w;
    }
    ScratchFolder scratch;
};

// ---- The golden vectors of one damaged symbol ----------------------------------

TEST_F(Receiving, EachVectorOfOneDamagedSymbolIsMendedToTheOriginal) {
    for (const char* c : {"a1_substitution", "a2_deletion", "a3_insertion"}) {
        SCOPED_TRACE(c);
        // The file rebuilt from the vector before would otherwise still be there, and the
        // comparison below could pass on it.
        fs::remove_all(scratch / "out");
        const auto r = decode_cli(words(parts_with((kReceiving / c / "0_damage" / "test.p02").string())));
        EXPECT_EQ(r.status, kDecodeOk) << r.err;
        // A mended line is no fault to the user: the run ends with success and says nothing on the
        // error stream.
        EXPECT_EQ(r.err, "");
        // Compared inside EXPECT_TRUE, so that a mismatch does not print 20000 binary bytes.
        EXPECT_TRUE(read_file(scratch / "out" / "TEST.ZIP") == rule_r(20000));
        struct stat st {};
        ASSERT_EQ(::stat((scratch / "out" / "TEST.ZIP").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1797499812);  // 2026-12-17 09:30:12 UTC, from the stop lines
    }
}

// ---- Random damage --------------------------------------------------------------

// One encoded file cut into lines, to damage and decode again.
struct Sent {
    std::string data;
    std::vector<std::vector<std::string>> parts;  // the lines of each part
};

// Encodes 7340 random bytes at 40 lines of 62 bytes a part. Two parts take 2480 bytes each and the
// third the remaining 2380, which is 38 full lines and one of 24 bytes, so the trials also meet a
// short last line.
Sent sent_file(std::mt19937& rng) {
    Sent s;
    s.data.resize(3 * 40 * 62 - 100);
    for (auto& ch : s.data) ch = static_cast<char>(rng());
    Job job;
    job.plan = plan_parts(62 * 40, s.data.size());
    job.names = make_names("DAMAGE.BIN");
    job.stamp = "5D914BC6";
    job.terminator = "";
    StringSource in(s.data);
    StringSink out;
    write_parts(job, in, out);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The encoder ends its lines with CR. Each pass takes the text up to the next CR, and whatever
    // follows the last one is dropped.
    for (std::size_t at; (at = out.s.find('\r', start)) != std::string::npos; start = at + 1)
        lines.push_back(out.s.substr(start, at - start));
    for (const auto& l : lines) {
        // A header opens a new part and is then stored as that part's first line by the statement
        // below. Lines ahead of the first header belong to no part; the check for empty keeps
        // back() from being called on an empty vector.
        if (looks_like_header(l)) s.parts.emplace_back();
        if (!s.parts.empty()) s.parts.back().push_back(l);
    }
    return s;
}

// Writes the lines with LF although the encoder ended them with CR, so the trials also depend on
// the decoder taking either line end.
std::string joined(const std::vector<std::vector<std::string>>& parts) {
    std::string out;
    for (const auto& p : parts)
        for (const auto& l : p) out += l + "\n";
    return out;
}

// A random byte of the alphabet other than `not_this`.
char other_symbol(std::mt19937& rng, char not_this) {
    // Draws again until the symbol differs. Without this, about one change in 216 would leave the
    // line as it was and count as mended.
    for (;;) {
        const char c = static_cast<char>(kAlphabet[rng() % 216]);
        if (c != not_this) return c;
    }
}

enum class Kind { changed, lost, added };
// Makes exactly one change in the line: one symbol replaced by a different one, removed, or put
// in. The line must not be empty for the first two kinds, since the position is drawn modulo its
// length.
void damage(std::string& line, Kind kind, std::mt19937& rng) {
    switch (kind) {
        case Kind::changed: {
            const std::size_t at = rng() % line.size();
            line[at] = other_symbol(rng, line[at]);
            break;
        }
        case Kind::lost:
            line.erase(rng() % line.size(), 1);
            break;
        case Kind::added:
            // One more position than there are symbols, because a symbol can also be added after
            // the last one.
            line.insert(rng() % (line.size() + 1), 1, static_cast<char>(kAlphabet[rng() % 216]));
            break;
    }
}

// A code line of the parts, chosen at random: (part, index of the line).
std::pair<std::size_t, std::size_t> any_code_line(const Sent& s, std::mt19937& rng) {
    const std::size_t k = rng() % s.parts.size();
    const std::size_t first = k == 0 ? 2 : 1;  // after the header (and part 1's name line)
    // Leaves out the lines before the code and the stop line, which must be the last line of the
    // part. A middle part of 42 lines gives 42 - 1 - 1 = 40 choices, indexes 1 to 40; part 1 has
    // its name line too, so its 40 code lines are at 2 to 41.
    const std::size_t count = s.parts[k].size() - first - 1;
    return {k, first + rng() % count};
}

TEST(RandomDamage, EveryLineOneSymbolOffIsMendedAndTwoNeverGiveAWrongFile) {
    // With a fixed seed the same build repeats the same damage, so a failing trial can be run
    // again.
    std::mt19937 rng(30);
    const Sent s = sent_file(rng);
    constexpr int kTrials = 1500;
    const char* names[] = {"changed", "lost", "added"};
    for (const Kind kind : {Kind::changed, Kind::lost, Kind::added}) {
        int mended = 0;
        for (int t = 0; t < kTrials; ++t) {
            // Each trial starts from a fresh copy of the sent lines. Damage left over from an
            // earlier trial would put more than one fault into the text.
            auto parts = s.parts;
            const auto [k, i] = any_code_line(s, rng);
            damage(parts[k][i], kind, rng);
            const auto found = decode_all({joined(parts)});
            ASSERT_EQ(found.files.size(), 1u);
            const auto& f = found.files.front();
            if (!f.problems.empty()) {
                // Two lines one change away pass every check: which one was
                // sent cannot be known, and the line is left damaged.
                ASSERT_EQ(f.problems.size(), 1u);
                ASSERT_NE(f.problems.front().find(" damaged"), std::string::npos) << f.problems.front();
                // A line left damaged is allowed here but not counted as mended; the bound after
                // the loop keeps such cases rare. What is not allowed is a file without problems
                // whose bytes are wrong.
                continue;
            }
            ASSERT_TRUE(f.data == s.data) << names[static_cast<int>(kind)];
            ++mended;
        }
        std::cout << "one symbol " << names[static_cast<int>(kind)] << ": " << mended << " of " << kTrials
                  << " lines mended, the others left damaged, 0 wrong files\n";
        // Integer arithmetic gives 1492 of 1500, so at most 8 trials of each kind may end with the
        // line left damaged.
        EXPECT_GE(mended, kTrials * 995 / 1000);
    }
    // Two symbols damaged in one line: never mended into a wrong file.
    int refused = 0, harmless = 0;
    // 4500 trials with two independent changes in the same line. The line may end up two symbols
    // longer or shorter, or keep its length when one is lost and one added.
    for (int t = 0; t < 3 * kTrials; ++t) {
        auto parts = s.parts;
        const auto [k, i] = any_code_line(s, rng);
        const Kind a = static_cast<Kind>(rng() % 3), b = static_cast<Kind>(rng() % 3);
        damage(parts[k][i], a, rng);
        damage(parts[k][i], b, rng);
        const auto found = decode_all({joined(parts)});
        ASSERT_EQ(found.files.size(), 1u);
        const auto& f = found.files.front();
        // With two changes the decoder may refuse the line or come to the right data, and both are
        // accepted. A clean result is therefore held against the sent bytes, and neither count has
        // a required minimum.
        if (f.problems.empty()) {
            ASSERT_TRUE(f.data == s.data) << "a wrong file from " << parts[k][i];
            ++harmless;
        } else {
            ++refused;
        }
    }
    std::cout << "two symbols: " << refused << " lines refused, " << harmless
              << " harmless (the damage undid itself or lay in the check bytes), 0 wrong files\n";
}

TEST(RandomDamage, HeaderAndStopLinesOneSymbolOffAreMended) {
    std::mt19937 rng(31);
    const Sent s = sent_file(rng);
    int headers = 0, stops = 0, tries = 0;
    for (int t = 0; t < 300; ++t) {
        auto parts = s.parts;
        const std::size_t k = rng() % parts.size();
        // Even trials damage a header and odd ones a stop line, which makes 150 of each out of
        // 300.
        const bool header = t % 2 == 0;
        auto stop = std::find_if(parts[k].begin(), parts[k].end(),
                                 [](const std::string& l) { return looks_like_stop(l); });
        // The iterator is dereferenced just below, which is allowed only when a stop line was
        // found.
        ASSERT_NE(stop, parts[k].end());
        std::string& line = header ? parts[k].front() : *stop;
        const std::size_t keep = header ? 8 : 11;  // the start by which the line is known
        const Kind kind = static_cast<Kind>(rng() % 3);
        std::string damaged;
        // Damage that reaches the start of the line is thrown away and drawn anew. Each attempt
        // begins with the sent line again, so the accepted one carries a single change, however
        // many attempts it took.
        do {
            damaged = line;
            damage(damaged, kind, rng);
        } while (damaged.substr(0, keep) != line.substr(0, keep) || damaged == line);
        // The reference points into this trial's copy of the parts, so the assignment puts the
        // damaged line into the text that is decoded next.
        line = damaged;
        const auto found = decode_all({joined(parts)});
        ++tries;
        ASSERT_EQ(found.files.size(), 1u);
        const auto& f = found.files.front();
        // For a header no problem at all is accepted, since the lines under it are placed by what
        // it says. A trial with a damaged stop line may still report one.
        ASSERT_TRUE(f.problems.empty() || !header) << line;
        if (header && f.problems.empty()) ++headers;
        // A stop line counts as read again when the decoded file came out with a time.
        if (!header && f.file.time) ++stops;
        if (f.problems.empty()) {
            ASSERT_TRUE(f.data == s.data);
        }
    }
    std::cout << "header lines mended: " << headers << " of 150, stop lines read again: " << stops
              << " of 150\n";
    EXPECT_EQ(headers, 150);
    // Two of the 150 stop lines may stay unread, whereas each damaged header must be mended.
    EXPECT_GE(stops, 148);
}

// ---- The job's own check stays strict -----------------------------------------

TEST(PartVerifier, TakesNoMendedLine) {
    std::mt19937 rng(32);
    const Sent s = sent_file(rng);
    // Runs one text through the job's check. The whole text is fed first, then the end of input is
    // told, and only then is the result taken.
    auto verify = [](const std::vector<std::vector<std::string>>& parts) {
        PartVerifier v;
        const std::string all = joined(parts);
        v.feed(all.data(), all.size());
        v.end_input();
        return v.result();
    };
    // The undamaged text must pass first. Otherwise a verifier that refused everything would
    // satisfy the checks that follow.
    EXPECT_TRUE(verify(s.parts).whole);
    for (const Kind kind : {Kind::changed, Kind::lost, Kind::added}) {
        auto parts = s.parts;
        // Index 0 of a part is its header, so index 5 is the fifth code line of the second part.
        damage(parts[1][5], kind, rng);
        // The decoder mends it...
        ASSERT_TRUE(decode_all({joined(parts)}).files.front().problems.empty());
        // ...the job's check does not.
        EXPECT_FALSE(verify(parts).whole);
    }
    auto parts = s.parts;
    std::string& header = parts[2].front();
    // Picks 'x', or 'y' where an 'x' already stands, so the header differs from the sent one
    // whatever this byte was.
    header[30] = header[30] == 'x' ? 'y' : 'x';
    ASSERT_TRUE(decode_all({joined(parts)}).files.front().problems.empty());
    EXPECT_FALSE(verify(parts).whole);
}

}  // namespace
}  // namespace ulvex::encoder

namespace ulvex::encoder {
namespace {

// ---- The command line's faults ---------------------------------------------------

TEST_F(Receiving, StandardInputRedirectedFromAFileIsReadOnce) {
    // The four parts follow each other in one stream, so the decoder has to find where each begins
    // and ends by itself.
    std::string all;
    for (const auto& p : parts_with()) all += read_file(p);
    write_file(scratch / "all.txt", all);
    // Descriptor 0 belongs to the whole test process. It is saved here and put back straight after
    // the decoder returns, before any result is checked, so a failed expectation does not leave
    // later tests reading from this file.
    const int saved = ::dup(0);
    ASSERT_GE(saved, 0);
    const int fd = ::open((scratch / "all.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Standard input already read a little: the rest is what counts.
    ASSERT_EQ(::dup2(fd, 0), 0);
    ::close(fd);
    const auto r = decode_cli(words({"-"}));
    ::dup2(saved, 0);
    ::close(saved);
    EXPECT_EQ(r.status, kDecodeOk) << r.err;
    EXPECT_TRUE(read_file(scratch / "out" / "TEST.ZIP") == rule_r(20000));
}

TEST_F(Receiving, TheOutputFolderIsMadeOnlyWhenAFileIsWrittenIntoIt) {
    // Readable text with no header, code or stop line in it. The input itself can be opened, so
    // the status and message speak of its content.
    write_file(scratch / "mail.txt", "From: IK0ABC\nno part in here\n");
    const auto r = decode_cli(words({(scratch / "mail.txt").string()}));
    EXPECT_EQ(r.status, kDecodeIncomplete);
    EXPECT_EQ(r.err, "ulvex-7plus: no 7PLUS part found\n");
    EXPECT_FALSE(fs::exists(scratch / "out"));
}

}  // namespace
}  // namespace ulvex::encoder

namespace ulvex::encoder {
namespace {

// ---- The files of a reception, byte for byte ------------------------------------

const fs::path kB = kReceiving / "b_two_lines";

// Describes the original behind the vectors, without reading it. The low 32 bits of the default
// stamp are 0x5D914BC6, the part of it that an index keeps; tests pass that value alone to get
// what is made from an index.
ReceivedFile test_zip(std::uint64_t stamp = 0xFE005D914BC6ull) {
    ReceivedFile f;
    f.dos_name = "TEST.ZIP";
    f.long_name = "TEST.ZIP";
    f.size = 20000;
    // 0x52 is 82 lines, or 5084 bytes, a part. The 20000 bytes fill 323 lines: three parts of 82
    // and a fourth of 77.
    f.lines_per_part = 0x52;
    f.stamp = stamp;
    return f;
}

// Cuts text with the decoder's own splitter. Each line arrives as a view and is copied into a
// string, so the result does not depend on the text or the splitter afterwards. The closing
// finish() gives the splitter its chance to hand out what is still held.
std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> lines;
    LineSplitter splitter;
    auto on = [&](std::string_view l) { lines.emplace_back(l); };
    splitter.feed(text.data(), text.size(), on);
    splitter.finish(on);
    return lines;
}

TEST(ReceivingFiles, IndexAndReportOfTwoLostLinesAreTheVectors) {
    const std::vector<LineRange> missing = {{92, 93}, {122, 123}};
    EXPECT_TRUE(index_bytes(test_zip(), missing) == read_file(kB / "1_decode" / "test.7ix"));
    EXPECT_EQ(error_report(test_zip(), missing), read_file(kB / "1_decode" / "test.err"));
    // Made again from the index, which keeps 32 bits of the time stamp.
    EXPECT_EQ(error_report(test_zip(0x5D914BC6), missing), read_file(kB / "5_recreate_err" / "test.err"));
    const auto ix = read_index(read_file(kB / "1_decode" / "test.7ix"));
    ASSERT_TRUE(ix);
    // The DOS name is read back from the index in lower case, though test_zip() gave it in
    // capitals. The long name keeps its letters.
    EXPECT_EQ(ix->file.dos_name, "test.zip");
    EXPECT_EQ(ix->file.long_name, "TEST.ZIP");
    EXPECT_EQ(ix->file.stamp, 0x5D914BC6u);
    EXPECT_EQ(ix->missing_lines, 2u);

    const fs::path c = kReceiving / "c_part3_missing" / "2_decode_sysop";
    // The range covers part 3 as a whole: it starts at 2 * 82 = 164 and ends before 3 * 82 = 246.
    EXPECT_TRUE(index_bytes(test_zip(), {{164, 246}}) == read_file(c / "test.7ix"));
    EXPECT_EQ(error_report(test_zip(), {{164, 246}}), read_file(c / "test.err"));
}

TEST(ReceivingFiles, ReportsAreReadBackWithTheirCrc) {
    const auto r = read_report(text_lines(read_file(kB / "1_decode" / "test.err")));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->has_crc && r->crc_holds);
    EXPECT_EQ(r->file.dos_name, "TEST.ZIP");
    EXPECT_EQ(r->file.long_name, "TEST.ZIP");
    EXPECT_EQ(r->file.size, 20000u);
    // Unlike the index, the report carries the stamp in full, so the bits above the low 32 must
    // come back too.
    EXPECT_EQ(r->file.stamp, 0xFE005D914BC6ull);
    ASSERT_EQ(r->missing.size(), 2u);
    EXPECT_EQ(r->missing[0].begin, 92u);
    EXPECT_EQ(r->missing[1].begin, 122u);
    // The same report with CR line ends has the same CRC; a changed number does not.
    std::string cr = read_file(kB / "1_decode" / "test.err");
    // Only the line ends change here. The CRC must still hold, which means that it is taken over
    // the text of the lines and not over the bytes that end them.
    std::replace(cr.begin(), cr.end(), '\n', '\r');
    EXPECT_TRUE(read_report(text_lines(cr))->crc_holds);
    std::string bad = read_file(kB / "1_decode" / "test.err");
    // The searched text must be in the report: with npos as the position, replace() throws
    // std::out_of_range.
    bad.replace(bad.find("00A"), 3, "00B");
    EXPECT_FALSE(read_report(text_lines(bad))->crc_holds);
}

TEST(ReceivingFiles, CorrectionsOfTheReportsAreTheVectors) {
    const std::string data = rule_r(20000);
    auto line = [&](std::uint32_t a, std::uint8_t* block) {
        const std::size_t at = std::size_t{a} * 62;
        std::memcpy(block, data.data() + at, std::min<std::size_t>(62, data.size() - at));
        return true;
    };
    Correction c;
    ASSERT_TRUE(correction_files(test_zip(), {{92, 93}, {122, 123}}, 9940, line, c));
    ASSERT_EQ(c.files.size(), 1u);
    EXPECT_TRUE(c.files[0] == read_file(kB / "2_sender_cor" / "test.cor"));

    const fs::path cm = kReceiving / "c_part3_missing";
    Correction one, split;
    ASSERT_TRUE(correction_files(test_zip(), {{164, 246}}, 9940, line, one));
    ASSERT_EQ(one.files.size(), 1u);
    EXPECT_TRUE(one.files[0] == read_file(cm / "3_sender_cor" / "test.cor"));
    // The same 82 lines under a smaller limit come out as three files. Their order in the vector
    // is that of the suffixes .cor, .c01 and .c02.
    ASSERT_TRUE(correction_files(test_zip(), {{164, 246}}, 2840, line, split));
    ASSERT_EQ(split.files.size(), 3u);
    EXPECT_TRUE(split.files[0] == read_file(cm / "5_sender_cor_split" / "test.cor"));
    EXPECT_TRUE(split.files[1] == read_file(cm / "5_sender_cor_split" / "test.c01"));
    EXPECT_TRUE(split.files[2] == read_file(cm / "5_sender_cor_split" / "test.c02"));

    const auto back = read_correction(text_lines(c.files[0]));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->has_crc && back->crc_holds);
    ASSERT_EQ(back->lines.size(), 2u);
    EXPECT_EQ(back->lines[0].part, 2u);
    EXPECT_EQ(back->lines[0].line, 10u);
    EXPECT_EQ(back->lines[1].line, 40u);
}

}  // namespace
}  // namespace ulvex::encoder

namespace ulvex::encoder {
namespace {

// ---- The whole cycle on the command line, against the vectors -----------------

class Cycle : public Receiving {
protected:
    // The folder that words() names as output. It carries the state from one decoder run to the
    // next: what the first run keeps there is what a later run completes.
    fs::path out() const { return scratch / "out"; }
    // Decodes the vectors' parts with part 2 of case b damaged: kept, reported.
    void receive_b() {
        const auto r = decode_cli(words(parts_with((kB / "0_damage" / "test.p02").string())));
        // A failed ASSERT in a helper ends the helper and not the test that called it, so the
        // caller's own checks still run after it.
        ASSERT_EQ(r.status, kDecodeIncomplete) << r.err;
        EXPECT_EQ(r.err, "ulvex-7plus: 'TEST.ZIP' not rebuilt: part 2 of 4, lines 10, 40 damaged\n");
    }
};

TEST_F(Cycle, TwoDamagedLinesAreKeptAndReportedAsTheVectorsHaveThem) {
    receive_b();
    // The kept data, its index and the report are compared as bytes, since later steps read these
    // files again.
    for (const char* f : {"test.7mf", "test.7ix", "test.err"})
        EXPECT_TRUE(read_file(out() / f) == read_file(kB / "1_decode" / f)) << f;
    EXPECT_FALSE(fs::exists(out() / "TEST.ZIP"));
    // The index alone writes the report again, with the index's 32-bit time stamp.
    fs::remove(out() / "test.err");
    // The only input is the index, and the report removed above has to come back from it. Success
    // here means that the report was written, not that the file was rebuilt.
    const auto r = decode_cli(words({(out() / "test.7ix").string()}));
    EXPECT_EQ(r.status, kDecodeOk) << r.err;
    EXPECT_TRUE(read_file(out() / "test.err") == read_file(kB / "5_recreate_err" / "test.err"));
}

TEST_F(Cycle, AMissingPartIsKeptAndReportedAsTheVectorsHaveIt) {
    auto parts = parts_with();
    // Index 2 is part 3. A missing part is named as a whole in the message, whereas damage inside
    // a part lists its lines.
    parts.erase(parts.begin() + 2);
    const auto r = decode_cli(words(parts));
    EXPECT_EQ(r.status, kDecodeIncomplete);
    EXPECT_EQ(r.err, "ulvex-7plus: 'TEST.ZIP' not rebuilt: part 3 of 4 missing\n");
    const fs::path v = kReceiving / "c_part3_missing" / "2_decode_sysop";
    for (const char* f : {"test.7mf", "test.7ix", "test.err"})
        EXPECT_TRUE(read_file(out() / f) == read_file(v / f)) << f;
}

TEST_F(Cycle, TheCorrectionCompletesTheKeptFile) {
    receive_b();
    // The sender's correction carries the 64-bit time stamp of that build:
    // its low 32 bits are the time, and they agree with the kept index.
    const auto r = decode_cli(words({(kB / "2_sender_cor" / "test.cor").string()}));
    EXPECT_EQ(r.status, kDecodeOk) << r.err;
    EXPECT_EQ(r.err, "");
    // The correction holds two lines and nothing else of the file. The rest of these bytes can
    // only have come from the data kept by the run before.
    EXPECT_TRUE(read_file(out() / "TEST.ZIP") == rule_r(20000));
    struct stat st {};
    ASSERT_EQ(::stat((out() / "TEST.ZIP").c_str(), &st), 0);
    // The rebuilt file has the original's date although none of its parts were given in this run.
    EXPECT_EQ(st.st_mtime, 1797499812);
    // Kept data no longer needed is gone; the report stays.
    EXPECT_FALSE(fs::exists(out() / "test.7mf"));
    EXPECT_FALSE(fs::exists(out() / "test.7ix"));
    EXPECT_TRUE(fs::exists(out() / "test.err"));
}

TEST_F(Cycle, AWholePartMissingIsCompletedFromCorrectionsSplitInThree) {
    auto parts = parts_with();
    parts.erase(parts.begin() + 2);
    // This run must end incomplete, or there would be no kept file for the corrections to
    // complete.
    ASSERT_EQ(decode_cli(words(parts)).status, kDecodeIncomplete);
    const fs::path v = kReceiving / "c_part3_missing" / "5_sender_cor_split";
    // Given in any order, in one run.
    const auto r =
        decode_cli(words({(v / "test.c02").string(), (v / "test.cor").string(), (v / "test.c01").string()}));
    // One status for the three files together: none of them alone holds the 82 lines, so they have
    // to be gathered before the file is judged complete.
    EXPECT_EQ(r.status, kDecodeOk) << r.err;
    EXPECT_TRUE(read_file(out() / "TEST.ZIP") == rule_r(20000));
}

TEST_F(Cycle, TheMissingPartArrivingLaterCompletesTheKeptFile) {
    auto parts = parts_with();
    const std::string third = parts[2];
    parts.erase(parts.begin() + 2);
    ASSERT_EQ(decode_cli(words(parts)).status, kDecodeIncomplete);
    // Part 3 comes alone this time. The three other parts are not sent again, so their lines have
    // to be taken from the kept data.
    const auto r = decode_cli(words({third}));
    EXPECT_EQ(r.status, kDecodeOk) << r.err;
    EXPECT_TRUE(read_file(out() / "TEST.ZIP") == rule_r(20000));
    EXPECT_FALSE(fs::exists(out() / "test.7mf"));
}

TEST_F(Cycle, ACorrectionLineOfAnotherPlaceIsNotTaken) {
    receive_b();
    // The two code lines swapped, the CRC made again: each line is whole but
    // stands under the other's number.
    auto lines = text_lines(read_file(kB / "2_sender_cor" / "test.cor"));
    // The indexes used below rest on this layout: the code lines are at 4 and 6 and the CRC line
    // is at 8. A vector of another length would have other lines changed.
    ASSERT_EQ(lines.size(), 10u);
    std::swap(lines[4], lines[6]);
    // The lambda runs while the list still holds the old CRC line, and its result replaces that
    // line afterwards. With the CRC holding again, the file as a whole is in order, and what keeps
    // the swapped lines out has to be the check of each line against its place.
    lines[8] = "CRC " + [&] {
        char buf[8];
        (void)std::snprintf(buf, sizeof buf, "%04X", *report_crc(lines, "7P", " P00:"));
        return std::string(buf);
    }();
    std::string cor;
    for (const auto& l : lines) cor += l + "\n";
    write_file(scratch / "swapped.cor", cor);
    const auto r = decode_cli(words({(scratch / "swapped.cor").string()}));
    EXPECT_EQ(r.status, kDecodeIncomplete);
    // Both lines are refused, so the count of missing lines is the same as before the correction
    // was given.
    EXPECT_EQ(r.err, "ulvex-7plus: 'TEST.ZIP' not rebuilt: 2 lines still missing\n");
    EXPECT_FALSE(fs::exists(out() / "TEST.ZIP"));
    // Kept again, and reported again from the index's time stamp.
    EXPECT_TRUE(read_file(out() / "test.7mf") == read_file(kB / "1_decode" / "test.7mf"));
    EXPECT_TRUE(read_file(out() / "test.7ix") == read_file(kB / "1_decode" / "test.7ix"));
    EXPECT_TRUE(read_file(out() / "test.err") == read_file(kB / "5_recreate_err" / "test.err"));
}

// Three corrections that are whole in themselves but do not fit the kept file, each for a
// different reason. None of them may change the kept data, and the message has to say which
// difference was found.
TEST_F(Cycle, CorrectionsOfAnotherFileOrVersionAreRefused) {
    struct Case {
        const char* what;
        fs::path cor;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"another name", kReceiving / "d1_cor_other_name" / "5_sender_cor_lzh" / "test.cor",
         "it is for another file (TEST.LZH, 20000 bytes)"},
        {"another size", kReceiving / "d3_cor_other_size" / "5_sender_cor" / "test.cor",
         "it is for another file (TEST.ZIP, 20062 bytes)"},
        {"another time", kReceiving / "d4_cor_other_time" / "1_sender_cor" / "test.cor",
         "it is for another version of the file (another time stamp)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with a new reception, so nothing that the case before left in the
        // folder takes part in its result.
        fs::remove_all(out());
        receive_b();
        // Taken before the correction is offered, to show afterwards that the refusal left the
        // kept data as it was.
        const std::string before = read_file(out() / "test.7mf");
        const auto r = decode_cli(words({c.cor.string()}));
        EXPECT_EQ(r.status, kDecodeIncomplete);
        EXPECT_EQ(r.err,
                  "ulvex-7plus: the correction file in '" + c.cor.string() + "' not used: " + c.why + "\n");
        EXPECT_FALSE(fs::exists(out() / "TEST.ZIP"));
        EXPECT_TRUE(read_file(out() / "test.7mf") == before);
        // The report is written again from the index, as the vectors have it.
        EXPECT_TRUE(read_file(out() / "test.err") ==
                    read_file(kReceiving / "d1_cor_other_name" / "6_apply_to_zip_meta" / "test.err"));
    }
}

}  // namespace
}  // namespace ulvex::encoder

namespace ulvex::encoder {
namespace {

// ---- The sending station answers the report ---------------------------------------

struct ProgramRun {
    // Stays at -1 when the program did not end by itself, for example when a signal killed it, so
    // it cannot be mistaken for an exit status.
    int status = -1;
    std::string log;
};

// The program run in `dir` as a sending station runs it; its output in the log.
ProgramRun run_7plus(const fs::path& dir, const std::string& args) {
    // The command goes through the shell. The folder and the program are in single quotes, so
    // neither path may contain one; args is left unquoted, and the shell splits it into words. TZ
    // is set for the program alone, so that the original's file time is read as UTC.
    const std::string program = std::string(ULVEX_BINARY_DIR) + "/ulvex-7plus";
    const std::string line =
        "cd '" + dir.string() + "' && TZ=UTC '" + program + "' " + args + " > log.txt 2>&1";
    const int status = std::system(line.c_str());
    ProgramRun r;
    // system() returns a wait status in which the exit status is packed, so it has to be unpacked
    // before it can be compared.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.log = read_file(dir / "log.txt");
    // The log was written into the station's own folder. It is taken away so that the next run
    // there does not find it among the files.
    fs::remove(dir / "log.txt");
    return r;
}

class Sender : public ::testing::Test {
protected:
    // Sets up the folder with the original as the vectors have it: 20000 bytes, dated 2026-12-17
    // 09:30:12. Tests that need another original overwrite it.
    void SetUp() override {
        fs::create_directory(dir());
        original(rule_r(20000), 17, 9, 30, 12);
    }
    fs::path dir() const { return scratch / "sender"; }
    // Writes the bytes first and sets the time afterwards, because writing gives the file the
    // current time. The time matters as much as the bytes here, since the program compares it with
    // the report's.
    void original(const std::string& bytes, int day, int hour, int minute, int second) {
        write_file(dir() / "TEST.ZIP", bytes);
        ASSERT_TRUE(set_mtime_utc(dir() / "TEST.ZIP", 2026, 12, day, hour, minute, second));
    }
    ScratchFolder scratch;
};

TEST_F(Sender, AnswersAReportWithTheVectorsCorrection) {
    struct Case {
        fs::path report;
        std::vector<std::pair<std::string, fs::path>> made;
    };
    const fs::path c = kReceiving / "c_part3_missing";
    const std::vector<Case> cases = {
        {kB / "1_decode" / "test.err", {{"test.cor", kB / "2_sender_cor" / "test.cor"}}},
        {c / "2_decode_sysop" / "test.err", {{"test.cor", c / "3_sender_cor" / "test.cor"}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.report.string());
        // The report of the case before is still there, so the copy has to be allowed to replace
        // it.
        fs::copy_file(k.report, dir() / "test.err", fs::copy_options::overwrite_existing);
        const ProgramRun r = run_7plus(dir(), "test.err");
        EXPECT_EQ(r.status, 0) << r.log;
        for (const auto& [name, vector] : k.made)
            EXPECT_TRUE(read_file(dir() / name) == read_file(vector)) << name;
        // Removed so that the next case cannot pass on a correction made by this one.
        fs::remove(dir() / "test.cor");
    }
}

TEST_F(Sender, ThePartSizeSetsHowLongEachCorrectionFileIs) {
    const fs::path c = kReceiving / "c_part3_missing";
    fs::copy_file(c / "2_decode_sysop" / "test.err", dir() / "test.err");
    // -sb, which sets the size of parts when a file is encoded, here limits each correction file.
    // With 3000 the 82 lines come out in the same three files that correction_files() makes with a
    // limit of 2840.
    const ProgramRun r = run_7plus(dir(), "test.err -sb 3000");
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.log,
              "ulvex-7plus: answered 'test.err' from 'TEST.ZIP': 82 lines in 'test.cor' to 'test.c02'; send "
              "them to "
              "the receiving station\n");
    for (const char* f : {"test.cor", "test.c01", "test.c02"})
        EXPECT_TRUE(read_file(dir() / f) == read_file(c / "5_sender_cor_split" / f)) << f;
}

TEST_F(Sender, AnOriginalOfAnotherTimeOrNameIsRefusedUnlessForced) {
    // The bytes stay right and only the time moves to the next day, so the time is the one thing
    // that can cause the refusal.
    original(rule_r(20000), 18, 10, 0, 0);
    fs::copy_file(kB / "1_decode" / "test.err", dir() / "test.err");
    const ProgramRun refused = run_7plus(dir(), "test.err");
    EXPECT_EQ(refused.status, kCorrectionRefused) << refused.log;
    EXPECT_EQ(refused.log,
              "ulvex-7plus: 'TEST.ZIP' is not the reported file: its time differs from the report's "
              "(another version?); --force answers with it all the same\n");
    EXPECT_FALSE(fs::exists(dir() / "test.cor"));
    // Another name, named on the command line.
    fs::copy_file(dir() / "TEST.ZIP", dir() / "OTHER.ZIP");
    // The second word names the original to use in place of the one the report names.
    const ProgramRun named = run_7plus(dir(), "test.err OTHER.ZIP");
    EXPECT_EQ(named.status, kCorrectionRefused) << named.log;
    EXPECT_NE(named.log.find("the report is for 'TEST.ZIP'"), std::string::npos) << named.log;
    // Forced: answered with the original's own time, as the other build does.
    const ProgramRun r = run_7plus(dir(), "test.err --force");
    EXPECT_EQ(r.status, 0) << r.log;
    // The difference is still told when --force is given; the option changes what is done about
    // it.
    EXPECT_NE(r.log.find("differs from the report's"), std::string::npos) << r.log;
    EXPECT_TRUE(read_file(dir() / "test.cor") ==
                read_file(kReceiving / "d4_cor_other_time" / "1_sender_cor" / "test.cor"));
}

TEST_F(Sender, RefusesAnOriginalOfAnotherSizeOrAReportDamaged) {
    // One line of 62 bytes more than the reported file, with the right time, so that the size
    // alone is wrong.
    original(rule_r(20062), 17, 9, 30, 12);
    fs::copy_file(kB / "1_decode" / "test.err", dir() / "test.err");
    ProgramRun r = run_7plus(dir(), "test.err");
    EXPECT_EQ(r.status, kCorrectionRefused);
    EXPECT_EQ(
        r.log,
        "ulvex-7plus: 'TEST.ZIP' is not the reported file: it has 20062 bytes, the report's file 20000\n");
    EXPECT_FALSE(fs::exists(dir() / "test.cor"));

    // The original is put right again before the report is spoilt, so that the next refusal can
    // only be about the report.
    original(rule_r(20000), 17, 9, 30, 12);
    std::string bad = read_file(kB / "1_decode" / "test.err");
    bad.replace(bad.find("00A"), 3, "00B");
    write_file(dir() / "test.err", bad);
    r = run_7plus(dir(), "test.err");
    // A report that cannot be relied on has a status of its own, apart from the one for an
    // original that does not fit.
    EXPECT_EQ(r.status, kCorrectionFailed);
    EXPECT_NE(r.log.find("is damaged (its CRC does not hold)"), std::string::npos) << r.log;
    EXPECT_FALSE(fs::exists(dir() / "test.cor"));

    // Not there at all.
    fs::remove(dir() / "TEST.ZIP");
    // The sound report comes back, which leaves the missing original as the only thing wrong.
    fs::copy_file(kB / "1_decode" / "test.err", dir() / "test.err", fs::copy_options::overwrite_existing);
    r = run_7plus(dir(), "test.err");
    EXPECT_EQ(r.status, kCorrectionRefused);
    EXPECT_NE(r.log.find("the original 'TEST.ZIP' is not in"), std::string::npos) << r.log;
}

TEST_F(Sender, AKeepingFileOrIndexIsNeverEncoded) {
    fs::copy_file(kB / "1_decode" / "test.7mf", dir() / "test.7mf");
    // Given an ordinary file the program would encode it. Sending the half-filled data of a
    // reception as if it were a file would spread the gaps, so the run is refused and no test.upl
    // may appear.
    const ProgramRun r = run_7plus(dir(), "test.7mf");
    EXPECT_EQ(r.status, kCorrectionRefused);
    EXPECT_NE(r.log.find("is what an unfinished reception kept"), std::string::npos) << r.log;
    EXPECT_FALSE(fs::exists(dir() / "test.upl"));
    // The index writes its report again.
    fs::copy_file(kB / "1_decode" / "test.7ix", dir() / "test.7ix");
    const ProgramRun ix = run_7plus(dir(), "test.7ix");
    EXPECT_EQ(ix.status, 0) << ix.log;
    EXPECT_TRUE(read_file(dir() / "test.err") == read_file(kB / "5_recreate_err" / "test.err"));
    EXPECT_FALSE(fs::exists(dir() / "test.upl"));
}

TEST_F(Sender, ReportsOfTwoReceptionsAreJoinedAndAnsweredAtOnce) {
    const fs::path e = kReceiving / "e_join";
    // test.err and test.e01 stand for two stations that lost different lines of the same file. The
    // name with .e01 is how a second report lies beside the first.
    fs::copy_file(kB / "1_decode" / "test.err", dir() / "test.err");
    fs::copy_file(e / "1_decode_second" / "test.err", dir() / "test.e01");
    const ProgramRun j = run_7plus(dir(), "test.err -j");
    EXPECT_EQ(j.status, 0) << j.log;
    EXPECT_EQ(j.log, "ulvex-7plus: joined 'test.e01' to 'test.err'\n");
    EXPECT_TRUE(read_file(dir() / "test.err") == read_file(e / "2_join" / "test.err"));
    // Joining adds to test.err and leaves the other report as it was.
    EXPECT_TRUE(read_file(dir() / "test.e01") == read_file(e / "1_decode_second" / "test.err"));
    // test.e01 still lies beside the joined report in this run. Its lines are then asked for
    // twice, and the correction must be the vector's all the same.
    const ProgramRun r = run_7plus(dir(), "test.err");
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_TRUE(read_file(dir() / "test.cor") == read_file(e / "3_sender_cor" / "test.cor"));

    // Without joining first: the later report beside it is answered too.
    fs::remove(dir() / "test.cor");
    // Puts back the report as it was before joining, so that the lines of the second reception can
    // only come from test.e01.
    fs::copy_file(kB / "1_decode" / "test.err", dir() / "test.err", fs::copy_options::overwrite_existing);
    const ProgramRun auto_join = run_7plus(dir(), "test.err");
    EXPECT_EQ(auto_join.status, 0) << auto_join.log;
    EXPECT_TRUE(read_file(dir() / "test.cor") == read_file(e / "3_sender_cor" / "test.cor"));

    // Reports of different files are not joined.
    fs::copy_file(kReceiving / "d1_cor_other_name" / "4_decode_lzh" / "test.err", dir() / "test.e01",
                  fs::copy_options::overwrite_existing);
    // This second report is for TEST.LZH. The copy of test.err taken here shows that a refused
    // join wrote nothing into it.
    const std::string before = read_file(dir() / "test.err");
    const ProgramRun refused = run_7plus(dir(), "test.err -j");
    EXPECT_EQ(refused.status, kCorrectionRefused) << refused.log;
    EXPECT_TRUE(read_file(dir() / "test.err") == before);
}

}  // namespace
}  // namespace ulvex::encoder

namespace ulvex::encoder {
namespace {

// ---- Reports and corrections inside a dump ------------------------------------------

TEST_F(Receiving, ReportsAndCorrectionsInADumpAreToldAndListed) {
    const fs::path dump = kReceiving / "f_extract" / "2_make_dump" / "dump1.txt";
    // Only listing: what the dump holds is told, file by file and then report by report, and the
    // output folder is not even created.
    const auto list = decode_cli({"--decode", "--list", dump.string()});
    EXPECT_EQ(list.status, kDecodeOk) << list.err;
    const std::string in = "'" + dump.string() + "'";
    // The text is compared as a whole, so the order counts too. The two reports have the same
    // wording here, as both ask for two lines of the same file.
    EXPECT_EQ(list.out,
              "'my photo archive.tar.gz': 5085 bytes, 2 parts: complete\n"
              "'README': 1000 bytes, 1 part: complete\n" +
                  in + ": an error report for 'TEST.ZIP' (20000 bytes), 2 lines asked for\n" + in +
                  ": an error report for 'TEST.ZIP' (20000 bytes), 2 lines asked for\n" + in +
                  ": a correction file for 'TEST.ZIP' (20000 bytes), 2 lines\n");
    EXPECT_FALSE(fs::exists(scratch / "out"));

    const auto r = decode_cli(words({dump.string()}));
    // A correction with nothing to complete is mentioned in the output but does not make the run
    // fail, because the two files in the dump were rebuilt.
    EXPECT_EQ(r.status, kDecodeOk) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file(scratch / "out" / "my photo archive.tar.gz") == rule_r(5085));
    EXPECT_TRUE(read_file(scratch / "out" / "README") == rule_r(1000));
    EXPECT_NE(r.out.find(in + " holds a correction file for 'TEST.ZIP': nothing of that file is kept here"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(in + " holds an error report for 'TEST.ZIP' (2 lines asked for)"), std::string::npos)
        << r.out;

    // The kept data of that file in the folder: the correction in the dump completes it.
    fs::remove_all(scratch / "out");
    // Part 2 with two damaged lines leaves kept data for TEST.ZIP, which the correction inside the
    // dump can then fill.
    ASSERT_EQ(decode_cli(words(parts_with((kB / "0_damage" / "test.p02").string()))).status,
              kDecodeIncomplete);
    const auto again = decode_cli(words({dump.string(), "--force"}));
    EXPECT_EQ(again.status, kDecodeOk) << again.err;
    EXPECT_TRUE(read_file(scratch / "out" / "TEST.ZIP") == rule_r(20000));
}

}  // namespace
}  // namespace ulvex::encoder

namespace ulvex::encoder {
namespace {

// ---- Files that look alike, and a header with two answers -------------------------

// One-part files, or files of other sizes, under one DOS name and time.
TEST_F(Receiving, FilesThatShareADosNameAreToldApart) {
    std::mt19937 rng(34);
    // Encodes data under a given name with the given number of lines a part. The stamp is the same
    // for each call, so the time cannot tell the files apart.
    auto encode = [](const std::string& data, const std::string& name, std::uint64_t lines) {
        Job job;
        job.plan = plan_parts(static_cast<std::int64_t>(62 * lines), data.size());
        job.names = make_names(name);
        job.stamp = "5D914BC6";
        job.terminator = "/ex";
        StringSource in(data);
        StringSink out;
        write_parts(job, in, out);
        return out.s;
    };
    // Takes the generator by reference, so each call moves it on and two calls of the same length
    // give different bytes.
    auto bytes = [&](std::size_t n) {
        std::string s(n, '\0');
        for (auto& c : s) c = static_cast<char>(rng());
        return s;
    };
    // Two one-part files: the same short name, size and time.
    const std::string a = bytes(900), b = bytes(900);
    write_file(scratch / "a.txt", encode(a, "photograph1.bin", 20));
    write_file(scratch / "b.txt", encode(b, "photograph2.bin", 20));
    auto r = decode_cli(words({(scratch / "b.txt").string(), (scratch / "a.txt").string()}));
    EXPECT_EQ(r.status, kDecodeOk) << r.err;
    EXPECT_TRUE(read_file(scratch / "out" / "photograph1.bin") == a);
    EXPECT_TRUE(read_file(scratch / "out" / "photograph2.bin") == b);

    // Two files of one name, time and number of parts but of other sizes:
    // never one file of the two.
    fs::remove_all(scratch / "out");
    // 2580 and 3180 bytes both make three parts of at most 1240 bytes, so the count of parts is
    // equal and only the size differs.
    const std::string c = bytes(20 * 62 * 2 + 100), d = bytes(20 * 62 * 2 + 700);
    const std::string uc = encode(c, "photo.bin", 20), ud = encode(d, "photo.bin", 20);
    std::vector<std::string> pc, pd;
    for (const auto* u : {&uc, &ud}) {
        auto& p = u == &uc ? pc : pd;
        std::size_t start = 0;
        // Cuts after each stop line. The terminator line that follows one lands at the front of
        // the next piece, where it stands outside any part, and the one after the last stop line
        // is dropped.
        for (std::size_t at; (at = u->find(" stop_7+.", start)) != std::string::npos;) {
            const std::size_t end = u->find('\r', at) + 1;
            p.push_back(u->substr(start, end - start));
            start = end;
        }
        ASSERT_EQ(p.size(), 3u);
    }
    // Holds the three parts of d out of order, but only parts 1 and 3 of c. Part 2 of d must not
    // be used to fill the gap in c.
    write_file(scratch / "mix.txt", pc[0] + pd[1] + pc[2] + pd[0] + pd[2]);
    r = decode_cli(words({(scratch / "mix.txt").string()}));
    // The file c cannot be rebuilt, so the run as a whole may not report success even if d was.
    EXPECT_NE(r.status, kDecodeOk);
    if (fs::exists(scratch / "out" / "photo.bin")) {
        const std::string got = read_file(scratch / "out" / "photo.bin");
        EXPECT_TRUE(got == d) << "a file mixed of two";
    }
    EXPECT_NE(r.err.find("'photo.bin' not rebuilt: part 2 of 3 missing"), std::string::npos) << r.err;
}

// A damaged header line that two different one-byte mends would put right is
// no header: which of the two was sent cannot be known.
TEST(HeaderMending, TwoAnswersAreNone) {
    // shift(d, k): a byte d followed by k zeros, through the CRC.
    std::vector<std::array<std::uint16_t, 256>> shift(67);
    // A CRC that starts from zero is linear: changing a byte by d changes the result by a value
    // that depends on d and the place alone, and two changes combine by XOR. The table holds that
    // value for each d and place, so pairs that cancel can be looked up instead of running the CRC
    // for each pair.
    for (std::size_t k = 0; k < 67; ++k) {
        std::vector<std::uint8_t> buf(k + 1, 0);
        for (unsigned v = 0; v < 256; ++v) {
            buf[0] = static_cast<std::uint8_t>(v);
            shift[k][v] = crc16(buf.data(), buf.size());
        }
    }
    int found = 0;
    // Tries headers of different parts until three pairs are found, since one header need not
    // offer enough of them.
    for (unsigned part = 1; part <= 30 && found < 3; ++part) {
        // The size is 29 full parts of 40 lines plus 60 bytes, so part 30 has one line and the
        // others have 40. The header has to agree with itself for the strict reading below to
        // accept it.
        const std::string h = header_line(part, 30, "PHOTO.BIN", 40 * 62 * 29 + 60, part == 30 ? 1 : 40, 40);
        ASSERT_TRUE(read_header_line(h, false));
        // Two changes of text bytes (before the check byte) that leave both
        // check values as they were.
        for (std::size_t i = 8; i < 62 && found < 3; ++i) {
            for (unsigned v1 = 0x21; v1 < 0x7F && found < 3; ++v1) {
                if (v1 == static_cast<std::uint8_t>(h[i]) || v1 == '*') continue;
                const unsigned d1 = v1 ^ static_cast<std::uint8_t>(h[i]);
                // What the first change does to the CRC, in its low 15 bits. The table is entered
                // with the position itself, so byte i counts as having i more bytes run through
                // the CRC after it.
                const unsigned t = shift[i][d1] & 0x7FFF;
                for (std::size_t k = i + 1; k < 62 && found < 3; ++k) {
                    // Starts at 1, because a difference of 0 would leave the second byte
                    // unchanged.
                    for (unsigned d2 = 1; d2 < 256; ++d2) {
                        // The two changes cancel when their effects are equal, since x XOR x is 0.
                        if ((shift[k][d2] & 0x7FFF) != t) continue;
                        // Turns the difference back into the byte that would stand there. Bytes
                        // that are not visible ASCII are passed over on the next line, as is '*'.
                        const unsigned v2 = d2 ^ static_cast<std::uint8_t>(h[k]);
                        if (v2 < 0x21 || v2 > 0x7E || v2 == '*') continue;
                        std::string h2 = h;
                        h2[i] = static_cast<char>(v1);
                        h2[k] = static_cast<char>(v2);
                        if (!read_header_line(h2, false)) continue;  // its check byte or its fields fail
                        // Between them: one change from each.
                        std::string damaged = h;
                        // Carries the first change and not the second, so it is one byte away from
                        // h and one byte away from h2. Both read as sound headers, which gives the
                        // mending two answers.
                        damaged[i] = static_cast<char>(v1);
                        // Read strictly, the line must fail; otherwise there would be nothing to
                        // mend and the check below would show nothing.
                        ASSERT_FALSE(read_header_line(damaged, false));
                        EXPECT_FALSE(read_header_line(damaged, true)) << damaged;
                        ++found;
                    }
                }
            }
        }
    }
    // Without this the test would pass just as well if no pair had been found and nothing had been
    // tried.
    EXPECT_EQ(found, 3);
}

}  // namespace
}  // namespace ulvex::encoder

namespace ulvex::encoder {
namespace {

// ---- What one 64-bit build did, and names from reports -----------------------------

TEST_F(Receiving, WhatOneBuildDidWrongIsNotDoneHere) {
    // An unknown go_text block in a dump is passed over, not a crash.
    const auto plain = decode_cli(words({(kReceiving / "f_extract" / "2_make_dump" / "dump3.txt").string()}));
    // The dump holds nothing to rebuild, so the result is that of any text without a part.
    EXPECT_EQ(plain.status, kDecodeIncomplete);
    EXPECT_EQ(plain.err, "ulvex-7plus: no 7PLUS part found\n");
    // A 7plus.fls in the output folder is the operator's: left alone.
    fs::create_directory(scratch / "out");
    // The folder and this list exist before the decoder runs. The reception itself is whole, so
    // success and an untouched list are both expected.
    write_file(scratch / "out" / "7plus.fls", "test.zip TEST.ZIP\n");
    const auto r = decode_cli(words(parts_with()));
    EXPECT_EQ(r.status, kDecodeOk) << r.err;
    EXPECT_EQ(read_file(scratch / "out" / "7plus.fls"), "test.zip TEST.ZIP\n");
}

TEST_F(Sender, AReportNamesNoFileOutsideTheFolder) {
    // A report whose file name is not safe as it came (here a hidden file's):
    // the original is looked for under the name made safe, never as named.
    write_file(dir() / ".secret", rule_r(20000));
    // The report is made by hand, with the size of the hidden file written above. That file would
    // fit, so a refusal shows that it was not opened under the name the report gives.
    ReceivedFile f;
    f.dos_name = "SECRET";
    f.long_name = ".secret";
    f.size = 20000;
    f.lines_per_part = 0x52;
    write_file(dir() / "x.err", error_report(f, {{3, 4}}));
    const ProgramRun r = run_7plus(dir(), "x.err");
    EXPECT_EQ(r.status, kCorrectionRefused) << r.log;
    EXPECT_NE(r.log.find("the original '.secret' is not in"), std::string::npos) << r.log;
    EXPECT_FALSE(fs::exists(dir() / "secret.cor"));
    // A report named .e01 is answered, not encoded.
    fs::copy_file(kB / "1_decode" / "test.err", dir() / "test.e01");
    const ProgramRun e = run_7plus(dir(), "test.e01");
    EXPECT_EQ(e.status, 0) << e.log;
    EXPECT_TRUE(read_file(dir() / "test.cor") == read_file(kB / "2_sender_cor" / "test.cor"));
    EXPECT_FALSE(fs::exists(dir() / "test.upl"));
}

}  // namespace
}  // namespace ulvex::encoder

namespace ulvex::encoder {
namespace {

// ---- Kept data whole or not at all ----------------------------------------------

// Killed at any moment while it keeps a file: an index is never there without
// its keeping file, and every line the index does not list as missing is the
// file's own.
TEST(KeepingKilled, AnIndexNeverClaimsWhatTheKeepingFileLacks) {
    ScratchFolder scratch;
    std::mt19937 rng(35);
    // 3,000,000 bytes at 512 lines a part make 95 parts and end with a line of 6 bytes, which
    // matters to the comparison at the end.
    std::string data(3'000'000, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    Job job;
    job.plan = plan_parts(62 * 512, data.size());
    job.names = make_names("big.bin");
    job.stamp = "5D914BC6";
    job.terminator = "";
    StringSource in(data);
    StringSink sink;
    write_parts(job, in, sink);
    // Part 2 left out: the file is kept, not rebuilt.
    const std::size_t p2 = sink.s.find(" go_7+. 002"), p3 = sink.s.find(" go_7+. 003");
    ASSERT_NE(p3, std::string::npos);
    write_file(scratch / "big.upl", sink.s.substr(0, p2) + sink.s.substr(p3));
    const std::string program = std::string(ULVEX_BINARY_DIR) + "/ulvex-7plus";
    // The waits before the kill, from none to 150 ms, place it at different stages of the run.
    // What is checked afterwards has to hold wherever it lands, also when the program had already
    // finished.
    for (const int micros : {0, 2000, 5000, 10000, 20000, 30000, 45000, 70000, 100000, 150000}) {
        SCOPED_TRACE(micros);
        fs::remove_all(scratch / "out");
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child becomes the program with its output thrown away. If that fails it leaves
        // through _exit, which skips the exit handlers and buffers it shares with the test
        // process.
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(program.c_str(), "ulvex-7plus", "--decode", "--output", (scratch / "out").c_str(),
                    (scratch / "big.upl").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::usleep(static_cast<useconds_t>(micros));
        ::kill(pid, SIGKILL);
        int ws = 0;
        // Waits until the process is gone. From here on nothing writes to the folder, so the files
        // read below are in their final state.
        ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
        // Without an index nothing is claimed about the kept data, and a kill at this stage has
        // nothing more to check.
        if (!fs::exists(scratch / "out" / "big.7ix")) continue;
        // This holds only if the keeping file is in place under its name before the index is.
        ASSERT_TRUE(fs::exists(scratch / "out" / "big.7mf"));
        const auto ix = read_index(read_file(scratch / "out" / "big.7ix"));
        ASSERT_TRUE(ix);
        const std::string kept = read_file(scratch / "out" / "big.7mf");
        ASSERT_EQ(kept.size(), data.size());
        std::size_t at = 0;
        for (const auto& r : ix->missing) {
            EXPECT_TRUE(kept.compare(at, std::size_t{r.begin} * 62 - at, data, at,
                                     std::size_t{r.begin} * 62 - at) == 0);
            // A range that reaches the end counts the last line as 62 bytes: 48388 * 62 is
            // 3,000,056. Cutting it to the size keeps the next position inside the string, where
            // compare() would otherwise throw.
            at = std::min(data.size(), std::size_t{r.end} * 62);
        }
        EXPECT_TRUE(kept.compare(at, std::string::npos, data, at, std::string::npos) == 0);
    }
}

}  // namespace
}  // namespace ulvex::encoder

namespace ulvex::encoder {
namespace {

// ---- The other receptions of the vectors, kept and answered ---------------------

struct Reception {
    const char* what;
    fs::path parts;    // the four parts as sent
    fs::path damaged;  // part 2 as it came
    fs::path decoded;  // the kept files and the report, as the vectors have them
    // Left empty when the case has no answer of its own; the test then stops after comparing the
    // kept files.
    fs::path sender;   // the correction made from that report
    std::string name;  // the original at the sending station
    std::size_t size;
};

TEST(OtherReceptions, AreKeptReportedAndAnsweredAsTheVectorsHaveThem) {
    // This is a plain test without the Receiving fixture, so it has to set the time zone itself.
    use_time_zone("UTC");
    const fs::path d1 = kReceiving / "d1_cor_other_name", d3 = kReceiving / "d3_cor_other_size",
                   e = kReceiving / "e_join";
    const std::vector<Reception> cases = {
        {"another name", d1 / "2_extract_lzh", d1 / "3_damage_lzh" / "test.p02", d1 / "4_decode_lzh",
         d1 / "5_sender_cor_lzh", "TEST.LZH", 20000},
        {"another size", d3 / "2_extract", d3 / "3_damage" / "test.p02", d3 / "4_decode", d3 / "5_sender_cor",
         "TEST.ZIP", 20062},
        {"a second reception",
         kReceiving / "00_transmit" / "2_extract",
         e / "0_damage_second" / "test.p02",
         e / "1_decode_second",
         {},
         "TEST.ZIP",
         20000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case. All three use the same file names, and kept data of one case
        // would be taken up by the next.
        ScratchFolder scratch;
        std::vector<std::string> words = {"--decode", "--output", (scratch / "rx").string()};
        for (const char* p : {"test.p01", "test.p02", "test.p03", "test.p04"})
            words.push_back((std::string(p) == "test.p02" ? c.damaged : c.parts / p).string());
        const auto r = decode_cli(words);
        EXPECT_EQ(r.status, kDecodeIncomplete) << r.err;
        for (const char* f : {"test.7mf", "test.7ix", "test.err"})
            EXPECT_TRUE(read_file(scratch / "rx" / f) == read_file(c.decoded / f)) << f;
        if (c.sender.empty()) continue;
        fs::create_directory(scratch / "tx");
        // The sending station gets the original under the name and size the report gives. The time
        // set below has to match too, or the answer would be refused.
        write_file(scratch / "tx" / c.name, rule_r(c.size));
        ASSERT_TRUE(set_mtime_utc(scratch / "tx" / c.name, 2026, 12, 17, 9, 30, 12));
        // Takes the report just made by the decoder, not the vector's copy, so the rest of the
        // case runs on this program's own files from one station to the other and back.
        fs::copy_file(scratch / "rx" / "test.err", scratch / "tx" / "test.err");
        const ProgramRun s = run_7plus(scratch / "tx", "test.err");
        EXPECT_EQ(s.status, 0) << s.log;
        EXPECT_TRUE(read_file(scratch / "tx" / "test.cor") == read_file(c.sender / "test.cor"));
        // And it completes the kept file.
        const auto done = decode_cli(
            {"--decode", "--output", (scratch / "rx").string(), (scratch / "tx" / "test.cor").string()});
        EXPECT_EQ(done.status, kDecodeOk) << done.err;
        // Closes the circle: the bytes at the receiving station must equal the original that the
        // sender read its lines from.
        EXPECT_TRUE(read_file(scratch / "rx" / c.name) == rule_r(c.size));
    }
}

}  // namespace
}  // namespace ulvex::encoder
