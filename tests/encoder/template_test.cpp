// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the template's sections and writing the top with its markers.
#include "encoder/template.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace ulvex::encoder {
namespace {

// parse_template splits the file's text into a top and a bottom with LF line ends, and expand_top
// and expand_bottom write them back with the line end the caller asks for. The markers are
// replaced in the top alone. This sample has CR LF line ends, a line holding one space and a byte
// outside ASCII, all of which have to come through the split.
const std::string kStd =
    "@@top\r\nB\r\nSPLIT\r\nITA\r\n(Ulvex)%p/%q %O\r\n\r\n      Split using Ulvex for WinPack  - v. 1.1 \xE1 "
    "by "
    "Bralvo\r\n \r\n@@bottom\r\n \r\n73 de IK0ABC\r\n";
const std::string kStdTop =
    "B\nSPLIT\nITA\n(Ulvex)%p/%q %O\n\n      Split using Ulvex for WinPack  - v. 1.1 \xE1 by Bralvo\n \n";

// Each line is 24 characters and CR LF, so 15 lines come to 375 characters once the CRs are
// dropped, more than a top may hold.
std::string lines_of_x() {
    std::string s;
    for (int i = 0; i < 15; ++i)
        s += "L" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "-" + std::string(20, 'x') + "\r\n";
    return s;
}

TEST(Template, Sections) {
    struct Case {
        std::string what, file, top, bottom;
        bool repaired;
    };
    std::string long_top;
    for (const char c : lines_of_x())
        if (c != '\r') long_top += c;
    // The top is cut at 254 characters and closed with a line end: ten lines of 25, then "L10-"
    // and the LF.
    long_top = long_top.substr(0, 254) + "\n";
    // A marker line must match whole, though in either case, so "@@top " with a space opens
    // nothing. An @ line directly after @@top is content; a later one ends the section. With LF in
    // the file a stray CR is dropped, but in the row without any LF each CR ends a line.
    const std::vector<Case> cases = {
        {"program's template", kStd, kStdTop, " \n73 de IK0ABC\n", false},
        {"LF line ends", "@@top\nA\n@@bottom\nX\n", "A\n", "X\n", false},
        {"upper case", "@@TOP\r\nA\r\n@@BoTTom\r\nX\r\n", "A\n", "X\n", false},
        {"trailing space", "@@top \r\nB\r\nC\r\n@@bottom\r\nX\r\n", "", "", false},
        {"no top, bottom on line 2", "junk\r\n@@bottom\r\nX\r\n", "", "X\n", false},
        {"@ line first", "@@top\r\n@first\r\nA\r\n@@bottom\r\nX\r\n", "@first\nA\n", "X\n", false},
        {"other @ line", "@@top\r\nA\r\n@x\r\nB\r\n@@bottom\r\nX\r\n", "A\n", "", false},
        {"CR inside", "@@top\r\nA\rB\r\n@@bottom\r\nX\r\n", "AB\n", "X\n", false},
        {"long top", "@@top\r\n" + lines_of_x() + "@@bottom\r\nX\r\n", long_top, "X\n", false},
        {"bottom ends at @ line", "@@top\nA\n@@bottom\nX\n@end\nY\n", "A\n", "X\n", false},
        {"bottom without line end", "@@top\nA\n@@bottom\nX", "A\n", "X", false},
        // The layouts the classic encoder crashes on.
        {"empty top", "@@top\r\n@@bottom\r\nX\r\n", "", "X\n", true},
        {"no bottom", "@@top\r\nA\r\nB\r\n", "A\nB\n", "", true},
        {"CR line ends", "@@top\rA\rB\r@@bottom\r \r73 de X\r", "A\nB\n", " \n73 de X\n", true},
        {"empty file", "", "", "", true},
        {"one line", "X\r\n", "", "", true},
        {"@@top alone", "@@top", "", "", true},
        {"long top, no bottom", "@@top\r\n" + lines_of_x(), long_top, "", true},
    };
    for (const auto& c : cases) {
        const Template t = parse_template(c.file);
        EXPECT_EQ(t.top, c.top) << c.what;
        EXPECT_EQ(t.bottom, c.bottom) << c.what;
        EXPECT_EQ(t.repaired, c.repaired) << c.what;
    }
}

TEST(Template, ReadFromAFile) {
    for (const std::string& content : {kStd, std::string("@@top\rA\rB\r@@bottom\r \r73 de X\r")}) {
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::fwrite(content.data(), 1, content.size(), f);
        // The stream stands at its end after the write, so without this read_template would find
        // nothing.
        std::rewind(f);
        Template t;
        ASSERT_TRUE(read_template(f, t));
        std::fclose(f);
        const Template expected = parse_template(content);
        EXPECT_EQ(t.top, expected.top);
        EXPECT_EQ(t.bottom, expected.bottom);
        // Guards against a pass in which both readings came out empty.
        EXPECT_FALSE(t.top.empty());
    }
}

TEST(Template, TopMarkers) {
    struct Case {
        std::string top;
        std::uint64_t part, parts;
        std::string expected;
    };
    const std::string o = "Long Name.tar.gz";
    // %p and %q are decimal, %P and %Q two hex digits, so part 10 is 0A. A name gets .7pl for a
    // single part and .p01 and so on for several. After any pair that starts with %, the next
    // character loses its marker meaning: %p%q gives "1%q". A % before a line end pairs with it,
    // so that LF stays unconverted.
    const std::vector<Case> cases = {
        {"(Ulvex)%p/%q %O\n", 1, 1, "(Ulvex)1/1 Long Name.tar.gz\r"},
        {"%o|%n|%N|%P|%Q\n", 1, 2, "long name.tar.gz|long name.tar.p01|long name.tar.P01|01|02\r"},
        {"%n %N\n", 1, 1, "long name.tar.7pl long name.tar.7PL\r"},
        {"%P %Q %p %q\n", 10, 26, "0A 1A 10 26\r"},
        {"pq=%p%q xp=%x%p ppp=%%%p\n", 1, 2, "pq=1%q xp=%x%p ppp=%%p\r"},
        {"end%\ntail=%O%\n", 1, 2, "end%\ntail=Long Name.tar.gz%\r"},
        {"100%\n", 1, 1, "100%\n"},
        {"%%\n%", 1, 1, "%\r%"},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_top(c.top, {o, c.part, c.parts}, "\r"), c.expected) << c.top;
    EXPECT_EQ(expand_top("a\nb\n", {o, 1, 1}, "\r\n"), "a\r\nb\r\n");
    // A name without an extension gets one appended instead of replaced.
    EXPECT_EQ(expand_top("%n\n", {"README", 1, 1}, "\r"), "readme.7pl\r");
}

TEST(Template, BottomIsWrittenAsItStands) {
    // "%P" would be a marker in the top; here only the line end changes.
    EXPECT_EQ(expand_bottom(" \n73 de IK0A%PC\n", "\r"), " \r73 de IK0A%PC\r");
    EXPECT_EQ(expand_bottom("X\n", "\r\n"), "X\r\n");
}

}  // namespace
}  // namespace ulvex::encoder
