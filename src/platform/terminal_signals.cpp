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

#include "platform/toolkit/io.hpp"
#include "platform/toolkit/signals.hpp"

namespace ulvex::platform::terminal_signals {

namespace {

// What a signal handler needs to give the terminal back. The restoring bytes
// are kept twice: the one not shown to the handlers is filled, then swapped in.
struct Emergency {
    int out_fd = -1;
    int control_fd = -1;
    termios saved{};  // the modes found at take-over
    termios raw{};    // the program's own modes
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
volatile sig_atomic_t g_continue_flag = 0;
std::atomic<int> g_wake_fd{-1};
std::atomic<bool> g_handlers_installed{false};

// Signals whose default action ends the process with a core dump: handled on
// an own stack, so that a stack overflow is restored too.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};
// The other signals whose default action ends the process (the real-time
// signals as well, see is_end_signal).
constexpr int kEndSignals[] = {SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGALRM, SIGPIPE,
                               SIGXCPU, SIGXFSZ, SIGPOLL, SIGVTALRM, SIGPROF, SIGPWR,  SIGSTKFLT};
// Every signal number a handler may be put on: 1 to the last real-time signal.
constexpr int kLastSignal = 64;
struct sigaction g_old_actions[kLastSignal + 1];
bool g_installed[kLastSignal + 1] = {};

void wake_from_handler() {
    int fd = g_wake_fd.load();
    if (fd >= 0) {
        char c = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &c, 1);
    }
}

void default_and_raise(int sig) {
    (void)signals::set(sig, SIG_DFL);
    (void)::raise(sig);
}

// Writes the restoring bytes and puts the modes found at take-over back;
// async-signal-safe.
void put_back(bool hung_up);
// Whether this process owns the terminal now (not stopped, not in the
// background): only then are its modes changed and the restoring bytes
// written, since either would stop a process in the background.
bool in_foreground() {
    const int fd = g_emergency.control_fd >= 0 ? g_emergency.control_fd : g_emergency.out_fd;
    return fd >= 0 && ::tcgetpgrp(fd) == ::getpgrp();
}

void put_back(bool hung_up) {
    if (!in_foreground()) return;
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
}

extern "C" void on_crash_signal(int sig) {
    emergency_restore(false);
    default_and_raise(sig);
}

extern "C" void on_end_signal(int sig) {
    emergency_restore(sig == SIGHUP);
    default_and_raise(sig);
}

// Ctrl-Z's signal (sent by kill, since Ctrl-Z is a byte in raw mode): the
// terminal is given back, then the process stops as the default action would.
extern "C" void on_stop_signal(int sig) {
    const int saved_errno = errno;
    if (g_emergency.armed.load() && !g_emergency.done.load()) put_back(false);
    struct sigaction mine {};
    (void)signals::set(sig, SIG_DFL, 0, &mine);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    (void)::raise(sig);
    // Delivered, and the process stopped, as soon as it is unblocked here.
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    // Continued: the handler again (SIGCONT takes the terminal back).
    signals::put_back(sig, mine);
    errno = saved_errno;
}

// Continued after a stop: the program's own modes again, and the picture is
// drawn whole by the waiting thread. In the background nothing is touched; the
// SIGCONT that brings the process to the foreground does it.
extern "C" void on_continue_signal(int) {
    const int saved_errno = errno;
    if (g_emergency.armed.load() && !g_emergency.done.load() && in_foreground()) {
        if (g_emergency.have_modes.load()) ::tcsetattr(g_emergency.control_fd, TCSANOW, &g_emergency.raw);
        g_continue_flag = 1;
        wake_from_handler();
    }
    errno = saved_errno;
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

bool is_end_signal(int sig) {
    return is_one_of(sig, std::begin(kEndSignals), std::end(kEndSignals)) ||
           (sig >= SIGRTMIN && sig <= SIGRTMAX);
}

void put_handler(int sig, void (*handler)(int), int flags) {
    if (sig <= 0 || sig > kLastSignal) return;
    if (signals::set(sig, handler, flags, &g_old_actions[sig])) g_installed[sig] = true;
}

}  // namespace

void emergency_restore(bool hung_up) {
    if (!g_emergency.armed.load() || g_emergency.done.exchange(true)) return;
    int saved_errno = errno;
    put_back(hung_up);
    errno = saved_errno;
}

void install() {
    if (g_handlers_installed.exchange(true)) return;
    install_alternate_stack();
    for (int sig : kCrashSignals) put_handler(sig, on_crash_signal, SA_ONSTACK);
    for (int sig = 1; sig <= kLastSignal; ++sig)
        // One that was ignored when the program started does not end it.
        if (is_end_signal(sig) && !signals::ignored(sig)) put_handler(sig, on_end_signal, 0);
    put_handler(SIGINT, on_interrupt_signal, SA_RESTART);
    put_handler(SIGWINCH, on_resize_signal, SA_RESTART);
    if (!signals::ignored(SIGTSTP)) put_handler(SIGTSTP, on_stop_signal, SA_RESTART);
    put_handler(SIGCONT, on_continue_signal, SA_RESTART);
}

void uninstall() {
    if (!g_handlers_installed.exchange(false)) return;
    for (int sig = 1; sig <= kLastSignal; ++sig) {
        if (!g_installed[sig]) continue;
        signals::put_back(sig, g_old_actions[sig]);
        g_installed[sig] = false;
    }
}

void arm_modes(int control_fd, const termios& saved, const termios& raw) {
    g_emergency.control_fd = control_fd;
    g_emergency.saved = saved;
    g_emergency.raw = raw;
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

bool take_continue() {
    if (!g_continue_flag) return false;
    g_continue_flag = 0;
    return true;
}

void clear_interrupt() { g_interrupt_flag = 0; }

}  // namespace ulvex::platform::terminal_signals
