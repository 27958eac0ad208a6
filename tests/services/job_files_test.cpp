// SPDX-License-Identifier: GPL-3.0-or-later
// The job's files: setting the operator's files aside and back, what the job
// made known by identity, the journal and the clean-up after an interrupted
// job (also from a journal planted or copied), the delivery whole or none, and
// the lock of the start directory.
#include "services/job_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <tuple>

#include "encoder/made_list.hpp"
#include "support/files.hpp"
#include "support/scratch_folder.hpp"

namespace ulvex::services {
namespace {

namespace fs = std::filesystem;

using testing_support::read_file;
using testing_support::write_file;

std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Runs the steps of a job in a child process that ends abruptly after them, as
// a program killed at that moment: nothing of the job's own ending runs.
void killed_after(const std::function<void()>& steps) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        try {
            steps();
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

class JobFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        start = root / "winpack";
        up = start / "upload";
        send = start / "mail" / "send";
        fs::create_directories(up);
        fs::create_directories(send);
    }

    // A file the job makes in the upload folder.
    static void make(JobFiles& job, const fs::path& dir, const std::string& name, const std::string& data) {
        job.will_make(name);
        write_file(dir / name, data);
        job.made(name);
    }

    testing_support::ScratchFolder scratch{"job"};
    const fs::path root = scratch.path();
    fs::path start, up, send;
};

TEST_F(JobFilesTest, FilesUnderTheScratchNamesInAnyCaseComeBackUnchanged) {
    write_file(up / "FORMAT.DEF", "operator's template");
    write_file(root / "outside", "outside file");
    fs::create_symlink(root / "outside", up / "encode.bat");
    write_file(up / "Test.Upl", "operator's upl");
    write_file(up / "a.zip", "to send");
    {
        JobFiles job(start, up);
        job.begin();
        job.set_aside("FORMAT.DEF");
        job.set_aside("ENCODE.BAT");
        job.set_aside("*.UPL");
        EXPECT_EQ(names(up).size(), 4u);  // a.zip and three hidden names
        EXPECT_FALSE(fs::exists(up / "FORMAT.DEF"));
        make(job, up, "format.def", "job's template");
        job.encoder_starts("a.zip");
        write_file(up / "a.upl", "encoder output");
        EXPECT_EQ(job.encoder_outputs(), std::vector<std::string>{"a.upl"});
        EXPECT_TRUE(fs::exists(start / kJournalName));
        job.end();
    }
    EXPECT_EQ(names(up), (std::vector<std::string>{"FORMAT.DEF", "Test.Upl", "a.zip", "encode.bat"}));
    EXPECT_EQ(read_file(up / "FORMAT.DEF"), "operator's template");
    EXPECT_EQ(read_file(up / "Test.Upl"), "operator's upl");
    EXPECT_TRUE(fs::is_symlink(up / "encode.bat"));
    EXPECT_EQ(read_file(root / "outside"), "outside file");
    EXPECT_FALSE(fs::exists(start / kJournalName));
}

TEST_F(JobFilesTest, AKeptFileReplacedByTheEncoderComesBack) {
    // The file to send is named like the encoder's output, and an encoder
    // puts its output in its place.
    write_file(up / "data.upl", "the operator's file");
    {
        JobFiles job(start, up);
        job.begin();
        job.keep("data.upl");
        job.encoder_starts("data.upl");
        write_file(up / "new", "encoder output");
        fs::rename(up / "new", up / "data.upl");
        EXPECT_EQ(job.encoder_outputs(), std::vector<std::string>{"data.upl"});
        job.will_make("upload.$$$");
        fs::rename(up / "data.upl", up / "upload.$$$");
        job.end();
    }
    EXPECT_EQ(names(up), std::vector<std::string>{"data.upl"});
    EXPECT_EQ(read_file(up / "data.upl"), "the operator's file");
}

TEST_F(JobFilesTest, TheKeptFileItselfIsNoOutput) {
    write_file(up / "data.upl", "the operator's file");
    JobFiles job(start, up);
    job.begin();
    job.keep("data.upl");
    job.encoder_starts("data.upl");
    EXPECT_TRUE(job.encoder_outputs().empty());
    job.end();
    EXPECT_EQ(names(up), std::vector<std::string>{"data.upl"});
}

TEST_F(JobFilesTest, OnlyWhatTheEncoderMadeIsItsOutput) {
    // Files of the operator's that come into the upload folder while the job
    // runs are never the job's: one that came while the encoder ran (under
    // another name than the output's), one after it, and one put under the
    // name of a file the job made, once the job's file was gone.
    write_file(up / "a.zip", "to send");
    {
        JobFiles job(start, up);
        job.begin();
        job.encoder_starts("a.zip");
        write_file(up / "a.upl", "encoder output");
        write_file(up / "mine.upl", "copied in while the encoder ran");
        EXPECT_EQ(job.encoder_outputs(), std::vector<std::string>{"a.upl"});
        // The other one is out of the way of "ren *.upl" until the job ends.
        EXPECT_FALSE(fs::exists(up / "mine.upl"));
        write_file(up / "later.upl", "copied in after the encoder");
        job.will_make("upload.$$$");
        fs::rename(up / "a.upl", up / "upload.$$$");
        make(job, up, "17093001.msg", "info");
        fs::remove(up / "17093001.msg");
        write_file(up / "17093001.msg", "the operator's, under that name");
        EXPECT_TRUE(job.encoder_outputs().empty()) << "the output is not itself any more";
        job.end();
    }
    EXPECT_EQ(names(up), (std::vector<std::string>{"17093001.msg", "a.zip", "later.upl", "mine.upl"}));
    EXPECT_EQ(read_file(up / "mine.upl"), "copied in while the encoder ran");
    EXPECT_EQ(read_file(up / "17093001.msg"), "the operator's, under that name");
}

TEST_F(JobFilesTest, AnInterruptedJobIsUndoneByTheNextRunByIdentity) {
    // Killed after the encoder: the next run removes what the job made and
    // puts back what it set aside; files of the operator's that came since
    // (before the start, or under a name the job made) stay.
    write_file(up / "a.zip", "to send");
    write_file(up / "UPLOAD.$$$", "operator's");
    killed_after([&] {
        JobFiles job(start, up);
        job.begin();
        job.set_aside("UPLOAD.$$$");
        make(job, up, "17093001.msg", "info");
        make(job, up, "format.def", "template");
        job.encoder_starts("a.zip");
        write_file(up / "a.upl", "output");
        if (job.encoder_outputs().size() != 1) ::_exit(3);
        job.will_make("upload.$$$");
        fs::rename(up / "a.upl", up / "upload.$$$");
        std::exit(0);  // no destructor runs, as for a kill
    });
    EXPECT_FALSE(fs::exists(up / "UPLOAD.$$$"));
    fs::remove(up / "format.def");
    write_file(up / "format.def", "the operator's since");
    write_file(up / "b.upl", "put there before the start");
    const Recovered r = JobFiles::clean_up_interrupted(start);
    EXPECT_EQ(r.found, Recovered::Found::withdrawn);
    EXPECT_EQ(r.note, "Il lavoro interrotto e' stato ritirato: nessun suo messaggio e' stato inviato.");
    EXPECT_EQ(names(up), (std::vector<std::string>{"UPLOAD.$$$", "a.zip", "b.upl", "format.def"}));
    EXPECT_EQ(read_file(up / "UPLOAD.$$$"), "operator's");
    EXPECT_EQ(read_file(up / "format.def"), "the operator's since");
    EXPECT_FALSE(fs::exists(start / kJournalName));
    EXPECT_EQ(JobFiles::clean_up_interrupted(start).found, Recovered::Found::nothing);
}

TEST_F(JobFilesTest, AFileSetAsideComesBackEvenWhenItsNameIsTaken) {
    write_file(up / "FORMAT.DEF", "operator's template");
    killed_after([&] {
        JobFiles job(start, up);
        job.begin();
        job.set_aside("FORMAT.DEF");
        std::exit(0);
    });
    write_file(up / "FORMAT.DEF", "another one, since");
    JobFiles::clean_up_interrupted(start);
    EXPECT_EQ(names(up), (std::vector<std::string>{"FORMAT.DEF", "FORMAT~1.DEF"}));
    EXPECT_EQ(read_file(up / "FORMAT~1.DEF"), "operator's template");
}

TEST_F(JobFilesTest, AFilePutBackBeforeTheKillStays) {
    // Killed right after the end of the job put the operator's mine.upl back.
    write_file(up / "mine.upl", "the operator's");
    write_file(up / "a.zip", "to send");
    const fs::path saved = root / "journal";
    killed_after([&] {
        JobFiles job(start, up);
        job.begin();
        job.set_aside("*.UPL", "a.zip");
        job.encoder_starts("a.zip");
        write_file(up / "a.upl", "output");
        if (job.encoder_outputs().size() != 1) ::_exit(3);
        fs::copy_file(start / kJournalName, saved);
        job.end();
        // The journal as it was before its last step.
        fs::copy_file(saved, start / kJournalName);
        std::exit(0);
    });
    EXPECT_EQ(names(up), (std::vector<std::string>{"a.zip", "mine.upl"}));
    JobFiles::clean_up_interrupted(start);
    EXPECT_EQ(names(up), (std::vector<std::string>{"a.zip", "mine.upl"}));
    EXPECT_EQ(read_file(up / "mine.upl"), "the operator's");
}

TEST_F(JobFilesTest, AJournalFromOutsideTouchesNothing) {
    // Journals that are not a job's, or that name what is not in the start
    // directory or not the job's: set aside with a word, nothing done.
    write_file(root / "victim.upl", "outside the start directory");
    write_file(up / "victim.txt", "the operator's");
    fs::create_directories(root / "elsewhere");
    write_file(root / "elsewhere" / "x.upl", "elsewhere");
    fs::create_symlink(root / "elsewhere", start / "link");
    struct stat st {};
    ASSERT_EQ(::lstat(start.c_str(), &st), 0);
    const std::string head =
        "ulvex-job 2 " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " 0\n";
    const auto fields = [](const fs::path& p) {
        const FileId id = id_of(p).value();
        return std::to_string(id.dev) + " " + std::to_string(id.ino) + " " + std::to_string(id.generation);
    };
    const std::string victim_id = fields(up / "victim.txt");
    const std::string elsewhere_id = fields(root / "elsewhere" / "x.upl");
    struct Case {
        const char* what;
        std::string journal;
        bool readable;
    };
    const std::vector<Case> cases = {
        {"an absolute name", head + "made " + (root / "victim.upl").string() + " 1 2 3\n", false},
        {"a name out of the start directory", head + "made ../victim.upl 1 2 3\n", false},
        {"a name through ..", head + "made upload/../../victim.upl 1 2 3\n", false},
        {"a bad escape", head + "made upload/a%G1 1 2 3\n", false},
        {"an escape cut short", head + "made upload/a%4\n", false},
        {"a record of another program", "made " + (up / "victim.txt").string() + "\n", false},
        {"no header", "made upload/victim.txt " + victim_id + "\n", false},
        {"an aside out of the upload folder", head + "aside upload/victim.txt link/x.upl 1 2 3\n", false},
        {"an unknown record", head + "erase upload/victim.txt\n", false},
        {"binary bytes",
         std::string("\x7f"
                     "ELF\0\1\2\n",
                     8),
         false},
        {"a name through a link", head + "made link/x.upl " + elsewhere_id + "\n", true},
        {"a file that is not the job's", head + "make upload/victim.txt\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(start / kJournalName, c.journal);
        const Recovered r = JobFiles::clean_up_interrupted(start);
        EXPECT_EQ(read_file(root / "victim.upl"), "outside the start directory");
        EXPECT_EQ(read_file(up / "victim.txt"), "the operator's");
        EXPECT_EQ(read_file(root / "elsewhere" / "x.upl"), "elsewhere");
        EXPECT_FALSE(fs::exists(start / kJournalName));
        if (c.readable) {
            EXPECT_NE(r.found, Recovered::Found::unreadable);
        } else {
            EXPECT_EQ(r.found, Recovered::Found::unreadable);
            EXPECT_EQ(r.note,
                      "ulvex.job non e' il registro di un lavoro: messo da parte come ulvex.job.bad.");
            EXPECT_EQ(read_file(start / kUnreadableJournalName), c.journal);
            fs::remove(start / kUnreadableJournalName);
        }
        EXPECT_LE(r.note.size(), 79u);
    }
}

TEST_F(JobFilesTest, AJournalCutShortBeforeItsFirstLineIsTheProgramsOwn) {
    write_file(up / "mine.upl", "the operator's");
    struct Case {
        std::string journal;
        bool own;
    };
    const Case cases[] = {
        {"", true},
        {"ulvex-", true},
        {"ulvex-job 2", true},
        {"ulvex-job 2 2049 1234", true},
        {"ulvex-job 3", false},
        {"ulvex-job 2 12x", false},
        {"something else", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.journal);
        write_file(start / kJournalName, c.journal);
        const Recovered r = JobFiles::clean_up_interrupted(start);
        EXPECT_FALSE(fs::exists(start / kJournalName));
        EXPECT_EQ(fs::exists(start / kUnreadableJournalName), !c.own);
        EXPECT_EQ(r.found, c.own ? Recovered::Found::nothing : Recovered::Found::unreadable);
        if (c.own) {
            EXPECT_EQ(r.note, "");
        }
        fs::remove(start / kUnreadableJournalName);
        EXPECT_EQ(read_file(up / "mine.upl"), "the operator's");
    }
    // A journal begun appears whole, with its first line.
    JobFiles job(start, up);
    job.begin();
    const std::string first = read_file(start / kJournalName);
    EXPECT_EQ(first.rfind("ulvex-job 2 ", 0), 0u);
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1);
}

TEST_F(JobFilesTest, WhatTheEncoderListedGoesWithTheNextStart) {
    write_file(up / "a.zip", "to send");
    killed_after([&] {
        JobFiles job(start, up);
        job.begin();
        job.encoder_starts("a.zip");
        // The encoder: its output and a temporary name listed before they are
        // made, and a run killed before the job took note of either.
        const int dir = ::open(up.c_str(), O_RDONLY | O_DIRECTORY);
        write_file(up / "a.upl", "output");
        const int out = ::open((up / "a.upl").c_str(), O_RDONLY);
        if (!encoder::add_to_made_list(dir, out, {".ulvex-7plus-abcdef", "a.upl"})) ::_exit(3);
        if (::link((up / "a.upl").c_str(), (up / ".ulvex-7plus-abcdef").c_str()) != 0) ::_exit(4);
        std::exit(0);  // no destructor runs, as for a kill
    });
    ASSERT_TRUE(fs::exists(up / encoder::kMadeListName));
    // A name listed that holds another file by now is not the encoder's.
    fs::remove(up / ".ulvex-7plus-abcdef");
    write_file(up / ".ulvex-7plus-abcdef", "somebody else's");
    const Recovered r = JobFiles::clean_up_interrupted(start);
    EXPECT_EQ(r.found, Recovered::Found::withdrawn);
    EXPECT_EQ(names(up), (std::vector<std::string>{".ulvex-7plus-abcdef", "a.zip"}));
    EXPECT_EQ(read_file(up / ".ulvex-7plus-abcdef"), "somebody else's");
}

// The journal of a delivery withdrawn in its last renames: three messages
// placed in the send folder, the first renamed, another writer's file on the
// second .txt name (so the rename failed and the delivery was withdrawn), the
// program killed before it took everything back.
TEST_F(JobFilesTest, AWithdrawnDeliveryIsNeverCompletedByTheNextStart) {
    struct stat st {};
    ASSERT_EQ(::lstat(start.c_str(), &st), 0);
    std::string journal =
        "ulvex-job 2 " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " 0\n";
    const auto fields = [](const fs::path& p) {
        const FileId id = id_of(p).value();
        return std::to_string(id.dev) + " " + std::to_string(id.ino) + " " + std::to_string(id.generation);
    };
    const std::vector<std::string> messages = {"17093001.msg", "17093002.msg", "17093003.msg"};
    for (const auto& m : messages) {
        write_file(send / m, "message " + m);
        journal += "made upload/" + m + " " + fields(send / m) + "\n";
    }
    for (const auto& m : messages)
        journal += "send upload/" + m + " mail/send/" + m + " mail/send/" + m.substr(0, 8) + ".txt\n";
    journal += "placed\n";
    fs::rename(send / messages[0], send / "17093001.txt");
    write_file(send / "17093002.txt", "another writer's");
    journal += "withdrawn\n";
    write_file(start / kJournalName, journal);

    const Recovered r = JobFiles::clean_up_interrupted(start);
    EXPECT_EQ(r.found, Recovered::Found::withdrawn);
    EXPECT_EQ(r.note, "Il lavoro interrotto e' stato ritirato: nessun suo messaggio e' stato inviato.");
    EXPECT_EQ(names(send), std::vector<std::string>{"17093002.txt"});
    EXPECT_EQ(read_file(send / "17093002.txt"), "another writer's");
    EXPECT_FALSE(fs::exists(start / kJournalName));
}

TEST_F(JobFilesTest, AFileSetAsideUnderANameWithBlanksComesBackWhole) {
    write_file(up / "old copy.upl", "the operator's\r\nold copy");
    write_file(up / "a.zip", "to send");
    killed_after([&] {
        JobFiles job(start, up);
        job.begin();
        job.set_aside("*.UPL", "a.zip");
        if (fs::exists(up / "old copy.upl")) ::_exit(3);
        std::exit(0);  // killed right after the set-aside
    });
    const Recovered r = JobFiles::clean_up_interrupted(start);
    EXPECT_EQ(r.found, Recovered::Found::withdrawn);
    EXPECT_EQ(names(up), (std::vector<std::string>{"a.zip", "old copy.upl"}));
    EXPECT_EQ(read_file(up / "old copy.upl"), "the operator's\r\nold copy");
    EXPECT_FALSE(fs::exists(start / kUnreadableJournalName));
}

// A folder under the second message's .txt name makes its rename fail
// however slowly the delivery goes: the first message, already under its
// .txt name, is taken back too.
TEST_F(JobFilesTest, ARefusedRenameTakesBackTheMessagesAlreadyRenamed) {
    const std::vector<std::string> messages = {"17093001.msg", "17093002.msg", "17093003.msg"};
    JobFiles job(start, up);
    job.begin();
    for (const auto& m : messages) make(job, up, m, "message " + m);
    fs::create_directory(send / "17093002.txt");
    EXPECT_NE(job.deliver(send, messages), DeliveryProblem::none);
    EXPECT_EQ(names(send), std::vector<std::string>{"17093002.txt"});
    EXPECT_TRUE(fs::is_directory(send / "17093002.txt"));
    EXPECT_TRUE(fs::is_empty(send / "17093002.txt"));
    EXPECT_EQ(names(up), messages);
    job.end();
    EXPECT_EQ(names(send), std::vector<std::string>{"17093002.txt"});
}

TEST_F(JobFilesTest, AKilledSessionLeavesARecordOfWhatTheBbsMayHold) {
    write_file(up / "a.zip", "to send");
    // Killed in a session: message 1 stored (with the number the BBS named),
    // 2 stored without one, 3 held, 4 ended without an answer, 5 stored and
    // killed again, 6 only begun, 7 refused, 8 never reached.
    killed_after([&] {
        JobFiles job(start, up);
        job.begin();
        make(job, up, "17093001.msg", "info");
        std::vector<Text> bids;
        for (int i = 1; i <= 8; ++i) bids.push_back("0SX3K" + std::to_string(i) + "IW2ABC");
        job.bbs_session("127.0.0.1:6300/BBS", "IW2ABC", bids);
        const auto stored = [&](int i, std::optional<long> n) {
            job.bbs_step(bids[i - 1], "sending", std::nullopt);
            job.bbs_step(bids[i - 1], "ending", std::nullopt);
            job.bbs_step(bids[i - 1], "stored", n);
        };
        stored(1, 101);
        stored(2, std::nullopt);
        job.bbs_step(bids[2], "sending", std::nullopt);
        job.bbs_step(bids[2], "ending", std::nullopt);
        job.bbs_step(bids[2], "held", 110);
        job.bbs_step(bids[3], "sending", std::nullopt);
        job.bbs_step(bids[3], "ending", std::nullopt);
        stored(5, 105);
        job.bbs_step(bids[4], "killed", 105);
        job.bbs_step(bids[5], "sending", std::nullopt);
        job.bbs_step(bids[6], "sending", std::nullopt);
        job.bbs_step(bids[6], "refused", std::nullopt);
        // A re-send refused after an end without an answer: perhaps stored still.
        job.bbs_step(bids[3], "sending", std::nullopt);
        job.bbs_step(bids[3], "refused", std::nullopt);
        std::exit(0);
    });
    const Recovered r = JobFiles::clean_up_interrupted(start);
    EXPECT_EQ(r.found, Recovered::Found::on_bbs);
    EXPECT_EQ(r.note.find("nessun suo messaggio"), Text::npos) << r.note;
    EXPECT_LE(r.note.size(), 79u);
    ASSERT_TRUE(r.session);
    EXPECT_EQ(r.session->target, "127.0.0.1:6300/BBS");
    EXPECT_EQ(r.session->callsign, "IW2ABC");
    using State = SessionMessage::State;
    std::vector<std::tuple<Text, State, std::optional<long>>> got;
    for (const auto& m : r.session->messages) got.emplace_back(m.bid, m.state, m.number);
    EXPECT_EQ(got, (std::vector<std::tuple<Text, State, std::optional<long>>>{
                       {"0SX3K1IW2ABC", State::taken, 101},
                       {"0SX3K2IW2ABC", State::taken, std::nullopt},
                       {"0SX3K3IW2ABC", State::held, 110},
                       {"0SX3K4IW2ABC", State::perhaps, std::nullopt}}));
    // The job's files are gone all the same.
    EXPECT_EQ(names(up), std::vector<std::string>{"a.zip"});
    EXPECT_FALSE(fs::exists(start / kJournalName));
}

TEST_F(JobFilesTest, ASessionThatStoredNothingIsWithdrawnAndBadSessionRecordsAreRefused) {
    struct stat st {};
    ASSERT_EQ(::lstat(start.c_str(), &st), 0);
    const std::string head =
        "ulvex-job 2 " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " 0\n";
    const std::string session = "bbs-session 127.0.0.1:6300 IW2ABC\nbbs-bid 0SX3K1IW2ABC\n";
    struct Case {
        const char* what;
        std::string journal;
        Recovered::Found found;
    };
    const std::vector<Case> cases = {
        // A journal of the versions before session records: as it always was.
        {"no session records", head + "make upload/17093001.msg\n", Recovered::Found::withdrawn},
        {"nothing ended", head + session + "bbs-step 0SX3K1IW2ABC sending -\n", Recovered::Found::withdrawn},
        {"ended, then killed",
         head + session +
             "bbs-step 0SX3K1IW2ABC ending -\nbbs-step 0SX3K1IW2ABC stored 7\nbbs-step 0SX3K1IW2ABC killed "
             "7\n",
         Recovered::Found::withdrawn},
        {"ended", head + session + "bbs-step 0SX3K1IW2ABC ending -\n", Recovered::Found::on_bbs},
        {"a step of a BID not the job's", head + session + "bbs-step 0SX3K9IW2ABC ending -\n",
         Recovered::Found::unreadable},
        {"a BID of other characters", head + "bbs-session h IW2ABC\nbbs-bid 0sx%2F1\n",
         Recovered::Found::unreadable},
        {"a BID too long", head + "bbs-session h IW2ABC\nbbs-bid 0SX3K1IW2ABCD\n",
         Recovered::Found::unreadable},
        {"a step unknown", head + session + "bbs-step 0SX3K1IW2ABC erase -\n", Recovered::Found::unreadable},
        {"a number that is none", head + session + "bbs-step 0SX3K1IW2ABC stored 12x\n",
         Recovered::Found::unreadable},
        {"a BID before its session", head + "bbs-bid 0SX3K1IW2ABC\n", Recovered::Found::unreadable},
        {"a callsign of other characters", head + "bbs-session h IW2%20C\n", Recovered::Found::unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(start / kJournalName, c.journal);
        const Recovered r = JobFiles::clean_up_interrupted(start);
        EXPECT_EQ(r.found, c.found) << r.note;
        EXPECT_EQ(r.session.has_value(), c.found == Recovered::Found::on_bbs);
        EXPECT_LE(r.note.size(), 79u);
        // Messages stored and killed again are not "nothing sent".
        if (std::string(c.what) == "ended, then killed") {
            EXPECT_EQ(r.note,
                      "Il lavoro interrotto e' stato ritirato: i suoi messaggi sono stati cancellati.");
        }
        fs::remove(start / kUnreadableJournalName);
    }
}

TEST_F(JobFilesTest, AJournalThatIsNoFileIsSetAside) {
    // A FIFO would hold the start up; a link would be followed.
    ASSERT_EQ(::mkfifo((start / kJournalName).c_str(), 0644), 0);
    EXPECT_EQ(JobFiles::clean_up_interrupted(start).found, Recovered::Found::unreadable);
    EXPECT_TRUE(fs::is_fifo(start / kUnreadableJournalName));
    write_file(root / "target", "made upload/x 1 2\n");
    fs::create_symlink(root / "target", start / kJournalName);
    const Recovered r = JobFiles::clean_up_interrupted(start);
    EXPECT_EQ(r.note, "ulvex.job non e' il registro di un lavoro: messo da parte come ulvex.job.bad.2.");
    EXPECT_TRUE(fs::is_symlink(start / "ulvex.job.bad.2"));
    EXPECT_EQ(read_file(root / "target"), "made upload/x 1 2\n");
}

TEST_F(JobFilesTest, AStartDirectoryCopiedAfterAKillClearsOnlyItself) {
    write_file(up / "FORMAT.DEF", "operator's template");
    killed_after([&] {
        JobFiles job(start, up);
        job.begin();
        job.set_aside("FORMAT.DEF");
        make(job, up, "17093001.msg", "info");
        std::exit(0);
    });
    const fs::path copy = root / "copy";
    fs::copy(start, copy, fs::copy_options::recursive);
    const auto original = names(up);
    const Recovered r = JobFiles::clean_up_interrupted(copy);
    EXPECT_EQ(r.note, "ulvex.job era di un'altra cartella (una copia?): i suoi file non sono toccati.");
    EXPECT_EQ(names(up), original) << "the original is not touched";
    // In the copy the operator's file is back; what is only a copy of the
    // job's files is not the job's.
    EXPECT_EQ(names(copy / "upload"), (std::vector<std::string>{"17093001.msg", "FORMAT.DEF"}));
    EXPECT_EQ(read_file(copy / "upload" / "FORMAT.DEF"), "operator's template");
    // The original's own start clears it.
    EXPECT_EQ(JobFiles::clean_up_interrupted(start).found, Recovered::Found::withdrawn);
    EXPECT_EQ(names(up), std::vector<std::string>{"FORMAT.DEF"});
}

TEST_F(JobFilesTest, DeliveryIsAllOrNone) {
    struct Case {
        const char* what;
        std::function<void()> spoil;
        DeliveryProblem problem;
    };
    const std::vector<Case> cases = {
        {"no send folder", [&] { fs::remove(send); }, DeliveryProblem::no_folder},
        {"the second name taken", [&] { write_file(send / "17093002.txt", "someone's"); },
         DeliveryProblem::name_taken},
        {"nothing wrong", [] {}, DeliveryProblem::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(send);
        fs::create_directories(send);
        const std::vector<std::string> messages = {"17093001.msg", "17093002.msg", "17093003.msg"};
        JobFiles job(start, up);
        job.begin();
        for (const auto& m : messages) make(job, up, m, "message " + m);
        c.spoil();
        EXPECT_EQ(job.deliver(send, messages), c.problem);
        if (c.problem == DeliveryProblem::none) {
            EXPECT_EQ(names(send),
                      (std::vector<std::string>{"17093001.txt", "17093002.txt", "17093003.txt"}));
            EXPECT_EQ(read_file(send / "17093002.txt"), "message 17093002.msg");
            EXPECT_TRUE(names(up).empty());
        } else {
            // Everything taken back: still in the upload folder, none sent.
            EXPECT_EQ(names(up), messages);
            if (fs::exists(send)) {
                const auto left = names(send);
                EXPECT_TRUE(left.empty() || left == std::vector<std::string>{"17093002.txt"});
            }
        }
        job.end();
        EXPECT_TRUE(names(up).empty()) << "the job's messages go when it ends";
        if (c.problem == DeliveryProblem::none) {
            EXPECT_EQ(names(send).size(), 3u);
        }
        if (c.problem == DeliveryProblem::name_taken) {
            EXPECT_EQ(read_file(send / "17093002.txt"), "someone's");
        }
    }
}

TEST_F(JobFilesTest, AKillDuringTheDeliveryEndsWholeOrNone) {
    // The journal and the folders as a kill leaves them at each step of a
    // delivery: before every message is in the send folder the job is
    // withdrawn; once they all are, the renames still to do are done.
    const std::vector<std::string> messages = {"17093001.msg", "17093002.msg", "17093003.msg"};
    const std::vector<std::string> all_sent = {"17093001.txt", "17093002.txt", "17093003.txt"};
    struct Case {
        const char* what;
        int moved;
        bool placed;
        int renamed;
        bool delivered;
        std::vector<std::string> sent;
        Recovered::Found found;
        const char* note;
    };
    const char* const withdrawn =
        "Il lavoro interrotto e' stato ritirato: nessun suo messaggio e' stato inviato.";
    const char* const completed =
        "Il lavoro interrotto era quasi consegnato: la consegna e' stata completata.";
    const char* const delivered = "Il lavoro interrotto era stato consegnato: i suoi messaggi sono partiti.";
    const std::vector<Case> cases = {
        {"while moving the second", 2, false, 0, false, {}, Recovered::Found::withdrawn, withdrawn},
        {"all in place, none renamed", 3, true, 0, false, all_sent, Recovered::Found::delivered, completed},
        {"one renamed", 3, true, 1, false, all_sent, Recovered::Found::delivered, completed},
        {"delivered", 3, true, 3, true, all_sent, Recovered::Found::delivered, delivered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& name : names(send)) fs::remove(send / name);
        killed_after([&] {
            JobFiles job(start, up);
            job.begin();
            for (const auto& m : messages) make(job, up, m, "message " + m);
            std::exit(0);
        });
        std::string journal = read_file(start / kJournalName);
        for (int i = 0; i < c.moved; ++i) {
            const std::string& m = messages[static_cast<std::size_t>(i)];
            journal += "send upload/" + m + " mail/send/" + m + " mail/send/" + m.substr(0, 8) + ".txt\n";
            fs::rename(up / m, send / m);
        }
        if (c.placed) journal += "placed\n";
        for (int i = 0; i < c.renamed; ++i) {
            const std::string& m = messages[static_cast<std::size_t>(i)];
            fs::rename(send / m, send / (m.substr(0, 8) + ".txt"));
        }
        if (c.delivered) journal += "delivered\n";
        write_file(start / kJournalName, journal);
        const Recovered r = JobFiles::clean_up_interrupted(start);
        EXPECT_EQ(r.found, c.found);
        EXPECT_EQ(r.note, c.note);
        EXPECT_EQ(names(send), c.sent) << "nothing else left in the send folder";
        EXPECT_TRUE(names(up).empty());
        if (!c.sent.empty()) {
            EXPECT_EQ(read_file(send / "17093003.txt"), "message 17093003.msg");
        }
    }
}

TEST_F(JobFilesTest, OneLockPerStartDirectory) {
    StartLock first(start);
    EXPECT_TRUE(first.held());
    {
        StartLock second(start);
        EXPECT_FALSE(second.held());
    }
    StartLock elsewhere(up);
    EXPECT_TRUE(elsewhere.held());
}

}  // namespace
}  // namespace ulvex::services
