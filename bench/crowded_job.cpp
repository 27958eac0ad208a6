// SPDX-License-Identifier: GPL-3.0-or-later
// The cost of one job in crowded folders against empty ones: the built `ulvex`
// sends the same file (four parts at the default part size) from a start
// directory whose folders are empty, and from one with 2000 old messages in
// mail/send, 2000 other files in upload/ and 2000 folders beside the start
// directory. Keys come from a file, output goes to a file. The CPU time of the
// whole job (ulvex and the encoder it runs: user + system time from wait4) is
// measured over several runs of each, taken in turns; the medians and their
// ratio are printed.
//
//   crowded_job [--ulvex PATH] [--runs N] [--entries N]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ulvex::bench::fail;
using ulvex::bench::scratch_folder;
using ulvex::bench::write_file;

// A start directory below `dir`, crowded with `entries` of each kind or empty.
fs::path make_tree(const fs::path& dir, int entries) {
    const fs::path start = dir / "winpack";
    fs::create_directories(start / "upload");
    fs::create_directories(start / "mail" / "send");
    write_file(start / "ulvex.cfg", "IK0ABC\r\n");
    std::mt19937_64 rng(42);
    std::string data(20000, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    write_file(start / "upload" / "FILE.BIN", data);
    char name[64];
    for (int i = 0; i < entries; ++i) {
        std::snprintf(name, sizeof name, "%08d.txt", 10000000 + i);
        write_file(start / "mail" / "send" / name, "B\r\nALL\r\nITA\r\nold message\r\n\r\ntext\r\n");
        std::snprintf(name, sizeof name, "other%04d.dat", i);
        write_file(start / "upload" / name, "x");
        std::snprintf(name, sizeof name, "folder%04d", i);
        fs::create_directory(dir / name);
    }
    return start;
}

// Runs ulvex in `start` with the keys; returns the CPU seconds of the whole
// job (ulvex and what it waited for) and checks that it delivered.
double run_job(const fs::path& ulvex, const fs::path& start, const fs::path& keys, const fs::path& out) {
    const pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        const int in = ::open(keys.c_str(), O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(o, 2) < 0) ::_exit(126);
        if (::chdir(start.c_str()) != 0) ::_exit(126);
        char* argv[] = {const_cast<char*>(ulvex.c_str()), nullptr};
        ::execve(argv[0], argv, environ);
        ::_exit(127);
    }
    int ws = 0;
    struct rusage ru {};
    while (::wait4(pid, &ws, 0, &ru) < 0) {
        if (errno != EINTR) fail("wait4");
    }
    if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0)
        fail("the job did not end with status 0 in " + start.string());
    int delivered = 0;
    for (const auto& e : fs::directory_iterator(start / "mail" / "send"))
        delivered += e.path().filename().string().rfind("1000", 0) != 0;  // not one of the old ones
    if (delivered != 5) fail("the job delivered " + std::to_string(delivered) + " messages, not 5");
    auto seconds = [](const struct timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(ru.ru_utime) + seconds(ru.ru_stime);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path ulvex = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "ulvex";
    int runs = 5, entries = 2000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--ulvex" && i + 1 < argc)
            ulvex = fs::absolute(argv[++i]);
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--entries" && i + 1 < argc)
            entries = std::max(1, std::atoi(argv[++i]));
        else
            fail("unknown argument " + a);
    }
    if (!fs::exists(ulvex)) fail("no program at " + ulvex.string() + " (build the target ulvex)");
    const fs::path dir = scratch_folder("crowded");
    // Enter at the splash screen, the file name, type, recipient, route and
    // part size by default, the description, the confirmation, Esc at the end.
    write_file(dir / "keys", "\rFILE.BIN\r\r\r\r\rProva\rS\r\x1B");

    std::printf("One job of four parts (20000 bytes), %d runs of each, in turns;\n", runs);
    std::printf("crowded: %d old messages in mail/send, %d other files in upload/, %d folders beside\n",
                entries, entries, entries);
    // Both trees are made once and left to age, as the operator's folders
    // are; after each run the job's messages are taken out again.
    const fs::path empty_dir = dir / "empty", crowded_dir = dir / "crowded";
    fs::create_directory(empty_dir);
    fs::create_directory(crowded_dir);
    const fs::path empty_start = make_tree(empty_dir, 0), crowded_start = make_tree(crowded_dir, entries);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<double> empty, crowded;
    for (int r = 0; r < runs; ++r) {
        for (const bool full : {false, true}) {
            const fs::path start = full ? crowded_start : empty_start;
            const double cpu = run_job(ulvex, start, dir / "keys", dir / "out");
            (full ? crowded : empty).push_back(cpu);
            std::printf("  run %d %-7s CPU %.1f ms\n", r + 1, full ? "crowded" : "empty", cpu * 1e3);
            std::fflush(stdout);
            std::vector<fs::path> made;
            for (const auto& e : fs::directory_iterator(start / "mail" / "send"))
                if (e.path().filename().string().rfind("1000", 0) != 0) made.push_back(e.path());
            for (const auto& p : made) fs::remove(p);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    const double e = median(empty), c = median(crowded);
    std::printf("job CPU, median: empty %.1f ms, crowded %.1f ms, ratio crowded/empty %.3f (goal <= 1.25)\n",
                e * 1e3, c * 1e3, c / e);
    fs::remove_all(dir);
    return 0;
}
