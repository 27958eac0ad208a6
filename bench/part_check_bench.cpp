// SPDX-License-Identifier: GPL-3.0-or-later
// What the check of a job's part messages costs, against the job itself.
//
// Runs the built `ulvex` on a file of random bytes in a scratch start
// directory, keys read from a file, part size 36000 (505 code lines a part),
// and takes the CPU time of the whole job from wait4 (ulvex and everything it
// waited for: the command interpreter's children, the encoder). Then, in the
// same run, the check alone on that job's delivered part messages and its
// file, in this process: the same library function the job calls
// (services::check_parts), its CPU time from getrusage, best of 5. The job's
// time includes its own check, so the ratio is
//
//     check / (job - check)       (the goal: at most 0.20)
//
// Every part ends with a one-second pause that only a key press cuts short;
// the keys come from a file, so the pauses last their time (idle, no CPU): a
// 7 MB file gives 224 parts and runs about four minutes.
//
//   part_check_bench [--ulvex PATH] [MB...]     (default 1 7)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "services/part_check.hpp"

namespace {

namespace fs = std::filesystem;
using ulvex::bench::fail;
using ulvex::bench::random_file;
using ulvex::bench::write_file;

double seconds(const struct rusage& ru) {
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Runs ulvex in `start` with `keys` as its standard input; its CPU seconds
// with all it waited for.
double run_job(const fs::path& ulvex, const fs::path& start, const fs::path& keys, int& status) {
    const pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        const int in = ::open(keys.c_str(), O_RDONLY);
        const int out = ::open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || ::chdir(start.c_str()) != 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execl(ulvex.c_str(), "ulvex", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int ws = 0;
    struct rusage ru {};
    while (::wait4(pid, &ws, 0, &ru) < 0)
        if (errno != EINTR) fail("wait4");
    status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return seconds(ru);
}

int job(const fs::path& ulvex, double mb) {
    const fs::path dir = ulvex::bench::scratch_folder("part-check"), start = dir / "winpack";
    fs::create_directories(start / "upload");
    fs::create_directories(start / "mail" / "send");
    write_file(start / "ulvex.cfg", "IK0ABC\r\n");
    const auto size = static_cast<std::uint64_t>(mb * 1e6);
    random_file(start / "upload" / "BIG.BIN", size);
    // Enter at the splash screen, the file name, type, recipient and route by
    // default, the part size, the description, the confirmation, and Esc.
    write_file(dir / "keys", "\rBIG.BIN\r\r\r\r36000\rProva del controllo\rS\r\x1B");

    int status = -1;
    const double job_cpu = run_job(ulvex, start, dir / "keys", status);

    // The part messages in the order they were made (their names are the time
    // of day); the first message of the job is the INFO message.
    std::vector<fs::path> messages;
    for (const auto& e : fs::directory_iterator(start / "mail" / "send"))
        if (e.path().extension() == ".txt") messages.push_back(e.path());
    std::sort(messages.begin(), messages.end());
    if (status != 0 || messages.size() < 2) {
        std::fprintf(stderr, "  the job did not run through (exit %d); its folder is kept: %s\n", status,
                     dir.c_str());
        return 1;
    }
    messages.erase(messages.begin());

    // The file sent, held open as the job holds it.
    const int sent = ::open((start / "upload" / "BIG.BIN").c_str(), O_RDONLY | O_CLOEXEC);
    if (sent < 0) fail("the file sent cannot be opened: " + std::string(std::strerror(errno)));
    double check_cpu = 1e9;
    for (int run = 0; run < 5; ++run) {
        struct rusage before {
        }, after{};
        ::getrusage(RUSAGE_SELF, &before);
        const bool whole = ulvex::services::check_parts(messages, sent);
        ::getrusage(RUSAGE_SELF, &after);
        if (!whole) fail("the delivered parts do not check");
        check_cpu = std::min(check_cpu, seconds(after) - seconds(before));
    }
    ::close(sent);
    std::printf(
        "  job on %.2f MB (%zu parts): job CPU %.3f s, the check alone %.4f s; check / (job - check) = %.3f"
        " (goal <= 0.20)\n",
        mb, messages.size(), job_cpu, check_cpu, check_cpu / (job_cpu - check_cpu));
    std::fflush(stdout);
    fs::remove_all(dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path ulvex = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "ulvex";
    std::vector<double> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--ulvex" && i + 1 < argc) {
            ulvex = fs::absolute(argv[++i]);
        } else {
            sizes.push_back(std::atof(a.c_str()));
        }
    }
    if (!fs::exists(ulvex)) fail("no program at " + ulvex.string() + " (build the target ulvex)");
    if (sizes.empty()) sizes = {1, 7};
    std::printf("CPU time of the check of the part messages against the whole job\n");
    int status = 0;
    for (double mb : sizes) status |= job(ulvex, mb);
    return status;
}
