// SPDX-License-Identifier: GPL-3.0-or-later
// The keyboard buffer, the waits on it, pauses, the beep and the interruption,
// with a clock that moves one tick at every wait.
#include "console/keyboard.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "console/screen.hpp"
#include "console/tones.hpp"
#include "support/keys.hpp"

namespace ulvex::console {
namespace {

// Every wait_a_little is one tick; events scripted for a tick run right after it.
class FakeClock : public TickClock {
public:
    std::uint64_t ticks() override { return now; }
    void wait_a_little() override {
        ++waits;
        ++now;
        // Runs after the tick has moved but before that tick's event, so a hook sees things as
        // they stood when the wait began.
        if (on_wait) on_wait();
        // Looked up by the exact tick: an event set for a tick already passed does not run. Old
        // entries can stay in the map because now only grows.
        auto it = events.find(now);
        if (it != events.end()) it->second();
        // Turns a wait that would hang into a test failure. Starting from 1000 there is ample room
        // for the longest scripted wait, 5000 ticks.
        if (now > 1'000'000) throw std::runtime_error("the wait never ended");
    }
    void wake() override { ++wakes; }

    std::uint64_t now = 1000;
    int waits = 0;
    // A plain int is enough for the watcher test, which reads it after joining the thread that
    // presses the keys.
    int wakes = 0;
    std::function<void()> on_wait;
    std::map<std::uint64_t, std::function<void()>> events;
};

class CountingDisplay : public platform::Display {
public:
    void present(const platform::ScreenImage&) override { ++presents; }
    // Atomic because the beep test presents from one thread while another polls the count.
    std::atomic<int> presents{0};
};

class SilentSpeaker : public platform::Speaker {
public:
    void on(std::uint16_t) override {}
    void off() override {}
};

// Through uint8_t, so that a char above 127 is not sign-extended where char is signed.
Key key(char c) { return Key::character(static_cast<std::uint8_t>(c)); }
using testing_support::press;

// Joins a real Screen, Tones and Keyboard to a fake display, speaker and clock. The order of the
// members matters: keyboard is built from screen, tones and clock, and tones from speaker, so each
// must be declared after what it is built from.
struct KeyboardTest : ::testing::Test {
    KeyboardTest() {
        screen.set_display(&display);
        keyboard.set_bell([this] { ++bells; });
    }

    // Bytes of a redirected standard input.
    void redirect(const Text& bytes) {
        // The lambda owns its copy of the bytes and its position, hence mutable. Each call gives
        // the next byte, and nullopt stands for the end of the input.
        keyboard.set_redirected([this, bytes, pos = std::size_t{0}]() mutable -> std::optional<std::uint8_t> {
            if (pos >= bytes.size()) return std::nullopt;
            return static_cast<std::uint8_t>(bytes[pos++]);
        });
    }

    // Runs one wait and tells how many ticks it lasted.
    std::uint64_t ticks_of(const std::function<void()>& wait) {
        const std::uint64_t start = clock.now;
        wait();
        return clock.now - start;
    }

