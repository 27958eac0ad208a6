// SPDX-License-Identifier: GPL-3.0-or-later
// The tone queue and the tone player. The player counts steps of 2048/1193182 s;
// every tone is a divisor of the 1193182 Hz timer clock and a length in steps.
#include "console/tones.hpp"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/run_error.hpp"

namespace ulvex::console {

namespace {

struct Entry {
    std::uint16_t divisor;
    std::uint16_t steps;
};

// Nearest whole number, halves to the even neighbour.
double round_half_even(double x) {
    double r = std::round(x);  // halves away from zero
    if (std::fabs(x - std::trunc(x)) == 0.5) r = 2.0 * std::round(x / 2.0);
    return r;
}

constexpr double kTimerHz = 1193182.0;
constexpr double kStepSeconds = 2048.0 / kTimerHz;
// The longest wait for the sound device before the first tone's time runs.
constexpr std::chrono::milliseconds kSpeakerOpening{2000};

}  // namespace

struct Tones::Impl {
    explicit Impl(platform::Speaker& s) : speaker(s) {}

    platform::Speaker& speaker;
    mutable std::mutex mutex;
    std::condition_variable changed;   // the player's state moved on
    std::condition_variable timer_cv;  // wakes the step timer thread
    std::deque<Entry> queue;
    bool playing = false;
    std::uint16_t left = 0;        // steps left of the sounding tone
    std::uint64_t generation = 0;  // counts starts of the player, for the timer
    std::uint64_t pokes = 0;       // counts poke(), for the waits of play_tone

    bool real_timer = false;
    bool shutting_down = false;
    bool speaker_ready = false;  // the speaker was waited for, once
    std::thread timer;

    // Called with the mutex held.
    void halt() {
        queue.clear();
        left = 0;
        if (playing) {
            playing = false;
            speaker.off();
        }
        changed.notify_all();
    }

    // One step of the player; called with the mutex held.
    void step_locked() {
        if (!playing) return;
        if (left > 0) {
            --left;
            if (left > 0) {
                if (left <= 1) changed.notify_all();
                return;
            }
        }
        if (queue.empty()) {
            playing = false;
            speaker.off();
            changed.notify_all();
            return;
        }
        Entry e = queue.front();
        queue.pop_front();
        speaker.on(e.divisor);
        left = e.steps;
        changed.notify_all();
    }

    // Steps from now until something can be seen of the player: the sounding
    // tone down to its last step (play_tone waits for that), or over.
    std::uint64_t steps_to_next_change() const { return left > 1 ? left - 1U : 1U; }

    // The step timer: the player counts one step every 2048/1193182 s while it
    // plays. Steps are due at fixed times from the player's start (monotonic
    // clock); the timer sleeps until the next step at which something
    // changes, then counts the steps up to it at once.
    void run_timer() {
        using clock = std::chrono::steady_clock;
        const auto period =
            std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(kStepSeconds));
        std::unique_lock lock(mutex);
        while (!shutting_down) {
            if (!playing) {
                timer_cv.wait(lock, [&] { return shutting_down || playing; });
                continue;
            }
            const std::uint64_t gen = generation;
            if (!speaker_ready) {
                // The first tone: its time counts from when the device can
                // sound it, not while it is still being opened.
                lock.unlock();
                speaker.wait_ready(kSpeakerOpening);
                lock.lock();
                speaker_ready = true;
                continue;
            }
            // The player has just started: the first step comes one period later.
            auto start = clock::now();
            std::uint64_t n = 0;
            while (!shutting_down && playing && generation == gen) {
                const std::uint64_t k = steps_to_next_change();
                auto due = start + period * static_cast<clock::rep>(n + k);
                // The other threads change these while the wait lets the lock go.
                // cppcheck-suppress knownConditionTrueFalse
                const auto stopped = [&] { return shutting_down || !playing || generation != gen; };
                if (timer_cv.wait_until(lock, due, stopped)) break;
                auto now = clock::now();
                if (now - due > period * 20) {
                    // Far behind (the machine was busy or suspended): carry on from now
                    // instead of racing through the missed steps.
                    start = now;
                    n = 0;
                } else {
                    n += k;
                }
                for (std::uint64_t i = 0; i < k && playing && generation == gen; ++i) step_locked();
            }
        }
    }
};

