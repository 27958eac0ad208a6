// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a command and prints what it cost as one line, to standard error:
//
//     WALL USER SYSTEM PEAK_KB
//
// seconds with microseconds (wall from the clock, user and system time from
// wait4, which counts the command and everything it waited for) and its peak
// resident memory in KB. Its own output goes where this program's goes.
//
//   rusage_run COMMAND [ARG...]        exit status: the command's
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: rusage_run COMMAND [ARG...]\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("rusage_run: fork");
        return 2;
    }
    if (pid == 0) {
        ::execvp(argv[1], argv + 1);
        std::perror("rusage_run: exec");
        ::_exit(127);
    }
    int ws = 0;
    struct rusage ru {};
    while (::wait4(pid, &ws, 0, &ru) < 0) {
        if (errno != EINTR) {
            std::perror("rusage_run: wait4");
            return 2;
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto secs = [](const struct timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    std::fprintf(stderr, "%.6f %.6f %.6f %ld\n", wall, secs(ru.ru_utime), secs(ru.ru_stime), ru.ru_maxrss);
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}
