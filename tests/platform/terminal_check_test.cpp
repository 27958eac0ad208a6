// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up check of the terminal: terminfo entries compiled by tic into a
// scratch folder, TERM and the terminfo variables from a table.
#include "platform/terminal_check.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "support/scratch_folder.hpp"

namespace ulvex::platform {
namespace {

namespace fs = std::filesystem;

// Builds a small terminfo database for each test and asks the start-up check about made-up
// environments. SetUp() writes the source and has it compiled, and env() turns a table of
// variables into the lookup function that the checks take, so a test decides what is set, empty or
// absent. The tests go from the kind of terminal and its background erasing, through the raw bytes
// of an entry, to the refusal a user would read. The last test, on shortened text, needs no
// database and stands outside the fixture.
class TerminalCheck : public ::testing::Test {
protected:
    void SetUp() override {
        // Without cursor addressing; with it and a number beyond 16 bits (the
        // 32-bit layout); with it cancelled.
        std::ofstream(dir / "src") << "nocup|nocup-with-a-very-long-name-indeed|without cursor addressing,\n"
                                      "\tcols#80, lines#25, clear=\\E[H\\E[2J, bel=^G,\n"
                                      "wide|with cursor addressing and 32-bit numbers,\n"
                                      "\tcols#80, lines#25, colors#16777216, cup=\\E[%i%p1%d;%p2%dH,\n"
                                      "canc|with cursor addressing cancelled,\n"
                                      "\tcup@, use=wide,\n"
                                      "bcey|erasing in the background colour,\n"
                                      "\tbce, use=wide,\n";
        // The stream above is a temporary, closed at the end of its statement, so tic finds the
        // whole source on disk. The quotes keep a path with spaces in one piece.
        const std::string line =
            "tic -x -o '" + (dir / "db").string() + "' '" + (dir / "src").string() + "' 2>/dev/null";
        fs::create_directory(dir / "db");
        // A fatal failure in SetUp() keeps the test body from running, so no test judges a
        // database that was not built.
        ASSERT_EQ(std::system(line.c_str()), 0) << "tic (ncurses-bin) compiles the entries";
    }
    GetEnv env(std::map<std::string, std::string> vars) {
        // The function owns its copy of the table, so the pointers it hands out last as long as it
        // does. An absent name gives null, as getenv does, while a variable set to nothing gives
        // an empty string.
        return [vars = std::move(vars)](const char* name) -> const char* {
            const auto it = vars.find(name);
            return it == vars.end() ? nullptr : it->second.c_str();
        };
    }

