#include "platform/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/cp437.hpp"

namespace ulvex::platform {

// --- drawing -------------------------------------------------------------------

namespace {

constexpr int kRows = kScreenRows;
constexpr int kCols = kScreenCols;
static_assert(sizeof(Cell) == 2, "rows are compared as bytes");

// PC colour order (blue first) to the ANSI order (red first).
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int fg_of(int attr) { return attr & 0x0F; }
int bg_of(int attr) { return (attr >> 4) & 0x07; }
bool blink_of(int attr) { return (attr & 0x80) != 0; }

void append_number(std::string& out, int n) { out += std::to_string(n); }

void append_fg(std::string& out, int attr) {
    int f = fg_of(attr);
    append_number(out, f < 8 ? 30 + kAnsi[f] : 90 + kAnsi[f - 8]);
}

// A cell whose glyph is a blank shows only its background.
bool is_blank(std::uint8_t ch) { return cp437::glyph(ch) == U' '; }

bool looks_same(const Cell& a, const Cell& b) {
    if (is_blank(a.ch) && is_blank(b.ch)) return bg_of(a.attr) == bg_of(b.attr);
    return a.ch == b.ch && a.attr == b.attr;
}

// True when the attribute in effect already shows the cell right.
bool attr_fits(int current, const Cell& c) {
    if (current < 0) return false;
    if (is_blank(c.ch)) return bg_of(current) == bg_of(c.attr);
    return current == c.attr;
}

std::string cup(int row, int col) {
    std::string s = "\x1b[";
    if (row != 1 || col != 1) append_number(s, row);
    if (col != 1) {
        s += ';';
        append_number(s, col);
    }
    s += 'H';
    return s;
}

std::string cursor_forward(int n) {
    if (n <= 0) return {};
    std::string s = "\x1b[";
    if (n > 1) append_number(s, n);
    s += 'C';
    return s;
}

std::string shape_sequence(CursorShape shape, const RenderOptions& options) {
    if (options.linux_console) return shape == CursorShape::insert ? "\x1b[?4c" : "\x1b[?2c";
    return shape == CursorShape::insert ? "\x1b[2 q" : "\x1b[4 q";
}

// Brings the terminal cursor to (row, col) by the cheapest of the moves that
// are safe whatever the terminal's width: CUP; on the same row CUF or a few
// backspaces; CR and LF to go down a few rows.
void move_to(std::string& out, TerminalState& st, int row, int col) {
    if (st.row == row && st.col == col) return;
    std::string best = cup(row, col);
    auto consider = [&](std::string candidate) {
        if (candidate.size() < best.size()) best = std::move(candidate);
    };
    bool known = st.row >= 1 && st.col >= 1;
    if (known && st.row == row && st.col <= kCols) {
        if (col > st.col) {
            consider(cursor_forward(col - st.col));
        } else if (st.col - col <= 4) {
            consider(std::string(static_cast<std::size_t>(st.col - col), '\b'));
        }
    }
    if (known && row >= st.row && row - st.row <= 4) {
        std::string s = "\r";
        s.append(static_cast<std::size_t>(row - st.row), '\n');
        s += cursor_forward(col - 1);
        consider(std::move(s));
    }
    out += best;
    st.row = row;
    st.col = col;
}

void put_cell(std::string& out, TerminalState& st, const Cell& cell) {
    if (!attr_fits(st.attr, cell)) {
        // A blank needs only its background; keep the rest as it is.
        int target = cell.attr;
        if (is_blank(cell.ch) && st.attr >= 0) target = (st.attr & ~0x70) | (cell.attr & 0x70);
        out += sgr_sequence(st.attr, static_cast<std::uint8_t>(target));
        st.attr = target;
    }
    cp437::append_utf8(out, cp437::glyph(cell.ch));
    ++st.col;  // from column 80 this becomes 81: just behind the picture's last column
}

void place_cursor(std::string& out, TerminalState& st, const ScreenImage& image,
                  const RenderOptions& options) {
    int row = std::clamp(image.cursor_row, 1, kRows);
    int col = std::clamp(image.cursor_col, 1, kCols);
    // Also a hidden cursor goes to the print position, so that anything written
    // to the terminal directly appears there.
    move_to(out, st, row, col);
    if (image.cursor_visible) {
        int shape = static_cast<int>(image.cursor_shape);
        if (st.cursor_shape != shape) {
            out += shape_sequence(image.cursor_shape, options);
            st.cursor_shape = shape;
        }
        if (st.cursor_visible != 1) {
            out += "\x1b[?25h";
            st.cursor_visible = 1;
        }
    }
}

void hide_if_hidden(std::string& out, TerminalState& st, const ScreenImage& image) {
    if (!image.cursor_visible && st.cursor_visible != 0) {
        out += "\x1b[?25l";
        st.cursor_visible = 0;
    }
}

}  // namespace

std::string sgr_sequence(int from, std::uint8_t attr) {
    std::string params;
    auto add = [&](auto append) {
        if (!params.empty()) params += ';';
        append();
    };
    if (from < 0) {
        params = "0";
        add([&] { append_fg(params, attr); });
        add([&] { append_number(params, 40 + kAnsi[bg_of(attr)]); });
        if (blink_of(attr)) add([&] { params += '5'; });
    } else {
        if (fg_of(from) != fg_of(attr)) add([&] { append_fg(params, attr); });
        if (bg_of(from) != bg_of(attr)) add([&] { append_number(params, 40 + kAnsi[bg_of(attr)]); });
        if (blink_of(from) != blink_of(attr)) add([&] { params += blink_of(attr) ? "5" : "25"; });
    }
    if (params.empty()) return {};
    return "\x1b[" + params + "m";
}

std::string render_full(const ScreenImage& image, TerminalState& state, const RenderOptions& options) {
    std::string out;
    out.reserve(8192);
    int shape = state.cursor_shape;
    int visible = state.cursor_visible;
    state = TerminalState{};
    state.cursor_shape = shape;
    state.cursor_visible = visible;
    hide_if_hidden(out, state, image);
    out += "\x1b[H\x1b[2J";
    state.row = 1;
    state.col = 1;
    for (int r = 1; r <= kRows; ++r) {
        if (r > 1) {
            out += "\r\n";
            state.row = r;
            state.col = 1;
        }
        for (int c = 1; c <= kCols; ++c) put_cell(out, state, image.at(r, c));
    }
    state.painted = true;
    place_cursor(out, state, image, options);
    return out;
}

std::string render_difference(const ScreenImage& before, const ScreenImage& after, TerminalState& state,
                              const RenderOptions& options) {
    if (!state.painted) return render_full(after, state, options);
    std::string out;
    hide_if_hidden(out, state, after);
    for (int r = 1; r <= kRows; ++r) {
        if (std::memcmp(&before.at(r, 1), &after.at(r, 1), kCols * sizeof(Cell)) == 0) continue;
        for (int c = 1; c <= kCols; ++c) {
            const Cell& cell = after.at(r, c);
            if (looks_same(before.at(r, c), cell)) continue;
            move_to(out, state, r, c);
            put_cell(out, state, cell);
        }
    }
    place_cursor(out, state, after, options);
    return out;
}

namespace {

// Colours, cursor shape and cursor visibility as the terminal had them.
std::string modes_reset(const RenderOptions& options) {
    std::string out = "\x1b[0m";
    out += options.linux_console ? "\x1b[?0c" : "\x1b[0 q";
    out += "\x1b[?25h";
    return out;
}

// The end while the notice stands in for the picture: the prompt goes below it.
std::string restore_after_notice(const RenderOptions& options) { return "\r\n" + modes_reset(options); }

}  // namespace

std::string restore_sequence(int row, int col, const RenderOptions& options) {
    return cup(std::clamp(row, 1, kRows), std::clamp(col, 1, kCols)) + modes_reset(options);
}

std::string too_small_notice(int cols, int rows) {
    std::string out = "\x1b[0m\x1b[?25l\x1b[H\x1b[2J";
    out += "Finestra troppo piccola: servono almeno 80\u00d725 caratteri (ora ";
    append_number(out, cols);
    out += "\u00d7";
    append_number(out, rows);
    out += ")";
    return out;
}

// --- signals and the emergency restore -------------------------------------------

namespace {

// What a signal handler needs to give the terminal back, prepared beforehand:
// the handler only calls write() and tcsetattr().
struct Emergency {
    int out_fd = -1;
    int control_fd = -1;
    termios saved{};
    std::atomic<bool> have_modes{false};
    char bytes[2][128] = {};
    std::atomic<int> length[2] = {0, 0};
    std::atomic<int> which{0};
    std::atomic<bool> armed{false};
    std::atomic<bool> done{false};
};

Emergency g_emergency;
volatile sig_atomic_t g_interrupt_flag = 0;
volatile sig_atomic_t g_resize_flag = 0;
std::atomic<int> g_wake_fd{-1};
std::atomic<bool> g_handlers_installed{false};

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kEndSignals[] = {SIGTERM, SIGHUP};
constexpr int kAllSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTERM, SIGHUP, SIGINT, SIGWINCH};
struct sigaction g_old_actions[std::size(kAllSignals)];

void write_fully(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Async-signal-safe. With `hung_up` the write must not wait for a terminal
// that may be gone.
void emergency_restore(bool hung_up) {
    if (!g_emergency.armed.load() || g_emergency.done.exchange(true)) return;
    int saved_errno = errno;
    int w = g_emergency.which.load();
    int n = g_emergency.length[w].load();
    int fd = g_emergency.out_fd;
    if (fd >= 0 && n > 0) {
        int flags = -1;
        if (hung_up) {
            flags = ::fcntl(fd, F_GETFL);
            if (flags != -1) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        }
        write_fully(fd, g_emergency.bytes[w], static_cast<std::size_t>(n));
        if (flags != -1) ::fcntl(fd, F_SETFL, flags);
    }
    if (g_emergency.have_modes.load()) ::tcsetattr(g_emergency.control_fd, TCSANOW, &g_emergency.saved);
    errno = saved_errno;
}

void wake_from_handler() {
    int fd = g_wake_fd.load();
    if (fd >= 0) {
        char c = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &c, 1);
    }
}

void default_and_raise(int sig) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
    (void)::raise(sig);
}

