// SPDX-License-Identifier: GPL-3.0-or-later
// Key polling, the keyboard buffer, the beep, pauses and the interruption request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/pc_keys.hpp"
#include "platform/run_error.hpp"

namespace ulvex::console {

// The PC keys (platform/pc_keys.hpp), as the console's readers take them.
using platform::Key;
namespace keys = platform::keys;

class Screen;
class Tones;

// 18.2 Hz clock ticks (65536/1193182 s each) and the sleeps of the waits.
class TickClock {
public:
    virtual ~TickClock() = default;
    virtual std::uint64_t ticks() = 0;
    // Sleeps a little (a fraction of a tick) or until wake() is called.
    virtual void wait_a_little() = 0;
    // Sleeps until the clock has reached `tick`, or until wake() is called
    // (a clock of the tests may just step on).
    virtual void wait_until_tick(std::uint64_t tick) {
        (void)tick;
        wait_a_little();
    }
    // Sleeps until wake() is called.
    virtual void wait_for_wake() { wait_a_little(); }
    virtual void wake() = 0;
};
std::unique_ptr<TickClock> make_real_clock();

// Wires itself into the tone player (its interruption check and the screen
// presentation before a tone waits); destroy it before the Tones.
class Keyboard {
public:
    Keyboard(Screen& screen, Tones& tones, TickClock& clock);
    ~Keyboard();

    // --- fed by the key watcher (any thread) ---------------------------------
    // Any key press, modifiers included, with the time its first byte arrived
    // (ends a pause begun before that).
    using Instant = std::chrono::steady_clock::time_point;
    void key_pressed(Instant arrived = std::chrono::steady_clock::now());
    // A key whose press was reported already (key_pressed): into the buffer only.
    void store_key(Key key);
    // Ctrl-Break: never a key; sets the interruption request.
    void request_interruption();

    // --- redirected standard input -------------------------------------------
    // Keys are then the bytes that read_byte returns (it waits); nullopt = no more.
    void set_redirected(std::function<std::optional<std::uint8_t>()> read_byte);
    bool redirected() const;
    // One byte for the line editor in redirected mode (raises error 62 at the end).
    std::uint8_t read_redirected_byte_or_error();

    // --- the operations of the program ---------------------------------------
    // Never waits on the console: nothing when no key is waiting. Redirected:
    // one byte, waiting for it, as a character code; at the end of the input
    // the program ends normally (throws ProgramEnd{0}).
    std::optional<Key> poll_key();
    // Reads keys until this one comes; every other key is dropped.
    void wait_for_key(Key wanted);
    void beep();  // waits for the tone player, then BEL to stdout
    void pause_seconds(long seconds);
    void check_interruption();  // throws Interruption when requested
    bool key_waiting() const;
    void flush_buffer();
    // The line editor's key wait: presents the screen, then waits for a key,
    // calling check_interruption each time none is waiting.
    Key wait_key_checking_interruption();
    // Waits for any key press and swallows it, emptying the buffer (the closing
    // prompt). Redirected: reads one byte; the end of the input ends it too.
    void wait_any_key();

    // The byte 7 goes here (default: standard output, written at once).
    void set_bell(std::function<void()> bell);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Number of clock ticks of a pause of s seconds (0 = no time limit).
std::int64_t pause_ticks(long seconds);

}  // namespace ulvex::console
