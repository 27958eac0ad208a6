// SPDX-License-Identifier: GPL-3.0-or-later
// The counter that the BIDs of the operator's messages are numbered from.
#include "services/bid_counter.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <set>
#include <string>

#include "support/files.hpp"
#include "support/scratch_folder.hpp"

namespace ulvex::services {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::ScratchFolder;
using testing_support::write_file;

std::uint64_t take(const fs::path& folder, std::uint64_t count, std::uint64_t floor = 0) {
    const auto got = take_bid_numbers(folder, count, floor);
    if (const auto* why = std::get_if<Text>(&got)) {
        ADD_FAILURE() << *why;
        return 0;
    }
    return std::get<std::uint64_t>(got);
}

Text refusal(const fs::path& folder) {
    const auto got = take_bid_numbers(folder, 1, 0);
    if (const auto* why = std::get_if<Text>(&got)) return *why;
    return {};
}

TEST(BidCounter, NumbersFollowOneAnotherAndAreNeverTakenTwice) {
    ScratchFolder scratch;
    const fs::path folder = scratch / "state/ulvex";
    EXPECT_EQ(take(folder, 3, 1000), 1000u);
    EXPECT_EQ(take(folder, 2, 1000), 1003u);
    EXPECT_EQ(take(folder, 1, 0), 1005u);
    EXPECT_EQ(read_file(folder / kBidCounterName), "1006\n");
    // Made for this user alone.
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder / kBidCounterName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(BidCounter, AClockSetBackNeverGivesANumberAgainAndOneAheadMovesItOn) {
    ScratchFolder scratch;
    const fs::path folder = scratch / "ulvex";
    EXPECT_EQ(take(folder, 5, 900000), 900000u);
    EXPECT_EQ(take(folder, 1, 10), 900005u);        // the clock went back
    EXPECT_EQ(take(folder, 1, 2000000), 2000000u);  // a counter behind the clock
    EXPECT_EQ(take(folder, 1, 1999999), 2000001u);
}

TEST(BidCounter, RunsAtTheSameTimeGetNumbersOfTheirOwn) {
    ScratchFolder scratch;
    const fs::path folder = scratch / "ulvex";
    const fs::path results = scratch / "results";
    fs::create_directory(results);
    constexpr int kRuns = 8, kTakes = 25;
    std::vector<pid_t> children;
    for (int r = 0; r < kRuns; ++r) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string out;
            for (int t = 0; t < kTakes; ++t) {
                const auto got = take_bid_numbers(folder, 3, 77);
                if (!std::holds_alternative<std::uint64_t>(got)) ::_exit(1);
                out += std::to_string(std::get<std::uint64_t>(got)) + "\n";
            }
            write_file(results / std::to_string(r), out);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<std::uint64_t> taken;
    for (int r = 0; r < kRuns; ++r) {
        const std::string lines = read_file(results / std::to_string(r));
        std::size_t at = 0;
        for (std::size_t nl; (nl = lines.find('\n', at)) != std::string::npos; at = nl + 1) {
            const std::uint64_t first = std::stoull(lines.substr(at, nl - at));
            for (std::uint64_t k = 0; k < 3; ++k) EXPECT_TRUE(taken.insert(first + k).second) << first + k;
        }
    }
    EXPECT_EQ(taken.size(), 3u * kRuns * kTakes);
    EXPECT_EQ(*taken.begin(), 77u);
    EXPECT_EQ(*taken.rbegin(), 77u + 3 * kRuns * kTakes - 1);
}

TEST(BidCounter, APlantedLinkOrSomebodyElsesFileIsNeverUsed) {
    ScratchFolder scratch;
    const fs::path elsewhere = scratch / "elsewhere";
    fs::create_directory(elsewhere);
    ::chmod(elsewhere.c_str(), 0700);
    write_file(elsewhere / "target", "precious");

    struct Case {
        const char* what;
        std::function<void(const fs::path& folder)> plant;
        const char* said;
    };
    const Case cases[] = {
        {"the folder is a link", [&](const fs::path& f) { fs::create_directory_symlink(elsewhere, f); },
         "e' un collegamento"},
        {"the counter is a link",
         [&](const fs::path& f) {
             fs::create_directory(f);
             ::chmod(f.c_str(), 0700);
             fs::create_symlink(elsewhere / "target", f / kBidCounterName);
         },
         "e' un collegamento"},
        {"the folder is an ordinary file", [&](const fs::path& f) { write_file(f, "not a folder"); },
         "non e' una cartella ma un file"},
        {"the counter is a second name of another file",
         [&](const fs::path& f) {
             fs::create_directory(f);
             ::chmod(f.c_str(), 0700);
             fs::create_hard_link(elsewhere / "target", f / kBidCounterName);
         },
         "non e' un file di Ulvex"},
        {"the counter is a folder",
         [&](const fs::path& f) {
             fs::create_directories(f / kBidCounterName);
             ::chmod(f.c_str(), 0700);
         },
         "non e' un file di Ulvex"},
        {"others may write in the folder",
         [&](const fs::path& f) {
             fs::create_directory(f);
             ::chmod(f.c_str(), 0777);
         },
         "altri utenti"},
        {"others may write the counter",
         [&](const fs::path& f) {
             fs::create_directory(f);
             ::chmod(f.c_str(), 0700);
             write_file(f / kBidCounterName, "5\n");
             ::chmod((f / kBidCounterName).c_str(), 0666);
         },
         "non e' un file di Ulvex"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path folder = scratch / ("state" + std::to_string(n++));
        c.plant(folder);
        const Text said = refusal(folder);
        EXPECT_NE(said.find(c.said), Text::npos) << c.what << ": " << said;
        EXPECT_EQ(read_file(elsewhere / "target"), "precious") << c.what;
    }
}

TEST(BidCounter, ADamagedCounterIsRefusedAndLeftAsItIs) {
    ScratchFolder scratch;
    for (const char* content : {"12x\n", "\n", "-4\n", "99999999999999999999999\n", "1\n2\n"}) {
        const fs::path folder = scratch / "ulvex";
        fs::remove_all(folder);
        fs::create_directory(folder);
        ::chmod(folder.c_str(), 0700);
        write_file(folder / kBidCounterName, content);
        ::chmod((folder / kBidCounterName).c_str(), 0600);
        EXPECT_NE(refusal(folder).find("danneggiato"), Text::npos) << content;
        EXPECT_EQ(read_file(folder / kBidCounterName), content);
    }
}

TEST(BidCounter, TheStateFolderComesFromTheEnvironmentOnlyWhenItIsAnAbsolutePath) {
    struct Case {
        std::map<std::string, const char*> env;
        const char* want;  // nullptr: the account's home
    };
    const Case cases[] = {
        {{{"XDG_STATE_HOME", "/st"}, {"HOME", "/home/op"}}, "/st/ulvex"},
        {{{"XDG_STATE_HOME", "st"}, {"HOME", "/home/op"}}, "/home/op/.local/state/ulvex"},
        {{{"XDG_STATE_HOME", ""}, {"HOME", "/home/op"}}, "/home/op/.local/state/ulvex"},
        {{{"HOME", "/home/op"}}, "/home/op/.local/state/ulvex"},
        {{{"HOME", "op"}}, nullptr},
        {{}, nullptr},
    };
    for (const Case& c : cases) {
        const auto got = state_folder([&](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second;
        });
        if (c.want != nullptr) {
            ASSERT_TRUE(std::holds_alternative<fs::path>(got));
            EXPECT_EQ(std::get<fs::path>(got), fs::path(c.want));
        } else if (const auto* p = std::get_if<fs::path>(&got)) {
            EXPECT_TRUE(p->is_absolute());
            EXPECT_EQ(p->filename(), "ulvex");
            EXPECT_EQ(p->parent_path().filename(), "state");
        }
    }
}

TEST(BidCounter, ABidIsSixDigitsAndTheCallsign) {
    EXPECT_EQ(bid_text(0, "IW2ABC"), "000000IW2ABC");
    EXPECT_EQ(bid_text(35, "I2X"), "00000ZI2X");
    EXPECT_EQ(bid_text(36, "I2X"), "000010I2X");
    EXPECT_EQ(bid_text(36ULL * 36 * 36 * 36 * 36 * 36 - 1, "IW2ABC"), "ZZZZZZIW2ABC");
    EXPECT_EQ(bid_text(36ULL * 36 * 36 * 36 * 36 * 36 + 1, "IW2ABC"), "000001IW2ABC");
    EXPECT_EQ(bid_text(851000000, "IW2ABC").size(), 12u);
}

// Seconds since the start of 2000 of a moment, by the C library.
long long seconds_since_2000(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<long long>(::timegm(&t)) - 946684800LL;
}

TEST(BidCounter, TheFloorIsTheSecondsSinceTheStartOf2000) {
    for (const ClockReading r :
         {ClockReading{2026, 12, 23, 15, 40, 12, 0}, ClockReading{2027, 1, 1, 0, 0, 5, 0},
          ClockReading{2024, 2, 29, 23, 59, 59, 0}, ClockReading{2068, 12, 31, 1, 2, 3, 0}}) {
        EXPECT_EQ(bid_floor(r), static_cast<std::uint64_t>(
                                    seconds_since_2000(r.year, r.month, r.day, r.hour, r.minute, r.second)));
    }
    EXPECT_EQ(bid_floor(ClockReading{2000, 1, 1, 0, 0, 1, 0}), 1u);
    EXPECT_EQ(bid_floor(ClockReading{2000, 1, 2, 0, 0, 0, 0}), 86400u);
    EXPECT_EQ(bid_floor(ClockReading{2001, 1, 1, 0, 0, 0, 0}), 366u * 86400);  // 2000 was a leap year
    EXPECT_EQ(bid_floor(ClockReading{1999, 12, 31, 23, 59, 59, 0}), 0u);
    EXPECT_LT(bid_floor(ClockReading{2026, 12, 23, 15, 40, 12, 0}),
              bid_floor(ClockReading{2026, 12, 23, 15, 40, 13, 0}));
}

}  // namespace
}  // namespace ulvex::services
