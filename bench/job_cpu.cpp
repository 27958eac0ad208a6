// SPDX-License-Identifier: GPL-3.0-or-later
// The CPU a job costs beside its encoder: the built `ulvex` sends a file of
// 20 parts (100,000 random bytes at the default part size) from a scratch start
// directory, keys from a file, output to a file; and the encoder program alone
// encodes the same file with the same command line.
//
// ulvex runs the encoder it finds beside itself, so the job runs a copy of
// ulvex in a scratch folder beside an `ulvex-7plus` that is this program
// again: it runs the real encoder, and notes the encoder's CPU and its own.
// The job's own CPU is that of the whole process tree (wait4 of ulvex) less
// those two. All runs of the job start together (each waits out 20 one-second
// pauses); the encoder alone runs one after the other. Medians, extremes and
// the ratio are printed.
//
// With --callgrind, valgrind's callgrind also counts the instructions of ulvex
// alone in one job and of the encoder alone on the same file (repeatable
// counts, a second measure of the same ratio).
//
//   job_cpu [--ulvex PATH] [--runs N] [--callgrind] [--keep]    (--keep: leave the scratch folder)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ulvex::bench::fail;
using ulvex::bench::random_file;
using ulvex::bench::scratch_folder;
using ulvex::bench::write_file;

constexpr const char* kEncoderVar = "ULVEX_JOB_CPU_ENCODER";  // the real encoder, for the wrapper
constexpr const char* kNoteVar = "ULVEX_JOB_CPU_NOTE";        // where the wrapper notes its figures
constexpr std::uint64_t kFileSize = 100000;                   // 20 parts at the default part size

double seconds(const struct rusage& ru) {
    auto s = [](const struct timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(ru.ru_utime) + s(ru.ru_stime);
}

// Started by ulvex as its encoder: runs the real one, then notes the
// encoder's CPU, this process's own, and the command line.
int wrapper(int argc, char** argv) {
    std::vector<char*> a = {std::getenv(kEncoderVar)};
    for (int i = 1; i < argc; ++i) a.push_back(argv[i]);
    a.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(a[0], a.data());
        ::_exit(127);
    }
    int ws = 0;
    struct rusage ru {};
    while (::wait4(pid, &ws, 0, &ru) < 0 && errno == EINTR) {
    }
    struct rusage self {};
    ::getrusage(RUSAGE_SELF, &self);
    if (const char* note = std::getenv(kNoteVar)) {
        std::ofstream out(note);
        out << seconds(ru) << ' ' << seconds(self) << '\n';
        for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    }
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 1;
}

