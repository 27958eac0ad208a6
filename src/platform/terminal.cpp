// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/terminal_check.hpp"
#include "platform/terminal_signals.hpp"
#include "platform/toolkit/io.hpp"

namespace ulvex::platform {

namespace {

constexpr int kRows = kScreenRows;
constexpr int kCols = kScreenCols;

// What the program's own pipes hold is only a wake-up: read it all away.
void drain(int fd) {
    char buf[64];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
}

void wake_through(int fd) {
    if (fd >= 0) {
        char c = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &c, 1);
    }
}

const char* environment_value(const char* name) { return std::getenv(name); }

// Where the process's picture goes: standard output when it is a terminal;
// else, with the keys from a terminal, that same terminal opened again, so that
// the redirected standard output gets only what is written to it; with the
// keys redirected too, the process's controlling terminal, when it has one.
// Standard output when none works (nothing is drawn then).
int screen_output() {
    if (::isatty(STDOUT_FILENO) == 1) return STDOUT_FILENO;
    if (::isatty(STDIN_FILENO) != 1) {
        // A terminal the picture cannot be drawn on (no TERM, no cursor
        // addressing) is left alone: the job runs as without a terminal.
        if (terminal_kind(environment_value) != TerminalKind::usable) return STDOUT_FILENO;
        const int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0 && ::isatty(fd) == 1) return fd;
        if (fd >= 0) ::close(fd);
        return STDOUT_FILENO;
    }
    struct stat keys {};
    if (::fstat(STDIN_FILENO, &keys) != 0) return STDOUT_FILENO;
    char name[256] = {};
    const bool named = ::ttyname_r(STDIN_FILENO, name, sizeof name) == 0;
    const char* const paths[] = {named ? name : nullptr, "/dev/tty"};
    for (const char* path : paths) {
        if (path == nullptr) continue;
        const int fd = ::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        // Only the terminal the keys come from: /dev/tty may be another one.
        struct stat st {};
        if (::isatty(fd) == 1 && ::fstat(fd, &st) == 0 && st.st_rdev == keys.st_rdev) return fd;
        ::close(fd);
    }
    return STDOUT_FILENO;
}

}  // namespace

void TerminalDisplay::present(const ScreenImage& image) {
    if (bypassed_) return;
    used_ = true;
    terminal_.present(image);
}

Terminal& Terminal::instance() {
    static Terminal* t = [] {
        auto* created = new Terminal(STDIN_FILENO, screen_output(), true);
        // Should this fail, only the put-back at exit() is lost.
        (void)std::atexit([] { terminal_signals::emergency_restore(false); });
        return created;
    }();
    return *t;
}

Terminal::Terminal(int in_fd, int out_fd, bool handle_signals)
    : in_fd_(in_fd), out_fd_(out_fd), handle_signals_(handle_signals) {
    tty_in_ = ::isatty(in_fd_) == 1;
    tty_out_ = ::isatty(out_fd_) == 1;
    const char* term = std::getenv("TERM");
    options_.linux_console = term != nullptr && std::strncmp(term, "linux", 5) == 0;
    options_.erase_with_background =
        erases_with_background([](const char* name) { return std::getenv(name); });
    if (::pipe2(wake_pipe_, O_NONBLOCK | O_CLOEXEC) != 0) wake_pipe_[0] = wake_pipe_[1] = -1;
    if (::pipe2(reader_pipe_, O_NONBLOCK | O_CLOEXEC) != 0) reader_pipe_[0] = reader_pipe_[1] = -1;
}

Terminal::~Terminal() {
    if (taken_over()) restore(last_.cursor_row, last_.cursor_col);
    stop_watcher();
    for (int fd : {wake_pipe_[0], wake_pipe_[1], reader_pipe_[0], reader_pipe_[1]})
        if (fd >= 0) ::close(fd);
}