extern "C" void on_crash_signal(int sig) {
    emergency_restore(false);
    default_and_raise(sig);
}

extern "C" void on_end_signal(int sig) {
    emergency_restore(sig == SIGHUP);
    default_and_raise(sig);
}

extern "C" void on_interrupt_signal(int) {
    int saved_errno = errno;
    g_interrupt_flag = 1;
    wake_from_handler();
    errno = saved_errno;
}

extern "C" void on_resize_signal(int) {
    int saved_errno = errno;
    g_resize_flag = 1;
    wake_from_handler();
    errno = saved_errno;
}

// An own stack for the crash handler, so that a stack overflow is restored too.
void install_alternate_stack() {
    static bool done = false;
    if (done) return;
    done = true;
    static std::unique_ptr<char[]> stack(new char[65536]);
    stack_t ss{};
    ss.ss_sp = stack.get();
    ss.ss_size = 65536;
    ss.ss_flags = 0;
    ::sigaltstack(&ss, nullptr);
}

void install_signal_handlers() {
    if (g_handlers_installed.exchange(true)) return;
    install_alternate_stack();
    for (std::size_t i = 0; i < std::size(kAllSignals); ++i) {
        int sig = kAllSignals[i];
        struct sigaction sa {};
        sigemptyset(&sa.sa_mask);
        if (std::find(std::begin(kCrashSignals), std::end(kCrashSignals), sig) != std::end(kCrashSignals)) {
            sa.sa_handler = on_crash_signal;
            sa.sa_flags = SA_ONSTACK;
        } else if (std::find(std::begin(kEndSignals), std::end(kEndSignals), sig) != std::end(kEndSignals)) {
            sa.sa_handler = on_end_signal;
        } else if (sig == SIGINT) {
            sa.sa_handler = on_interrupt_signal;
            sa.sa_flags = SA_RESTART;
        } else {
            sa.sa_handler = on_resize_signal;
            sa.sa_flags = SA_RESTART;
        }
        ::sigaction(sig, &sa, &g_old_actions[i]);
    }
}

