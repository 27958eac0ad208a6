// SPDX-License-Identifier: GPL-3.0-or-later
// The encoder's command line.
#include "encoder/options.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ulvex::encoder {
namespace {

using Words = std::vector<std::string>;

// Each row feeds a list of words to parse_command_line and compares the Options it returns, while
// refusals are checked through the text of the UsageError thrown. Option names match in either
// case, but values keep their spelling. Words that belong to no option are joined with single
// spaces into the file name.
TEST(Options, ReadsTheBatchLineAndItsVariants) {
    struct Case {
        Words words;
        std::string file;
        std::optional<std::string> size, tpl, terminator;
        bool cr_only;
    };
    // Each row gives words, file, size, template, terminator and cr_only. After -sb, "-500" is a
    // plain value, while "-tb" is taken as the size and still claims "format.def" as the template.
    const std::vector<Case> cases = {
        {{"TEST.ZIP", "-t", "/ex", "-y", "-j", "-p", "-sb", "6000", "-tb", "format.def"},
         "TEST.ZIP",
         "6000",
         "format.def",
         "/ex",
         true},
        {{"-T", "/ex", "TEST.ZIP", "-Y", "-J", "-P", "-SB", "06000", "-TB", "FORMAT.DEF"},
         "TEST.ZIP",
         "06000",
         "FORMAT.DEF",
         "/ex",
         true},
        {{"TEST.ZIP", "-sb", "", "-tb", "format.def"}, "TEST.ZIP", "", "format.def", std::nullopt, false},
        {{"TEST.ZIP", "-sb", "-500", "-p"}, "TEST.ZIP", "-500", std::nullopt, std::nullopt, true},
        // A value that is an option name is that option as well.
        {{"TEST.ZIP", "-sb", "-tb", "format.def"}, "TEST.ZIP", "-tb", "format.def", std::nullopt, false},
        {{"TEST.ZIP", "-sb", "-p"}, "TEST.ZIP", "-p", std::nullopt, std::nullopt, true},
        // Words of a name with spaces that came unquoted.
        {{"my", "photo", "archive.tar.gz", "-t", "/ex", "-sb", "6000"},
         "my photo archive.tar.gz",
         "6000",
         std::nullopt,
         "/ex",
         false},
        {{"UPLOAD\\TEST.ZIP"}, "UPLOAD\\TEST.ZIP", std::nullopt, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const Options o = parse_command_line(c.words);
        EXPECT_EQ(o.file, c.file);
        // The size stays text here, so "06000" keeps its zero. An empty value after -sb must
        // differ from no -sb at all, which is nullopt.
        EXPECT_EQ(o.size_word, c.size) << c.file;
        EXPECT_EQ(o.template_file, c.tpl) << c.file;
        EXPECT_EQ(o.terminator, c.terminator) << c.file;
        EXPECT_EQ(o.cr_only, c.cr_only) << c.file;
    }
    // The rows above have no column for these two flags. "A" is there because a line without a
    // file name is refused.
    const Options flags = parse_command_line({"A", "-y", "-j"});
    EXPECT_TRUE(flags.overwrite);
    EXPECT_TRUE(flags.join);
}

TEST(Options, DosNamesAreAskedForByAnOptionOfTheirOwn) {
    EXPECT_FALSE(parse_command_line({"TEST.ZIP", "-sb", "6000"}).dos_names);
    for (const char* word : {"--dos-names", "--DOS-NAMES"}) {
        // Standing before the file name, the word shows that it takes no value: TEST.ZIP must
        // still end up as the file.
        const Options o = parse_command_line({word, "TEST.ZIP", "-sb", "6000"});
        EXPECT_TRUE(o.dos_names) << word;
        EXPECT_EQ(o.file, "TEST.ZIP");
    }
}

TEST(Options, RefusesWhatItCannotCarryOut) {
    // The quotes belong to the expected text, since a bare - could match elsewhere in a message.
    const std::vector<std::pair<Words, std::string>> cases = {
        // What the message must name.
        {{}, "file"},
        {{"-t", "/ex", "-sb", "6000"}, "file"},
        {{"TEST.ZIP", "-x"}, "'-x'"},
        {{"TEST.ZIP", "-"}, "'-'"},
        {{"TEST.ZIP", "-sb"}, "'-sb'"},
    };
    for (const auto& [words, message] : cases) {
        try {
            parse_command_line(words);
            // Reached when nothing was thrown. It records the failure without leaving the loop, so
            // the remaining rows still run.
            ADD_FAILURE() << message;
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace ulvex::encoder
