// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/fbb_import.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "support/files.hpp"
#include "support/scratch_folder.hpp"

namespace ulvex::services::fbb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::write_file;

// Checks how a message is read, checked, joined into a batch and handed to the BBS through one
// import file. The FbbMessages tests work in memory: lines become a Message, the checks answer
// with Italian problem texts, and build_batch writes the import format. The folder tests use this
// fixture, which gives each test a scratch folder and the path MAIL.IN in it, absent until
// something is written there. write_batch has to wait while an earlier batch or the lock kLockName
// is present, and the callbacks in WriteOptions let a test look and act in the middle of that
// wait.
class FbbFolder : public ::testing::Test {
protected:
    // Takes the plain names of what stands directly in the folder, hidden files and links
    // included, without entering subfolders. Comparing the whole set is how the tests catch a
    // leftover lock or scratch file, even one whose name they do not know.
    std::set<std::string> entries() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
        return out;
    }
    // Must stay above dir and import: members are initialized in the order of their declaration,
    // and each of those two is built from the one before it.
    testing_support::ScratchFolder scratch{"fbb"};
    const fs::path dir = scratch.path();
    const fs::path import = dir / "MAIL.IN";
};

TEST_F(FbbFolder, TheImportTargetIsChecked) {
    // nullopt means the target can be used. The import file itself need not exist yet; only its
    // folder must.
    EXPECT_EQ(check_import_target(import), std::nullopt);
    write_file(import, "a previous batch");
    EXPECT_EQ(check_import_target(import), std::nullopt) << "a waiting batch is no reason to refuse";

    const auto missing = check_import_target(dir / "nothere" / "MAIL.IN");
    ASSERT_TRUE(missing);
    EXPECT_NE(missing->find("non esiste"), Text::npos) << *missing;

    // Here the parent exists but is a regular file, so a check that only asked whether the parent
    // is there would let it through.
    write_file(dir / "file", "x");
    ASSERT_TRUE(check_import_target(dir / "file" / "MAIL.IN"));

    fs::create_directory(dir / "folder");
    const auto folder = check_import_target(dir / "folder");
    ASSERT_TRUE(folder);
    EXPECT_NE(folder->find("e' una cartella"), Text::npos) << *folder;

    if (::geteuid() != 0) {  // the superuser may write anywhere
        // Read and search stay allowed and only writing is taken away, so the folder is still
        // found and the refusal can come only from the missing write permission.
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
        const auto closed = check_import_target(import);
        ASSERT_TRUE(closed);
        EXPECT_NE(closed->find("permesso negato"), Text::npos) << *closed;
    }
}

// --- the messages -----------------------------------------------------------------

