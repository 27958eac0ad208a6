// SPDX-License-Identifier: GPL-3.0-or-later
// The keyboard buffer filled by the key watcher, the key poll and the waits built
// on it, the beep, pauses and the interruption request.
#include "console/keyboard.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>

#include "console/screen.hpp"
#include "console/tones.hpp"

namespace ulvex::console {

namespace {

// Clock ticks of 65536/1193182 s counted from a steady clock.
class RealClock : public TickClock {
public:
    RealClock() : start_(std::chrono::steady_clock::now()) {}

    std::uint64_t ticks() override { return ticks_at(std::chrono::steady_clock::now()); }

    // Sleeps until just after the next tick, or until wake() is called.
    void wait_a_little() override {
        const auto now = std::chrono::steady_clock::now();
        const auto until = start_ + tick_start(ticks_at(now) + 1) + std::chrono::milliseconds(1);
        std::unique_lock lock(mutex_);
        cv_.wait_until(lock, until, [&] { return woken_; });
        woken_ = false;
    }

    // Sleeps until the moment the tick begins (computed, not sampled), or
    // until wake() is called; nothing wakes in between.
    void wait_until_tick(std::uint64_t tick) override {
        std::unique_lock lock(mutex_);
        cv_.wait_until(lock, start_ + tick_start(tick), [&] { return woken_; });
        woken_ = false;
    }

    void wait_for_wake() override {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return woken_; });
        woken_ = false;
    }

    void wake() override {
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
        }
        cv_.notify_all();
    }

private:
    std::uint64_t ticks_at(std::chrono::steady_clock::time_point t) const {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - start_).count();
        if (ns <= 0) return 0;
        const auto u = static_cast<std::uint64_t>(ns);
        const std::uint64_t sec = u / 1000000000u, frac = u % 1000000000u;
        // Exact: the whole timer periods of sec seconds plus those of the fraction.
        return (sec * 1193182u + frac * 1193182u / 1000000000u) / 65536u;
    }

    static std::chrono::nanoseconds tick_start(std::uint64_t tick) {
        // tick * 65536 / 1193182 s, rounded up to a nanosecond.
        const std::uint64_t periods = tick * 65536u;
        const std::uint64_t sec = periods / 1193182u, rest = periods % 1193182u;
        return std::chrono::seconds(sec) +
               std::chrono::nanoseconds((rest * 1000000000u + 1193181u) / 1193182u);
    }

    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
};

}  // namespace

std::unique_ptr<TickClock> make_real_clock() { return std::make_unique<RealClock>(); }

std::int64_t pause_ticks(long seconds) {
    if (seconds <= 0 || seconds >= 131072) return 0;
    const std::int64_t s = seconds;
    return 18 * s + s / 5 + (s % 5 >= 3 ? 1 : 0);
}

struct Keyboard::Impl {
    Impl(Screen& sc, Tones& t, TickClock& c) : screen(sc), tones(t), clock(c) {}

    Screen& screen;
    Tones& tones;
    TickClock& clock;

    mutable std::mutex mutex;
    std::deque<Key> buffer;
    std::atomic<std::uint64_t> presses{0};  // key presses seen by the key watcher
    // When the first byte of the latest key press arrived (steady clock, ns).
    std::atomic<std::int64_t> latest_press{std::numeric_limits<std::int64_t>::min()};
    std::atomic<bool> interruption{false};

    std::function<std::optional<std::uint8_t>()> read_byte;
    std::function<void()> bell = [] {
        const char bel = '\a';
        [[maybe_unused]] auto n = ::write(1, &bel, 1);
    };

    std::optional<Key> take() {
        std::lock_guard lock(mutex);
        if (buffer.empty()) return std::nullopt;
        const Key key = buffer.front();
        buffer.pop_front();
        return key;
    }
};

Keyboard::Keyboard(Screen& screen, Tones& tones, TickClock& clock)
    : impl_(std::make_unique<Impl>(screen, tones, clock)) {
    tones.set_interruption_check([this] { check_interruption(); });
    tones.set_wait_hook([this] { impl_->screen.flush(); });
}