void uninstall_signal_handlers() {
    if (!g_handlers_installed.exchange(false)) return;
    for (std::size_t i = 0; i < std::size(kAllSignals); ++i)
        ::sigaction(kAllSignals[i], &g_old_actions[i], nullptr);
}

void drain(int fd) {
    char buf[64];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
}

}  // namespace

// --- the terminal ------------------------------------------------------------------

void TerminalDisplay::present(const ScreenImage& image) { terminal_.present(image); }

Terminal& Terminal::instance() {
    static Terminal* t = [] {
        auto* created = new Terminal(STDIN_FILENO, STDOUT_FILENO, true);
        // Should this fail, only the put-back at exit() is lost.
        (void)std::atexit([] { emergency_restore(false); });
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
        g_emergency.control_fd = control_fd_;
        g_emergency.saved = saved_;
        g_emergency.have_modes = true;
        g_emergency.done = false;
        g_emergency.armed = true;
        install_signal_handlers();
    }
    if (::tcsetattr(control_fd_, TCSADRAIN, &t) != 0) {
        if (handle_signals_) g_emergency.have_modes = false;
        return;
    }
    raw_ = true;
}

void Terminal::take_over_output() {
    enter_raw_mode();
    output_taken_ = true;
    if (handle_signals_) {
        g_emergency.out_fd = out_fd_;
        g_emergency.done = false;
        g_emergency.armed = true;
        install_signal_handlers();
        g_wake_fd = wake_pipe_[1];
    }
}

