// SPDX-License-Identifier: GPL-3.0-or-later
// The lines of an encoder output that a BBS would cut a message at.
#include "services/cut_lines.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "encoder/encoder.hpp"
#include "support/byte_streams.hpp"

namespace ulvex::services {
namespace {

using testing_support::StringSink;
using testing_support::StringSource;

// The first four bytes of a block whose code line begins with the three given
// bytes of the alphabet: the line's first three symbols are the three low
// base-216 digits of the block's first 31 bits.
std::string block_start(char a, char b, char c) {
    auto symbol = [](char ch) -> std::uint32_t {
        const auto byte = static_cast<unsigned char>(ch);
        return byte <= 0x29 ? byte - 0x21u : byte - 0x2Bu + 9u;  // '!'..')' then '+'..'~'
    };
    const std::uint32_t v = symbol(a) + 216u * symbol(b) + 216u * 216u * symbol(c) + 216u * 216u * 216u * 7u;
    const std::uint32_t bits = v << 1;
    return {static_cast<char>(bits >> 24), static_cast<char>(bits >> 16), static_cast<char>(bits >> 8),
            static_cast<char>(bits)};
}

// The lines of the encoder's output for `data` named `name`, with the
// program's template, `lines` code lines a part, each part closed by "/ex".
std::vector<Text> output_lines(const std::string& data, const std::string& name, std::uint64_t lines) {
    encoder::Job job;
    job.plan = encoder::plan_parts(static_cast<std::int64_t>(62 * lines), data.size());
    job.names = encoder::make_names(name);
    job.stamp = "5D914BC6";
    job.sections = encoder::parse_template(
        "@@top\r\nB\r\nSPLIT\r\nITA\r\n(Ulvex)%p/%q %O\r\n\r\n      Split using Ulvex\r\n \r\n@@bottom\r\n "
        "\r\n73 de IK0ABC\r\n");
    job.sections.bottom.clear();  // as with -t /ex
    job.terminator = "/ex";
    StringSource in(data);
    StringSink out;
    encoder::write_parts(job, in, out);
    std::vector<Text> result;
    std::size_t start = 0;
    for (std::size_t cr; (cr = out.s.find('\r', start)) != std::string::npos; start = cr + 1)
        result.push_back(out.s.substr(start, cr - start));
    return result;
}

std::vector<CutLine> scan(const std::vector<Text>& lines, int* parts = nullptr) {
    CutLineScanner scanner;
    for (const auto& l : lines) scanner.line(l);
    scanner.end();
    if (parts != nullptr) *parts = scanner.parts();
    return scanner.found();
}

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

TEST(CutLines, TheBbsEndsAMessageAtSlashExInAnyCase) {
    for (const char* line : {"/ex", "/EX", "/eX", "/Ex", "/exit", "/EX.ZIP////"})
        EXPECT_TRUE(ends_message(line));
    for (const char* line : {"", "/e", " /ex", "ex", "/ez", "//ex", "\\ex"}) EXPECT_FALSE(ends_message(line));
}

TEST(CutLines, AnOrdinaryFileHasNone) {
    int parts = 0;
    const auto found = scan(output_lines(random_bytes(30000, 5), "PHOTO.JPG", 82), &parts);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(parts, 6);
}

TEST(CutLines, TheNameLineOfPartOneForANameBeginningWithEx) {
    for (const char* name : {"exit.bin", "EXAMPLE.ZIP", "eXtra"}) {
        int parts = 0;
        const auto found = scan(output_lines(random_bytes(9000, 1), name, 82), &parts);
        ASSERT_EQ(found.size(), 1u) << name;
        EXPECT_EQ(found[0].part, 1);
        // Type, recipient, route, subject, an empty line, a blank line, the header.
        EXPECT_EQ(found[0].line, 9u);
        EXPECT_EQ(found[0].cause, CutLine::Cause::file_name);
        EXPECT_EQ(found[0].start, Text("/") + std::string(name).substr(0, 2));
        EXPECT_EQ(parts, 2);
    }
}

TEST(CutLines, ACodeLineIsNamedByItsPartItsLineAndTheFileBytesThatMakeIt) {
    struct Case {
        std::size_t block;  // the code line, counted from 0 over the whole file
        char e, x;
        int part;
        std::size_t line;
    };
    // 10 code lines a part; part 1 has the name line as well.
    for (const Case c : {Case{0, 'E', 'X', 1, 10}, Case{9, 'e', 'x', 1, 19}, Case{10, 'E', 'x', 2, 9},
                         Case{27, 'e', 'X', 3, 16}}) {
        std::string data = random_bytes(62 * 30, 9);
        data.replace(c.block * 62, 4, block_start('/', c.e, c.x));
        const auto found = scan(output_lines(data, "PHOTO.JPG", 10));
        ASSERT_EQ(found.size(), 1u) << c.block;
        EXPECT_EQ(found[0].part, c.part) << c.block;
        EXPECT_EQ(found[0].line, c.line) << c.block;
        EXPECT_EQ(found[0].cause, CutLine::Cause::file_bytes);
        EXPECT_EQ(found[0].offset, c.block * 62);
        EXPECT_EQ(found[0].start, (Text{'/', c.e, c.x}));
    }
}

TEST(CutLines, EveryCutLineIsFound) {
    std::string data = random_bytes(62 * 25, 4);
    data.replace(3 * 62, 4, block_start('/', 'E', 'X'));
    data.replace(24 * 62, 4, block_start('/', 'e', 'x'));
    const auto found = scan(output_lines(data, "ex.zip", 12));
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].cause, CutLine::Cause::file_name);
    EXPECT_EQ(found[1].offset, 3u * 62);
    EXPECT_EQ(found[2].part, 3);
    EXPECT_EQ(found[2].offset, 24u * 62);
}

