// SPDX-License-Identifier: GPL-3.0-or-later
// The tone player driven step by step: lengths, queueing, waits and errors.
#include "console/tones.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/run_error.hpp"

namespace ulvex::console {
namespace {

// Remembers what the speaker does: the divisor while on, -1 while off.
class FakeSpeaker : public platform::Speaker {
public:
    void on(std::uint16_t divisor) override { state = divisor; }
    void off() override { state = -1; }
    std::atomic<int> state{-1};
};

struct TonesTest : ::testing::Test {
    FakeSpeaker speaker;
    Tones tones{speaker, false};

    // Runs the call in a thread of its own (it may wait for steps); join() waits
    // for it and reports whether it threw the error number.
    struct Call {
        std::thread thread;
        std::atomic<bool> finished{false};
        int error = 0;
        bool interrupted = false;
        void join() { thread.join(); }
    };
    void start(Call& call, std::function<void()> fn) {
        call.thread = std::thread([&call, fn] {
            try {
                fn();
            } catch (const RunError& e) {
                call.error = error_code(e.number());
            } catch (const Interruption&) {
                call.interrupted = true;
            }
            call.finished = true;
        });
    }

    // Returns once the call has finished or has begun to wait for the player;
    // the wait hook tells the latter.
    void settle(Call& call) {
        while (!call.finished && !waiting) std::this_thread::yield();
        waiting = false;
    }
    std::atomic<bool> waiting{false};
    void SetUp() override {
        tones.set_wait_hook([this] { waiting = true; });
    }

    // The speaker after each of n steps of the player.
    std::vector<int> run(int n) {
        std::vector<int> heard;
        for (int i = 0; i < n; ++i) {
            tones.step();
            heard.push_back(speaker.state);
        }
        return heard;
    }
    // Steps until the speaker falls silent.
    int steps_until_silent() {
        int n = 0;
        while (speaker.state != -1 && n <= 70000) {
            tones.step();
            ++n;
        }
        return n;
    }

