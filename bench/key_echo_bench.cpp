// SPDX-License-Identifier: GPL-3.0-or-later
// How long a typed key takes to come back on the screen: the built `ulvex`
// waits at the main screen's question on a pseudo-terminal of 80x25, and
// `raw_echo` (the least a raw-mode program can do: read a byte, write it back)
// runs on a second one. Keys go to the two in turn, one at a time; for each,
// the time from writing the key to the master side until its echo is read
// there. After each measured key a Backspace (not measured) keeps the line short.
// Several builds of ulvex (`--ulvex` given again) are measured in the same run,
// each on its own terminal, the keys going round all of them and the yardstick
// in an order that turns with every key, so that a change of the machine's load
// meets them all alike.
//
//   key_echo_bench [--ulvex PATH]... [--peer PATH] [--keys N]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ulvex::bench::fail;
using Clock = std::chrono::steady_clock;

// One program on the slave side of its own pseudo-terminal.
struct Pty {
    pid_t pid = -1;
    int master = -1;
    std::string seen;  // what it wrote and was not yet looked at

    // Reads what is there within `ms` milliseconds; false when nothing came.
    bool read_some(int ms) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return false;
        char buf[8192];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    void wait_for(const std::string& text, int ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (seen.find(text) == std::string::npos) {
            if (Clock::now() > until) fail("no \"" + text + "\" on the terminal");
            read_some(50);
        }
        seen.erase(0, seen.find(text) + text.size());
    }
    // Reads until the program has been quiet for `ms` milliseconds.
    void settle(int ms) {
        while (read_some(ms)) {
        }
        seen.clear();
    }
    void type(char key) const {
        if (::write(master, &key, 1) != 1) fail("write to the terminal");
    }
};

Pty spawn(const fs::path& program, const fs::path& folder) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    Pty t;
    t.pid = ::forkpty(&t.master, nullptr, nullptr, &ws);
    if (t.pid < 0) fail("forkpty");
    if (t.pid == 0) {
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        ::setenv("TERM", "xterm-256color", 1);
        ::setenv("ULVEX_AUDIO", "none", 1);
        char* args[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execve(args[0], args, environ);
        ::_exit(127);
    }
    return t;
}

// One key's round trip in microseconds.
double echo_time(Pty& t, char key) {
    t.settle(2);
    const auto start = Clock::now();
    t.type(key);
    while (t.seen.find(key) == std::string::npos)
        if (!t.read_some(2000)) fail("no echo of a key");
    const auto end = Clock::now();
    t.type('\x7f');  // Backspace, as the terminal sends it
    if (!t.read_some(2000)) fail("no echo of Backspace");
    return std::chrono::duration<double, std::micro>(end - start).count();
}

struct Spread {
    double median, low, high;  // median, 10th and 90th percentile
};

Spread spread_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))]; };
    return {at(0.5), at(0.1), at(0.9)};
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path bench_dir = fs::read_symlink("/proc/self/exe").parent_path();
    std::vector<fs::path> builds;
    fs::path peer = bench_dir / "raw_echo";
    int keys = 200;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--ulvex" && i + 1 < argc)
            builds.push_back(fs::absolute(argv[++i]));
        else if (a == "--peer" && i + 1 < argc)
            peer = fs::absolute(argv[++i]);
        else if (a == "--keys" && i + 1 < argc)
            keys = std::max(10, std::atoi(argv[++i]));
        else
            fail("unknown argument " + a);
    }
    if (builds.empty()) builds.push_back(bench_dir.parent_path() / "ulvex");
    for (const auto& p : builds)
        if (!fs::exists(p)) fail("no program at " + p.string());
    if (!fs::exists(peer)) fail("no program at " + peer.string());
    const fs::path dir = ulvex::bench::scratch_folder("echo"), start = dir / "winpack";
    fs::create_directories(start / "upload");
    fs::create_directories(start / "mail" / "send");
    std::ofstream(start / "ulvex.cfg") << "IK0ABC\r\n";

    // Each build in a start directory of its own (the start lock allows one
    // program a folder); the yardstick last.
    std::vector<Pty> ptys;
    for (std::size_t b = 0; b < builds.size(); ++b) {
        const fs::path folder = dir / ("winpack" + std::to_string(b));
        fs::copy(start, folder, fs::copy_options::recursive);
        ptys.push_back(spawn(builds[b], folder));
    }
    for (auto& program : ptys) {
        program.wait_for("INVIO", 5000);
        program.settle(800);  // the tones are over
        program.type('\r');
        program.wait_for("splittare", 5000);
        program.settle(300);
    }
    ptys.push_back(spawn(peer, start));
    for (auto& t : ptys) t.settle(200);

    const std::size_t n = ptys.size();
    std::vector<std::vector<double>> times(n);
    for (int i = 0; i < keys; ++i) {
        const char key = static_cast<char>('a' + i % 16);  // no q: it ends the yardstick
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t which = (static_cast<std::size_t>(i) + k) % n;
            times[which].push_back(echo_time(ptys[which], key));
        }
    }
    const Spread y = spread_of(times.back());
    std::printf("Key to echo over a pseudo-terminal, %d keys each, taken in turn\n", keys);
    for (std::size_t b = 0; b < builds.size(); ++b) {
        const Spread o = spread_of(times[b]);
        std::printf("  ulvex %s:\n    median %.1f us (10%%-90%%: %.1f - %.1f us)\n", builds[b].c_str(),
                    o.median, o.low, o.high);
    }
    std::printf("  raw_echo:  median %.1f us (10%%-90%%: %.1f - %.1f us)\n", y.median, y.low, y.high);
    for (std::size_t b = 0; b < builds.size(); ++b)
        std::printf("key echo ratio%s: %.3f (goal: at most 1.100)\n",
                    builds.size() > 1 ? (" of build " + std::to_string(b + 1)).c_str() : "",
                    spread_of(times[b]).median / y.median);

    ptys.back().type('q');
    for (Pty& t : ptys) {
        ::kill(t.pid, SIGKILL);
        ::waitpid(t.pid, nullptr, 0);
        ::close(t.master);
    }
    fs::remove_all(dir);
    return 0;
}
