// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up: `ulvex-7plus --version` and `ulvex --version` against a C program
// that prints one version line (version_peer, built beside this one). For
// each: the relocations the dynamic loader makes (LD_DEBUG=statistics; for a
// program linked whole, which has no loader, those it applies itself that
// are not a mere addition of its load address, as the loader's count also
// leaves those out), the page faults (minor and major, wait4) and the wall time of a start, median
// and extremes over many starts taken in turns; and the ratios to the peer.
//
//   startup_bench [--ulvex PATH] [--runs N]
#include <elf.h>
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
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ulvex::bench::fail;
using ulvex::bench::scratch_folder;
using Clock = std::chrono::steady_clock;

struct Start {
    double seconds = 0;
    long faults = 0;
};

// One start of `argv` with standard output (and error) to the given files.
Start run(const std::vector<std::string>& argv, const char* out, const char* err, bool statistics) {
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char** p = environ; *p != nullptr; ++p)
        if (std::string(*p).rfind("LD_DEBUG", 0) != 0) env_strings.emplace_back(*p);
    if (statistics) env_strings.emplace_back("LD_DEBUG=statistics");
    std::vector<char*> e;
    for (auto& s : env_strings) e.push_back(s.data());
    e.push_back(nullptr);
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        const int o = ::open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int r = ::open(err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || r < 0 || ::dup2(o, 1) < 0 || ::dup2(r, 2) < 0) ::_exit(126);
        ::execve(a[0], a.data(), e.data());
        ::_exit(127);
    }
    int ws = 0;
    struct rusage ru {};
    while (::wait4(pid, &ws, 0, &ru) < 0) {
        if (errno != EINTR) fail("wait4");
    }
    Start s;
    s.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    s.faults = ru.ru_minflt + ru.ru_majflt;
    if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) fail(argv[0] + " did not end with status 0");
    return s;
}

// For a program without a loader (no PT_INTERP) the relocations it applies at
// its start that are not relative: its RELA and PLT entries less RELACOUNT.
// -1 for a program that has a loader.
long own_relocations(const fs::path& program) {
    std::ifstream in(program, std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Elf64_Ehdr eh{};
    if (image.size() < sizeof eh) fail("not an ELF file: " + program.string());
    std::memcpy(&eh, image.data(), sizeof eh);
    std::size_t dynamic = 0, dynamic_size = 0;
    for (int i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph{};
        const std::size_t at = eh.e_phoff + static_cast<std::size_t>(i) * eh.e_phentsize;
        if (at + sizeof ph > image.size()) fail("a damaged ELF file: " + program.string());
        std::memcpy(&ph, image.data() + at, sizeof ph);
        if (ph.p_type == PT_INTERP) return -1;
        if (ph.p_type == PT_DYNAMIC) dynamic = ph.p_offset, dynamic_size = ph.p_filesz;
    }
    long rela = 0, plt = 0, relative = 0, entry = sizeof(Elf64_Rela);
    for (std::size_t at = dynamic;
         at + sizeof(Elf64_Dyn) <= dynamic + dynamic_size && at + sizeof(Elf64_Dyn) <= image.size();
         at += sizeof(Elf64_Dyn)) {
        Elf64_Dyn d{};
        std::memcpy(&d, image.data() + at, sizeof d);
        if (d.d_tag == DT_RELASZ) rela = static_cast<long>(d.d_un.d_val);
        if (d.d_tag == DT_PLTRELSZ) plt = static_cast<long>(d.d_un.d_val);
        if (d.d_tag == DT_RELAENT) entry = static_cast<long>(d.d_un.d_val);
        if (d.d_tag == DT_RELACOUNT) relative = static_cast<long>(d.d_un.d_val);
    }
    return (rela + plt) / entry - relative;
}

// The loader's "final number of relocations" of one start.
long relocations(const std::vector<std::string>& argv, const fs::path& dir) {
    if (const long own = own_relocations(argv[0]); own >= 0) return own;
    run(argv, (dir / "out").c_str(), (dir / "err").c_str(), true);
    std::ifstream in(dir / "err");
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find("final number of relocations: ");
        if (at != std::string::npos) return std::atol(line.c_str() + at + 29);
    }
    fail("no relocation count from " + argv[0]);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    fs::path ulvex = self.parent_path().parent_path() / "ulvex";
    int runs = 300;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--ulvex" && i + 1 < argc)
            ulvex = fs::absolute(argv[++i]);
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            fail("unknown argument " + a);
    }
    const fs::path peer = self.parent_path() / "version_peer";
    const fs::path encoder = ulvex.parent_path() / "ulvex-7plus";
    for (const auto& p : {ulvex, encoder, peer})
        if (!fs::exists(p))
            fail("no program at " + p.string() + " (build ulvex, ulvex-7plus and version_peer)");

    const fs::path dir = scratch_folder("startup");
    struct Program {
        const char* name;
        std::vector<std::string> argv;
        long relocations = 0;
        std::vector<double> seconds, faults;
    };
    std::vector<Program> programs = {{"C peer (version_peer)", {peer.string()}, 0, {}, {}},
                                     {"ulvex-7plus --version", {encoder.string(), "--version"}, 0, {}, {}},
                                     {"ulvex --version", {ulvex.string(), "--version"}, 0, {}, {}}};
    for (auto& p : programs) p.relocations = relocations(p.argv, dir);
    for (int r = 0; r < runs; ++r) {
        for (auto& p : programs) {
            const Start s = run(p.argv, "/dev/null", "/dev/null", false);
            p.seconds.push_back(s.seconds);
            p.faults.push_back(static_cast<double>(s.faults));
        }
    }
    std::printf("Start-up, %d starts of each in turns (wall time of fork, exec and exit)\n", runs);
    const Program& base = programs.front();
    for (const auto& p : programs) {
        std::printf("  %-24s relocations %5ld, page faults %4.0f, time median %.3f ms (%.3f - %.3f)\n",
                    p.name, p.relocations, median(p.faults), median(p.seconds) * 1e3,
                    *std::min_element(p.seconds.begin(), p.seconds.end()) * 1e3,
                    *std::max_element(p.seconds.begin(), p.seconds.end()) * 1e3);
    }
    for (std::size_t i = 1; i < programs.size(); ++i) {
        const Program& p = programs[i];
        std::printf("start-up %s / C peer: relocations %.2f, page faults %.2f, time %.2f%s\n", p.name,
                    static_cast<double>(p.relocations) / static_cast<double>(base.relocations),
                    median(p.faults) / median(base.faults), median(p.seconds) / median(base.seconds),
                    i == 1 ? " (goal <= 1.2)" : "");
    }
    fs::remove_all(dir);
    return 0;
}