    // Has to stand before dir, which is initialised from it: members are built in the order of
    // their declaration.
    testing_support::ScratchFolder scratch{"terminfo"};
    const fs::path dir = scratch.path();
};

TEST_F(TerminalCheck, KindOfTheTerminalNamedByTerm) {
    const std::string db = (dir / "db").string();
    struct Case {
        std::map<std::string, std::string> vars;
        TerminalKind kind;
    };
    // An empty TERM counts as none. A terminal is turned down only when an entry shows that cursor
    // addressing is missing or cancelled; a name that is not found passes as usable. The name with
    // "../" would lead to the real nocup entry if it were followed as a path, so "usable" shows
    // that it is not.
    const std::vector<Case> cases = {
        {{}, TerminalKind::no_term},
        {{{"TERM", ""}}, TerminalKind::no_term},
        {{{"TERM", "dumb"}}, TerminalKind::no_cursor_addressing},
        {{{"TERM", "dumb"}, {"TERMINFO_DIRS", "/nonexistent"}}, TerminalKind::no_cursor_addressing},
        {{{"TERM", "nocup"}, {"TERMINFO", db}}, TerminalKind::no_cursor_addressing},
        {{{"TERM", "canc"}, {"TERMINFO", db}}, TerminalKind::no_cursor_addressing},
        {{{"TERM", "wide"}, {"TERMINFO", db}}, TerminalKind::usable},
        {{{"TERM", "nocup"}, {"TERMINFO_DIRS", "/nonexistent:" + db}}, TerminalKind::no_cursor_addressing},
        {{{"TERM", "nocup"}, {"HOME", dir.string()}}, TerminalKind::usable},  // not in ~/.terminfo
        {{{"TERM", "no-such-terminal"}, {"TERMINFO", db}}, TerminalKind::usable},
        {{{"TERM", "../db/n/nocup"}, {"TERMINFO", db}}, TerminalKind::usable},
        // The system's own entries (ncurses-base).
        {{{"TERM", "xterm"}}, TerminalKind::usable},
        {{{"TERM", "linux"}, {"TERMINFO_DIRS", "/nonexistent:"}}, TerminalKind::usable},
    };
    for (const auto& c : cases) {
        const auto term = c.vars.count("TERM") != 0 ? c.vars.at("TERM") : "(unset)";
        EXPECT_EQ(terminal_kind(env(c.vars)), c.kind) << term;
    }
    // Comes after the loop because it moves the folder that the nocup rows read from. The same
    // TERM and HOME gave usable above, when there was no .terminfo; now the entry is found under
    // 6e, the code of 'n'.
    fs::create_directories(dir / ".terminfo");
    fs::rename(dir / "db" / "n", dir / ".terminfo" / "6e");  // the hexadecimal folder name
    EXPECT_EQ(terminal_kind(env({{"TERM", "nocup"}, {"HOME", dir.string()}})),
              TerminalKind::no_cursor_addressing);
}

TEST_F(TerminalCheck, TerminalsThatEraseWithTheBackgroundColour) {
    const std::string db = (dir / "db").string();
    struct Case {
        std::map<std::string, std::string> vars;
        bool erases;
    };
    // Here doubt counts as no: a missing TERM or an unknown terminal gives false. The entries bcey
    // and wide differ only in bce, so that pair shows that the capability itself decides. For tmux
    // the name or the TMUX variable is enough, although this database holds neither entry.
    const std::vector<Case> cases = {
        {{}, false},
        {{{"TERM", "dumb"}}, false},
        {{{"TERM", "bcey"}, {"TERMINFO", db}}, true},
        {{{"TERM", "wide"}, {"TERMINFO", db}}, false},
        {{{"TERM", "no-such-terminal"}, {"TERMINFO", db}}, false},
        // tmux erases in the background colour although its entries do not say so.
        {{{"TERM", "tmux-256color"}, {"TERMINFO", db}}, true},
        {{{"TERM", "screen"}, {"TERMINFO", db}, {"TMUX", "/tmp/tmux-0/default,1,0"}}, true},
        {{{"TERM", "screen"}, {"TERMINFO", db}}, false},
        // The system's own entries (ncurses-base).
        {{{"TERM", "xterm"}}, true},
        {{{"TERM", "linux"}}, true},
        {{{"TERM", "vt100"}}, false},
    };
    for (const auto& c : cases) {
        const auto term = c.vars.count("TERM") != 0 ? c.vars.at("TERM") : "(unset)";
        EXPECT_EQ(erases_with_background(env(c.vars)), c.erases) << term;
    }
    // Twelve bytes are the length of an entry's header, but zeros lack its magic number. The
    // answer is nullopt and not false, so a caller can tell "unreadable" from "does not erase".
    for (const std::string& data : {std::string(), std::string(12, '\0')})
        EXPECT_EQ(entry_has_back_color_erase(data), std::nullopt);
}

TEST_F(TerminalCheck, DataThatIsNoEntryTellsNothing) {
    for (const std::string& data :
         {std::string(), std::string("not a terminfo entry"), std::string(12, '\0')})
        EXPECT_EQ(entry_has_cursor_addressing(data), std::nullopt);
    std::ifstream in(dir / "db" / "w" / "wide", std::ios::binary);
    // The extra parentheses round the first argument keep this from being read as the declaration
    // of a function.
    std::string entry((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened leaves the string empty and stops the test here, before the
    // half is cut from it.
    ASSERT_GT(entry.size(), 12u);
    EXPECT_EQ(entry_has_cursor_addressing(entry), true);
    EXPECT_EQ(entry_has_cursor_addressing(entry.substr(0, entry.size() / 2)), std::nullopt);  // cut short
}

TEST_F(TerminalCheck, RefusalsAtStart) {
    const std::string db = (dir / "db").string();
    struct Case {
        bool tty_in, tty_out;
        std::map<std::string, std::string> vars;
        std::string names;  // what the refusal names; empty: no refusal
    };
    // Keys from a terminal with output elsewhere are refused for the output, whatever TERM says.
    // With output on a terminal TERM decides, even if the keys come from a file, and with both
    // redirected it is not asked. The long name is cut to 17 characters and three dots, 20 in all.
    const std::vector<Case> cases = {
        {true, true, {{"TERM", "xterm"}}, ""},
        {true, true, {{"TERM", "dumb"}}, "TERM="},
        {true, true, {}, "TERM"},
        {true, true, {{"TERM", "nocup"}, {"TERMINFO", db}}, "\"nocup\""},
        {true,
         true,
         {{"TERM", "nocup-with-a-very-long-name-indeed"}, {"TERMINFO", db}},
         "\"nocup-with-a-very...\""},
        {false, true, {{"TERM", "dumb"}}, "\"dumb\""},  // keys from a file, drawn on a terminal
        {true, false, {{"TERM", "xterm"}}, "standard output"},
        {true, false, {{"TERM", "dumb"}}, "standard output"},
        {false, false, {{"TERM", "dumb"}}, ""},  // keys from a file, output to a file
        {false, false, {}, ""},
    };
    for (const auto& c : cases) {
        const auto refusal = start_refusal(c.tty_in, c.tty_out, env(c.vars));
        SCOPED_TRACE(std::to_string(c.tty_in) + std::to_string(c.tty_out) + " " + c.names);
        if (c.names.empty()) {
            EXPECT_EQ(refusal, std::nullopt);
        } else {
            ASSERT_TRUE(refusal.has_value());
            EXPECT_NE(refusal->find(c.names), std::string::npos) << *refusal;
            // The message may go to a terminal that was just found unable to place the cursor, so
            // it must hold no escape sequences.
            EXPECT_EQ(refusal->find('\x1b'), std::string::npos);
            std::size_t from = 0;
            // Measures each line from the byte after the last line end. For "ab\n" the end is 2
            // and from becomes 3, the size of the text; without a closing line end from would stay
            // short of it.
            for (std::size_t end; (end = refusal->find('\n', from)) != std::string::npos; from = end + 1) {
                EXPECT_LE(end - from, 80U) << refusal->substr(from, end - from);
            }
            EXPECT_EQ(from, refusal->size()) << "ends with a line end";
        }
    }
}

TEST(ShownExcerpt, ControlCharactersAndLength) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string shown;
    };
    // Lengths are bytes, and max includes the dots: 10 letters fit in 10, but 11 become 7 and
    // "...". Each control byte turns into one '?'. If the seventh byte is the first half of a
    // letter, the cut moves back to 6. The last literal is split because the f after \xa0 would be
    // read as part of the hexadecimal number.
    const std::vector<Case> cases = {
        {"xterm", 22, "xterm"},
        {"a\x1b[2Jb\x7f\n", 22, "a?[2Jb??"},
        {"abcdefghij", 10, "abcdefghij"},
        {"abcdefghijk", 10, "abcdefg..."},
        {"abcdef\xc3\xa0ghij", 10, "abcdef..."},  // not inside the two bytes of a letter
        {"abcde\xc3\xa0"
         "fghij",
         10, "abcde\xc3\xa0..."},
    };
    for (const auto& c : cases) EXPECT_EQ(shown_excerpt(c.text, c.max), c.shown) << c.text;
}

}  // namespace
}  // namespace ulvex::platform