TEST(FbbMessages, LinesOfAMessageFile) {
    // A line ends at CR LF, at a lone CR or at a lone LF, and CR LF counts once: two CR LF, a
    // space and a CR LF give two empty lines and one of a space. A final line end opens no further
    // line, and no bytes give no lines. ^Z and NUL are ordinary bytes here, so the 7-byte case
    // yields one line of 5 bytes; its explicit length is what keeps the part after the NUL.
    struct Case {
        std::string bytes;
        std::vector<Text> lines;
    } cases[] = {
        {"B\r\nSPLIT\r\n", {"B", "SPLIT"}},
        {"a\rb\nc", {"a", "b", "c"}},
        {"\r\n\r\n \r\n", {"", "", " "}},
        {std::string("x\x1Ay\0z\r\n", 7), {std::string("x\x1Ay\0z", 5)}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(file_lines(c.bytes), c.lines) << c.bytes;
    // The first four lines are type, recipient, route and title, so three lines make no message.
    // Of the six below, the last two are the body, and the empty one is kept.
    EXPECT_FALSE(message_from_lines({"B", "SPLIT", "ITA"}));
    const auto m = message_from_lines({"B", "SPLIT", "ITA", "(Ulvex)TEST.ZIP INFO File", "body", ""});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->title, "(Ulvex)TEST.ZIP INFO File");
    EXPECT_EQ(m->body, (std::vector<Text>{"body", ""}));
}

Message good_message() {
    Message m;
    m.type = "B";
    m.recipient = "SPLIT";
    m.route = "ITA";
    m.title = "(Ulvex)1/3 TEST.ZIP";
    m.body = {"      Split using Ulvex for WinPack  - v. 1.1\xE1 by Bralvo", " ", "", "#R: 7PLUS line"};
    return m;
}

TEST(FbbMessages, EveryProblemIsNamedAtOnce) {
    EXPECT_TRUE(address_problems("B", "SPLIT", "ITA", "IW2ABC").empty());
    // All four arguments are wrong at once, and the problems come in argument order: type,
    // recipient, route, call sign. ITALIAN.EU fails on its first element, which has 7 characters
    // where 6 are allowed.
    const auto address = address_problems("X", "TOOLONGNAME", "ITALIAN.EU", "iw2abc");
    ASSERT_EQ(address.size(), 4u);
    EXPECT_NE(address[0].find("il tipo 'X'"), Text::npos);
    EXPECT_NE(address[1].find("il destinatario 'TOOLONGNAME'"), Text::npos);
    EXPECT_NE(address[2].find("la route 'ITALIAN.EU'"), Text::npos);
    EXPECT_NE(address[3].find("non e' in maiuscolo"), Text::npos);

    Message m = good_message();
    EXPECT_TRUE(content_problems(m).empty());
    m.title = Text(70, 'T');
    m.body.push_back(Text(80, 'x'));
    m.body.push_back("/EX");
    m.body.push_back("a\x1A");
    m.body.push_back(Text(90, 'y'));
    const auto all = content_problems(m);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0], "il titolo e' lungo 70 caratteri (massimo 60)");
    EXPECT_EQ(all[1], "la riga 9 e' lunga 80 caratteri (massimo 78)");
    EXPECT_EQ(all[2], "la riga 10 comincia con '/EX', che per la BBS chiude il messaggio");
    EXPECT_EQ(all[3], "la riga 11 contiene un carattere ^Z");
    EXPECT_EQ(all[4], "la riga 12 e' lunga 90 caratteri (massimo 78)");
    // Without the lines that begin with /EX, for a caller that names them itself.
    EXPECT_EQ(content_problems(m, false).size(), 4u);
    // The first of them all is what check_message gives.
    EXPECT_EQ(check_message(m, "IW2ABC"), all[0]);
}