pid_t start(const std::vector<std::string>& argv, const fs::path& cwd, const std::vector<std::string>& env,
            const fs::path& in, const fs::path& out) {
    const pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        std::vector<char*> a, e;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
        e.push_back(nullptr);
        const int i = ::open(in.c_str(), O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (i < 0 || o < 0 || ::dup2(i, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(o, 2) < 0) ::_exit(126);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execve(a[0], a.data(), e.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for the child; its status and the CPU of its whole tree.
std::pair<int, double> finish(pid_t pid) {
    int ws = 0;
    struct rusage ru {};
    while (::wait4(pid, &ws, 0, &ru) < 0) {
        if (errno != EINTR) fail("wait4");
    }
    return {WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws), seconds(ru)};
}

std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** p = environ; *p != nullptr; ++p) {
        const std::string s = *p;
        if (s.rfind(kEncoderVar, 0) != 0 && s.rfind(kNoteVar, 0) != 0) env.push_back(s);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string spread(const std::vector<double>& v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f - %.1f ms", *std::min_element(v.begin(), v.end()) * 1e3,
                  *std::max_element(v.begin(), v.end()) * 1e3);
    return buf;
}

// A start directory with the file to send.
fs::path make_start(const fs::path& dir) {
    const fs::path start = dir / "winpack";
    fs::create_directories(start / "upload");
    fs::create_directories(start / "mail" / "send");
    write_file(start / "ulvex.cfg", "IK0ABC\r\n");
    random_file(start / "upload" / "FILE.BIN", kFileSize);
    return start;
}

int count_messages(const fs::path& dir) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".txt";
    return n;
}

// The instructions callgrind counts for one run (valgrind's own log).
long long callgrind_count(const fs::path& log) {
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find("Collected : ");
        if (at != std::string::npos) return std::atoll(line.c_str() + at + 12);
    }
    fail("no instruction count in " + log.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv(kEncoderVar) != nullptr) return wrapper(argc, argv);
    fs::path ulvex = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "ulvex";
    int runs = 7;
    bool callgrind = false, keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--ulvex" && i + 1 < argc)
            ulvex = fs::absolute(argv[++i]);
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--callgrind")
            callgrind = true;
        else if (a == "--keep")
            keep = true;
        else
            fail("unknown argument " + a);
    }
    const fs::path encoder = ulvex.parent_path() / "ulvex-7plus";
    if (!fs::exists(ulvex) || !fs::exists(encoder))
        fail("no programs at " + ulvex.string() + " (build the targets ulvex and ulvex-7plus)");

    const fs::path dir = scratch_folder("job-cpu");
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    fs::copy_file(ulvex, bin / "ulvex");
    fs::create_symlink(fs::read_symlink("/proc/self/exe"), bin / "ulvex-7plus");
    // Enter at the splash screen, the file name, type, recipient, route and
    // part size by default, the description, the confirmation, Esc at the end.
    write_file(dir / "keys", "\rFILE.BIN\r\r\r\r\rProva\rS\r\x1B");

    // The jobs, all at once.
    struct Job {
        fs::path dir, start;
        pid_t pid = -1;
    };
    std::vector<Job> jobs(static_cast<std::size_t>(runs) + (callgrind ? 1 : 0));
    for (std::size_t r = 0; r < jobs.size(); ++r) {
        Job& j = jobs[r];
        j.dir = dir / ("run" + std::to_string(r));
        fs::create_directories(j.dir);
        j.start = make_start(j.dir);
        const auto env = environment_with({std::string(kEncoderVar) + "=" + encoder.string(),
                                           std::string(kNoteVar) + "=" + (j.dir / "note").string()});
        std::vector<std::string> argv_job = {(bin / "ulvex").string()};
        if (r == static_cast<std::size_t>(runs)) {
            argv_job.insert(argv_job.begin(), {"valgrind", "--tool=callgrind",
                                               "--callgrind-out-file=" + (j.dir / "cg.out").string(),
                                               "--log-file=" + (j.dir / "valgrind.log").string()});
            argv_job[0] = "/usr/bin/valgrind";
        }
        j.pid = start(argv_job, j.start, env, dir / "keys", j.dir / "out");
    }
    std::vector<double> own, tree, wrapped_encoder;
    std::vector<std::string> encoder_args;
    for (std::size_t r = 0; r < jobs.size(); ++r) {
        Job& j = jobs[r];
        const auto [status, cpu] = finish(j.pid);
        const int messages = count_messages(j.start / "mail" / "send");
        std::ifstream note(j.dir / "note");
        double enc = -1, wrap = -1;
        note >> enc >> wrap;
        if (status != 0 || messages != 21 || enc < 0)
            fail("job " + std::to_string(r) + " ended with status " + std::to_string(status) + " and " +
                 std::to_string(messages) + " messages (not 20 parts + INFO); see " + j.dir.string());
        if (encoder_args.empty()) {
            std::string line;
            std::getline(note, line);
            while (std::getline(note, line)) encoder_args.push_back(line);
        }
        if (r == static_cast<std::size_t>(runs)) continue;  // the callgrind run
        own.push_back(cpu - enc - wrap);
        tree.push_back(cpu);
        wrapped_encoder.push_back(enc);
    }

    // The encoder alone, with the job's command line, in a folder as the job leaves it.
    const fs::path enc_dir = dir / "encoder";
    fs::create_directories(enc_dir);
    random_file(enc_dir / "FILE.BIN", kFileSize);
    write_file(enc_dir / "format.def", ulvex::bench::kJobTemplate);
    std::vector<std::string> enc_argv = {encoder.string()};
    enc_argv.insert(enc_argv.end(), encoder_args.begin(), encoder_args.end());
    std::vector<double> alone;
    for (int r = 0; r < std::max(runs, 9); ++r) {
        const auto [status, cpu] =
            finish(start(enc_argv, enc_dir, environment_with({}), "/dev/null", "/dev/null"));
        if (status != 0) fail("the encoder alone ended with status " + std::to_string(status));
        alone.push_back(cpu);
    }

    std::ostringstream args;
    for (const auto& a : encoder_args) args << ' ' << a;
    std::printf("A job of 20 parts (%llu bytes, default part size), %d runs; the encoder:%s\n",
                static_cast<unsigned long long>(kFileSize), runs, args.str().c_str());
    std::printf("  ulvex's own CPU (the tree less the encoder): median %.1f ms (%s)\n", median(own) * 1e3,
                spread(own).c_str());
    std::printf("  the whole job's CPU (ulvex and the encoder): median %.1f ms (%s)\n", median(tree) * 1e3,
                spread(tree).c_str());
    std::printf("  the encoder within the job: median %.1f ms; the encoder alone: median %.1f ms (%s)\n",
                median(wrapped_encoder) * 1e3, median(alone) * 1e3, spread(alone).c_str());
    std::printf("job's own CPU / encoder alone: %.2f (goal <= 2); whole job / encoder alone: %.2f\n",
                median(own) / median(alone), median(tree) / median(alone));
    if (callgrind) {
        const long long ulvex_ins = callgrind_count(jobs.back().dir / "valgrind.log");
        std::vector<std::string> cg = {"/usr/bin/valgrind", "--tool=callgrind",
                                       "--callgrind-out-file=" + (dir / "cg-encoder.out").string(),
                                       "--log-file=" + (dir / "valgrind-encoder.log").string()};
        cg.insert(cg.end(), enc_argv.begin(), enc_argv.end());
        const auto [status, cpu] = finish(start(cg, enc_dir, environment_with({}), "/dev/null", "/dev/null"));
        if (status != 0) fail("the encoder under callgrind ended with status " + std::to_string(status));
        const long long encoder_ins = callgrind_count(dir / "valgrind-encoder.log");
        std::printf("instructions (callgrind): ulvex alone %lld, the encoder alone %lld, ratio %.2f\n",
                    ulvex_ins, encoder_ins,
                    static_cast<double>(ulvex_ins) / static_cast<double>(encoder_ins));
    }
    if (keep)
        std::printf("the runs' folders (callgrind's files among them) are kept in %s\n", dir.c_str());
    else
        fs::remove_all(dir);
    return 0;
}