    // Steps of the one tone that a request gives, counted from its start.
    int steps_of(float duration) {
        tones.play_tone(1000, duration);
        if (!tones.playing()) return 0;
        tones.step();
        return steps_until_silent();
    }
};

// n steps of the player.
void advance(Tones& tones, int n) {
    for (int i = 0; i < n; ++i) tones.step();
}

TEST_F(TonesTest, SplashTonesSoundBackToBackFor33StepsEach) {
    const std::vector<int> divisors = {3977, 2807, 2169, 1767, 1491, 1289, 1136, 1015, 917};
    std::atomic<int> requested{0};  // the tones the program has queued
    std::thread program([&] {
        for (int k = 0; k <= 8; ++k) {
            tones.play_tone(to_frequency(300.0 + 125.0 * k), 1.0f);
            ++requested;
        }
    });
    // play_tone returns once the sounding tone is down to its last step, so
    // the step that ends a tone waits until the program has queued the next
    // but one (the first step, until two are queued): what is heard then does
    // not depend on when the program's thread runs. A tone that were longer or
    // shorter than 33 steps would leave the program waiting here: that fails.
    const int count = static_cast<int>(divisors.size());
    auto wait_for = [&](int wanted) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (requested < std::min(count, wanted) && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        return requested >= std::min(count, wanted);
    };
    std::vector<int> heard;  // the speaker after each step
    int started = 0;         // the tones heard so far
    int started_at = 0;      // the step at which the sounding one began
    for (int s = 1; s <= 300; ++s) {
        const bool last_step = started > 0 && s == started_at + 33;
        if (s == 1 || last_step) {
            if (!wait_for(started + 2)) {
                ADD_FAILURE() << "the program did not queue its next tone before step " << s;
                break;
            }
        }
        tones.step();
        if (speaker.state != -1 && (heard.empty() || heard.back() != speaker.state)) {
            ++started;
            started_at = s;
        }
        heard.push_back(speaker.state);
    }
    while (requested < count) tones.step();  // (only after a failure: lets the program end)
    program.join();
    for (int s = 1; s <= 297; ++s) EXPECT_EQ(heard[s - 1], divisors[(s - 1) / 33]) << "step " << s;
    EXPECT_EQ(heard[297], -1);  // step 298: the ninth tone is over
    EXPECT_FALSE(tones.playing());
}

TEST_F(TonesTest, DurationGivesLengthInSteps) {
    struct Case {
        float duration;
        int steps;
    } cases[] = {
        {1.0f, 33},        {20.0f, 660}, {0.5f, 16},  // n = 11
        {0.25f, 9},                                   // n = 5.5 rounds to 6
        {0.75f, 24},                                  // n = 16.5 rounds to 16
        {0.02f, 0},                                   // n rounds to 0: no tone
        {2978.0f, 65535},                             // n = 65516, length capped
        {65535.4f, 65535},                            // n capped at 65535, length too
    };
    for (const auto& c : cases) EXPECT_EQ(steps_of(c.duration), c.steps) << c.duration;
}

TEST_F(TonesTest, FrequencyGivesDivisorOrError5) {
    struct Case {
        int frequency;
        int divisor;  // 0: error 5
    } cases[] = {{300, 3977}, {1300, 917}, {37, 32248}, {32767, 36}, {0, 18},
                 {36, 0},     {20, 0},     {1, 0},      {-1, 0},     {-300, 0}};
    for (const auto& c : cases) {
        if (c.divisor == 0) {
            try {
                tones.play_tone(c.frequency, 1.0f);
                ADD_FAILURE() << c.frequency << " accepted";
            } catch (const RunError& e) {
                EXPECT_EQ(error_code(e.number()), 5);
            }
            EXPECT_FALSE(tones.playing());  // nothing was queued
        } else {
            tones.play_tone(c.frequency, 1.0f);
            tones.step();
            EXPECT_EQ(speaker.state, c.divisor) << c.frequency;
            EXPECT_EQ(steps_until_silent(), 33) << c.frequency;
        }
    }
}

TEST_F(TonesTest, BadDurationsRaiseError5AndQueueNothing) {
    for (float d : {-1.0f, -0.01f, 65535.5f, 65536.0f, 1e9f}) {
        try {
            tones.play_tone(300, d);
            ADD_FAILURE() << d << " accepted";
        } catch (const RunError& e) {
            EXPECT_EQ(error_code(e.number()), 5) << d;
        }
        EXPECT_FALSE(tones.playing());
    }
}

TEST_F(TonesTest, DurationZeroStopsEverything) {
    tones.play_tone(300, 5.0f);
    tones.play_tone(400, 5.0f);
    advance(tones, 10);
    ASSERT_TRUE(tones.playing());
    tones.play_tone(500, 0.0f);
    EXPECT_FALSE(tones.playing());
    EXPECT_EQ(speaker.state, -1);
    advance(tones, 500);  // nothing left to sound
    EXPECT_EQ(speaker.state, -1);
    // The queue was emptied: a new tone is all that sounds then.
    tones.play_tone(600, 1.0f);
    tones.step();
    EXPECT_EQ(speaker.state, 1988);
    EXPECT_EQ(steps_until_silent(), 33);
}

TEST_F(TonesTest, ThirdToneWaitsForTheLastStepOfTheSoundingOne) {
    tones.play_tone(300, 1.0f);
    tones.play_tone(425, 1.0f);  // neither waits
    tones.step();                // the first tone sounds, 33 steps
    Call third;
    start(third, [&] { tones.play_tone(550, 1.0f); });
    settle(third);
    advance(tones, 31);  // 2 steps left: still waiting
    EXPECT_FALSE(third.finished);
    tones.step();  // 1 step left
    third.join();
    // Both tones behind the first are kept and follow it whole: its last step
    // starts the second, 33 steps, then the third, 33 steps.
    const std::vector<int> heard = run(33 + 33 + 1);
    EXPECT_EQ(std::count(heard.begin(), heard.begin() + 33, 2807), 33);
    EXPECT_EQ(std::count(heard.begin() + 33, heard.begin() + 66, 2169), 33);
    EXPECT_EQ(heard[66], -1);
}

TEST_F(TonesTest, BadFrequencyIsReportedAfterTheWait) {
    tones.play_tone(300, 1.0f);
    tones.play_tone(300, 1.0f);
    tones.step();
    Call bad;
    start(bad, [&] { tones.play_tone(20, 1.0f); });
    settle(bad);
    advance(tones, 31);
    EXPECT_FALSE(bad.finished);
    tones.step();
    bad.join();
    EXPECT_EQ(bad.error, 5);
    // Nothing of it was queued: the two good tones, and silence.
    EXPECT_EQ(steps_until_silent(), 1 + 33);
}

TEST_F(TonesTest, FrequencyZeroIsASilenceOfTheGivenLength) {
    tones.play_tone(0, 2.0f);
    tones.step();
    EXPECT_EQ(speaker.state, 18);
    EXPECT_EQ(steps_until_silent(), 66);
    EXPECT_FALSE(tones.playing());
}

TEST_F(TonesTest, FullQueueOf38WaitsForRoom) {
    for (int i = 0; i < Tones::kQueueSize; ++i) tones.enqueue(1000, 10);
    Call more;
    start(more, [&] { tones.enqueue(2000, 10); });
    settle(more);
    EXPECT_FALSE(more.finished);
    tones.step();  // the first entry starts sounding and leaves the queue
    more.join();
    // All 39 are kept, 10 steps each: the 39th sounds after the other 38.
    const std::vector<int> heard = run(38 * 10 + 10);
    EXPECT_EQ(std::count(heard.begin(), heard.begin() + 379, 1000), 379);
    EXPECT_EQ(std::count(heard.begin() + 379, heard.begin() + 389, 2000), 10);
    EXPECT_EQ(heard[389], -1);
}

TEST_F(TonesTest, InterruptionIsCheckedBeforeAndWhileWaiting) {
    std::atomic<bool> requested{true};
    tones.set_interruption_check([&] {
        if (requested.exchange(false)) throw Interruption{};
    });
    EXPECT_THROW(tones.play_tone(300, 1.0f), Interruption);
    EXPECT_FALSE(tones.playing());

    tones.play_tone(300, 1.0f);
    tones.play_tone(300, 1.0f);
    tones.step();
    Call third;
    start(third, [&] { tones.play_tone(300, 1.0f); });
    requested = true;  // Ctrl-Break while the third tone waits, told as the keyboard tells it
    tones.poke();
    third.join();
    EXPECT_TRUE(third.interrupted);
    EXPECT_EQ(steps_until_silent(), 33 + 33);  // the first two only
    tones.set_interruption_check({});
}

TEST_F(TonesTest, WaitIdleReturnsWhenTheQueueHasSounded) {
    tones.play_tone(300, 1.0f);
    Call idle;
    start(idle, [&] { tones.wait_idle(); });
    settle(idle);
    advance(tones, 33);
    EXPECT_FALSE(idle.finished);  // the tone's last step is still to come
    tones.step();
    idle.join();
    EXPECT_FALSE(tones.playing());
}

TEST(TonesTimer, TheStepTimerPlaysTheQueueToTheEnd) {
    FakeSpeaker speaker;
    Tones tones(speaker, true);
    tones.play_tone(300, 1.0f);
    tones.play_tone(400, 1.0f);
    EXPECT_TRUE(tones.playing());
    tones.wait_idle();
    EXPECT_FALSE(tones.playing());
    EXPECT_EQ(speaker.state, -1);
}

// A device that takes its time to open, as a slow sound device does: what the
// player asks for before it is open is not heard. It notes what it sounds once
// open, and when.
class SlowSpeaker : public platform::Speaker {
public:
    using Clock = std::chrono::steady_clock;
    explicit SlowSpeaker(std::chrono::milliseconds opening) : open_at_(Clock::now() + opening) {}

