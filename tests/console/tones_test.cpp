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

    // Steps of the one tone that a request gives, read right after it starts.
    int steps_of(float duration) {
        tones.play_tone(1000, duration);
        if (!tones.playing()) return 0;
        tones.step();
        const int steps = tones.steps_left();
        tones.stop();
        return steps;
    }
};

TEST_F(TonesTest, SplashTonesSoundBackToBackFor33StepsEach) {
    const std::vector<int> divisors = {3977, 2807, 2169, 1767, 1491, 1289, 1136, 1015, 917};
    std::atomic<bool> done{false};
    std::thread program([&] {
        for (int k = 0; k <= 8; ++k) tones.play_tone(to_frequency(300.0 + 125.0 * k), 1.0f);
        done = true;
    });
    // Step only while the program cannot append (it waits) or has finished, so the
    // schedule does not depend on thread timing.
    std::vector<int> heard;  // the speaker after each step
    for (int s = 1; s <= 300; ++s) {
        while (!done && tones.steps_left() <= 1 && tones.queued() <= 1) std::this_thread::yield();
        tones.step();
        heard.push_back(speaker.state);
    }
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
            EXPECT_FALSE(tones.playing());
            EXPECT_EQ(tones.queued(), 0);
        } else {
            tones.play_tone(c.frequency, 1.0f);
            tones.step();
            EXPECT_EQ(speaker.state, c.divisor) << c.frequency;
            EXPECT_EQ(tones.steps_left(), 33);
            tones.stop();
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
    tones.advance_steps(10);
    ASSERT_TRUE(tones.playing());
    tones.play_tone(500, 0.0f);
    EXPECT_FALSE(tones.playing());
    EXPECT_EQ(tones.queued(), 0);
    EXPECT_EQ(speaker.state, -1);
    tones.advance_steps(500);  // nothing left to sound
    EXPECT_EQ(speaker.state, -1);
}

TEST_F(TonesTest, ThirdToneWaitsForTheLastStepOfTheSoundingOne) {
    tones.play_tone(300, 1.0f);
    tones.play_tone(425, 1.0f);  // neither waits
    EXPECT_EQ(tones.queued(), 2);
    tones.step();  // the first tone sounds, 33 steps
    Call third;
    start(third, [&] { tones.play_tone(550, 1.0f); });
    settle(third);
    tones.advance_steps(31);  // 2 steps left: still waiting
    EXPECT_FALSE(third.finished);
    EXPECT_EQ(tones.queued(), 1);
    tones.step();  // 1 step left
    third.join();
    EXPECT_EQ(tones.queued(), 2);
}

TEST_F(TonesTest, BadFrequencyIsReportedAfterTheWait) {
    tones.play_tone(300, 1.0f);
    tones.play_tone(300, 1.0f);
    tones.step();
    Call bad;
    start(bad, [&] { tones.play_tone(20, 1.0f); });
    settle(bad);
    tones.advance_steps(31);
    EXPECT_FALSE(bad.finished);
    tones.step();
    bad.join();
    EXPECT_EQ(bad.error, 5);
    EXPECT_EQ(tones.queued(), 1);
}

TEST_F(TonesTest, FrequencyZeroIsASilenceOfTheGivenLength) {
    tones.play_tone(0, 2.0f);
    tones.step();
    EXPECT_EQ(speaker.state, 18);
    EXPECT_EQ(tones.steps_left(), 66);
    tones.advance_steps(66);
    EXPECT_FALSE(tones.playing());
}

TEST_F(TonesTest, FullQueueOf38WaitsForRoom) {
    for (int i = 0; i < Tones::kQueueSize; ++i) tones.enqueue(1000, 10);
    Call more;
    start(more, [&] { tones.enqueue(2000, 10); });
    settle(more);
    EXPECT_FALSE(more.finished);
    EXPECT_EQ(tones.queued(), 38);
    tones.step();  // the first entry starts sounding and leaves the queue
    more.join();
    EXPECT_EQ(tones.queued(), 38);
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
    EXPECT_EQ(tones.queued(), 1);
    tones.set_interruption_check({});
}

TEST_F(TonesTest, WaitIdleReturnsWhenTheQueueHasSounded) {
    tones.play_tone(300, 1.0f);
    Call idle;
    start(idle, [&] { tones.wait_idle(); });
    settle(idle);
    tones.advance_steps(33);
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
