// SPDX-License-Identifier: GPL-3.0-or-later
// What a 7PLUS error report or correction file claims to be, read from its lines.
#include "services/seven_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ulvex::services {
namespace {

using Kind = SevenText::Kind;

// Bare LF ends these lines, while the correction below uses CR LF, so the reader is tried on both.
// The refusal test cuts this text at its first "CRC" and at " stop_text.", so neither may appear
// earlier in it.
const char* const kReport =
    " go_text. TEST.ERR\n"
    "7PLUS error report: TEST.ZIP 052 /Test File.zip/ 20000\n"
    "02\n"
    "00A 028 FFF\n"
    "[FE005D914BC6]\n"
    "00\n"
    "CRC F3B2\n"
    " stop_text.\n";

// Unlike the report, a correction carries its size before the 052 and its stamp on the header
// line, and it gives no long name.
const char* const kCorrection =
    " go_text. TEST.COR\r\n"
    "7PLUS correction: TEST.ZIP 20000 052 [FE005D914BC6]\r\n"
    " P02:\r\n"
    " L00A:\r\n"
    "code line\r\n"
    " P00:\r\n"
    "CRC 771F\r\n"
    " stop_text.\r\n";

// Case is ignored and only the last extension counts: foto.err.zip is none. The letter e or c with
// two hex digits is accepted, as in e0a and C1F, but exe and cpp are not. A name needs something
// before its dot, so .err is none.
TEST(SevenText, KindByName) {
    const struct {
        const char* name;
        Kind kind;
    } cases[] = {
        {"foto.err", Kind::report},  {"FOTO.ERR", Kind::report},     {"foto.e0a", Kind::report},
        {"a/b/x.E01", Kind::report}, {"foto.cor", Kind::correction}, {"foto.C1F", Kind::correction},
        {"foto.cpp", Kind::none},    {"foto.exe", Kind::none},       {"foto.jpg", Kind::none},
        {"err", Kind::none},         {".err", Kind::none},           {"foto.err.zip", Kind::none},
    };
    for (const auto& c : cases) EXPECT_EQ(kind_by_name(c.name), c.kind) << c.name;
}

TEST(SevenText, AReportTellsItsFileAndTime) {
    const auto t = read_seven_text(text_lines(kReport), Kind::report);
    EXPECT_EQ(t.fault, "");
    EXPECT_EQ(t.kind, Kind::report);
    EXPECT_EQ(t.dos_name, "TEST.ZIP");
    EXPECT_EQ(t.long_name, "Test File.zip");
    EXPECT_EQ(t.size, 20000u);
    // ASSERT ends the test here when there is no stamp, since the next line dereferences it.
    ASSERT_TRUE(t.stamp);
    // The twelve hex digits in brackets are read as one 48-bit number, too wide for 32 bits.
    EXPECT_EQ(*t.stamp, 0xFE005D914BC6u);
    EXPECT_EQ(original_name(t), "Test File.zip");
}

TEST(SevenText, ACorrectionTellsItsFileAndTime) {
    const auto t = read_seven_text(text_lines(kCorrection), Kind::correction);
    EXPECT_EQ(t.fault, "");
    EXPECT_EQ(t.dos_name, "TEST.ZIP");
    EXPECT_EQ(t.long_name, "");
    EXPECT_EQ(t.size, 20000u);
    ASSERT_TRUE(t.stamp);
    EXPECT_EQ(*t.stamp, 0xFE005D914BC6u);
    // With no long name to prefer, the DOS name is used in lower case: TEST.ZIP becomes test.zip.
    EXPECT_EQ(original_name(t), "test.zip");
}

TEST(SevenText, LinesBeforeTheTextAreThoseOfTheMessageItCameIn) {
    // Three lines come before go_text and two follow stop_text; neither may disturb the result.
    const auto t = read_seven_text(
        text_lines(std::string("P\r\nIW2ABC\r\n\r\n") + kReport + " \r\n73 de X\r\n"), Kind::report);
    EXPECT_EQ(t.fault, "");
    EXPECT_EQ(t.dos_name, "TEST.ZIP");
}

TEST(SevenText, WhatIsNotWhatItsNameSaysIsRefusedWithTheReason) {
    const std::string report = kReport;
    const struct {
        // Owns its text because some rows are temporaries made by substr.
        std::string text;
        Kind expected;
        const char* fault;
    } cases[] = {
        {"hello\n", Kind::report, "non e' un rapporto d'errore 7PLUS"},
        {"", Kind::correction, "non e' un file di correzione 7PLUS"},
        {report, Kind::correction, "e' un rapporto d'errore 7PLUS, non un file di correzione 7PLUS"},
        {kCorrection, Kind::report, "e' un file di correzione 7PLUS, non un rapporto d'errore 7PLUS"},
        {report.substr(0, report.find("CRC")), Kind::report, "e' incompleto"},
        {report.substr(0, report.find(" stop_text.")), Kind::report, "e' incompleto"},
        {"7PLUS error report: TEST.ZIP 052 /Test.zip 20000\nCRC 0\n stop_text.\n", Kind::report,
         "la sua riga \"7PLUS error report:\" non e' valida"},
        {"7PLUS error report: ../../etc/x 052 20000\nCRC 0\n stop_text.\n", Kind::report,
         "la sua riga \"7PLUS error report:\" non e' valida"},
        {"7PLUS error report: TEST.ZIP 052 /../ 20000\nCRC 0\n stop_text.\n", Kind::report,
         "la sua riga \"7PLUS error report:\" non e' valida"},
        {"7PLUS error report: TEST.ZIP 052 /..\\x/ 20000\nCRC 0\n stop_text.\n", Kind::report,
         "la sua riga \"7PLUS error report:\" non e' valida"},
        {"7PLUS error report: TEST.ZIP 052 2e4\nCRC 0\n stop_text.\n", Kind::report,
         "la sua riga \"7PLUS error report:\" non e' valida"},
        {"7PLUS correction: TEST.ZIP 20000 052 [XYZ]\nCRC 0\n stop_text.\n", Kind::correction,
         "la sua riga \"7PLUS correction:\" non e' valida"},
    };
    for (const auto& c : cases) {
        const auto t = read_seven_text(text_lines(c.text), c.expected);
        // Looks for the reason as a part of the fault, so other words may surround it; an empty
        // fault still fails.
        EXPECT_NE(t.fault.find(c.fault), std::string::npos) << c.text << " -> " << t.fault;
    }
}

TEST(SevenText, LinesEndAtCrLfLfOrCr) {
    // CR LF counts as one line end, not two, and a last line without an end is kept.
    EXPECT_EQ(text_lines("a\r\nb\nc\rd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    // An empty line in the middle is kept, but the final LF opens no fourth line.
    EXPECT_EQ(text_lines("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(text_lines("").empty());
}

}  // namespace
}  // namespace ulvex::services
