// SPDX-License-Identifier: GPL-3.0-or-later
// A headless job's time against the encoder alone: `ulvex send` delivers a
// file of 100 parts (random bytes, the default part size) from a scratch start
// directory into its mail/send, and the encoder program alone encodes the same
// file with the job's command line and template in a folder of its own. The
// two run in turn, A B A B ..., and each pair gives a ratio
// (the pairing keeps the ratio fair when the machine's speed drifts), of
// wall time and of CPU (user and system of the process and the children it
// waited for: the job's figure includes its encoder's); the medians, the
// extremes and the median ratios are printed. Scratch files go under
// ULVEX_BENCH_DIR (default /tmp): on a disk the job's flushes of its record and
// messages count, on tmpfs they cost nothing. Every job must
// end with status 0 and 101 messages, or the benchmark fails.
//
//   send_bench [--ulvex PATH] [--runs N] [--parts N]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"

namespace {

namespace fs = std::filesystem;
using ulvex::bench::fail;
using ulvex::bench::random_file;
using ulvex::bench::scratch_folder;
using ulvex::bench::write_file;
using Clock = std::chrono::steady_clock;

// Bytes of one part at the default part size "6000": 62 * (6000 / 71 - 2).
constexpr std::uint64_t kPartBytes = 62 * (6000 / 71 - 2);

struct Times {
    double wall, cpu;  // seconds; cpu: user + system of the process and the children it waited for
};

// Runs argv in `dir` with every stream on /dev/null.
Times timed_run(const fs::path& dir, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage ru {};
    while (::wait4(pid, &status, 0, &ru) < 0) {
        if (errno != EINTR) fail("wait4");
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(args[0] + " failed in " + dir.string());
    auto sec = [](const struct timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {wall, sec(ru.ru_utime) + sec(ru.ru_stime)};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void print_row(const char* what, const std::vector<double>& v) {
    std::printf("  %-40s median %.4f s (min %.4f, max %.4f)\n", what, median(v),
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
}

}  // namespace

int main(int argc, char** argv) {
    // By default the build's own, beside this program's folder.
    fs::path ulvex = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "ulvex";
    int runs = 9;
    int parts = 100;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--ulvex" && i + 1 < argc) {
            ulvex = argv[++i];
        } else if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--parts" && i + 1 < argc) {
            parts = std::max(1, std::atoi(argv[++i]));
        } else {
            fail("usage: send_bench [--ulvex PATH] [--runs N] [--parts N]");
        }
    }
    ulvex = fs::absolute(ulvex);
    const fs::path encoder = ulvex.parent_path() / "ulvex-7plus";
    if (!fs::exists(ulvex) || !fs::exists(encoder))
        fail("ulvex and ulvex-7plus are needed: " + ulvex.string());

    const fs::path root = scratch_folder("send-bench");
    const fs::path start = root / "winpack";
    const fs::path alone = root / "alone";
    fs::create_directories(start / "upload");
    fs::create_directories(start / "mail" / "send");
    fs::create_directories(alone);
    write_file(start / "ulvex.cfg", "IK0ABC\r\n");
    // A little less than `parts` whole parts: exactly `parts` parts.
    const std::uint64_t size = kPartBytes * static_cast<std::uint64_t>(parts) - kPartBytes / 2;
    random_file(start / "upload" / "big.bin", size);
    fs::copy_file(start / "upload" / "big.bin", alone / "big.bin");
    write_file(alone / "format.def", ulvex::bench::kJobTemplate);

    const std::vector<std::string> job = {ulvex.string(),  "send",           "big.bin",
                                          "--description", "Banco di prova", "--quiet"};
    const std::vector<std::string> enc = {
        encoder.string(), "big.bin", "-t", "/ex", "-y", "-j", "-p", "-sb", "6000", "-tb", "format.def"};
    std::vector<double> job_s, enc_s, ratio, job_cpu, enc_cpu, cpu_ratio;
    for (int r = 0; r <= runs; ++r) {
        fs::remove_all(start / "mail" / "send");
        fs::create_directories(start / "mail" / "send");
        for (const auto& e : fs::directory_iterator(alone))
            if (e.path().extension() == ".upl") fs::remove(e.path());
        const Times a = timed_run(start, job);
        const Times b = timed_run(alone, enc);
        std::size_t made = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(start / "mail" / "send")) ++made;
        if (made != static_cast<std::size_t>(parts) + 1)
            fail("the job made " + std::to_string(made) + " messages, not " + std::to_string(parts + 1));
        if (r == 0) continue;  // a warm-up pair
        job_s.push_back(a.wall);
        enc_s.push_back(b.wall);
        ratio.push_back(a.wall / b.wall);
        job_cpu.push_back(a.cpu);
        enc_cpu.push_back(b.cpu);
        cpu_ratio.push_back(a.cpu / std::max(b.cpu, 1e-6));
    }
    fs::remove_all(root);

    std::printf("a %d-part job (%llu bytes), %d pairs after one warm-up pair:\n", parts,
                static_cast<unsigned long long>(size), runs);
    print_row("ulvex send, whole job, wall:", job_s);
    print_row("the encoder alone, same file, wall:", enc_s);
    print_row("ulvex send, whole job, CPU:", job_cpu);
    print_row("the encoder alone, same file, CPU:", enc_cpu);
    auto ratio_row = [](const char* what, const std::vector<double>& v) {
        std::printf("headless job / encoder alone, %s: median %.3f (min %.3f, max %.3f) (goal <= 1.5)\n",
                    what, median(v), *std::min_element(v.begin(), v.end()),
                    *std::max_element(v.begin(), v.end()));
    };
    ratio_row("wall", ratio);
    ratio_row("CPU", cpu_ratio);
    return 0;
}
