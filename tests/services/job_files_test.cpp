// SPDX-License-Identifier: GPL-3.0-or-later
// The job's files: setting the operator's files aside and back, the journal
// and the clean-up after an interrupted job, the delivery all or none, and the
// lock of the start directory.
#include "services/job_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "support/files.hpp"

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

class JobFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ulvex-job-XXXXXX";
        root = mkdtemp(tmpl);
        start = root / "winpack";
        up = start / "upload";
        send = start / "mail" / "send";
        fs::create_directories(up);
        fs::create_directories(send);
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path root, start, up, send;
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
        // The job's own files under those names.
        job.will_make("format.def");
        write_file(up / "format.def", "job's template");
        job.encoder_starts();
        write_file(up / "test.upl", "encoder output");
        EXPECT_EQ(job.encoder_outputs(), std::vector<std::string>{"test.upl"});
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
        job.encoder_starts();
        EXPECT_TRUE(job.encoder_outputs().empty()) << "the kept file itself is no output";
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

TEST_F(JobFilesTest, AnInterruptedJobIsUndoneByTheNextRun) {
    // What a job killed after its encoder run leaves: the operator's file set
    // aside, the INFO message, the encoder output under both names, the journal.
    write_file(up / ".ulvex-aside-1-0", "operator's");
    write_file(up / "a.zip", "to send");
    write_file(up / "17093001.msg", "info");
    write_file(up / "a.upl", "output");
    write_file(up / "upload.$$$", "output");
    write_file(start / kJournalName, "aside " + (up / "UPLOAD.$$$").string() + " " +
                                         (up / ".ulvex-aside-1-0").string() + "\nmade " +
                                         (up / "17093001.msg").string() + "\nencoder " + up.string() +
                                         " 0.000000000\nmade " + (up / "upload.$$$").string() + "\n");
    EXPECT_TRUE(JobFiles::clean_up_interrupted(start));
    EXPECT_EQ(names(up), (std::vector<std::string>{"UPLOAD.$$$", "a.zip"}));
    EXPECT_EQ(read_file(up / "UPLOAD.$$$"), "operator's");
    EXPECT_FALSE(fs::exists(start / kJournalName));
    EXPECT_FALSE(JobFiles::clean_up_interrupted(start));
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
        for (const auto& m : messages) {
            job.will_make(m);
            write_file(up / m, "message " + m);
        }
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

TEST_F(JobFilesTest, ACrashAfterTheDeliveryKeepsWhatWasDelivered) {
    write_file(start / kJournalName, "made " + (up / "17093001.msg").string() + "\nsent " +
                                         (send / "17093001.txt").string() + "\ndelivered " + send.string() +
                                         "\n");
    write_file(send / "17093001.txt", "delivered");
    EXPECT_TRUE(JobFiles::clean_up_interrupted(start));
    EXPECT_EQ(names(send), std::vector<std::string>{"17093001.txt"});
    // Without the mark of a finished delivery the half-delivered job goes.
    write_file(start / kJournalName, "sent " + (send / "17093001.txt").string() + "\n");
    EXPECT_TRUE(JobFiles::clean_up_interrupted(start));
    EXPECT_TRUE(names(send).empty());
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