void Terminal::write_all(const std::string& bytes) {
    if (!bytes.empty()) write_fully(out_fd_, bytes.data(), bytes.size());
}

void Terminal::update_emergency_bytes(int row, int col) {
    if (!handle_signals_) return;
    std::string bytes = notice_shown_ ? restore_after_notice(options_) : restore_sequence(row, col, options_);
    int w = 1 - g_emergency.which.load();
    std::size_t n = std::min(bytes.size(), sizeof g_emergency.bytes[0]);
    std::memcpy(g_emergency.bytes[w], bytes.data(), n);
    g_emergency.length[w] = static_cast<int>(n);
    g_emergency.which = w;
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
        g_emergency.armed = false;
        g_emergency.have_modes = false;
        g_wake_fd = -1;
        uninstall_signal_handlers();
    }
}

void Terminal::wake() {
    if (wake_pipe_[1] >= 0) {
        char c = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_pipe_[1], &c, 1);
    }
}

void Terminal::start_key_watcher(KeyCallbacks callbacks) {
    if (watcher_.joinable()) return;
    callbacks_ = std::move(callbacks);
    if (tty_in_) enter_raw_mode();
    if (handle_signals_) {
        install_signal_handlers();
        g_wake_fd = wake_pipe_[1];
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

bool Terminal::notice_shown() {
    std::lock_guard<std::mutex> lock(draw_mutex_);
    return notice_shown_;
}

void Terminal::dispatch(const std::vector<KeyEvent>& events) {
    // Keys typed while the notice hides the picture were typed blind: they
    // neither answer the question behind it nor end a pause.
    if (events.empty() || notice_shown()) return;
    for (const KeyEvent& e : events) {
        if (callbacks_.on_press) callbacks_.on_press();
        if (e.kind == KeyEvent::Kind::key) {
            if (callbacks_.on_key) callbacks_.on_key(e.key);
        } else if (e.kind == KeyEvent::Kind::unrepresentable) {
            if (callbacks_.on_unrepresentable) callbacks_.on_unrepresentable();
        }
    }
}

void Terminal::watcher_loop() {
    std::vector<KeyEvent> events;
    char buf[512];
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
        int timeout = reading && decoder_.pending() ? KeyDecoder::kEscapeTimeoutMs : -1;
        int r = ::poll(fds, reading ? 2 : 1, timeout);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) drain(wake_pipe_[0]);
        if (stop_) break;
        if (g_interrupt_flag) {
            g_interrupt_flag = 0;
            bool to_command;
            {
                std::lock_guard<std::mutex> lock(watch_mutex_);
                to_command = suspended_;
                if (to_command) command_break_ = true;
            }
            if (to_command) {
                char c = 1;
                [[maybe_unused]] ssize_t n = ::write(reader_pipe_[1], &c, 1);
            } else {
                if (callbacks_.on_press) callbacks_.on_press();
                if (callbacks_.on_interrupt) callbacks_.on_interrupt();
            }
        }
        if (g_resize_flag) {
            g_resize_flag = 0;
            redraw_after_resize();
        }
        if (!reading) continue;
        events.clear();
        if (r == 0) {
            decoder_.timeout(events);
        } else if (fds[1].revents != 0) {
            ssize_t got = ::read(in_fd_, buf, sizeof buf);
            if (got > 0) {
                decoder_.feed(std::string_view(buf, static_cast<std::size_t>(got)), events);
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                std::lock_guard<std::mutex> lock(watch_mutex_);
                input_ended_ = true;  // the terminal is gone
            }
        }
        dispatch(events);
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
    std::deque<Text> keys;
    {
        std::lock_guard<std::mutex> lock(watch_mutex_);
        // An interrupt key pressed while the command ran was the command's,
        // even when the watcher has not looked at it yet.
        g_interrupt_flag = 0;
        suspended_ = false;
        watcher_idle_ = false;
        command_break_ = false;
        keys.swap(unread_keys_);
    }
    drain(reader_pipe_[0]);
    for (const Text& k : keys) {
        if (callbacks_.on_press) callbacks_.on_press();
        if (callbacks_.on_key) callbacks_.on_key(k);
    }
    wake();
}

int Terminal::read_key_blocking() {
    if (!tty_in_) {
        unsigned char c;
        for (;;) {
            ssize_t got = ::read(in_fd_, &c, 1);
            if (got == 1) return c;
            if (got < 0 && errno == EINTR) continue;
            return -1;
        }
    }
    enter_raw_mode();
    std::vector<KeyEvent> events;
    char buf[256];
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(watch_mutex_);
            if (!unread_keys_.empty()) {
                Text k = std::move(unread_keys_.front());
                unread_keys_.pop_front();
                return static_cast<unsigned char>(k[0]);
            }
            if (command_break_) {
                command_break_ = false;
                return 3;
            }
            if (input_ended_) return -1;
        }
        bool watched = watcher_.joinable();
        int signal_fd = watched ? reader_pipe_[0] : wake_pipe_[0];
        pollfd fds[2] = {{in_fd_, POLLIN, 0}, {signal_fd, POLLIN, 0}};
        int timeout = decoder_.pending() ? KeyDecoder::kEscapeTimeoutMs : -1;
        int r = ::poll(fds, 2, timeout);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (fds[1].revents != 0) {
            drain(signal_fd);
            if (!watched) {
                if (g_interrupt_flag) {
                    g_interrupt_flag = 0;
                    return 3;
                }
                if (g_resize_flag) {
                    g_resize_flag = 0;
                    redraw_after_resize();
                }
            }
        }
        events.clear();
        if (r == 0) {
            decoder_.timeout(events);
        } else if (fds[0].revents != 0) {
            ssize_t got = ::read(in_fd_, buf, sizeof buf);
            if (got > 0) {
                decoder_.feed(std::string_view(buf, static_cast<std::size_t>(got)), events);
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                std::lock_guard<std::mutex> lock(watch_mutex_);
                input_ended_ = true;
            }
        }
        if (events.empty() || notice_shown()) continue;  // typed blind: not the command's
        std::lock_guard<std::mutex> lock(watch_mutex_);
        for (KeyEvent& e : events)
            if (e.kind == KeyEvent::Kind::key) unread_keys_.push_back(std::move(e.key));
    }
}

}  // namespace ulvex::platform
