// SPDX-License-Identifier: GPL-3.0-or-later
// Speaker tones: the tone queue of 38 entries and the tone player that sounds it
// in the background, step by step (2048/1193182 s a step, 32 steps a clock tick).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/speaker.hpp"

namespace ulvex::console {

class Tones {
public:
    // real_timer: a step timer thread drives the player (2048/1193182 s a step);
    // without it the player moves only by step().
    explicit Tones(platform::Speaker& speaker, bool real_timer = true);
    ~Tones();
    Tones(const Tones&) = delete;
    Tones& operator=(const Tones&) = delete;

    // Called by play_tone before queueing and while it waits (the line of the
    // interruption check); set by the keyboard.
    void set_interruption_check(std::function<void()> check) { check_ = std::move(check); }

    // Called once before play_tone, enqueue or wait_idle actually has to wait
    // (the program presents its screen there); set by the keyboard.
    void set_wait_hook(std::function<void()> hook) { wait_hook_ = std::move(hook); }

    // The operation of the program: frequency in Hz, duration in clock ticks.
    void play_tone(int frequency, float duration);
    // Appends one tone (waiting while the queue holds 38 tones) and starts the
    // player when it is idle. play_tone ends with this.
    void enqueue(std::uint16_t divisor, std::uint16_t steps);
    // Stops at once: the sounding tone is cut off, the queue emptied, speaker off.
    void stop();
    bool playing() const;
    // Waits until every queued tone has sounded (used by beep).
    void wait_idle();
    // Wakes a play_tone that waits, to look at the interruption request again.
    void poke();

    // One step of the player: what the step timer counts, or, without the
    // timer, whoever drives the player.
    void step();

    static constexpr int kQueueSize = 38;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::function<void()> check_;
    std::function<void()> wait_hook_;
};

// Whole frequency from a number: round half to even; error 6 outside -32768..32767.
int to_frequency(double value);

}  // namespace ulvex::console