std::pair<int, int> Terminal::size() const {
    winsize ws{};
    if (!tty_out_ || ::ioctl(out_fd_, TIOCGWINSZ, &ws) != 0) return {0, 0};
    return {ws.ws_col, ws.ws_row};
}

void Terminal::enter_raw_mode() {
    if (raw_) return;
    control_fd_ = tty_in_ ? in_fd_ : tty_out_ ? out_fd_ : -1;
    if (control_fd_ < 0 || ::tcgetattr(control_fd_, &saved_) != 0) return;
    termios t = saved_;
    // Keys arrive one by one and unseen; Ctrl-C stays the interrupt key
    // (SIGINT), while Ctrl-\, Ctrl-Z, Ctrl-S, Ctrl-Q, Ctrl-V and Ctrl-O arrive
    // as bytes; Enter arrives as CR.
    t.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | IEXTEN));
    // NOFLSH: the interrupt key must not throw away drawing still on its way
    // to the terminal (the picture would no longer be what was sent).
    t.c_lflag |= ISIG | NOFLSH;
    t.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR | ISTRIP));
    t.c_cc[VQUIT] = _POSIX_VDISABLE;
    t.c_cc[VSUSP] = _POSIX_VDISABLE;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (handle_signals_) {
        terminal_signals::arm_modes(control_fd_, saved_, t);
        terminal_signals::install();
    }
    if (::tcsetattr(control_fd_, TCSADRAIN, &t) != 0) {
        if (handle_signals_) terminal_signals::forget_modes();
        return;
    }
    raw_ = true;
}

void Terminal::take_over_output() {
    enter_raw_mode();
    output_taken_ = true;
    if (handle_signals_) {
        terminal_signals::arm_output(out_fd_);
        terminal_signals::install();
        terminal_signals::set_wake_fd(wake_pipe_[1]);
    }
}

void Terminal::write_all(const std::string& bytes) {
    // A terminal that takes no more output leaves nothing to do about it.
    (void)write_fully(out_fd_, bytes);
}

void Terminal::update_emergency_bytes(int row, int col) {
    if (!handle_signals_) return;
    terminal_signals::set_restore_bytes(notice_shown_ ? restore_after_notice(options_)
                                                      : restore_sequence(row, col, options_));
}

void Terminal::present(const ScreenImage& image) {
    if (!tty_out_) return;
    std::lock_guard<std::mutex> lock(draw_mutex_);
    last_ = image;
    have_image_ = true;
    if (!output_taken_) take_over_output();
    draw_locked(image);
}

void Terminal::draw_locked(const ScreenImage& image) {
    auto now = size();
    if (now != size_) {  // the window changed: paint it all again
        size_ = now;
        state_.painted = false;
        notice_shown_ = false;
    }
    bool too_small = now.first > 0 && now.second > 0 && (now.first < kCols || now.second < kRows);
    if (too_small) {
        if (!notice_shown_) {
            write_all(too_small_notice(now.first, now.second));
            notice_shown_ = true;
            state_ = TerminalState{};
        }
        update_emergency_bytes(image.cursor_row, image.cursor_col);
        return;
    }
    notice_shown_ = false;
    std::string out = render_difference(shown_, image, state_, options_);
    shown_ = image;
    write_all(out);
    update_emergency_bytes(image.cursor_row, image.cursor_col);
}

void Terminal::redraw_after_resize() {
    std::lock_guard<std::mutex> lock(draw_mutex_);
    if (!output_taken_ || !have_image_) return;
    state_.painted = false;
    notice_shown_ = false;
    size_ = {-1, -1};
    draw_locked(last_);
}

void Terminal::redraw_all() {
    std::lock_guard<std::mutex> lock(draw_mutex_);
    if (!output_taken_ || !have_image_) return;
    // Whatever was shown meanwhile, and the modes the terminal was given back
    // with, are unknown: everything is sent again.
    state_ = TerminalState{};
    notice_shown_ = false;
    size_ = {-1, -1};
    draw_locked(last_);
}

