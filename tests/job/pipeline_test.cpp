// SPDX-License-Identifier: GPL-3.0-or-later
// The job without a screen or a keyboard: a scratch start directory, the real
// channels and interpreter, the bundled encoder, and a progress that notes
// what the job tells.
#include "job/pipeline.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/job_parts.hpp"
#include "job/message_names.hpp"
#include "platform/toolkit/fd.hpp"
#include "services/job_files.hpp"
#include "services/part_check.hpp"
#include "support/files.hpp"
#include "support/scratch_folder.hpp"

namespace ulvex::job {
namespace {

namespace fs = std::filesystem;
using testing_support::data_of_size;
using testing_support::read_file;
using testing_support::write_file;

// What the job told, in order, one line each.
class NotedProgress : public Progress {
public:
    // Only the step job_progress_window leaves a line in `told`; the others reach at_site alone.
    // The line is written before at_site is called, so it stays even when the hook throws to stop
    // the job.
    void reached(ErrorSite site) override {
        if (site == ErrorSite::job_progress_window) told.emplace_back("encoder");
        if (at_site) at_site(site);
    }
    // The part is noted before the interruption is thrown, so `told` still shows where the job
    // stopped. With stop_at_part left at 0 nothing is thrown, as the parts count from 1.
    void part_begun(int k) override {
        told.push_back("part " + std::to_string(k));
        if (k == stop_at_part) throw Interruption{};
    }
    void between_parts() override { told.emplace_back("pause"); }
    void waiting(const Text& line) override { told.push_back("waiting " + line); }
    void message_delivered(int k, int n) override {
        told.push_back("delivered " + std::to_string(k) + "/" + std::to_string(n));
    }
    // The pieces of a problem are joined with " | ", and `problems` puts its single lines between
    // the same two ends. The expected texts of the tests are written in this form.
    void problem(const Text& what, const Text& advice) override { told.push_back(what + " | " + advice); }
    void problems(const Text& what, const std::vector<Text>& each, const Text& advice) override {
        std::string all = what;
        for (const Text& line : each) all += " | " + line;
        told.push_back(all + " | " + advice);
    }

    std::vector<std::string> told;
    int stop_at_part = 0;                    // an interruption when this part begins
    std::function<void(ErrorSite)> at_site;  // called at every step the job reaches
};

// A start directory with upload/ and mail/send/, the job's parts over it and a
// clock one second later at every reading.
class Rig {
public:
    // Builds the folders first, then the parts over them, then the clock, and the names last,
    // since these take the parts' files and the clock. The lambdas hold `this`, so they are good
    // only as long as this very object lives.
    Rig() {
        start = scratch_ / "winpack";
        fs::create_directories(start / "upload");
        fs::create_directories(start / "mail" / "send");
        parts = std::make_unique<app::JobParts>(start, fs::path(ULVEX_BINARY_DIR) / "ulvex-7plus",
                                                [](const char*) -> const char* { return nullptr; });
        // The count goes up before it is read: the first reading gives 09:30:01, the 60th
        // 09:31:00. Copies of this function share the count through `this`, so two readings are
        // never the same.
        clock = [this] {
            ++second_;
            return services::ClockReading{2026, 12, 17, 9, 30 + second_ / 60, second_ % 60, 0};
        };
        // The wait of the names moves the count on instead of sleeping, so a name that has to wait
        // for the next second costs the test no time.
        names = std::make_unique<MessageNames>(parts->files, parts->files.current_dos_path(), clock,
                                               [this] { ++second_; });
    }