TEST(FbbMessages, WhatTheBbsWouldBreakIsRefusedWithItsPlace) {
    EXPECT_EQ(check_message(good_message(), "IW2ABC"), std::nullopt);
    // The limits are tried from both sides: 78 and 79 characters for a body line, 60 and 61 for
    // the title, 6 and 7 for the recipient. The longest accepted route has four elements of 6,
    // four dots and 3 more characters, 24 + 4 + 3 = 31; one more character makes the refused 32.
    struct Case {
        // The call sign is passed beside the message because it is not a field of Message; a case
        // changes whichever of the two it is about.
        std::function<void(Message&, Text&)> change;
        const char* said;  // nullptr: accepted
    } cases[] = {
        {[](Message& m, Text&) { m.body.push_back("/EX"); }, "la riga 9 comincia con '/EX'"},
        {[](Message& m, Text&) { m.body.insert(m.body.begin(), "/ex and more"); },
         "la riga 5 comincia con '/ex'"},
        {[](Message& m, Text&) { m.body.push_back("/eX"); }, "comincia con '/eX'"},
        {[](Message& m, Text&) { m.body.push_back(" /EX"); }, nullptr},
        {[](Message& m, Text&) { m.body.push_back("x/EX"); }, nullptr},
        {[](Message& m, Text&) { m.body.push_back("/E"); }, nullptr},
        {[](Message& m, Text&) { m.body.push_back("ab\x1A"); }, "la riga 9 contiene un carattere ^Z"},
        {[](Message& m, Text&) { m.body.push_back(std::string("a\0b", 3)); }, "carattere nullo"},
        {[](Message& m, Text&) { m.body.push_back(Text(78, '\xFE')); }, nullptr},
        {[](Message& m, Text&) { m.body.push_back(Text(79, 'x')); },
         "la riga 9 e' lunga 79 caratteri (massimo 78)"},
        {[](Message& m, Text&) { m.title = Text(60, 'T'); }, nullptr},
        {[](Message& m, Text&) { m.title = Text(61, 'T'); }, "il titolo e' lungo 61 caratteri (massimo 60)"},
        {[](Message& m, Text&) { m.title = "a\x1A"; }, "il titolo contiene un carattere ^Z"},
        {[](Message& m, Text&) { m.type = "P"; }, nullptr},
        {[](Message& m, Text&) { m.type = "T"; }, nullptr},
        {[](Message& m, Text&) { m.type = "X"; }, "il tipo 'X'"},
        {[](Message& m, Text&) { m.type = "BB"; }, "il tipo 'BB'"},
        {[](Message& m, Text&) { m.recipient = "ABCDEF"; }, nullptr},
        {[](Message& m, Text&) { m.recipient = "ABCDEFG"; },
         "il destinatario 'ABCDEFG' supera i 6 caratteri"},
        {[](Message& m, Text&) { m.recipient = "A B"; }, "il destinatario 'A B' contiene spazi"},
        {[](Message& m, Text&) { m.recipient = ""; }, "il destinatario e' vuoto"},
        {[](Message& m, Text&) { m.route = ""; }, nullptr},
        {[](Message& m, Text&) { m.route = "IK2XYZ.#LOM.ITA.EU"; }, nullptr},
        {[](Message& m, Text&) { m.route = "ABCDEF.ABCDEF.ABCDEF.ABCDEF.ABC"; }, nullptr},
        {[](Message& m, Text&) { m.route = "ABCDEF.ABCDEF.ABCDEF.ABCDEF.ABCD"; }, "supera i 31 caratteri"},
        {[](Message& m, Text&) { m.route = "ITALIAN"; }, "ha un elemento di oltre 6 caratteri"},
        {[](Message& m, Text&) { m.route = "ITA."; }, "ha un elemento vuoto"},
        {[](Message& m, Text&) { m.route = "I TA"; }, "contiene spazi"},
        {[](Message&, Text& call) { call = "IW2ABC-5"; }, "il nominativo 'IW2ABC-5' supera i 6 caratteri"},
        {[](Message&, Text& call) { call = ""; }, "il nominativo e' vuoto"},
    };
    for (const auto& c : cases) {
        // Built afresh for each case, since the change alters it in place and a fault left from
        // one case would hide the next.
        Message m = good_message();
        Text call = "IW2ABC";
        c.change(m, call);
        const auto got = check_message(m, call);
        if (!c.said) {
            EXPECT_EQ(got, std::nullopt) << *got;
        } else {
            ASSERT_TRUE(got) << c.said;
            // Only a part of the text is looked for, so a case fixes the place and the cause
            // without repeating the whole sentence.
            EXPECT_NE(got->find(c.said), Text::npos) << *got;
        }
    }
}

TEST(FbbMessages, TheBatchHoldsEveryMessageWithItsAddress) {
    Message info = good_message();
    info.title = "(Ulvex)TEST.ZIP INFO File";
    info.body = {"line", "", " "};
    info.bid = "ABCDEFIW2ABC";
    // Has neither route nor bid, so its address line must come out without the "@" and "$" parts.
    // With no body lines either, "/EX" follows the title directly.
    Message part;
    part.type = "P";
    part.recipient = "IK2XYZ";
    part.title = "(Ulvex)1/1 TEST.ZIP";
    part.body = {};
    EXPECT_EQ(build_batch({info, part}, "IW2ABC"),
              "SB SPLIT @ ITA < IW2ABC $ABCDEFIW2ABC\n(Ulvex)TEST.ZIP INFO File\nline\n\n \n/EX\n"
              "SP IK2XYZ < IW2ABC\n(Ulvex)1/1 TEST.ZIP\n/EX\n");
    // No messages give no text at all, not even a closing "/EX".
    EXPECT_EQ(build_batch({}, "IW2ABC"), "");
}

// --- the writer -------------------------------------------------------------------

