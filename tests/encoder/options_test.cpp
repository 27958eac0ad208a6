// SPDX-License-Identifier: GPL-3.0-or-later
// The encoder's command line.
#include "encoder/options.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ulvex::encoder {
namespace {

using Words = std::vector<std::string>;

// Each case is one command line with what must come out of it. Options and the file name may stand
// in either order and in either letter case, while values keep the spelling they came with:
// "06000" keeps its leading zero and FORMAT.DEF is not lowered.
TEST(Options, ReadsTheBatchLineAndItsVariants) {
    struct Case {
        Words words;
        std::string file;
        // An optional tells an option that is absent or has no value (nullopt) from one given an
        // empty word: -sb followed by "" must yield "", while -sb followed by -p must yield
        // nullopt.
        std::optional<std::string> size, tpl, terminator;
        bool cr_only;
    };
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
        // A value that is an option name is not taken as the value: the option
        // has none, and the word is that option.
        {{"TEST.ZIP", "-sb", "-tb", "format.def"},
         "TEST.ZIP",
         std::nullopt,
         "format.def",
         std::nullopt,
         false},
        {{"TEST.ZIP", "-sb", "-p"}, "TEST.ZIP", std::nullopt, std::nullopt, std::nullopt, true},
        {{"TEST.ZIP", "-t", "-p"}, "TEST.ZIP", std::nullopt, std::nullopt, std::nullopt, true},
        // Words of a name with spaces that came unquoted: the first is FILE,
        // all of them are kept for the encoder to try as one name.
        {{"my", "photo", "archive.tar.gz", "-t", "/ex", "-sb", "6000"},
         "my",
         "6000",
         std::nullopt,
         "/ex",
         false},
        {{"UPLOAD\\TEST.ZIP"}, "UPLOAD\\TEST.ZIP", std::nullopt, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const Options o = parse_command_line(c.words);
        EXPECT_EQ(o.file, c.file);
        EXPECT_EQ(o.size_word, c.size) << c.file;
        EXPECT_EQ(o.template_file, c.tpl) << c.file;
        EXPECT_EQ(o.terminator, c.terminator) << c.file;
        EXPECT_EQ(o.cr_only, c.cr_only) << c.file;
    }
    const Options flags = parse_command_line({"A", "-y", "-j"});
    EXPECT_TRUE(flags.overwrite);
    EXPECT_TRUE(flags.join);
}

TEST(Options, DosNamesAreAskedForByAnOptionOfTheirOwn) {
    EXPECT_FALSE(parse_command_line({"TEST.ZIP", "-sb", "6000"}).dos_names);
    for (const char* word : {"--dos-names", "--DOS-NAMES"}) {
        // The option stands before the file name here, so a parser that took the next word as its
        // value would lose TEST.ZIP as FILE.
        const Options o = parse_command_line({word, "TEST.ZIP", "-sb", "6000"});
        EXPECT_TRUE(o.dos_names) << word;
        EXPECT_EQ(o.file, "TEST.ZIP");
    }
}

TEST(Options, FreeWordsAndSplitOptions) {
    const Options o = parse_command_line({"my", "photo.jpg", "out", "-sb", "6000", "-sp", "3"});
    EXPECT_EQ(o.free_words, (Words{"my", "photo.jpg", "out"}));
    EXPECT_EQ(o.second, "photo.jpg");
    // Part size and part count share this one field: -sp 3 is held as 50000 + 3, and it replaces
    // the size that -sb 6000 had set before it.
    EXPECT_EQ(o.split_bytes, 50003);  // the last split option wins
    struct Case {
        Words words;
        std::int64_t bytes;
    };
    // A number after -s counts lines of 62 bytes and follows the C prefixes: 0x20 is 32 lines, 010
    // is octal and so 8 lines. A word after -s that is no number gives 31744 (512 * 62), even
    // after -sb. After -sb 6000, which gives 5084 (82 * 62), a bare -sb or an -sp with a bad value
    // leaves the 5084 standing.
    const std::vector<Case> cases = {
        {{"F", "-s", "30"}, 30 * 62},
        {{"F", "-s", "0x20"}, 32 * 62},
        {{"F", "-s", "010"}, 8 * 62},
        {{"F", "-s", "abc"}, 31744},
        {{"F", "-s"}, 31744},
        {{"F", "-sp", "3"}, 50003},
        {{"F", "-sp"}, 0},
        {{"F", "-sb", "6000", "-sp", "abc"}, 5084},
        {{"F", "-sb", "6000", "-sb"}, 5084},
        {{"F", "-sb", "6000", "-s", "abc"}, 31744},
        {{"F", "-sp", "3", "-sb", "6000"}, 5084},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_command_line(c.words).split_bytes, c.bytes) << c.words[1];
}

TEST(Options, MistakesThatArePassedOverAreSaid) {
    const Options o = parse_command_line({"TEST.ZIP", "-sb6000", "-z", "-t"});
    ASSERT_EQ(o.notes.size(), 3u);
    EXPECT_NE(o.notes[0].find("'-sb 6000'"), std::string::npos) << o.notes[0];
    EXPECT_NE(o.notes[1].find("'-z'"), std::string::npos) << o.notes[1];
    EXPECT_NE(o.notes[2].find("'-t' has no value"), std::string::npos) << o.notes[2];
    // Written as one word, -sb6000 sets no size, so the split stays at 138 lines of 62 bytes, 8556
    // in all.
    EXPECT_EQ(o.split_bytes, 138 * 62);
}

TEST(Options, PartLists) {
    // Turns the result, which is indexed by part number, back into an ascending list of the parts
    // from 1 to 255 that are set. Index 0 is not looked at.
    auto listed = [](const std::string& list) {
        const auto wanted = read_part_list(list);
        std::vector<int> parts;
        for (int k = 1; k < 256; ++k)
            if (wanted[static_cast<std::size_t>(k)]) parts.push_back(k);
        return parts;
    };
    // Ranges may run backwards, overlap in order with other items or lack an end: "-2" starts at
    // 1, "253-" stops at 255 and so gives 3 parts, and 300 is cut to 255. A 0 or a word that is no
    // number counts as part 1.
    EXPECT_EQ(listed("2-3,1"), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(listed("7-6"), (std::vector<int>{6, 7}));
    EXPECT_EQ(listed("-2"), (std::vector<int>{1, 2}));
    EXPECT_EQ(listed("3-0"), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(listed("0"), (std::vector<int>{1}));
    EXPECT_EQ(listed("abc"), (std::vector<int>{1}));
    EXPECT_EQ(listed("1,,3"), (std::vector<int>{1, 3}));
    EXPECT_EQ(listed("5,0x0b,7-6"), (std::vector<int>{5, 6, 7, 11}));
    EXPECT_EQ(listed("2-3, 1"), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(listed("253-").size(), 3u);
    EXPECT_EQ(listed("9-300").back(), 255);
}

TEST(Options, RefusesWhatItCannotCarryOut) {
    // In the third case TEST.ZIP is taken as the value of -sb, which leaves no word to be the
    // file.
    const std::vector<std::pair<Words, std::string>> cases = {
        // What the message must name.
        {{}, "file"},
        {{"-t", "/ex", "-sb", "6000"}, "file"},
        {{"-sb", "TEST.ZIP"}, "file"},
        {{"TEST.ZIP", "-r", ""}, "-r"},
        {{"TEST.ZIP", "-r", ",,"}, "-r"},
        {{"TEST.ZIP", "-sp", "-5"}, "-sp"},
    };
    for (const auto& [words, message] : cases) {
        try {
            parse_command_line(words);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // below and fails the test as well.
            ADD_FAILURE() << message;
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace ulvex::encoder
