// SPDX-License-Identifier: GPL-3.0-or-later
// Peak memory of a whole job: the built `ulvex` started in a scratch start
// directory with its keys read from a file (standard input and output are
// files, so nothing is drawn), sending one file of random bytes with the part
// size 36000 (505 code lines a part); and the encoder program alone.
//
// The peak of ulvex itself is its VmHWM in /proc, read every 10 ms while it runs
// (the high-water mark only grows, and the job ends with a wait for the final
// key, so the last reading is the peak). The encoder is started by ulvex through
// a `7plus` on PATH that is this program again: it runs the bundled encoder and
// notes the encoder's own peak (its VmHWM as it exits, read under ptrace: the
// ru_maxrss of a forked child also counts the parent's memory it held until
// its exec). The peak of the whole process tree (wait4 of ulvex) is shown as a
// check.
//
// The encoder alone is measured the same way, beside a C program that copies
// the same file (stream_peer, the least a streaming program needs); the ratio
// to it and to 1.7 MB, the yardstick the encoder's memory is held to, are
// printed.
//
// Every part ends with a one-second pause that only a key press cuts short; the
// keys come from a file, so the pauses last their time: a 7 MB file gives 224
// parts and runs about four minutes. The format allows at most 255 parts of at
// most 512 lines, so no job can send much more than 8 MB; the encoder's
// streaming core on 100 MB and more is measured by encoder_bench.
//
//   job_memory [--ulvex PATH] [MB...]     jobs on files of these sizes (default 1 7)
//   job_memory --encoder-only [MB...]     the encoder program alone (default 1, 7.98 =
//                                         the largest at part size 36000, and 100)
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
using ulvex::bench::random_file;
using ulvex::bench::scratch_folder;
using ulvex::bench::write_file;
using Clock = std::chrono::steady_clock;

constexpr const char* kEncoderVar = "ULVEX_JOB_ENCODER";         // the real encoder, for the wrapper
constexpr const char* kEncoderRssVar = "ULVEX_JOB_ENCODER_RSS";  // where the wrapper notes its peak
// The largest file that 255 parts of 505 code lines (the part size 36000) hold.
constexpr double kLargest = 255.0 * 505 * 62;

long vm_hwm_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

struct Child {
    int status = -1;
    long maxrss_kib = 0;  // the child and everything it waited for
    long hwm_kib = -1;    // the child alone: its last reading, or at its exit when traced
    double seconds = 0;
};

// Waits for a child that asked to be traced and has just executed its program:
// lets it run and reads its VmHWM when it is about to exit. That is the peak of
// the program alone; the child's ru_maxrss would also count this program's
// memory, which the child had from the fork until its exec.
long trace_to_exit(pid_t pid) {
    int ws = 0;
    while (::waitpid(pid, &ws, 0) < 0) {
        if (errno != EINTR) fail("waitpid");
    }
    if (!WIFSTOPPED(ws)) fail("the traced child did not start its program");
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
    ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    long hwm = -1;
    for (;;) {
        // The exit itself is left for the caller's wait4.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            fail("waitid");
        }
        if (info.si_code != CLD_TRAPPED) return hwm;
        // Take this stop off the queue.
        while (::waitpid(pid, &ws, WUNTRACED) < 0 && errno == EINTR) {
        }
        if (ws >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            hwm = vm_hwm_kib(pid);
            ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
        } else {
            // Any other signal goes on to the program.
            ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(WSTOPSIG(ws))));
        }
    }
}

// Runs argv in `cwd` with the given environment and standard files, watching
// its VmHWM when `watch`, else tracing it to read the VmHWM at its exit.
Child run(const std::vector<std::string>& argv, const fs::path& cwd, const std::vector<std::string>& env,
          const char* in, const char* out, const char* err, bool watch) {
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        auto redirect = [](const char* path, int fd, int flags) {
            if (path == nullptr) return;
            const int f = ::open(path, flags, 0644);
            if (f < 0 || ::dup2(f, fd) < 0) ::_exit(126);
            ::close(f);
        };
        redirect(in, 0, O_RDONLY);
        redirect(out, 1, O_WRONLY | O_CREAT | O_TRUNC);
        redirect(err, 2, O_WRONLY | O_CREAT | O_TRUNC);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        if (!watch) ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execve(a[0], a.data(), e.data());
        ::_exit(127);
    }
    Child c;
    if (!watch) c.hwm_kib = trace_to_exit(pid);
    int ws = 0;
    struct rusage ru {};
    for (;;) {
        const pid_t got = ::wait4(pid, &ws, watch ? WNOHANG : 0, &ru);
        if (got == pid) break;
        if (got < 0 && errno != EINTR) fail("wait4");
        if (watch) {
            const long hwm = vm_hwm_kib(pid);
            if (hwm > 0) c.hwm_kib = hwm;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    c.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    c.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    c.maxrss_kib = ru.ru_maxrss;
    return c;
}

std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** p = environ; *p != nullptr; ++p) {
        const std::string s = *p;
        bool replaced = false;
        for (const auto& x : extra) replaced |= s.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
        if (!replaced) env.push_back(s);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Started by ulvex as `7plus`: runs the real encoder and notes its peak.
int wrapper(int argc, char** argv) {
    std::vector<std::string> args = {std::getenv(kEncoderVar)};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    std::vector<char*> a;
    for (const auto& s : args) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execv(a[0], a.data());
        ::_exit(127);
    }
    const long hwm = trace_to_exit(pid);
    int ws = 0;
    while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    if (const char* note = std::getenv(kEncoderRssVar)) {
        std::ofstream out(note, std::ios::app);
        out << hwm << "\n";
    }
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 1;
}