TEST_F(FbbFolder, MessageFilesAreReadWholeAndNeverThroughALink) {
    // The explicit length carries the bytes behind the NUL into the string. The reader must return
    // them unchanged: neither ^Z nor NUL ends the file.
    const std::string bytes = std::string("B\r\nSPLIT\r\nITA\r\nt\r\n\x1A\0end", 22);
    write_file(dir / "m", bytes);
    EXPECT_EQ(read_message_file(dir / "m"), bytes);
    // The link leads to the file just read with success, so nullopt can only come from its being a
    // link.
    fs::create_symlink(dir / "m", dir / "link");
    EXPECT_EQ(read_message_file(dir / "link"), std::nullopt);
    EXPECT_EQ(read_message_file(dir / "none"), std::nullopt);
    // For display, characters become single bytes of a DOS code page: the accented a is 0x85, the
    // pound sign 0x9C, and a character without a byte there becomes "?".
    EXPECT_EQ(shown_path("/srv/citt\u00e0/\u00a3/\u4e00"), "/srv/citt\x85/\x9C/?");
}

TEST_F(FbbFolder, TheBatchIsPutInPlaceWhole) {
    const std::string batch = "SB ALL @ ITA < IW2ABC\nt\nbody\n/EX\n";
    EXPECT_EQ(write_batch(import, batch), std::nullopt);
    EXPECT_EQ(read_file(import), batch);
    EXPECT_EQ(entries(), std::set<std::string>{"MAIL.IN"}) << "no lock, no scratch file left";
}

TEST_F(FbbFolder, AWaitingBatchIsNeverAppendedToAndTheLockIsFreeMeanwhile) {
    write_file(import, "previous\n");
    std::vector<Waiting> told;
    int steps = 0;
    bool lock_seen = false;
    WriteOptions o;
    // At most about 15 steps of 20 ms fit in the limit. The test asks only for more than 3, which
    // leaves room for a slow machine.
    o.limit = 300ms;
    o.step = 20ms;
    o.on_wait = [&](Waiting w) { told.push_back(w); };
    // The lock is looked for at each step because a look after the return would miss one that was
    // held during the wait and then removed.
    o.on_step = [&] {
        ++steps;
        lock_seen = lock_seen || fs::exists(dir / kLockName);
    };
    const auto failed = write_batch(import, "mine\n", o);
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->find("non ha importato il file"), Text::npos) << *failed;
    // One entry although many steps passed: on_wait tells the reason when the waiting begins,
    // while on_step runs again and again.
    EXPECT_EQ(told, std::vector<Waiting>{Waiting::previous_batch});
    EXPECT_GT(steps, 3);
    EXPECT_FALSE(lock_seen) << "the BBS cannot take a batch while the lock is held";
    EXPECT_EQ(read_file(import), "previous\n");
    EXPECT_EQ(entries(), std::set<std::string>{"MAIL.IN"});
}

TEST_F(FbbFolder, TheWriterWaitsUntilThePreviousBatchIsTaken) {
    write_file(import, "previous\n");
    WriteOptions o;
    o.step = 10ms;
    // Atomic because the writer's thread sets it and the other thread reads it. It holds the
    // removal back until the writer has met the old batch; otherwise the file could be gone before
    // write_batch looked, and no wait would be tested.
    std::atomic<bool> told{false};
    o.on_wait = [&](Waiting w) { told = (w == Waiting::previous_batch); };
    std::thread bbs([&] {
        while (!told) std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(50ms);
        fs::remove(import);
    });
    EXPECT_EQ(write_batch(import, "mine\n", o), std::nullopt);
    bbs.join();
    EXPECT_EQ(read_file(import), "mine\n");
    EXPECT_EQ(entries(), std::set<std::string>{"MAIL.IN"});
}