Keyboard::~Keyboard() {
    impl_->tones.set_interruption_check({});
    impl_->tones.set_wait_hook({});
}

void Keyboard::store_key(Key key) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->buffer.push_back(key);
    }
    impl_->clock.wake();
}

void Keyboard::key_pressed(Instant arrived) {
    const std::int64_t at = arrived.time_since_epoch().count();
    std::int64_t seen = impl_->latest_press.load();
    while (seen < at && !impl_->latest_press.compare_exchange_weak(seen, at)) {
    }
    impl_->presses.fetch_add(1);
    impl_->clock.wake();
}

void Keyboard::request_interruption() {
    impl_->interruption.store(true);
    key_pressed();        // Ctrl-Break ends a pause too
    impl_->tones.poke();  // and a wait of play_tone looks at it
}

void Keyboard::set_redirected(std::function<std::optional<std::uint8_t>()> read_byte) {
    impl_->read_byte = std::move(read_byte);
}

bool Keyboard::redirected() const { return static_cast<bool>(impl_->read_byte); }

std::uint8_t Keyboard::read_redirected_byte_or_error() {
    auto byte = impl_->read_byte();
    if (!byte) raise_error(ErrorNumber::input_past_end);
    return *byte;
}

std::optional<Key> Keyboard::poll_key() {
    if (redirected()) {
        auto byte = impl_->read_byte();
        if (!byte) throw ProgramEnd{0};
        return Key::character(*byte);
    }
    return impl_->take();
}

void Keyboard::wait_for_key(Key wanted) {
    impl_->screen.flush();
    for (;;) {
        const std::optional<Key> key = poll_key();
        if (key == wanted) return;
        if (!key) impl_->clock.wait_for_wake();
    }
}

void Keyboard::beep() {
    impl_->tones.wait_idle();
    impl_->bell();
}

void Keyboard::pause_seconds(long seconds) {
    const std::int64_t limit = pause_ticks(seconds);
    impl_->screen.flush();
    // A key ends the pause when its first byte came after the pause began: an
    // Esc whose telling from an escape sequence took a moment, or keys typed
    // while a command ran, are older than the pause.
    const std::int64_t began = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::uint64_t start = impl_->clock.ticks();
    const std::uint64_t end = start + static_cast<std::uint64_t>(limit);
    for (;;) {
        if (impl_->latest_press.load() >= began) return;
        if (limit > 0 && impl_->clock.ticks() >= end) return;
        if (limit > 0)
            impl_->clock.wait_until_tick(end);
        else
            impl_->clock.wait_for_wake();
    }
}

void Keyboard::check_interruption() {
    if (impl_->interruption.exchange(false)) throw Interruption{};
}

bool Keyboard::key_waiting() const {
    std::lock_guard lock(impl_->mutex);
    return !impl_->buffer.empty();
}

void Keyboard::flush_buffer() {
    std::lock_guard lock(impl_->mutex);
    impl_->buffer.clear();
}

Key Keyboard::wait_key_checking_interruption() {
    if (redirected()) {
        check_interruption();
        return Key::character(read_redirected_byte_or_error());
    }
    bool shown = false;
    for (;;) {
        if (auto key = impl_->take()) return *key;
        check_interruption();
        if (!shown) {
            impl_->screen.flush();
            shown = true;
            continue;  // look again before sleeping
        }
        impl_->clock.wait_for_wake();
    }
}

void Keyboard::wait_any_key() {
    impl_->screen.flush();
    if (redirected()) {
        impl_->read_byte();  // the end of the input ends the wait as well
        return;
    }
    const std::uint64_t presses = impl_->presses.load();
    while (impl_->presses.load() == presses && !key_waiting()) impl_->clock.wait_for_wake();
    flush_buffer();
}

void Keyboard::set_bell(std::function<void()> bell) { impl_->bell = std::move(bell); }

}  // namespace ulvex::console