int count_messages(const fs::path& dir) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".txt";
    return n;
}

int job(const fs::path& ulvex, double mb) {
    const fs::path dir = scratch_folder("job-memory");
    const fs::path start = dir / "winpack", bin = dir / "bin";
    fs::create_directories(start / "upload");
    fs::create_directories(start / "mail" / "send");
    fs::create_directories(bin);
    write_file(start / "ulvex.cfg", "IK0ABC\r\n");
    const auto size = static_cast<std::uint64_t>(mb * 1e6);
    random_file(start / "upload" / "BIG.BIN", size);
    fs::create_symlink(fs::read_symlink("/proc/self/exe"), bin / "7plus");
    // Enter at the splash screen, the file name, type, recipient and route by
    // default, the part size, the description, the confirmation, and Esc at
    // the closing line. CR is the Enter key.
    write_file(dir / "keys", "\rBIG.BIN\r\r\r\r36000\rProva di memoria\rS\r\x1B");

    const char* path = std::getenv("PATH");
    const auto env =
        environment_with({std::string("PATH=") + bin.string() + ":" + (path ? path : "/usr/bin:/bin"),
                          std::string(kEncoderVar) + "=" + (ulvex.parent_path() / "ulvex-7plus").string(),
                          std::string(kEncoderRssVar) + "=" + (dir / "encoder_rss").string()});
    const Child c = run({ulvex.string()}, start, env, (dir / "keys").c_str(), (dir / "out").c_str(),
                        (dir / "err").c_str(), true);
    long encoder = -1;
    {
        std::ifstream in(dir / "encoder_rss");
        for (long v; in >> v;) encoder = std::max(encoder, v);
    }
    const int parts = count_messages(start / "mail" / "send") - 1;  // less the INFO message
    std::printf(
        "  job on %.2f MB (part size 36000): exit %d, %d part messages + INFO, %.0f s;"
        " peak RSS ulvex %ld KiB, encoder %ld KiB, whole tree %ld KiB\n",
        mb, c.status, parts, c.seconds, c.hwm_kib, encoder, c.maxrss_kib);
    std::fflush(stdout);
    const bool ok = c.status == 0 && parts > 0 && encoder > 0;
    if (!ok)
        std::fprintf(stderr, "  the job did not run through; its folder is kept: %s\n", dir.c_str());
    else
        fs::remove_all(dir);
    return ok ? 0 : 1;
}

// The encoder program alone, with the command line that ulvex gives it, and
// the C peer that only copies the same file.
int encoder_only(const fs::path& encoder, double mb) {
    const fs::path dir = scratch_folder("job-memory");
    write_file(dir / "format.def", ulvex::bench::kJobTemplate);
    const auto size = static_cast<std::uint64_t>(mb * 1e6);
    random_file(dir / "BIG.BIN", size);
    const Child c =
        run({encoder.string(), "BIG.BIN", "-t", "/ex", "-y", "-j", "-p", "-sb", "36000", "-tb", "format.def"},
            dir, environment_with({}), "/dev/null", "/dev/null", "/dev/null", false);
    std::error_code ec;
    const auto out = fs::file_size(dir / "big.upl", ec);
    const fs::path peer = fs::read_symlink("/proc/self/exe").parent_path() / "stream_peer";
    const Child p = run({peer.string(), "BIG.BIN", "copy"}, dir, environment_with({}), "/dev/null",
                        "/dev/null", "/dev/null", false);
    if (p.status != 0) fail("the C peer did not copy the file");
    std::printf(
        "  encoder alone on %.2f MB: exit %d%s, %.2f s, output %.2f MB, peak RSS %ld KiB;"
        " C peer copying it %ld KiB, ratio %.2f; against 1.7 MB (1741 KiB) %.2f (goal <= 1.2)\n",
        mb, c.status, c.status == 8 ? " (more than 255 parts: refused before reading)" : "", c.seconds,
        ec ? 0.0 : static_cast<double>(out) / 1e6, c.hwm_kib, p.hwm_kib,
        static_cast<double>(c.hwm_kib) / static_cast<double>(p.hwm_kib),
        static_cast<double>(c.hwm_kib) / 1741.0);
    std::fflush(stdout);
    fs::remove_all(dir);
    return c.status == 0 || c.status == 8 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv(kEncoderVar) != nullptr) return wrapper(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    fs::path ulvex = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "ulvex";
    bool encoder = false;
    std::vector<double> sizes;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--ulvex" && i + 1 < args.size())
            ulvex = fs::absolute(args[++i]);
        else if (args[i] == "--encoder-only")
            encoder = true;
        else
            sizes.push_back(std::atof(args[i].c_str()));
    }
    if (!fs::exists(ulvex)) fail("no program at " + ulvex.string() + " (build the target ulvex)");
    int status = 0;
    if (encoder) {
        if (sizes.empty()) sizes = {1, kLargest / 1e6, 100};
        std::printf("Peak memory of the encoder program alone (its VmHWM at its exit)\n");
        for (double mb : sizes) status |= encoder_only(ulvex.parent_path() / "ulvex-7plus", mb);
    } else {
        if (sizes.empty()) sizes = {1, 7};
        std::printf("Peak memory of a whole job (keys from a file, one-second pause after every part)\n");
        for (double mb : sizes) status |= job(ulvex, mb);
    }
    return status;
}