TEST_F(FbbFolder, ALockOfTheBbsIsWaitedForAndNeverTaken) {
    // Made by the test, so to the writer it is someone else's lock. MAIL.IN is absent, which
    // leaves the lock as the only thing to wait for.
    write_file(dir / kLockName, "");
    std::vector<Waiting> told;
    WriteOptions o;
    o.limit = 200ms;
    o.step = 20ms;
    o.on_wait = [&](Waiting w) { told.push_back(w); };
    const auto failed = write_batch(import, "mine\n", o);
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->find("mail.lck"), Text::npos) << *failed;
    EXPECT_EQ(told, std::vector<Waiting>{Waiting::lock});
    EXPECT_EQ(entries(), std::set<std::string>{kLockName}) << "the BBS's lock stays, nothing else is left";

    // Released meanwhile: the batch goes in and the writer's own lock is gone.
    o.limit = 5s;
    // Runs inside write_batch, so the lock goes while that same call is waiting, and no second
    // thread is needed.
    o.on_wait = [&](Waiting) { fs::remove(dir / kLockName); };
    EXPECT_EQ(write_batch(import, "mine\n", o), std::nullopt);
    EXPECT_EQ(entries(), std::set<std::string>{"MAIL.IN"});
}

TEST_F(FbbFolder, TheWriterTellsItsOwnFilesBeforeTheyGetTheirNames) {
    // While it waits, the batch shows under no name; the lock and the batch
    // are told by their names and identities before they stand there, and the
    // batch once more when it is in place.
    write_file(import, "previous\n");
    struct Told {
        BbsFile kind;
        std::string name;
        FileId id;
        // Whether the name was already taken at the moment of the call; it has to be recorded
        // then, since it changes before write_batch returns.
        bool there;
    };
    std::vector<Told> told;
    std::set<std::string> seen_while_waiting;
    WriteOptions o;
    o.step = 10ms;
    o.on_wait = [&](Waiting) {
        // Read before the old batch is removed, because the removal ends the wait and the picture
        // wanted is the one during it.
        seen_while_waiting = entries();
        fs::remove(import);
    };
    o.on_own_file = [&](BbsFile kind, const std::string& name, const FileId& id) {
        told.push_back({kind, name, id, fs::exists(fs::symlink_status(dir / name))});
    };
    EXPECT_EQ(write_batch(import, "mine\n", o), std::nullopt);
    EXPECT_EQ(seen_while_waiting, std::set<std::string>{"MAIL.IN"});
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[0].kind, BbsFile::lock);
    EXPECT_EQ(told[0].name, kLockName);
    EXPECT_FALSE(told[0].there);
    EXPECT_EQ(told[1].kind, BbsFile::batch);
    EXPECT_EQ(told[1].name, "MAIL.IN");
    EXPECT_FALSE(told[1].there);
    EXPECT_EQ(told[2].kind, BbsFile::delivered);
    EXPECT_TRUE(told[2].there);
    // The same identity shows that the announced file itself received the name, not a copy made
    // under it.
    EXPECT_EQ(id_of(import), told[1].id) << "the batch in place is the file told";
    EXPECT_NE(told[0].id, told[1].id);
    EXPECT_EQ(entries(), std::set<std::string>{"MAIL.IN"});
}

TEST_F(FbbFolder, GivingUpWhileWaitingLeavesNothing) {
    write_file(import, "previous\n");
    WriteOptions o;
    o.step = 10ms;
    // Stands for an interruption: the exception must pass out through write_batch, which has to
    // drop its own files on the way and leave the waiting batch as it was.
    o.on_step = [] { throw std::runtime_error("interrupted"); };
    EXPECT_THROW(write_batch(import, "mine\n", o), std::runtime_error);
    EXPECT_EQ(entries(), std::set<std::string>{"MAIL.IN"});
    EXPECT_EQ(read_file(import), "previous\n");
}

TEST_F(FbbFolder, AFolderThatCannotTakeTheBatchIsToldAndNothingIsLeft) {
    const auto missing = write_batch(dir / "gone" / "MAIL.IN", "x\n");
    ASSERT_TRUE(missing);
    EXPECT_NE(missing->find("la cartella non esiste"), Text::npos) << *missing;
    // A link under the import name is not followed: the batch waits for it to go.
    fs::create_symlink(dir / "elsewhere", import);
    WriteOptions o;
    o.limit = 100ms;
    o.step = 10ms;
    EXPECT_TRUE(write_batch(import, "x\n", o));
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));
    EXPECT_EQ(entries(), std::set<std::string>{"MAIL.IN"});
}

}  // namespace
}  // namespace ulvex::services::fbb