    // The size is text, as an operator types it. The file is named as the job asks for it, which
    // may differ in case from the name on disk.
    Request request(const Text& file, const Text& size = "6000") const {
        return Request{file, "B", "SPLIT", "ITA", size, "Prova di invio", "IW2ABC"};
    }
    // The job is handed this Rig's names and progress, so the Rig has to outlive it. The tests
    // declare the Rig first, which destroys the job before it.
    std::unique_ptr<Pipeline> pipeline(const Request& request, Delivery& delivery) {
        return std::make_unique<Pipeline>(parts->tools(clock), *names, request, delivery, progress);
    }
    // A directory is read in no fixed order, hence the sort. It goes by byte, so upper case comes
    // first: FORMAT.DEF before test.zip.
    std::vector<std::string> files(const fs::path& dir) const {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(dir)) found.push_back(e.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

private:
    testing_support::ScratchFolder scratch_{"job"};  // removed after everything else

public:
    fs::path start;
    std::unique_ptr<app::JobParts> parts;
    std::function<services::ClockReading()> clock;
    std::unique_ptr<MessageNames> names;
    NotedProgress progress;
    MailSendDelivery mail_send;

private:
    // Seconds past 09:30:00, moved on both by readings of the clock and by waits for a new name.
    int second_ = 0;
};

TEST(Pipeline, DeliversTheInfoMessageAndEveryPartIntoTheSendFolder) {
    Rig rig;
    // Stored in lower case but asked for as TEST.ZIP, so the job has to find it whatever the case.
    // At 6000 bytes a part, these 12000 bytes come to three parts.
    write_file(rig.start / "upload" / "test.zip", data_of_size(12000));
    // A file of the operator's under the job's template name is set aside and back.
    write_file(rig.start / "upload" / "FORMAT.DEF", "the operator's own");
    auto job = rig.pipeline(rig.request("TEST.ZIP"), rig.mail_send);
    ASSERT_EQ(job->run(), Pipeline::Result::delivered);

    // A pause follows each part, the last one included. Deliveries are counted over four messages,
    // the INFO message and three parts.
    EXPECT_EQ(rig.progress.told,
              (std::vector<std::string>{"encoder", "part 1", "pause", "part 2", "pause", "part 3", "pause",
                                        "delivered 1/4", "delivered 2/4", "delivered 3/4", "delivered 4/4"}));
    const fs::path send = rig.start / "mail" / "send";
    const auto sent = rig.files(send);
    // A name is day, hour, minute and second. Second 01 went to the INFO message's name, 02 to the
    // time written in its text, and 03 to 05 to the parts. One more reading of the clock anywhere
    // in the job shifts these names.
    ASSERT_EQ(sent,
              (std::vector<std::string>{"17093001.txt", "17093003.txt", "17093004.txt", "17093005.txt"}));
    ASSERT_EQ(job->delivered().size(), 4u);
    // The names grow with the clock, so their sorted order is also the order of delivery: INFO
    // first, then parts 1 to 3.
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(job->delivered()[i].place, send / sent[i]);
    EXPECT_EQ(read_file(send / sent[0]),
              "B\r\nSPLIT\r\nITA\r\n(Ulvex)TEST.ZIP INFO File\r\n"
              "      Split using Ulvex for WinPack  - v. 1.1 \xE1 by Bralvo\r\n \r\n"
              "File uploaded by IW2ABC     12-17-2026    09:30:02\r\n"
              "TEST.ZIP\r\nProva di invio\r\n\r\n");
    // Index 2 is part 2, because index 0 is the INFO message.
    const std::string part2 = read_file(send / sent[2]);
    // rfind with position 0 can match only at the start, so this asks whether the message begins
    // with the header.
    EXPECT_EQ(part2.rfind("B\r\nSPLIT\r\nITA\r\n(Ulvex)2/3 TEST.ZIP\r\n\r\n", 0), 0u) << part2.substr(0, 80);
    // "73 de IW2ABC" is 12 bytes, 14 with the line end. A message shorter than that would make
    // substr throw.
    EXPECT_EQ(part2.substr(part2.size() - 14), "73 de IW2ABC\r\n");
    // The parts rebuild the file.
    const platform::Fd file(::open((rig.start / "upload" / "test.zip").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file);
    // The INFO message, sent[0], is left out as it carries no part of the file. The three parts
    // are compared with the original through its open descriptor.
    EXPECT_TRUE(services::check_parts({send / sent[1], send / sent[2], send / sent[3]}, file.get()));

    // Back in the start directory, upload/ as the operator had it, no record.
    EXPECT_EQ(rig.parts->files.current_dir(), rig.start);
    EXPECT_EQ(rig.files(rig.start / "upload"), (std::vector<std::string>{"FORMAT.DEF", "test.zip"}));
    EXPECT_EQ(read_file(rig.start / "upload" / "FORMAT.DEF"), "the operator's own");
    EXPECT_FALSE(fs::exists(rig.start / services::kJournalName));
}

// A missing file is not noticed before the encoder's turn: the error comes from the step that
// opens the output. `told` therefore holds "encoder" but no part.
TEST(Pipeline, AFileThatIsNotThereIsAMissingFileOnceTheEncoderHasRun) {
    Rig rig;
    auto job = rig.pipeline(rig.request("NOTHERE.ZIP"), rig.mail_send);
    try {
        job->run();
        FAIL() << "no error";
    } catch (const RunError& e) {
        EXPECT_EQ(e.number(), ErrorNumber::file_not_found);
        // The error carries its site as a plain number, so the enumerator is cast for the
        // comparison.
        EXPECT_EQ(e.site(), static_cast<std::uint16_t>(ErrorSite::job_open_output));
    }
    EXPECT_EQ(rig.progress.told, std::vector<std::string>{"encoder"});
    // The INFO message waits until the job is finished, then goes.
    EXPECT_EQ(job->messages().size(), 1u);
    // The exception alone clears nothing: the record stays until finish() is called, and would
    // tell a later run what to clean up. Here the clean-up is asked for by name, while other tests
    // leave it to the destructor.
    EXPECT_TRUE(fs::exists(rig.start / services::kJournalName));
    job->finish();
    EXPECT_TRUE(rig.files(rig.start / "upload").empty());
    EXPECT_TRUE(rig.files(rig.start / "mail" / "send").empty());
    EXPECT_FALSE(fs::exists(rig.start / services::kJournalName));
}

TEST(Pipeline, WhatTheJobCannotDoIsToldAndNothingIsDelivered) {
    // One row for each way to fail: an empty file, too many parts (300000 bytes at 100 a part) and
    // a missing send folder. `told` is the last line expected, problem and advice joined.
    struct Case {
        const char* name;
        std::string data;
        bool with_send;
        Pipeline::Result result;
        const char* told;
    } cases[] = {
        {"EMPTY.BIN", "", true, Pipeline::Result::encoder_failed,
         "7PLUS non e' riuscito a dividere il file EMPTY.BIN (codice di uscita 20) ! | "
         "Il file e' vuoto: non c'e' niente da spedire"},
        {"BIG.BIN", data_of_size(300000), true, Pipeline::Result::encoder_failed,
         "7PLUS non e' riuscito a dividere il file BIG.BIN (codice di uscita 8) ! | "
         "Piu' di 255 parti: scegli una dimensione delle parti piu' grande"},
        {"DATA.BIN", data_of_size(3000), false, Pipeline::Result::not_delivered,
         "I messaggi non sono stati consegnati: la directory MAIL\\SEND non esiste ! | "
         "Nessun messaggio e' stato inviato: crea la directory MAIL\\SEND e ripeti il lavoro"},
    };
    for (const auto& c : cases) {
        Rig rig;
        // Two names stand on disk just as they are asked for, and BIG.BIN in lower case, so the
        // clean-up is checked with both spellings.
        const std::string linux_name = Text(c.name) == "BIG.BIN" ? "big.bin" : c.name;
        write_file(rig.start / "upload" / linux_name, c.data);
        if (!c.with_send) fs::remove_all(rig.start / "mail");
        // 100 bytes a part: a large file needs more than 255 parts.
        auto job =
            rig.pipeline(rig.request(c.name, Text(c.name) == "BIG.BIN" ? "100" : "6000"), rig.mail_send);
        EXPECT_EQ(job->run(), c.result) << c.name;
        ASSERT_FALSE(rig.progress.told.empty()) << c.name;
        EXPECT_EQ(rig.progress.told.back(), c.told) << c.name;
        EXPECT_TRUE(job->delivered().empty()) << c.name;
        // Destroying the job is what clears upload/ and removes the record, so the folders are
        // looked at only afterwards.
        job.reset();
        EXPECT_EQ(rig.files(rig.start / "upload"), std::vector<std::string>{linux_name}) << c.name;
        // Listing a folder that does not exist would throw, and the case without a send folder has
        // none to list.
        if (c.with_send) {
            EXPECT_TRUE(rig.files(rig.start / "mail" / "send").empty()) << c.name;
        }
        EXPECT_FALSE(fs::exists(rig.start / services::kJournalName)) << c.name;
    }
}

TEST(Pipeline, AJobInterruptedHalfwayLeavesNothingWhenItIsDestroyed) {
    Rig rig;
    write_file(rig.start / "upload" / "test.zip", data_of_size(12000));
    write_file(rig.start / "upload" / "old.upl", "the operator's");
    // Part 1 is complete and part 2 has just been announced when the interruption comes, so the
    // job has files of its own to take away.
    rig.progress.stop_at_part = 2;
    auto job = rig.pipeline(rig.request("TEST.ZIP"), rig.mail_send);
    EXPECT_THROW(job->run(), Interruption);
    // The exception left run() halfway, so channels may still be open. They are closed before the
    // destructor clears the files away.
    rig.parts->channels.close_all();
    job.reset();
    EXPECT_EQ(rig.files(rig.start / "upload"), (std::vector<std::string>{"old.upl", "test.zip"}));
    EXPECT_EQ(read_file(rig.start / "upload" / "old.upl"), "the operator's");
    EXPECT_TRUE(rig.files(rig.start / "mail" / "send").empty());
    EXPECT_FALSE(fs::exists(rig.start / services::kJournalName));
}

TEST(Pipeline, DeliversIntoTheImportFileOfABbsAsOneBatch) {
    Rig rig;
    write_file(rig.start / "upload" / "test.zip", data_of_size(12000));
    fs::create_directories(rig.start / "bbs");
    FbbImportDelivery bbs(rig.start / "bbs" / "MAIL.IN", rig.start / "state");
    // An empty result of check() means that the import file can be used. It is asked before the
    // job starts.
    ASSERT_EQ(bbs.check(), std::nullopt);
    auto job = rig.pipeline(rig.request("TEST.ZIP"), bbs);
    ASSERT_EQ(job->run(), Pipeline::Result::delivered);
    ASSERT_EQ(job->delivered().size(), 4u);
    const std::string batch = read_file(rig.start / "bbs" / "MAIL.IN");
    for (const auto& d : job->delivered()) {
        EXPECT_EQ(d.place, rig.start / "bbs" / "MAIL.IN");
        // A BID is six characters followed by the callsign, so what is left after the first six
        // must be the callsign alone.
        EXPECT_EQ(d.bid.substr(6), "IW2ABC");
        EXPECT_NE(batch.find(" $" + d.bid + "\n"), std::string::npos) << d.bid;
    }
    // Lines in the import file end in a bare line feed, unlike the messages in the send folder,
    // which end in CR LF. All four messages share this one file.
    EXPECT_NE(batch.find("\n(Ulvex)3/3 TEST.ZIP\n"), std::string::npos);
    EXPECT_EQ(rig.files(rig.start / "upload"), std::vector<std::string>{"test.zip"});
    EXPECT_TRUE(rig.files(rig.start / "mail" / "send").empty());
}

TEST(Pipeline, BidsFollowOneAnotherFromJobToJob) {
    // One counter for two start directories whose clocks read the same.
    const testing_support::ScratchFolder counter("bids");
    std::vector<std::string> bids;
    // Each round has a new Rig whose clock starts again at 09:30:01. The clock cannot keep the two
    // jobs apart, so only the counter outside both start directories does.
    for (int n = 0; n < 2; ++n) {
        Rig rig;
        write_file(rig.start / "upload" / "test.zip", data_of_size(3000));
        fs::create_directories(rig.start / "bbs");
        FbbImportDelivery bbs(rig.start / "bbs" / "MAIL.IN", counter / "ulvex");
        auto job = rig.pipeline(rig.request("TEST.ZIP"), bbs);
        ASSERT_EQ(job->run(), Pipeline::Result::delivered);
        for (const auto& d : job->delivered()) bids.push_back(d.bid);
    }
    // 3000 bytes fit one part, so each job sends two messages: INFO and part 1.
    ASSERT_EQ(bids.size(), 4u);
    EXPECT_EQ(std::set<std::string>(bids.begin(), bids.end()).size(), 4u);
    // The last BID of the first job against the first of the second: the numbering goes on and
    // does not start again.
    EXPECT_LT(bids[1], bids[2]);
}

TEST(Pipeline, WhatTheBbsWouldCutOrRefuseIsToldAtOnceBeforeAnyPartIsMade) {
    Rig rig;
    std::string data = data_of_size(6000);
    // The length 4 has to be given, as the bytes begin with a zero and a plain literal would end
    // there. Four bytes replace four, so the file keeps its 6000 bytes. Offset 62 is where the
    // second code line starts, and the refusal below names that byte.
    data.replace(62, 4, std::string("\x00\x4D\x1E\x2A", 4));  // code line 2 begins with "/EX"
    write_file(rig.start / "upload" / "ex.bin", data);        // the long-name line: "/ex.bin///..."
    fs::create_directories(rig.start / "bbs");
    FbbImportDelivery bbs(rig.start / "bbs" / "MAIL.IN", rig.start / "state");
    Request r = rig.request("EX.BIN");
    // 11 characters where the BBS takes 6. With the description, the file name and the bytes
    // above, this makes four faults to be told in one go.
    r.recipient = "TOOLONGNAME";
    r.description = "/exit";
    auto job = rig.pipeline(r, bbs);
    EXPECT_EQ(job->run(), Pipeline::Result::not_delivered);
    // The faults come in a fixed order: the part's lines by line number, then the recipient, then
    // the INFO message. Comparing the whole list also shows that no part was announced before the
    // refusal.
    const std::vector<std::string> told = {
        "encoder",
        "waiting Consegna: BBS F6FBB, file di importazione " + (rig.start / "bbs" / "MAIL.IN").string(),
        "I messaggi non sono stati consegnati:"
        " | Nella parte 1 di 2 la riga 9 comincia con '/ex', che per la BBS chiude il messaggio: lo fa il "
        "nome "
        "del file; dai al file un altro nome"
        " | Nella parte 1 di 2 la riga 11 comincia con '/EX', che per la BBS chiude il messaggio: lo fanno i "
        "byte del file dal byte 62; ricomprimi il file, per esempio in un nuovo archivio"
        " | Per la BBS: il destinatario 'TOOLONGNAME' supera i 6 caratteri"
        " | Per la BBS: nel messaggio (Ulvex)EX.BIN INFO File la riga 9 comincia con '/ex', che per la BBS "
        "chiude il messaggio"
        " | Nessun messaggio e' stato inviato: correggi e ripeti il lavoro"};
    EXPECT_EQ(rig.progress.told, told);
    job.reset();
    EXPECT_EQ(rig.files(rig.start / "upload"), std::vector<std::string>{"ex.bin"});
    // The import file was not even created, as the refusal comes before anything is written to the
    // BBS folder.
    EXPECT_TRUE(rig.files(rig.start / "bbs").empty());
}

TEST(EncodeLine, NothingTypedAsThePartSizeBecomesAnArgumentOfItsOwn) {
    struct Case {
        Text size, word;
    };
    // Blanks and tabs are dropped, which joins "500 -t" into one word. A leading dash gets a 0
    // before it, so the word cannot be read as an option. The signs > | < become underscores,
    // since the line itself ends in a redirection.
    const Case cases[] = {
        {"6000", "6000"},           {"6 000", "6000"}, {"500 -t /etc/passwd", "500-t/etc/passwd"},
        {"8\t00", "800"},           {"-t", "0-t"},     {"-SB 100", "0-SB100"},
        {"600>x|y<z", "600_x_y_z"},
    };
    for (const Case& c : cases) {
        const Request r{"TEST.ZIP", "B", "SPLIT", "ITA", c.size, "Prova", "IW2ABC"};
        EXPECT_EQ(encode_line(r), "7PLUS TEST.ZIP -t /ex -y -j -p -sb " + c.word + " -tb format.def >> nul")
            << c.size;
    }
}

TEST(DescriptionRefusal, EmptyTooLongAndALineThatEndsAMessage) {
    // The limit is 40 characters: 40 pass and 41 are refused. "/EX" counts in either case, but
    // only at the start of the description, so "foto /EX" passes.
    const std::pair<Text, std::optional<Text>> cases[] = {
        {"Prova di invio", std::nullopt},
        {std::string(40, 'x'), std::nullopt},
        {"", "La Descrizione e' OBBLIGATORIA!"},
        {std::string(41, 'x'), "Descrizione TROPPO LUNGA !"},
        {"/EX", "Descrizione NON VALIDA (/EX chiude il messaggio) !"},
        {"/ex fine", "Descrizione NON VALIDA (/EX chiude il messaggio) !"},
        {"foto /EX", std::nullopt},
    };
    for (const auto& [description, refusal] : cases) EXPECT_EQ(description_refusal(description), refusal);
}

// The job decodes its own part messages before it delivers them: a part
// damaged after it was written (one byte of a code line) stops the delivery.
TEST(Pipeline, PartsThatDoNotGiveTheFileBackAreNeverDelivered) {
    Rig rig;
    write_file(rig.start / "upload" / "test.zip", data_of_size(12000));
    // The damage is done from inside run(), at the step where the messages are written but not yet
    // checked. Earlier there would be nothing to damage, and later the check would be over.
    rig.progress.at_site = [&](ErrorSite site) {
        if (site != ErrorSite::delivery_check_parts) return;
        std::vector<fs::path> messages;
        for (const auto& e : fs::directory_iterator(rig.start / "upload"))
            if (e.path().filename().string().find(".&") == 8) messages.push_back(e.path());
        std::sort(messages.begin(), messages.end());
        // Four messages, the INFO message and three parts; sorted by name, index 2 is part 2. A
        // failed ASSERT leaves only this lambda, and the job goes on.
        ASSERT_EQ(messages.size(), 4u);
        std::string part = read_file(messages[2]);
        // A byte in the middle of the part, inside its code lines.
        const std::size_t at = part.size() / 2;
        // The new byte differs from the old one whatever it was, and the length stays the same, so
        // only the content gives the damage away.
        part[at] = part[at] == 'A' ? 'B' : 'A';
        write_file(messages[2], part);
    };
    auto job = rig.pipeline(rig.request("TEST.ZIP"), rig.mail_send);
    EXPECT_EQ(job->run(), Pipeline::Result::not_delivered);
    EXPECT_TRUE(rig.files(rig.start / "mail" / "send").empty());
    ASSERT_FALSE(rig.progress.told.empty());
    EXPECT_NE(rig.progress.told.back().find("e' danneggiata"), std::string::npos) << rig.progress.told.back();
    job.reset();
    EXPECT_EQ(rig.files(rig.start / "upload"), std::vector<std::string>{"test.zip"});
}

// An error report of `data` (sent as NAME in parts of 5000 bytes) as the
// receiving station makes it when part 2 never arrived.
std::string report_of(const fs::path& work, const std::string& name, const std::string& data,
                      const fs::file_time_type& time) {
    fs::create_directories(work);
    write_file(work / name, data);
    // The copy gets the time of the file in upload/, so the encoder sees the same name, content
    // and time on both sides.
    fs::last_write_time(work / name, time);
    const std::string encoder = (fs::path(ULVEX_BINARY_DIR) / "ulvex-7plus").string();
    // The name up to its first dot, or the whole name if it has none: foto.jpg gives foto, from
    // which foto.p02 and foto.err follow.
    const std::string stem = name.substr(0, name.find('.'));
    const std::string in = "cd '" + work.string() + "' && ";
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that gives back a string.
    EXPECT_EQ(std::system((in + "'" + encoder + "' " + name + " -sb 5000 >/dev/null 2>&1").c_str()), 0);
    // Without the original and part 2, the second run has only the other parts to work from. It
    // must fail, and what it leaves behind is the .err file.
    fs::remove(work / name);
    fs::remove(work / (stem + ".p02"));
    EXPECT_NE(std::system((in + "'" + encoder + "' " + stem + " >/dev/null 2>&1").c_str()), 0);
    return read_file(work / (stem + ".err"));
}

// The correction of a report, made by the encoder among the job's files and
// delivered as it is; stopped at any step after the encoder, it leaves upload/
// as the operator had it, an operator's file under the correction's name
// included.
TEST(Pipeline, ACorrectionIsMadeAmongTheJobsFilesAndDeliveredAsItIs) {
    for (const bool stopped : {false, true}) {
        Rig rig;
        const std::string data = data_of_size(12000);
        const fs::path original = rig.start / "upload" / "foto.jpg";
        write_file(original, data);
        const auto time = fs::last_write_time(original);
        write_file(rig.start / "upload" / "FOTO.COR", "the operator's own");
        Request request = rig.request("FOTO.JPG");
        // The job works with the upper-case name, while this one is the file's real spelling on
        // disk.
        request.file_spelling = "foto.jpg";
        request.sending = Request::Sending::correction;
        request.message_type = "P";
        request.recipient = "IK2XYZ";
        // The receiver's folder lies beside the start directory, so its parts do not show in
        // upload/. It goes away with the scratch folder.
        request.report = report_of(rig.start.parent_path() / "rx", "foto.jpg", data, time);
        if (stopped)
            rig.progress.at_site = [](ErrorSite site) {
                // At this step the correction has been made but not delivered, so the clean-up has
                // both the job's file to remove and the operator's FOTO.COR to bring back.
                if (site == ErrorSite::delivery_split) throw Interruption{};
            };
        auto job = rig.pipeline(request, rig.mail_send);
        if (stopped) {
            EXPECT_THROW(job->run(), Interruption);
        } else {
            ASSERT_EQ(job->run(), Pipeline::Result::delivered) << testing::PrintToString(rig.progress.told);
            // A correction goes alone, without an INFO message, hence one delivery and not two.
            ASSERT_EQ(job->delivered().size(), 1u);
            const std::string sent = read_file(job->delivered()[0].place);
            EXPECT_EQ(sent.rfind("P\r\nIK2XYZ\r\nITA\r\n(Ulvex)FOTO.COR\r\n", 0), 0u) << sent.substr(0, 60);
            EXPECT_NE(sent.find("\r\n go_text. FOTO.COR\r\n7PLUS correction: FOTO.JPG 12000 "),
                      std::string::npos);
            EXPECT_EQ(sent.substr(sent.size() - 14), "73 de IW2ABC\r\n");
        }
        job.reset();
        EXPECT_EQ(rig.files(rig.start / "upload"), (std::vector<std::string>{"FOTO.COR", "foto.jpg"}))
            << stopped;
        EXPECT_EQ(read_file(rig.start / "upload" / "FOTO.COR"), "the operator's own");
        // Destroying the job takes back its working files but not a message already delivered.
        EXPECT_EQ(rig.files(rig.start / "mail" / "send").size(), stopped ? 0u : 1u);
        EXPECT_FALSE(fs::exists(rig.start / services::kJournalName));
    }
}

TEST(MessageNames, StayDistinctWhenTheClockStandsStill) {
    Rig rig;
    int waits = 0;
    const auto still = [] { return services::ClockReading{2026, 12, 17, 9, 30, 0, 0}; };
    int second = 0;
    MessageNames names(
        rig.parts->files, rig.parts->files.current_dos_path(),
        [&] {
            auto r = still();
            r.second = second;
            return r;
        },
        [&] {
            ++waits;
            ++second;
        });
    // A message of an earlier run waiting in the send folder under the name of
    // this second is never overwritten.
    write_file(rig.start / "mail" / "send" / "17093000.txt", "older message");
    // Second 00 is taken by the waiting .txt, although its extension differs, so one wait leads to
    // 01. The clock then still reads 01, which has been given out, and a second wait leads to 02.
    // That makes the two waits counted below.
    EXPECT_EQ(names.next(), "17093001.&\x9C&");
    EXPECT_EQ(names.next(), "17093002.&\x9C&");
    EXPECT_EQ(waits, 2);
    EXPECT_EQ(read_file(rig.start / "mail" / "send" / "17093000.txt"), "older message");
}

// A target that cannot be reached: the job stops before the encoder, with
// nothing made, and told as a delivery that failed.
class UnreachableTarget : public MailSendDelivery {
public:
    std::optional<Text> destination() const override { return Text("BBS da nessuna parte"); }
    // Refuses at once and keeps the directory it was called with. The class inherits delivery into
    // the send folder, so a job that went on in spite of the refusal would leave messages there
    // for the test to find.
    std::optional<Refusal> reach(const Request&, const fs::path& start, Progress&) override {
        reached_from = start;
        return Refusal{"I messaggi non sono stati consegnati alla BBS: giu' !",
                       "Nessuna parte e' stata fatta"};
    }
    fs::path reached_from;
};

TEST(Pipeline, ATargetThatCannotBeReachedStopsTheJobBeforeTheEncoder) {
    Rig rig;
    write_file(rig.start / "upload" / "test.zip", data_of_size(3000));
    UnreachableTarget target;
    auto job = rig.pipeline(rig.request("TEST.ZIP"), target);
    EXPECT_EQ(job->run(), Pipeline::Result::not_delivered);
    // "encoder" only marks that the progress step was reached. That the encoder did not run shows
    // in the missing "part 1".
    EXPECT_EQ(rig.progress.told, (std::vector<std::string>{
                                     "encoder", "waiting Consegna: BBS da nessuna parte",
                                     "I messaggi non sono stati consegnati alla BBS: giu' ! | Nessuna parte "
                                     "e' stata fatta"}));
    EXPECT_EQ(target.reached_from, rig.start);
    job.reset();
    EXPECT_EQ(rig.files(rig.start / "upload"), std::vector<std::string>{"test.zip"});
    EXPECT_TRUE(rig.files(rig.start / "mail" / "send").empty());
}

}  // namespace
}  // namespace ulvex::job