    void on(std::uint16_t divisor) override { set(divisor); }
    void off() override { set(-1); }
    void wait_ready(std::chrono::milliseconds limit) override {
        std::this_thread::sleep_until(std::min(open_at_, Clock::now() + limit));
        std::lock_guard lock(mutex_);
        if (Clock::now() >= open_at_ && !opened_) {
            opened_ = true;
            heard_.push_back({state_, Clock::now()});
        }
    }

    struct Sound {
        int state;  // the divisor, -1 for silence
        Clock::time_point from;
    };
    std::vector<Sound> heard() {
        std::lock_guard lock(mutex_);
        return heard_;
    }

private:
    void set(int state) {
        std::lock_guard lock(mutex_);
        state_ = state;
        if (!opened_ && Clock::now() >= open_at_) opened_ = true;
        if (opened_ && (heard_.empty() || heard_.back().state != state))
            heard_.push_back({state, Clock::now()});
    }

    const Clock::time_point open_at_;
    std::mutex mutex_;
    int state_ = -1;
    bool opened_ = false;
    std::vector<Sound> heard_;
};

TEST(TonesTimer, EveryTonePlaysInFullWhenTheDeviceIsSlowToOpen) {
    // The nine tones of the splash screen (33 steps each) against a device
    // that needs 200 ms, about three and a half of them, to open.
    SlowSpeaker speaker(std::chrono::milliseconds(200));
    {
        Tones tones(speaker, true);
        for (int k = 0; k <= 8; ++k) tones.play_tone(to_frequency(300.0 + 125.0 * k), 1.0f);
        tones.wait_idle();
    }
    const std::vector<int> divisors = {3977, 2807, 2169, 1767, 1491, 1289, 1136, 1015, 917};
    // Every tone is heard, in order, and the speaker ends silent. (A busy
    // machine may leave a silence between two tones when the next one is
    // queued late: that is no tone lost.)
    const auto heard = speaker.heard();
    std::vector<int> tones_heard;
    for (const auto& s : heard)
        if (s.state != -1) tones_heard.push_back(s.state);
    EXPECT_EQ(tones_heard, divisors);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back().state, -1);
    // From the first tone heard to the silence at least 297 steps of
    // 2048/1193182 s go by (a busy machine makes it longer, never shorter).
    const auto played = heard.back().from - heard.front().from;
    EXPECT_GE(std::chrono::duration<double>(played).count(), 297 * 2048.0 / 1193182.0);
}

TEST(ToFrequency, RoundsHalfToEvenWithinTheIntegerRange) {
    struct Case {
        double value;
        int result;  // for the errors: 6
        bool error;
    } cases[] = {
        {300.0, 300, false},   {2.5, 2, false},         {3.5, 4, false},    {-2.5, -2, false},
        {1174.6, 1175, false}, {32767.4, 32767, false}, {32767.5, 6, true}, {-32768.5, -32768, false},
        {-32768.6, 6, true},   {1e10, 6, true},
    };
    for (const auto& c : cases) {
        if (c.error) {
            try {
                to_frequency(c.value);
                ADD_FAILURE() << c.value << " accepted";
            } catch (const RunError& e) {
                EXPECT_EQ(error_code(e.number()), 6);
            }
        } else {
            EXPECT_EQ(to_frequency(c.value), c.result) << c.value;
        }
    }
}

}  // namespace
}  // namespace ulvex::console