    CountingDisplay display;
    Screen screen;
    SilentSpeaker speaker;
    Tones tones{speaker, false};
    FakeClock clock;
    Keyboard keyboard{screen, tones, clock};
    std::atomic<int> bells{0};
};

// Seconds times 18.2, rounded: 3 gives 54.6 and so 55, 7 gives 127.4 and so 127, 131071 gives
// 2385492.2 and so 2385492. Zero, negative values and those from 131072 up give 0, the values for
// which a pause has no time limit.
TEST(PauseTicks, NearestWholeNumberOf18Point2PerSecond) {
    struct Case {
        long seconds;
        std::int64_t ticks;
    } cases[] = {{1, 18},   {2, 36},           {3, 55}, {4, 73}, {5, 91}, {7, 127},    {8, 146},
                 {10, 182}, {131071, 2385492}, {0, 0},  {-1, 0}, {-5, 0}, {131072, 0}, {1000000, 0}};
    for (const auto& c : cases) EXPECT_EQ(pause_ticks(c.seconds), c.ticks) << c.seconds;
}

TEST_F(KeyboardTest, PollKeyTakesKeysOldestFirstAndNeverWaits) {
    EXPECT_EQ(keyboard.poll_key(), std::nullopt);
    press(keyboard, key('a'));
    press(keyboard, keys::f1);
    EXPECT_TRUE(keyboard.key_waiting());
    EXPECT_EQ(keyboard.poll_key(), key('a'));
    EXPECT_EQ(keyboard.poll_key(), keys::f1);
    EXPECT_EQ(keyboard.poll_key(), std::nullopt);
    EXPECT_FALSE(keyboard.key_waiting());
    // Not even the polls of an empty buffer waited on the clock.
    EXPECT_EQ(clock.waits, 0);
}

TEST_F(KeyboardTest, PauseLastsItsTicksWithoutAKey) {
    EXPECT_EQ(ticks_of([&] { keyboard.pause_seconds(1); }), 18u);
    EXPECT_EQ(ticks_of([&] { keyboard.pause_seconds(2); }), 36u);
}

TEST_F(KeyboardTest, PauseWithoutTimeLimitEndsOnlyOnAKeyPress) {
    for (long s : {0L, -3L, 131072L}) {
        // key_pressed() reports a press without putting a key in the buffer, and that is enough to
        // end the pause.
        clock.events[clock.now + 5000] = [&] { keyboard.key_pressed(); };
        EXPECT_EQ(ticks_of([&] { keyboard.pause_seconds(s); }), 5000u) << s;
    }
}

TEST_F(KeyboardTest, PauseEndsOnANewKeyWhichStaysInTheBuffer) {
    press(keyboard, key('a'));  // typed before the pause: does not end it
    clock.events[clock.now + 7] = [&] { press(keyboard, key('b')); };
    EXPECT_EQ(ticks_of([&] { keyboard.pause_seconds(2); }), 7u);
    EXPECT_EQ(keyboard.poll_key(), key('a'));
    EXPECT_EQ(keyboard.poll_key(), key('b'));
    EXPECT_EQ(keyboard.poll_key(), std::nullopt);
}

// A key's press counts from when its first byte arrived: a key that came
// before the pause began, but is reported during it (a lone Esc told from an
// escape sequence a moment later, keys typed while a command ran), does not
// end the pause; one that came after it began does.
TEST_F(KeyboardTest, PauseIsEndedOnlyByKeysThatCameAfterItBegan) {
    // Taken before either pause starts, so a press stamped with it counts as older than both.
    const auto before = std::chrono::steady_clock::now();
    clock.events[clock.now + 2] = [&] { press(keyboard, keys::esc, before); };
    clock.events[clock.now + 5] = [&] { keyboard.key_pressed(before); };
    // Both reports fall inside the pause but carry the earlier time, so it runs its full 18 ticks.
    EXPECT_EQ(ticks_of([&] { keyboard.pause_seconds(1); }), 18u);
    EXPECT_EQ(keyboard.poll_key(), keys::esc);  // it stays in the buffer all the same

    clock.events[clock.now + 2] = [&] { press(keyboard, keys::esc, before); };
    // The time is read when the event runs, inside the pause, so this press ends it at tick 6
    // instead of 36.
    clock.events[clock.now + 6] = [&] { press(keyboard, key('b'), std::chrono::steady_clock::now()); };
    EXPECT_EQ(ticks_of([&] { keyboard.pause_seconds(2); }), 6u);
    EXPECT_EQ(keyboard.poll_key(), keys::esc);
    EXPECT_EQ(keyboard.poll_key(), key('b'));
}

TEST_F(KeyboardTest, ShiftAloneEndsAPauseAndLeavesNothing) {
    clock.events[clock.now + 3] = [&] { keyboard.key_pressed(); };
    EXPECT_EQ(ticks_of([&] { keyboard.pause_seconds(1); }), 3u);
    EXPECT_FALSE(keyboard.key_waiting());
}

// The request ends the pause without throwing and stays pending. The first check_interruption
// throws and clears it, which is why the second passes.
TEST_F(KeyboardTest, CtrlBreakEndsAPauseAndIsActedOnOnceLater) {
    clock.events[clock.now + 4] = [&] { keyboard.request_interruption(); };
    EXPECT_EQ(ticks_of([&] { keyboard.pause_seconds(2); }), 4u);
    EXPECT_FALSE(keyboard.key_waiting());
    EXPECT_THROW(keyboard.check_interruption(), Interruption);
    EXPECT_NO_THROW(keyboard.check_interruption());
}

// The three keys typed first are thrown away at once and Esc at tick 2. Enter ends the wait at
// tick 5, and y, pressed in the same event but after it, stays in the buffer.
TEST_F(KeyboardTest, WaitForKeyDiscardsEveryOtherKey) {
    press(keyboard, key('x'));
    press(keyboard, Key::scan(keys::enter.code()));  // a scan code equal to the code never matches
    press(keyboard, keys::alt_enter);
    clock.events[clock.now + 2] = [&] { press(keyboard, keys::esc); };
    clock.events[clock.now + 5] = [&] {
        press(keyboard, keys::enter);
        press(keyboard, key('y'));
    };
    EXPECT_EQ(ticks_of([&] { keyboard.wait_for_key(keys::enter); }), 5u);
    EXPECT_EQ(keyboard.poll_key(), key('y'));
}

// The q before the match is discarded and the Enter is consumed, all without a tick; only z is
// left.
TEST_F(KeyboardTest, WaitForKeyEndsAtOnceOnAKeyTypedAhead) {
    press(keyboard, key('q'));
    press(keyboard, keys::enter);
    press(keyboard, key('z'));
    EXPECT_EQ(ticks_of([&] { keyboard.wait_for_key(keys::enter); }), 0u);
    EXPECT_EQ(keyboard.poll_key(), key('z'));
}

TEST_F(KeyboardTest, EveryWaitPresentsTheScreenOnceBeforeWaiting) {
    struct Case {
        const char* name;
        std::function<void()> wait;
    } cases[] = {
        {"pause", [&] { keyboard.pause_seconds(1); }},
        {"wait_for_key", [&] { keyboard.wait_for_key(keys::esc); }},
        {"line editor", [&] { keyboard.wait_key_checking_interruption(); }},
        {"any key", [&] { keyboard.wait_any_key(); }},
    };
    for (const auto& c : cases) {
        const int before = display.presents;
        int at_first_wait = -1;
        // Set again in every round because it refers to that round's locals. It keeps the number
        // of pictures shown when the first tick came; -1 means that no tick has come yet.
        clock.on_wait = [&] {
            if (at_first_wait < 0) at_first_wait = display.presents - before;
        };
        clock.events[clock.now + 3] = [&] { press(keyboard, keys::esc); };
        c.wait();
        EXPECT_EQ(at_first_wait, 1) << c.name;
        // Still one after three ticks: the waiting loop does not present the screen again at each
        // turn.
        EXPECT_EQ(display.presents - before, 1) << c.name;
        // pause_seconds leaves the Esc in the buffer. Without the flush, wait_for_key would find
        // it and end without a tick, and at_first_wait would stay -1.
        keyboard.flush_buffer();
    }
}

TEST_F(KeyboardTest, InterruptionRequestThrowsOnceAndNeverArrivesAsAKey) {
    EXPECT_NO_THROW(keyboard.check_interruption());
    keyboard.request_interruption();
    EXPECT_FALSE(keyboard.key_waiting());
    EXPECT_THROW(keyboard.check_interruption(), Interruption);
    EXPECT_NO_THROW(keyboard.check_interruption());
}

// Key and request are both pending: the key wins the first call, and the request comes out at the
// second, when the buffer is empty.
TEST_F(KeyboardTest, LineEditorWaitChecksTheRequestOnlyWhenNoKeyIsWaiting) {
    press(keyboard, key('a'));
    keyboard.request_interruption();
    EXPECT_EQ(keyboard.wait_key_checking_interruption(), key('a'));
    EXPECT_THROW(keyboard.wait_key_checking_interruption(), Interruption);

    clock.events[clock.now + 3] = [&] { press(keyboard, keys::up); };
    EXPECT_EQ(keyboard.wait_key_checking_interruption(), keys::up);
    clock.events[clock.now + 2] = [&] { keyboard.request_interruption(); };
    EXPECT_THROW(keyboard.wait_key_checking_interruption(), Interruption);
}

// play_tone throws without leaving a tone sounding and uses up the request, so the check
// afterwards finds none.
TEST_F(KeyboardTest, PlayToneActsOnAPendingRequest) {
    keyboard.request_interruption();
    EXPECT_THROW(tones.play_tone(500, 20.0f), Interruption);
    EXPECT_FALSE(tones.playing());
    EXPECT_NO_THROW(keyboard.check_interruption());
}

TEST_F(KeyboardTest, KeyWatcherFeedsTheBufferFromAnotherThread) {
    std::thread watcher([&] {
        for (char c = 'a'; c <= 'z'; ++c) press(keyboard, key(c));
    });
    watcher.join();
    EXPECT_EQ(clock.wakes, 2 * 26);  // the press and the key each wake a wait
    for (char c = 'a'; c <= 'z'; ++c) EXPECT_EQ(keyboard.poll_key(), key(c));
}

TEST_F(KeyboardTest, BeepWaitsForTheTonesThenRingsTheBell) {
    keyboard.beep();
    EXPECT_EQ(bells, 1);  // nothing sounding: at once

    tones.play_tone(300, 1.0f);
    std::atomic<bool> done{false};
    // beep() blocks while the tone sounds, so it gets a thread of its own while this one acts as
    // the player by calling step().
    std::thread program([&] {
        keyboard.beep();
        done = true;
    });
    // The beep presents the screen before it waits for the player.
    while (!done && display.presents == 0) std::this_thread::yield();
    // This tone lasts 34 steps: after 33 the beep must still be waiting, with the bell count at 1
    // from the first beep.
    for (int i = 0; i < 33; ++i) tones.step();
    EXPECT_FALSE(done);
    EXPECT_EQ(bells, 1);
    tones.step();  // the tone is over
    program.join();
    EXPECT_EQ(bells, 2);
}

TEST_F(KeyboardTest, WaitAnyKeyEndsOnAPressAndSwallowsTheKey) {
    clock.events[clock.now + 4] = [&] { press(keyboard, key('k')); };
    EXPECT_EQ(ticks_of([&] { keyboard.wait_any_key(); }), 4u);
    EXPECT_FALSE(keyboard.key_waiting());
}

TEST_F(KeyboardTest, RedirectedPollTakesBytesAndEndsTheProgramAtTheEnd) {
    redirect("a\r");
    EXPECT_TRUE(keyboard.redirected());
    EXPECT_EQ(keyboard.poll_key(), key('a'));
    EXPECT_EQ(keyboard.poll_key(), keys::enter);
    // Caught by hand and not with EXPECT_THROW, because the exit status has to be looked at too.
    try {
        keyboard.poll_key();
        ADD_FAILURE() << "no end of the program";
    } catch (const ProgramEnd& end) {
        EXPECT_EQ(end.status, 0);
    }
}

// x and y are discarded and Esc ends the wait, leaving z. Once z is taken the input is empty, so a
// second wait ends the program instead of hanging.
TEST_F(KeyboardTest, RedirectedWaitForKeyReadsUpToTheCode) {
    redirect(Text("xy\x1b") + "z");
    keyboard.wait_for_key(keys::esc);
    EXPECT_EQ(keyboard.poll_key(), key('z'));
    EXPECT_THROW(keyboard.wait_for_key(keys::esc), ProgramEnd);
}

// Where poll_key ends the program at the end of the input, this read raises a run-time error that
// the caller can catch.
TEST_F(KeyboardTest, RedirectedLineEditorBytesRaiseError62AtTheEnd) {
    redirect("q");
    EXPECT_EQ(keyboard.read_redirected_byte_or_error(), 'q');
    try {
        keyboard.read_redirected_byte_or_error();
        ADD_FAILURE() << "no error";
    } catch (const RunError& e) {
        EXPECT_EQ(error_code(e.number()), 62);
    }
}

}  // namespace
}  // namespace ulvex::console
