// SPDX-License-Identifier: GPL-3.0-or-later
// The start every job makes, from the screens and from `ulvex send`: one run
// at a time in a start directory, the clean-up of what an interrupted run
// left, the operator's callsign and the texts that tell them.
#include "job/job_start.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/job_parts.hpp"
#include "job/delivery.hpp"
#include "services/job_files.hpp"
#include "support/files.hpp"
#include "support/scratch_folder.hpp"

namespace ulvex::job {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

// A delivery that notes whether it was asked to take anything back.
class NotedDelivery : public Delivery {
public:
    DeliveryResult deliver(const Shipment&) override { return {}; }
    std::vector<Text> recover(const services::SessionLeft&, const Text& callsign, const fs::path&) override {
        asked.push_back(callsign);
        return {"recovered"};
    }
    std::vector<Text> asked;
};

TEST(JobStartTest, ASecondRunInTheSameStartDirectoryIsBusyAndTouchesNothing) {
    const testing_support::ScratchFolder scratch("job-start");
    const fs::path start = scratch.path();
    const std::string planted = "not a job's record\n";
    {
        const services::StartLock other(start);
        ASSERT_TRUE(other.held());
        write_file(start / services::kJournalName, planted);
        const JobStart second(start, nullptr);
        EXPECT_TRUE(second.busy());
        EXPECT_EQ(second.found().found, services::Recovered::Found::nothing);
        // The record another run may be writing stays as it is.
        EXPECT_EQ(read_file(start / services::kJournalName), planted);
    }
    // Once the other run is gone, the start is this run's and clears away
    // what it finds.
    const JobStart first(start, nullptr);
    EXPECT_FALSE(first.busy());
    EXPECT_EQ(first.found().found, services::Recovered::Found::unreadable);
    EXPECT_FALSE(fs::exists(start / services::kJournalName));
    EXPECT_EQ(read_file(start / services::kUnreadableJournalName), planted);
    // While it lives, a third is busy.
    EXPECT_TRUE(JobStart(start, nullptr).busy());
}

TEST(JobStartTest, NothingIsTakenBackWithoutASessionLeftOnABbs) {
    const testing_support::ScratchFolder scratch("job-start");
    const JobStart start(scratch.path(), nullptr);
    NotedDelivery delivery;
    EXPECT_TRUE(start.recover_session(delivery, "IK2ABC").empty());
    EXPECT_TRUE(start.tell_session(delivery).empty());
    EXPECT_TRUE(delivery.asked.empty());
}

TEST(JobStartTest, TheCallsignIsTheFirstFieldOfTheConfigurationFile) {
    const testing_support::ScratchFolder scratch("job-start");
    app::JobParts parts(scratch.path(), fs::path(ULVEX_BINARY_DIR) / "ulvex-7plus",
                        [](const char*) -> const char* { return nullptr; });
    write_file(scratch.path() / "ulvex.cfg", "ik2abc,rest\r\nsecond line\r\n");
    EXPECT_EQ(read_callsign(parts.channels), "ik2abc");
    // Read again: the channel was closed after the first reading.
    EXPECT_EQ(read_callsign(parts.channels), "ik2abc");
    fs::remove(scratch.path() / "ulvex.cfg");
    try {
        (void)read_callsign(parts.channels);
        ADD_FAILURE() << "a missing ulvex.cfg gave a callsign";
    } catch (const RunError& e) {
        EXPECT_EQ(e.number(), ErrorNumber::file_not_found);
    }
}

TEST(JobStartTest, TheMissingFileLinesNameTheFile) {
    EXPECT_EQ(missing_file_lines("PROVA.ZIP"),
              (std::vector<Text>{
                  "Il file PROVA.ZIP non esiste nella directory di lavoro !",
                  "Controlla se il nome e' esatto e se si trova nella directory C:\\WINPACK\\UPLOAD"}));
}

}  // namespace
}  // namespace ulvex::job
