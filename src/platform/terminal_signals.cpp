// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/terminal_signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <memory>

#include "platform/bytes.hpp"

namespace ulvex::platform::terminal_signals {

namespace {

// What a signal handler needs to give the terminal back. The restoring bytes
// are kept twice: the one not shown to the handlers is filled, then swapped in.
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

bool is_one_of(int sig, const int* first, const int* last) { return std::find(first, last, sig) != last; }

}  // namespace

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
        (void)write_fully(fd, std::string_view(g_emergency.bytes[w], static_cast<std::size_t>(n)));
        if (flags != -1) ::fcntl(fd, F_SETFL, flags);
    }
    if (g_emergency.have_modes.load()) ::tcsetattr(g_emergency.control_fd, TCSANOW, &g_emergency.saved);
    errno = saved_errno;
}

void install() {
    if (g_handlers_installed.exchange(true)) return;
    install_alternate_stack();
    for (std::size_t i = 0; i < std::size(kAllSignals); ++i) {
        int sig = kAllSignals[i];
        struct sigaction sa {};
        sigemptyset(&sa.sa_mask);
        if (is_one_of(sig, std::begin(kCrashSignals), std::end(kCrashSignals))) {
            sa.sa_handler = on_crash_signal;
            sa.sa_flags = SA_ONSTACK;
        } else if (is_one_of(sig, std::begin(kEndSignals), std::end(kEndSignals))) {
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

void uninstall() {
    if (!g_handlers_installed.exchange(false)) return;
    for (std::size_t i = 0; i < std::size(kAllSignals); ++i)
        ::sigaction(kAllSignals[i], &g_old_actions[i], nullptr);
}

void arm_modes(int control_fd, const termios& saved) {
    g_emergency.control_fd = control_fd;
    g_emergency.saved = saved;
    g_emergency.have_modes = true;
    g_emergency.done = false;
    g_emergency.armed = true;
}

void forget_modes() { g_emergency.have_modes = false; }

void arm_output(int out_fd) {
    g_emergency.out_fd = out_fd;
    g_emergency.done = false;
    g_emergency.armed = true;
}

void set_restore_bytes(std::string_view bytes) {
    int w = 1 - g_emergency.which.load();
    std::size_t n = std::min(bytes.size(), sizeof g_emergency.bytes[0]);
    std::memcpy(g_emergency.bytes[w], bytes.data(), n);
    g_emergency.length[w] = static_cast<int>(n);
    g_emergency.which = w;
}

void disarm() {
    g_emergency.armed = false;
    g_emergency.have_modes = false;
    g_wake_fd = -1;
}

void set_wake_fd(int fd) { g_wake_fd = fd; }

bool take_interrupt() {
    if (!g_interrupt_flag) return false;
    g_interrupt_flag = 0;
    return true;
}

bool take_resize() {
    if (!g_resize_flag) return false;
    g_resize_flag = 0;
    return true;
}

void clear_interrupt() { g_interrupt_flag = 0; }

}  // namespace ulvex::platform::terminal_signals
