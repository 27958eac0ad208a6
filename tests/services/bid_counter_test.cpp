// SPDX-License-Identifier: GPL-3.0-or-later
// The counter that the BIDs of the operator's messages are numbered from.
#include "services/bid_counter.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "support/files.hpp"
#include "support/scratch_folder.hpp"

namespace ulvex::services {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::ScratchFolder;
using testing_support::write_file;

// A clock of the counter's moments that moves only when the counter waits
// (or the test moves it): every wait is seen, and no test waits for real.
struct FakeClock {
    std::uint64_t moment = 3'400'000'000ULL;
    std::uint64_t waited = 0;  // moments waited in all
    // Both functions work on this object through its pointer, so the FakeClock must outlive the
    // BidClock and a wait is seen by the next look at the time.
    BidClock clock() {
        return {[this] { return moment; },
                [this](std::chrono::milliseconds ms) {
                    // Milliseconds become moments by whole division: at four moments a second 750
                    // ms make 3, and anything under 250 ms makes 0. A counter that waited in
                    // shorter pieces would see this clock stand still.
                    const auto moments = static_cast<std::uint64_t>(ms.count()) * kBidsPerSecond / 1000;
                    moment += moments;
                    waited += moments;
                }};
    }
};

// Gives the first number of a run of `count`. A refusal is reported as a test failure but doesn't
// end the test, which goes on with 0.
std::uint64_t take(const fs::path& folder, std::uint64_t count, FakeClock& clock) {
    const auto got = take_bid_numbers(folder, count, clock.clock());
    if (const auto* why = std::get_if<Text>(&got)) {
        ADD_FAILURE() << *why;
        return 0;
    }
    return std::get<std::uint64_t>(got);
}

// The clock stands still and the wait does nothing, so this is for counters that are to be refused
// outright. An empty text means that a number was given after all.
Text refusal(const fs::path& folder, std::uint64_t now = 3'400'000'000ULL) {
    const auto got = take_bid_numbers(folder, 1, {[now] { return now; }, [](std::chrono::milliseconds) {}});
    if (const auto* why = std::get_if<Text>(&got)) return *why;
    return {};
}

// The modes are set by hand because the umask would otherwise decide them. With the folder at 0700
// and the file at 0600, what the counter does next depends on the content and not on the
// permissions.
void plant_counter(const fs::path& folder, const std::string& content) {
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    write_file(folder / kBidCounterName, content);
    ::chmod((folder / kBidCounterName).c_str(), 0600);
}

TEST(BidCounter, NumbersFollowOneAnotherAndNoneIsOfAMomentToCome) {
    ScratchFolder scratch;
    const fs::path folder = scratch / "state/ulvex";
    FakeClock c;
    const std::uint64_t made = c.moment;
    // A counter made now has no moments of the past: it waits for three.
    EXPECT_EQ(take(folder, 3, c), made + 1);
    // The run is made + 1 to made + 3, and it is handed out once the clock has reached its last
    // number.
    EXPECT_EQ(c.moment, made + 3);
    // The file holds the last number given, not the next one to give, followed by a newline.
    EXPECT_EQ(read_file(folder / kBidCounterName), std::to_string(made + 3) + "\n");
    // Moments gone by are there to take at once: the latest ones.
    c.moment += 100;
    // The clock stands at made + 103 and the last number given was made + 3. The two latest
    // moments are taken, made + 102 and made + 103, and those from made + 4 to made + 101 are left
    // unused for good.
    EXPECT_EQ(take(folder, 2, c), made + 102);
    EXPECT_EQ(c.moment, made + 103);
    // The counter has caught up with the clock, so made + 104 has to be waited for.
    EXPECT_EQ(take(folder, 1, c), made + 104);  // one moment waited for
    EXPECT_EQ(c.moment, made + 104);
    // Made for this user alone.
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder / kBidCounterName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The BIDs of one callsign that a sequence of jobs gets, the state folder
// lost before some of them.
TEST(BidCounter, CountersMadeAnewNeverGiveABidAnEarlierCounterGave) {
    // This rests on the rule that no number lies ahead of the clock when it is given. A counter
    // made anew starts after the present moment, hence after everything an earlier one gave,
    // though it knows nothing of it.
    ScratchFolder scratch;
    FakeClock c;
    std::set<Text> bids;
    // Takes a run and checks each number twice over: against the clock, and against the BIDs of
    // all the jobs before it. An insert that gives false is a BID already used.
    auto job = [&](const fs::path& folder, std::uint64_t count) {
        const std::uint64_t first = take(folder, count, c);
        for (std::uint64_t k = 0; k < count; ++k) {
            EXPECT_LE(first + k, c.moment) << "a number of a moment still to come";
            EXPECT_TRUE(bids.insert(bid_text(first + k, "IW2ABC")).second) << bid_text(first + k, "IW2ABC");
        }
    };
    // Two big jobs, each with a counter of its own, one right after the other.
    job(scratch / "first", 175);
    // The first job has moved the clock on by 175 moments while waiting, so the new counter begins
    // right after the last number of the first.
    job(scratch / "second", 175);
    EXPECT_EQ(bids.size(), 350u);
    // Jobs of every size at every pace, the counter lost now and then.
    std::uint64_t seed = 7;
    // A generator with a fixed start, so that a failure comes back the same at every run. The
    // upper bits are used because the low bits of such a generator repeat after short cycles. The
    // result is from 0 to below - 1.
    auto next = [&seed](std::uint64_t below) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return (seed >> 33) % below;
    };
    fs::path folder = scratch / "state";
    // The folder is lost about one time in five and the clock jumps by up to 1999 moments about
    // one time in three. Jobs take 1 to 12 numbers, and every tenth one 1 to 400. The moments
    // passed stay far below 36 to the sixth, so the six digits of a BID can't come round again
    // here.
    for (int j = 0; j < 300; ++j) {
        if (next(5) == 0) fs::remove_all(folder);
        c.moment += next(3) == 0 ? next(2000) : 0;
        job(folder, 1 + next(j % 10 == 0 ? 400 : 12));
    }
}

TEST(BidCounter, AClockSetBackALittleIsWaitedForAndMuchIsRefused) {
    ScratchFolder scratch;
    const fs::path folder = scratch / "ulvex";
    FakeClock c;
    take(folder, 5, c);
    // After a run that had to be waited for, the clock stands exactly at the last number given.
    const std::uint64_t last = c.moment;
    c.moment -= 40;  // the clock put back by ten seconds
    c.waited = 0;
    EXPECT_EQ(take(folder, 1, c), last + 1);
    // The next number is last + 1 and the clock is at last - 40, so the wait is 41 moments: 40 for
    // the clock put back and one for the new number.
    EXPECT_EQ(c.waited, 41u);
    // A counter far ahead of the clock: told, and left as it is.
    const std::string ahead = std::to_string(c.moment + kBidLeadAllowed + 1) + "\n";
    write_file(folder / kBidCounterName, ahead);
    // The counter is one moment past the lead that is allowed, the nearest value to be refused.
    // The words looked for say that it is ahead of the clock.
    const Text said = refusal(folder, c.moment);
    EXPECT_NE(said.find("avanti rispetto all'orologio"), Text::npos) << said;
    EXPECT_EQ(read_file(folder / kBidCounterName), ahead);
}

TEST(BidCounter, ACounterAtTheEndOfItsFormIsRefusedAndNeverWrittenLonger) {
    ScratchFolder scratch;
    const fs::path folder = scratch / "ulvex";
    // Eighteen nines is the largest number of 18 digits, and one more would need a nineteenth. It
    // reads as a proper number, so it is refused for being ahead of the clock and not as damaged.
    plant_counter(folder, "999999999999999999\n");
    EXPECT_NE(refusal(folder).find("avanti"), Text::npos);
    EXPECT_EQ(read_file(folder / kBidCounterName), "999999999999999999\n");
    // What a counter holds stays within the clock's moments, which stay
    // within its 18 digits for millions of years.
    EXPECT_LT(bid_moment(std::chrono::system_clock::now()) * 1'000'000, 999'999'999'999'999'999ULL);
}

TEST(BidCounter, ACounterOfTheSecondsOfEarlierVersionsGoesOnBeyondThem) {
    ScratchFolder scratch;
    const fs::path folder = scratch / "ulvex";
    // Seconds since 2000, a little ahead: the numbers of earlier versions.
    plant_counter(folder, "852000100\n");
    FakeClock c;
    // The same time counted in quarters of a second is four times as large, so a number left in
    // seconds lies far in the past of this clock and can't clash with the new ones.
    c.moment = 4 * 852000000ULL;
    c.waited = 0;
    // Three moments gone by are free, so the run is now - 2, now - 1 and now, with no wait.
    EXPECT_EQ(take(folder, 3, c), c.moment - 2);
    EXPECT_EQ(c.waited, 0u);
}

TEST(BidCounter, RunsAtTheSameTimeGetNumbersOfTheirOwn) {
    ScratchFolder scratch;
    const fs::path folder = scratch / "ulvex";
    const fs::path results = scratch / "results";
    fs::create_directory(results);
    // A clock two hundred and fifty times as fast as the system's, shared by the runs.
    const auto base = std::chrono::steady_clock::now();
    // A moment passes here in one real millisecond instead of 250, and sleeps are shortened by the
    // same factor, so that waiting and time agree. The steady clock is one for the whole system,
    // so the children, which inherit `base`, all see the same moments.
    const BidClock fast{[base] {
                            return 1'000'000 + static_cast<std::uint64_t>(
                                                   std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       std::chrono::steady_clock::now() - base)
                                                       .count());
                        },
                        [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms / 250); }};
    // Eight processes take 25 runs of three numbers, 600 in all.
    constexpr int kRuns = 8, kTakes = 25;
    std::vector<pid_t> children;
    for (int r = 0; r < kRuns; ++r) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves by _exit on both ways out. A normal return would carry on with the rest
        // of the test in a second process and remove the scratch folder that the other runs are
        // using.
        if (pid == 0) {
            std::string out;
            for (int t = 0; t < kTakes; ++t) {
                const auto got = take_bid_numbers(folder, 3, fast);
                // An expectation that failed in the child would not reach the parent's test
                // result, so a refusal is told by the exit status.
                if (!std::holds_alternative<std::uint64_t>(got)) ::_exit(1);
                out += std::to_string(std::get<std::uint64_t>(got)) + "\n";
            }
            // Each run writes a file of its own, so the results need no lock between the
            // processes.
            write_file(results / std::to_string(r), out);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    // All the children must have ended before their results are read.
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<std::uint64_t> taken;
    for (int r = 0; r < kRuns; ++r) {
        const std::string lines = read_file(results / std::to_string(r));
        std::size_t at = 0;
        // Each line is the first number of a run of three. The other two are worked out from it,
        // and no number may turn up twice among all the runs.
        for (std::size_t nl; (nl = lines.find('\n', at)) != std::string::npos; at = nl + 1) {
            const std::uint64_t first = std::stoull(lines.substr(at, nl - at));
            for (std::uint64_t k = 0; k < 3; ++k) EXPECT_TRUE(taken.insert(first + k).second) << first + k;
        }
    }
    EXPECT_EQ(taken.size(), 3u * kRuns * kTakes);
    // The clock starts at 1,000,000 and a new counter gives moments after the one it was made in,
    // so even the lowest number lies above that.
    EXPECT_GT(*taken.begin(), 1'000'000u);
}

TEST(BidCounter, APlantedLinkOrSomebodyElsesFileIsNeverUsed) {
    ScratchFolder scratch;
    const fs::path elsewhere = scratch / "elsewhere";
    fs::create_directory(elsewhere);
    ::chmod(elsewhere.c_str(), 0700);
    // The words are checked after every case: a counter that followed the link, or wrote through
    // the second name, would change them.
    write_file(elsewhere / "target", "precious");

    struct Case {
        const char* what;
        // Puts the bad state in place at the path that is then used as the state folder; `said` is
        // a piece of the refusal expected for it.
        std::function<void(const fs::path& folder)> plant;
        const char* said;
    };
    const Case cases[] = {
        {"the folder is a link", [&](const fs::path& f) { fs::create_directory_symlink(elsewhere, f); },
         "e' un collegamento"},
        {"the counter is a link",
         [&](const fs::path& f) {
             // The folder itself is as it should be, so that the refusal is due to the link inside
             // it.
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
             // A hard link is no symbolic link: it opens as an ordinary file, and its link count
             // of two shows that it has another name.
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
             // The mode asked for at creation is cut by the umask, so the open permissions have to
             // be set by a chmod.
             fs::create_directory(f);
             ::chmod(f.c_str(), 0777);
         },
         "altri utenti"},
        {"others may write the counter",
         [&](const fs::path& f) {
             fs::create_directory(f);
             ::chmod(f.c_str(), 0700);
             // The content is a proper number, so only the permissions are left to refuse it for.
             write_file(f / kBidCounterName, "5\n");
             ::chmod((f / kBidCounterName).c_str(), 0666);
         },
         "non e' un file di Ulvex"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A path not used before for each case, so nothing planted earlier can stand in the way.
        const fs::path folder = scratch / ("state" + std::to_string(n++));
        c.plant(folder);
        const Text said = refusal(folder);
        EXPECT_NE(said.find(c.said), Text::npos) << c.what << ": " << said;
        EXPECT_EQ(read_file(elsewhere / "target"), "precious") << c.what;
    }
}

TEST(BidCounter, ADamagedCounterIsRefusedAndLeftAsItIs) {
    ScratchFolder scratch;
    // A letter after the digits, no digits, a sign, more digits than 64 bits can hold, and a
    // second line. None may be taken as far as it can be read: "12x" is not 12.
    for (const char* content : {"12x\n", "\n", "-4\n", "99999999999999999999999\n", "1\n2\n"}) {
        const fs::path folder = scratch / "ulvex";
        fs::remove_all(folder);
        fs::create_directory(folder);
        ::chmod(folder.c_str(), 0700);
        write_file(folder / kBidCounterName, content);
        ::chmod((folder / kBidCounterName).c_str(), 0600);
        // The word looked for means damaged. The file is left alone, because starting over by
        // itself would hide the loss of the last number given.
        EXPECT_NE(refusal(folder).find("danneggiato"), Text::npos) << content;
        EXPECT_EQ(read_file(folder / kBidCounterName), content);
    }
}

TEST(BidCounter, TheStateFolderComesFromTheEnvironmentOnlyWhenItIsAnAbsolutePath) {
    struct Case {
        std::map<std::string, const char*> env;
        const char* want;  // nullptr: the account's home
    };
    // A variable that is set but relative or empty counts as not set, and the next source is
    // tried: XDG_STATE_HOME, then HOME, then the account's home.
    const Case cases[] = {
        {{{"XDG_STATE_HOME", "/st"}, {"HOME", "/home/op"}}, "/st/ulvex"},
        {{{"XDG_STATE_HOME", "st"}, {"HOME", "/home/op"}}, "/home/op/.local/state/ulvex"},
        {{{"XDG_STATE_HOME", ""}, {"HOME", "/home/op"}}, "/home/op/.local/state/ulvex"},
        {{{"HOME", "/home/op"}}, "/home/op/.local/state/ulvex"},
        {{{"HOME", "op"}}, nullptr},
        {{}, nullptr},
    };
    for (const Case& c : cases) {
        // Stands in for the environment, with nullptr for a variable that is not set, so the test
        // neither reads nor changes the real one.
        const auto got = state_folder([&](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second;
        });
        if (c.want != nullptr) {
            ASSERT_TRUE(std::holds_alternative<fs::path>(got));
            EXPECT_EQ(std::get<fs::path>(got), fs::path(c.want));
        } else if (const auto* p = std::get_if<fs::path>(&got)) {
            // The account's home differs from one machine to another, so just the shape of the
            // path is checked: absolute and ending in state/ulvex. An answer in words instead of a
            // path is let through.
            EXPECT_TRUE(p->is_absolute());
            EXPECT_EQ(p->filename(), "ulvex");
            EXPECT_EQ(p->parent_path().filename(), "state");
        }
    }
}

TEST(BidCounter, ABidIsSixDigitsAndTheCallsign) {
    EXPECT_EQ(bid_text(0, "IW2ABC"), "000000IW2ABC");
    // The digits are 0 to 9 and then A to Z, in base 36: 35 is Z, and 36 is 10, filled up with
    // zeros to six places.
    EXPECT_EQ(bid_text(35, "I2X"), "00000ZI2X");
    EXPECT_EQ(bid_text(36, "I2X"), "000010I2X");
    EXPECT_EQ(bid_text(36ULL * 36 * 36 * 36 * 36 * 36 - 1, "IW2ABC"), "ZZZZZZIW2ABC");
    // Six digits hold 2,176,782,336 numbers, and beyond that the text starts over: 36 to the sixth
    // plus 1 reads as 1. At four moments a second that takes a little over 17 years, so the text
    // of a BID doesn't tell the full number.
    EXPECT_EQ(bid_text(36ULL * 36 * 36 * 36 * 36 * 36 + 1, "IW2ABC"), "000001IW2ABC");
    EXPECT_EQ(bid_text(851000000, "IW2ABC").size(), 12u);
}

TEST(BidCounter, AMomentIsAQuarterOfASecondSinceTheStartOf2000InUtc) {
    using std::chrono::seconds;
    using std::chrono::system_clock;
    const system_clock::time_point start2000{seconds(946684800)};
    EXPECT_EQ(bid_moment(start2000), 0u);
    // A clock set before the start gives 0. The count is unsigned, and a plain subtraction would
    // turn five seconds too early into an enormous number.
    EXPECT_EQ(bid_moment(start2000 - seconds(5)), 0u);
    EXPECT_EQ(bid_moment(start2000 + std::chrono::milliseconds(250)), 1u);
    EXPECT_EQ(bid_moment(start2000 + seconds(86400)), 4u * 86400);
    // 2027-01-01 00:00:00 UTC.
    EXPECT_EQ(bid_moment(system_clock::time_point{seconds(1798761600)}), 4u * (1798761600 - 946684800));
}

}  // namespace
}  // namespace ulvex::services