Tones::Tones(platform::Speaker& speaker, bool real_timer) : impl_(std::make_unique<Impl>(speaker)) {
    impl_->real_timer = real_timer;
    if (real_timer) impl_->timer = std::thread([this] { impl_->run_timer(); });
}

Tones::~Tones() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->shutting_down = true;
        impl_->halt();
    }
    impl_->timer_cv.notify_all();
    if (impl_->timer.joinable()) impl_->timer.join();
}

void Tones::play_tone(int frequency, float duration) {
    if (duration < 0.0f) raise_error(ErrorNumber::illegal_function_call);
    if (duration == 0.0f) {
        stop();
        return;
    }
    const double whole = round_half_even(duration);
    if (!(whole < 65536.0)) raise_error(ErrorNumber::illegal_function_call);  // also not a number
    double n = round_half_even(static_cast<double>(22.0f * duration));
    if (n > 65535.0) n = 65535.0;
    if (n == 0.0) return;

    // Wait while the sounding tone has more than one step to go or more than one
    // tone waits behind it; a Ctrl-Break meanwhile ends the program here.
    // The waits sleep until the player moves on or poke() is called (a
    // Ctrl-Break): the count of pokes is taken before each look at the request.
    std::uint64_t seen;
    {
        std::lock_guard lock(impl_->mutex);
        seen = impl_->pokes;
    }
    if (check_) check_();
    bool hooked = false;
    for (;;) {
        {
            std::unique_lock lock(impl_->mutex);
            auto busy = [&] { return impl_->left > 1 || impl_->queue.size() > 1; };
            if (!busy()) break;
            if (!hooked && wait_hook_) {
                lock.unlock();
                hooked = true;
                wait_hook_();
                continue;
            }
            hooked = true;
            impl_->changed.wait(lock, [&] { return !busy() || impl_->pokes != seen; });
            if (!busy()) break;
            seen = impl_->pokes;
        }
        if (check_) check_();
    }

    if (frequency != 0 && (frequency < 37 || frequency > 32767))
        raise_error(ErrorNumber::illegal_function_call);
    // Frequency 0 is far above hearing: a silence of the given length.
    const auto divisor = static_cast<std::uint16_t>(frequency == 0 ? 18 : 1193180 / frequency);
    const auto ni = static_cast<std::uint32_t>(n);
    std::uint32_t steps = ni + ni / 2;
    if (steps > 65535) steps = 65535;
    enqueue(divisor, static_cast<std::uint16_t>(steps));
}

void Tones::enqueue(std::uint16_t divisor, std::uint16_t steps) {
    bool started = false;
    {
        std::unique_lock lock(impl_->mutex);
        auto room = [&] { return impl_->queue.size() < static_cast<std::size_t>(kQueueSize); };
        if (!room() && wait_hook_) {
            lock.unlock();
            wait_hook_();
            lock.lock();
        }
        impl_->changed.wait(lock, room);
        impl_->queue.push_back(Entry{divisor, steps});
        if (!impl_->playing) {
            impl_->playing = true;
            impl_->left = 0;
            ++impl_->generation;
            impl_->speaker.on(divisor);
            started = true;
        }
    }
    if (started) impl_->timer_cv.notify_all();
}

void Tones::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->halt();
    }
    impl_->timer_cv.notify_all();
}

bool Tones::playing() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->playing;
}

void Tones::wait_idle() {
    std::unique_lock lock(impl_->mutex);
    if (!impl_->playing) return;
    if (wait_hook_) {
        lock.unlock();
        wait_hook_();
        lock.lock();
    }
    impl_->changed.wait(lock, [&] { return !impl_->playing; });
}

void Tones::poke() {
    {
        std::lock_guard lock(impl_->mutex);
        ++impl_->pokes;
    }
    impl_->changed.notify_all();
}

void Tones::step() {
    std::lock_guard lock(impl_->mutex);
    impl_->step_locked();
}

int to_frequency(double value) {
    const double r = round_half_even(value);
    if (!(r >= -32768.0 && r <= 32767.0)) raise_error(ErrorNumber::overflow);
    return static_cast<int>(r);
}

}  // namespace ulvex::console