TEST(CutLines, PartsEndAsTheSplittingEndsThem) {
    // The message header is not read as text; "/ex" alone closes a part and is
    // not written; a part without a header has no code lines.
    const std::vector<Text> lines = {"B",   "/EXAMPLE", "ITA", "(Ulvex)", "text", "/Ex here", "/ex",
                                     "/ex",                                        // an empty part
                                     "B",   "SPLIT",    "ITA", "t",       "/eX"};  // the last, without /ex
    int parts = 0;
    const auto found = scan(lines, &parts);
    EXPECT_EQ(parts, 3);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].part, 1);
    EXPECT_EQ(found[0].line, 6u);
    EXPECT_EQ(found[0].cause, CutLine::Cause::other);
    EXPECT_EQ(found[1].part, 3);
    EXPECT_EQ(found[1].line, 5u);
}

TEST(CutLines, PartsWithoutANameLineStartTheirCodeAfterTheHeader) {
    // An encoder that writes no name line (any flag byte but '*' in the header).
    std::vector<Text> lines = output_lines(random_bytes(100, 2), "exit.bin", 10);
    ASSERT_GT(lines.size(), 8u);
    lines[7][65] = static_cast<char>(0xDB);
    lines.erase(lines.begin() + 8);  // the name line
    lines[8].replace(0, 3, "/EX");   // the first code line
    const auto found = scan(lines);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].cause, CutLine::Cause::file_bytes);
    EXPECT_EQ(found[0].offset, 0u);
    EXPECT_EQ(found[0].line, 9u);
}

TEST(CutLines, EachPartsLinesAreHandedOverAsItEnds) {
    std::vector<std::pair<int, std::size_t>> seen;
    CutLineScanner scanner(
        [&](int part, const std::vector<Text>& lines) { seen.emplace_back(part, lines.size()); });
    for (const auto& l : output_lines(random_bytes(62 * 15, 3), "PHOTO.JPG", 10)) scanner.line(l);
    scanner.end();
    // Part 1: 7 template lines, header, name line, 10 code lines, stop line; part 2: 5 code lines.
    const std::vector<std::pair<int, std::size_t>> want = {{1, 20}, {2, 14}};
    EXPECT_EQ(seen, want);
}

}  // namespace
}  // namespace ulvex::services
