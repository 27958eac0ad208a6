// SPDX-License-Identifier: GPL-3.0-or-later
// The whole program flow on a scratch start directory: the screen model, the
// keyboard fed with scripted keys, the real channels, interpreter and the
// bundled encoder.
#include "flow/program.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "app/program_parts.hpp"
#include "support/files.hpp"
#include "support/scratch_folder.hpp"

namespace ulvex::flow {
namespace {

namespace fs = std::filesystem;

// Time runs as fast as the program waits.
class FastClock : public console::TickClock {
public:
    // Reading the time does not advance it, so a loop that polls ticks without calling
    // wait_a_little would never end.
    std::uint64_t ticks() override { return ticks_.load(); }
    void wait_a_little() override { ticks_ += 1; }
    // Nothing to do, as wait_a_little returns at once and no one is left sleeping.
    void wake() override {}

private:
    std::atomic<std::uint64_t> ticks_{0};
};

using testing_support::data_of_size;
using testing_support::read_file;
using testing_support::write_file;

// A start directory with ulvex.cfg, upload/ and mail/send/, and the program's
// services around it.
class Rig {
public:
    // Builds the folders and the configuration first, then the program's services, and last the
    // Program with its clock and console output replaced. The callbacks hold this, so a Rig must
    // stay where it was made.
    explicit Rig(const std::string& cfg = "iw2abc\r\n", bool with_upload = true) {
        start = scratch_ / "winpack";
        fs::create_directories(start / "mail" / "send");
        if (with_upload) fs::create_directories(start / "upload");
        write_file(start / "ulvex.cfg", cfg);
        app::Setting setting;
        setting.start = start;
        // The encoder is the built program, which must exist before these tests run.
        setting.encoder = fs::path(ULVEX_BINARY_DIR) / "ulvex-7plus";
        // Every variable reads as unset, so the environment of the machine has no influence on the
        // results.
        setting.getenv = [](const char*) -> const char* { return nullptr; };
        setting.clock = std::make_unique<FastClock>();
        parts_ = std::make_unique<app::ProgramParts>(std::move(setting));
        parts_->keyboard.set_bell([this] { ++beeps; });
        parts_->keyboard.set_redirected([this]() -> std::optional<std::uint8_t> {
            // An empty optional stands for the end of the input.
            if (next_key_ >= keys_.size()) return std::nullopt;
            return static_cast<std::uint8_t>(keys_[next_key_++]);
        });
        flow::Environment env = parts_->environment();
        env.clock = [this] {
            // Every reading is one second later, unless the clock stands still.
            if (!clock_still) ++second_;
            // The first reading is 09:30:01, and 60 seconds carry into the minutes. The hour is
            // fixed, so a test has to stay under 1800 steps or the minute would reach 60.
            return services::ClockReading{2026, 12, 17, 9, 30 + second_ / 60, second_ % 60, 0};
        };
        // Message names are made from the time, so moving the clock one second gives a new name
        // without sleeping.
        env.wait_next_name = [this] { ++second_; };
        env.write_console = [this](const Text& t) { console_text += t; };
        env.console_io = false;
        // The environment is handed over here, so every replacement has to be made above this
        // line.
        program = std::make_unique<Program>(env);
    }

    // The keys, as bytes of a redirected standard input: when they run out the
    // program ends instead of waiting for ever.
    void type(const std::string& text) { keys_ += text; }