void Terminal::restore(int cursor_row, int cursor_col) {
    stop_watcher();
    std::lock_guard<std::mutex> lock(draw_mutex_);
    if (output_taken_) {
        if (notice_shown_) {
            write_all(restore_after_notice(options_));
        } else {
            write_all(restore_sequence(cursor_row, cursor_col, options_));
        }
        output_taken_ = false;
    }
    if (raw_) {
        ::tcsetattr(control_fd_, TCSADRAIN, &saved_);
        raw_ = false;
    }
    state_ = TerminalState{};
    notice_shown_ = false;
    if (handle_signals_) {
        terminal_signals::disarm();
        terminal_signals::uninstall();
    }
}

void Terminal::wake() { wake_through(wake_pipe_[1]); }

void Terminal::start_key_watcher(KeyCallbacks callbacks) {
    if (watcher_.joinable()) return;
    callbacks_ = std::move(callbacks);
    if (tty_in_) enter_raw_mode();
    if (handle_signals_) {
        terminal_signals::install();
        terminal_signals::set_wake_fd(wake_pipe_[1]);
    }
    stop_ = false;
    watcher_ = std::thread([this] { watcher_loop(); });
}

void Terminal::stop_watcher() {
    if (!watcher_.joinable()) return;
    stop_ = true;
    wake();
    if (watcher_.get_id() == std::this_thread::get_id()) {
        watcher_.detach();  // the end came from a callback: the loop ends by itself
        return;
    }
    watcher_.join();
    stop_ = false;
}

int Terminal::decoder_timeout() const { return decoder_.pending() ? KeyDecoder::kEscapeTimeoutMs : -1; }

void Terminal::decode_input(bool timed_out, bool readable, std::vector<KeyEvent>& events,
                            std::vector<KeyCallbacks::Instant>& arrived) {
    events.clear();
    arrived.clear();
    if (timed_out) {
        // A lone Esc, told from a sequence only now: it came when its byte did.
        decoder_.timeout(events);
        arrived.assign(events.size(), pending_since_);
        return;
    }
    if (!readable) return;
    char buf[512];
    const ssize_t got = ::read(in_fd_, buf, sizeof buf);
    if (got > 0) {
        const auto now = std::chrono::steady_clock::now();
        const bool was_pending = decoder_.pending();
        decoder_.feed(std::string_view(buf, static_cast<std::size_t>(got)), events);
        arrived.assign(events.size(), now);
        if (was_pending && !events.empty()) arrived.front() = pending_since_;
        if (decoder_.pending() && !(was_pending && events.empty())) pending_since_ = now;
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        std::lock_guard<std::mutex> lock(watch_mutex_);
        input_ended_ = true;  // the terminal is gone
    }
}

bool Terminal::notice_shown() {
    std::lock_guard<std::mutex> lock(draw_mutex_);
    return notice_shown_;
}

void Terminal::dispatch(const std::vector<KeyEvent>& events,
                        const std::vector<KeyCallbacks::Instant>& arrived) {
    // Keys typed while the notice hides the picture were typed blind: they
    // neither answer the question behind it nor end a pause.
    if (events.empty() || notice_shown()) return;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const KeyEvent& e = events[i];
        if (callbacks_.on_press) callbacks_.on_press(arrived[i]);
        if (e.kind == KeyEvent::Kind::key) {
            if (callbacks_.on_key) callbacks_.on_key(e.key);
        } else if (e.kind == KeyEvent::Kind::unrepresentable) {
            if (callbacks_.on_unrepresentable) callbacks_.on_unrepresentable();
        }
    }
}

