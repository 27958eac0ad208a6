// SPDX-License-Identifier: GPL-3.0-or-later
// What the program costs while it waits for a key: the built `ulvex` runs on a
// pseudo-terminal of 80x25 in a scratch start directory; once it waits at the
// main screen's question, and again at the closing line after a four-part job
// (waiting for Esc), the wake-ups (context switches) and the CPU time of all
// its threads are read from /proc over 5 seconds.
//
//   idle_bench [--ulvex PATH] [--seconds N]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "bench_support.hpp"

// Starts the program on a pseudo-terminal, plays the operator by script and prints what each wait
// for a key costs. main forks the child and talks to it through Screen, whose own thread drains
// the terminal while main types keys and looks for expected text. At each resting point measure
// takes two usage_of snapshots and prints their difference. Screen has to live as long as the
// child may write, since a full terminal buffer would block the program, and it goes before the
// master descriptor is closed.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using ulvex::bench::fail;
using namespace std::chrono_literals;

struct Usage {
    long long switches = 0;  // voluntary and involuntary, all threads
    long long cpu_ns = 0;    // time on a CPU, all threads
    int threads = 0;
};

// The kernel's counters run from each thread's start, so one result means little alone; callers
// subtract two. Only threads alive at the moment of the call are summed.
Usage usage_of(pid_t pid) {
    Usage u;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty loop and totals of 0
    // instead of an exception.
    for (const auto& t : fs::directory_iterator(tasks, ec)) {
        ++u.threads;
        std::ifstream status(t.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            // rfind at position 0 tests the start of the line only, so "voluntary" does not match
            // inside "nonvoluntary". atoll then skips the tab after the colon.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                u.switches += std::atoll(line.c_str() + line.find(':') + 1);
        }
        // The first number in schedstat is the time spent on a CPU in nanoseconds; the others are
        // left unread.
        std::ifstream sched(t.path() / "schedstat");
        long long ns = 0;
        if (sched >> ns) u.cpu_ns += ns;
    }
    return u;
}

// The terminal's side: everything the program writes is read and kept.
class Screen {
public:
    explicit Screen(int fd) : fd_(fd), reader_([this] { run(); }) {}
    // The reader sees the flag within one poll timeout, about 50 ms, and must be joined before the
    // members it uses are destroyed.
    ~Screen() {
        stop_ = true;
        reader_.join();
    }
    // Searches all output since the start, so text that arrived before the call counts too. The
    // text must appear unbroken, with no escape sequence inside it.
    bool wait_for(const std::string& text, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard lock(mutex_);
                if (seen_.find(text) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    void type(const std::string& keys) {
        if (::write(fd_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
            fail("write to the terminal");
    }

private:
    void run() {
        char buf[4096];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            // Locked only for the append, so wait_for can search while this thread sits in poll or
            // read.
            std::lock_guard lock(mutex_);
            seen_.append(buf, static_cast<std::size_t>(n));
        }
    }
    int fd_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string seen_;
    // Declared last because members are initialised in this order: the thread uses all the others
    // as soon as it starts.
    std::thread reader_;
};

// For example, 12 switches between the snapshots over 5 seconds print as 2.4 wake-ups a second.
// seconds must not be 0, which main ensures.
void measure(const char* where, pid_t pid, int seconds) {
    std::this_thread::sleep_for(500ms);  // let the screen settle
    const Usage a = usage_of(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const Usage b = usage_of(pid);
    std::printf("  %-34s %d threads: %lld wake-ups, %.2f ms CPU in %d s (%.1f wake-ups a second)\n", where,
                b.threads, b.switches - a.switches, static_cast<double>(b.cpu_ns - a.cpu_ns) / 1e6, seconds,
                static_cast<double>(b.switches - a.switches) / seconds);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    fs::path ulvex = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "ulvex";
    int seconds = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Made absolute because the child changes its directory before execve.
        if (a == "--ulvex" && i + 1 < argc)
            ulvex = fs::absolute(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::max(1, std::atoi(argv[++i]));
        else
            fail("unknown argument " + a);
    }
    if (!fs::exists(ulvex)) fail("no program at " + ulvex.string());
    const fs::path dir = ulvex::bench::scratch_folder("idle"), start = dir / "winpack";
    fs::create_directories(start / "upload");
    fs::create_directories(start / "mail" / "send");
    std::ofstream(start / "ulvex.cfg") << "IK0ABC\r\n";
    {
        std::ofstream f(start / "upload" / "FILE.BIN", std::ios::binary);
        std::mt19937 rng(7);
        for (int i = 0; i < 20000; ++i) f.put(static_cast<char>(rng()));
    }

    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    int master = -1;
    // The child gets the terminal as its standard input, output and error, already 80x25 when the
    // program first asks.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) fail("forkpty");
    if (pid == 0) {
        if (::chdir(start.c_str()) != 0) ::_exit(126);
        ::setenv("TERM", "xterm-256color", 1);
        ::setenv("ULVEX_AUDIO", "none", 1);
        char* args[] = {const_cast<char*>(ulvex.c_str()), nullptr};
        ::execve(args[0], args, environ);
        ::_exit(127);
    }
    std::printf("Waiting for a key, %s (all threads, from /proc)\n", ulvex.c_str());
    {
        Screen screen(master);
        if (!screen.wait_for("INVIO", 5000ms)) fail("no splash screen");
        std::this_thread::sleep_for(1000ms);  // the tones are over
        measure("splash screen, waiting for Enter:", pid, seconds);
        screen.type("\r");
        std::this_thread::sleep_for(1000ms);
        measure("main screen's question:", pid, seconds);
        screen.type("FILE.BIN\r");
        std::this_thread::sleep_for(300ms);
        // Four Enters accept the defaults, then come the description and the confirmation. The
        // pauses give each question time to appear before its answer.
        for (const char* k : {"\r", "\r", "\r", "\r", "Prova\r", "S\r"}) {
            screen.type(k);
            std::this_thread::sleep_for(300ms);
        }
        if (!screen.wait_for("ESC", 30000ms)) fail("the job did not reach its closing line");
        measure("closing line, waiting for Esc:", pid, seconds);
        screen.type("\x1b");
        int ws_status = 0;
        // waitpid returns 0 while the child still runs, so this allows it up to 100 x 50 ms, 5
        // seconds, to end by itself, with Screen still reading its last output.
        for (int i = 0; i < 100 && ::waitpid(pid, &ws_status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(50ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(master);
    fs::remove_all(dir);
    return 0;
}