    // Rows and columns count from 1. The row keeps its trailing blanks, 80 characters in all.
    std::string row(int r) const {
        std::string s;
        for (int c = 1; c <= 80; ++c) s += static_cast<char>(screen().image().at(r, c).ch);
        return s;
    }
    // Looks at one row at a time, so a text that runs on into the next row is not found.
    bool screen_has(const std::string& text) const {
        for (int r = 1; r <= 25; ++r)
            if (row(r).find(text) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> files(const fs::path& dir) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        // A directory is listed in no fixed order. Sorted, the messages come in the order they
        // were written, because their names carry the time: the INFO message is sent[0] and part 1
        // is sent[1].
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    testing_support::ScratchFolder scratch_{"flow"};  // removed after everything else

public:
    fs::path start;
    const console::Screen& screen() const { return parts_->screen; }
    std::unique_ptr<Program> program;
    std::string console_text;
    int beeps = 0;
    bool clock_still = false;

private:
    int second_ = 0;
    std::string keys_;
    std::size_t next_key_ = 0;
    std::unique_ptr<app::ProgramParts> parts_;
};

TEST(ProgramFlow, TypicalJobDeliversInfoAndPartMessages) {
    Rig rig;
    // 12000 bytes are 194 lines of 62, which at 82 lines per part makes three parts.
    write_file(rig.start / "upload" / "test.zip", data_of_size(12000));
    // Splash: Enter. Main screen: the file. Dialogue: four defaults, a
    // description, S. Final line: Esc.
    rig.type("\rtest.zip\r\r\r\r\rProva di invio\rs\r\x1b");
    EXPECT_EQ(rig.program->run(), 0);

    const auto sent = rig.files(rig.start / "mail" / "send");
    // Stops the test on a wrong count, since sent[0] and sent[1] are read below.
    ASSERT_EQ(sent.size(), 4u);  // INFO message and three parts of 82 lines
    for (const auto& name : sent) {
        EXPECT_EQ(name.size(), 12u) << name;
        EXPECT_EQ(name.substr(8), ".txt") << name;
    }
    // The encoder's output must be gone again, and the operator's file must still be there.
    EXPECT_EQ(rig.files(rig.start / "upload"), std::vector<std::string>{"test.zip"});

    const std::string info = read_file(rig.start / "mail" / "send" / sent[0]);
    // The typed name and the call sign from ulvex.cfg arrive in capitals. The time is the clock's
    // second reading, 09:30:02.
    EXPECT_EQ(info,
              "B\r\nSPLIT\r\nITA\r\n(Ulvex)TEST.ZIP INFO File\r\n"
              "      Split using Ulvex for WinPack  - v. 1.1 \xE1 by Bralvo\r\n \r\n"
              "File uploaded by IW2ABC     12-17-2026    09:30:02\r\n"
              "TEST.ZIP\r\nProva di invio\r\n\r\n");
    // Day 17, then 09, 30 and 01: the first reading of the clock names the first message.
    EXPECT_EQ(sent[0], "17093001.txt");

    const std::string part1 = read_file(rig.start / "mail" / "send" / sent[1]);
    // rfind with position 0 tests for a prefix: it looks at the start alone and gives 0 on a
    // match.
    EXPECT_EQ(part1.rfind("B\r\nSPLIT\r\nITA\r\n(Ulvex)1/3 TEST.ZIP\r\n\r\n", 0), 0u) << part1.substr(0, 80);
    EXPECT_NE(part1.find(" go_7+. 001 of 003 TEST.ZIP"), std::string::npos);
    // The terminator that ends each part in the encoder's output must not reach the message.
    EXPECT_EQ(part1.find("/ex"), std::string::npos);
    // 14 is the length of the closing line with its CR LF. The call sign is the one from
    // ulvex.cfg, not the one in the template.
    EXPECT_EQ(part1.substr(part1.size() - 14), "73 de IW2ABC\r\n");

    // The job's rows in the window of rows 17-23.
    EXPECT_TRUE(rig.screen_has("Creazione Split numero  3 ..."));
    EXPECT_TRUE(rig.screen_has("      ..........Ok   !!!    Premi < ESC > per terminare."));
    EXPECT_EQ(rig.program->trap().is_set(), true);
}

TEST(ProgramFlow, MissingFileRecoversToTheMainScreenAndRemovesTheInfoMessage) {
    Rig rig;
    // The upload folder is empty, so the job fails after the INFO message has been written. The
    // keys after S carry the program back to the main screen, where 0 ends it.
    rig.type("\rnothere.zip\r\r\r\r\rdescr\rS\rx\r0\r");
    EXPECT_EQ(rig.program->run(), 0);
    EXPECT_TRUE(rig.files(rig.start / "upload").empty());
    EXPECT_TRUE(rig.files(rig.start / "mail" / "send").empty());
    EXPECT_TRUE(rig.program->trap().is_set());
    // The trap stays set after a recovery, but the recovery itself must have been closed.
    EXPECT_FALSE(rig.program->trap().recovery_in_progress());
    // Back on the main screen, drawn anew.
    EXPECT_NE(rig.row(4).find("Nome del file da splittare"), std::string::npos) << rig.row(4);
    // The job works in the window of rows 17-23, so the full height has to be restored.
    EXPECT_EQ(rig.screen().window_top(), 1);
    EXPECT_EQ(rig.screen().window_bottom(), 25);
    // A recovered error leaves no report on the console.
    EXPECT_TRUE(rig.console_text.empty());
}

TEST(ProgramFlow, RefusedDescriptionsReturnToTheMainScreen) {
    Rig rig;
    const std::string long_description(41, 'x');
    // Two jobs in one run: after the name and four defaults, the first gives an empty description
    // and the second one of 41 characters.
    rig.type("\rfile\r\r\r\r\r\rfile\r\r\r\r\r" + long_description + "\r0\r");
    EXPECT_EQ(rig.program->run(), 0) << rig.console_text;
    // One beep for each refusal.
    EXPECT_EQ(rig.beeps, 2);
    // Neither job got far enough to set the trap.
    EXPECT_FALSE(rig.program->trap().is_set());
}

TEST(ProgramFlow, ConfigurationFaultsAreReportedWithStatus255) {
    {
        // The file exists but is empty, so the first read already runs past its end.
        Rig rig("");
        EXPECT_EQ(rig.program->run(), 255);
        // Compared as a prefix, because the address that follows is not fixed by the test.
        EXPECT_EQ(
            rig.console_text.rfind("\r\nInput oltre la fine del file nel riga Manca il numero di riga in "
                                   "modulo ULVEX    all'indirizzo ",
                                   0),
            0u)
            << rig.console_text;
    }
    {
        Rig rig;
        // Program was built before the file is removed, and the error still comes out of run(), so
        // the configuration is read there and not in the constructor.
        std::filesystem::remove(rig.start / "ulvex.cfg");
        EXPECT_EQ(rig.program->run(), 255);
        EXPECT_EQ(rig.console_text.rfind("\r\nFile non trovato nel ", 0), 0u) << rig.console_text;
    }
}

TEST(ProgramFlow, MissingUploadFolderIsReportedInTheFirstJob) {
    Rig rig("IW2ABC\r\n", /*with_upload=*/false);
    rig.type("\rtest.zip\r\r\r\r\rdescr\rS\r");
    // Unlike a missing file, a missing folder is not recovered from: the program ends with 255 and
    // a report.
    EXPECT_EQ(rig.program->run(), 255);
    EXPECT_EQ(rig.console_text.rfind("\r\nPercorso di ricerca non trovato nel ", 0), 0u) << rig.console_text;
}

TEST(ProgramFlow, AfterARecoveryOtherErrorsAreReported) {
    Rig rig;
    // A missing file recovers; then a part size that overflows gets the report
    // and status 255.
    rig.type("\rnothere.zip\r\r\r\r\rdescr\rS\r\r");
    // The fourth answer is the part size. 1e400 is too large for a double, so number_value raises
    // the overflow that the report names.
    rig.type("other.zip\r\r\r\r1e400\rdescr\r");
    EXPECT_EQ(rig.program->run(), 255);
    EXPECT_EQ(rig.console_text.rfind("\r\nOverflow nel riga Manca il numero di riga in ", 0), 0u)
        << rig.console_text;
}

}  // namespace
}  // namespace ulvex::flow

namespace ulvex::flow {
namespace {

TEST(ProgramFlow, FilesOfTheOperatorEndingInUplAreNeverSplitOrDeleted) {
    {
        // Another .upl of the operator's beside the file to send.
        Rig rig;
        // 3000 bytes are 49 lines, which fit in one part, so the job sends the INFO message and a
        // single part.
        write_file(rig.start / "upload" / "test.zip", data_of_size(3000));
        write_file(rig.start / "upload" / "old.upl", "the operator's own file\r");
        rig.type("\rtest.zip\r\r\r\r\rdescr\rS\r\x1b");
        EXPECT_EQ(rig.program->run(), 0);
        // The content is compared, not just the name, so an overwritten file would be noticed as
        // well.
        EXPECT_EQ(read_file(rig.start / "upload" / "old.upl"), "the operator's own file\r");
        const auto sent = rig.files(rig.start / "mail" / "send");
        ASSERT_EQ(sent.size(), 2u);
        // Shows that the message was cut from test.zip and not from old.upl.
        EXPECT_NE(read_file(rig.start / "mail" / "send" / sent[1]).find("(Ulvex)1/1 TEST.ZIP"),
                  std::string::npos);
        EXPECT_EQ(rig.files(rig.start / "upload"), (std::vector<std::string>{"old.upl", "test.zip"}));
    }
    {
        // The file to send is itself named like the encoder's output.
        Rig rig;
        // Here the source and the encoder's output could share one name, so the job must give up
        // without touching the file.
        write_file(rig.start / "upload" / "data.upl", data_of_size(3000));
        rig.type("\rdata.upl\r\r\r\r\rdescr\rS\r\r0\r");
        EXPECT_EQ(rig.program->run(), 0);
        EXPECT_EQ(read_file(rig.start / "upload" / "data.upl"), data_of_size(3000));
        EXPECT_EQ(rig.files(rig.start / "upload"), std::vector<std::string>{"data.upl"});
        // The INFO message is taken back too, so a job that was given up sends nothing.
        EXPECT_TRUE(rig.files(rig.start / "mail" / "send").empty());
    }
}

}  // namespace
}  // namespace ulvex::flow