void Terminal::watcher_loop() {
    std::vector<KeyEvent> events;
    std::vector<KeyCallbacks::Instant> arrived;
    while (!stop_) {
        bool reading;
        {
            std::lock_guard<std::mutex> lock(watch_mutex_);
            if (suspended_ && !watcher_idle_) {
                watcher_idle_ = true;
                watch_cv_.notify_all();
            }
            reading = !suspended_ && tty_in_ && !input_ended_;
        }
        pollfd fds[2] = {{wake_pipe_[0], POLLIN, 0}, {in_fd_, POLLIN, 0}};
        int r = ::poll(fds, reading ? 2 : 1, reading ? decoder_timeout() : -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) drain(wake_pipe_[0]);
        if (stop_) break;
        if (terminal_signals::take_interrupt()) {
            bool to_command;
            {
                std::lock_guard<std::mutex> lock(watch_mutex_);
                to_command = suspended_;
                if (to_command) command_break_ = true;
            }
            if (to_command) {
                wake_through(reader_pipe_[1]);
            } else {
                if (callbacks_.on_press) callbacks_.on_press(std::chrono::steady_clock::now());
                if (callbacks_.on_interrupt) callbacks_.on_interrupt();
            }
        }
        if (terminal_signals::take_continue()) redraw_all();
        if (terminal_signals::take_resize()) redraw_after_resize();
        if (!reading) continue;
        decode_input(r == 0, fds[1].revents != 0, events, arrived);
        dispatch(events, arrived);
    }
}

void Terminal::suspend_key_watcher() {
    std::unique_lock<std::mutex> lock(watch_mutex_);
    suspended_ = true;
    command_break_ = false;
    if (!watcher_.joinable()) return;
    watcher_idle_ = false;
    lock.unlock();
    wake();
    lock.lock();
    watch_cv_.wait(lock, [this] { return watcher_idle_ || !watcher_.joinable(); });
}

void Terminal::resume_key_watcher() {
    std::deque<std::pair<Key, KeyCallbacks::Instant>> keys;
    {
        std::lock_guard<std::mutex> lock(watch_mutex_);
        // An interrupt key pressed while the command ran was the command's,
        // even when the watcher has not looked at it yet.
        terminal_signals::clear_interrupt();
        suspended_ = false;
        watcher_idle_ = false;
        command_break_ = false;
        keys.swap(unread_keys_);
    }
    drain(reader_pipe_[0]);
    // Typed while the command ran: they keep the time they came.
    for (const auto& [k, at] : keys) {
        if (callbacks_.on_press) callbacks_.on_press(at);
        if (callbacks_.on_key) callbacks_.on_key(k);
    }
    wake();
}

int Terminal::read_key_blocking() {
    if (!tty_in_) {
        const auto byte = read_byte(in_fd_);
        return byte ? *byte : -1;
    }
    enter_raw_mode();
    std::vector<KeyEvent> events;
    std::vector<KeyCallbacks::Instant> arrived;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(watch_mutex_);
            if (!unread_keys_.empty()) {
                const Key k = unread_keys_.front().first;
                unread_keys_.pop_front();
                return k.has_character() ? k.code() : 0;
            }
            if (command_break_) {
                command_break_ = false;
                return kInterruptKey;
            }
            if (input_ended_) return -1;
        }
        bool watched = watcher_.joinable();
        int signal_fd = watched ? reader_pipe_[0] : wake_pipe_[0];
        pollfd fds[2] = {{in_fd_, POLLIN, 0}, {signal_fd, POLLIN, 0}};
        int r = ::poll(fds, 2, decoder_timeout());
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (fds[1].revents != 0) {
            drain(signal_fd);
            if (!watched) {
                if (terminal_signals::take_interrupt()) return kInterruptKey;
                if (terminal_signals::take_continue()) redraw_all();
                if (terminal_signals::take_resize()) redraw_after_resize();
            }
        }
        decode_input(r == 0, fds[0].revents != 0, events, arrived);
        if (events.empty() || notice_shown()) continue;  // typed blind: not the command's
        std::lock_guard<std::mutex> lock(watch_mutex_);
        for (std::size_t i = 0; i < events.size(); ++i)
            if (events[i].kind == KeyEvent::Kind::key) unread_keys_.emplace_back(events[i].key, arrived[i]);
    }
}

}  // namespace ulvex::platform
