// SPDX-License-Identifier: GPL-3.0-or-later
// Speed and memory of cutting the encoder output into part messages.
//
// The input is made by the encoder's own streaming core from random bytes, with
// the program's template and the default part size (82 code lines, a line "/ex"
// after every part): lines of 69 bytes, each ended by CR alone as the encoder
// writes them. GNU csplit knows only lines ended by LF and cannot cut that file
// at all, so the side-by-side run uses a copy of it with CR LF line ends: our
// splitter and csplit cut that same file after the same lines "/ex", each into
// its own folder of part files. Our splitter is also timed on the CR-only file.
// Beside them block_split_peer, a C program that splits that file as ours does
// but reads and writes in blocks of 512 bytes, as our channels must: the least
// a splitter within those blocks costs on this machine.
//
// Each run of our splitter is a fresh process of this program, which also gives
// its peak memory (getrusage); the same splitting on a tenth of the output
// shows whether that peak grows with the output.
//
//   split_bench [--mb N] [--runs N] [--dir FOLDER]   side by side (100 MB; csplit
//                                                    and the C splitter best of 3,
//                                                    ours best of N = 3, or of 1
//                                                    when a run takes > 10 s)
//   split_bench --make N FILE                        only write N MB of encoder output
//   split_bench --split-only FILE FOLDER             split FILE into FOLDER
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "encoder/encoder.hpp"
#include "job/pipeline.hpp"
#include "platform/dos_fs.hpp"
#include "services/channels.hpp"

namespace {

namespace fs = std::filesystem;
using ulvex::bench::fail;
using Clock = std::chrono::steady_clock;
using namespace ulvex;

constexpr double kMB = 1000.0 * 1000.0;
// The default part size text "6000" asks for 62 * (6000 / 71 - 2) bytes a part.
constexpr std::int64_t kPartBytes = 62 * (6000 / 71 - 2);

double secs(const struct timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// User and system time of this process so far.
std::pair<double, double> cpu_seconds() {
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    return {secs(ru.ru_utime), secs(ru.ru_stime)};
}

long peak_rss_kib() {
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Random bytes, as many as asked for, without holding them.
class RandomSource : public encoder::ByteSource {
public:
    explicit RandomSource(std::uint64_t size) : left_(size) {}
    std::size_t read(char* buf, std::size_t n) override {
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, left_));
        for (std::size_t i = 0; i < k; ++i) {
            if (bits_left_ == 0) {
                bits_ = rng_();
                bits_left_ = 8;
            }
            buf[i] = static_cast<char>(bits_ & 0xFF);
            bits_ >>= 8;
            --bits_left_;
        }
        left_ -= k;
        return k;
    }

private:
    std::uint64_t left_;
    std::mt19937_64 rng_{7};
    std::uint64_t bits_ = 0;
    int bits_left_ = 0;
};

class CountingSink : public encoder::ByteSink {
public:
    void write(const char*, std::size_t n) override { bytes += n; }
    std::uint64_t bytes = 0;
};

encoder::Job job_for(std::uint64_t size) {
    encoder::Job job;
    job.plan = encoder::plan_parts(kPartBytes, size);
    job.names = encoder::make_names("BIG.BIN");
    job.stamp = "5D914BC6";
    job.sections = encoder::parse_template(ulvex::bench::kJobTemplate);
    job.terminator = "/ex";
    return job;
}

// Writes about `mb` MB of encoder output (CR line ends) to `path`; returns the
// number of parts in it.
std::uint64_t make_encoder_output(const fs::path& path, double mb) {
    // One part's output, to find how much input gives the size asked for.
    CountingSink probe;
    {
        RandomSource src(static_cast<std::uint64_t>(kPartBytes));
        encoder::write_parts(job_for(static_cast<std::uint64_t>(kPartBytes)), src, probe);
    }
    const std::uint64_t parts =
        std::max<std::uint64_t>(1, static_cast<std::uint64_t>(mb * kMB) / probe.bytes);
    const std::uint64_t size = parts * static_cast<std::uint64_t>(kPartBytes);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) fail("cannot write " + path.string());
    RandomSource src(size);
    encoder::FdSink sink(fd);
    encoder::write_parts(job_for(size), src, sink);
    ::close(fd);
    return parts;
}

// The same lines with CR LF line ends.
void copy_with_crlf(const fs::path& from, const fs::path& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    std::vector<char> buf(1 << 16), obuf;
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const auto n = static_cast<std::size_t>(in.gcount());
        obuf.clear();
        for (std::size_t i = 0; i < n; ++i) {
            obuf.push_back(buf[i]);
            if (buf[i] == '\r') obuf.push_back('\n');
        }
        out.write(obuf.data(), static_cast<std::streamsize>(obuf.size()));
    }
}

void fresh_folder(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
}

Text part_name(int n) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08d", n);
    return Text(digits) + ".&\x9C&";
}

// Our splitter: the input is opened from the folder above, every part message
// goes into `out` under its own name; no pause between parts. `opening` gets
// the time spent opening the part files (finding the name in the folder).
int split_ours(const fs::path& input, const fs::path& out, double* opening = nullptr) {
    // The start directory is the drive's root: the input is reached through a
    // link of it in the part folder (removed once it is open).
    const fs::path link = out / "INPUT.UPL";
    std::error_code ec;
    fs::create_hard_link(input, link, ec);
    if (ec) fs::copy_file(input, link);
    platform::DosFs dos(out);
    services::Channels channels(dos);
    channels.open_input("INPUT.UPL", 1);
    fs::remove(link);
    double open_s = 0;
    const int parts = job::split_encoder_output(
        channels, 1, 2,
        [&](int n) {
            const auto t0 = Clock::now();
            channels.open_output(part_name(n), 2);
            open_s += seconds_since(t0);
        },
        [] {});
    channels.close_all();
    if (opening != nullptr) *opening = open_s;
    return parts;
}

// One run of our splitter in a fresh process of this program, so that its peak
// memory is its own.
// The least CPU of several runs: user + system, and its two shares.
struct Cpu {
    double total = 1e30, user = 0, system = 0;
    void keep(double u, double s) {
        if (u + s < total) total = u + s, user = u, system = s;
    }
};

struct OursRun {
    int parts = 0;
    double seconds = 1e30, opening = 0;
    long rss_before = 0, rss_after = 0;  // KiB
    Cpu cpu;                             // user and system time of the splitting
};

OursRun run_ours(const fs::path& input, const fs::path& out) {
    fresh_folder(out);
    const std::string cmd = "'" + fs::read_symlink("/proc/self/exe").string() + "' --split-only '" +
                            input.string() + "' '" + out.string() + "'";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) fail("cannot start " + cmd);
    OursRun r;
    double user = 0, system = 0;
    const int got =
        std::fscanf(p, "parts=%d seconds=%lf opening=%lf rss_before=%ld rss_after=%ld user=%lf system=%lf",
                    &r.parts, &r.seconds, &r.opening, &r.rss_before, &r.rss_after, &user, &system);
    if (::pclose(p) != 0 || got != 7) fail("splitting failed: " + cmd);
    r.cpu.keep(user, system);
    return r;
}

void keep_best(OursRun& best, const OursRun& r) {
    Cpu cpu = best.cpu;
    cpu.keep(r.cpu.user, r.cpu.system);
    if (r.seconds < best.seconds) best = r;
    best.cpu = cpu;
}

// Runs argv with its output in the fresh folder `out`, the CPU time of the
// process alone (user and system) going to `cpu`; the wall time, and the number
// of files it made in `parts`.
double time_program(const char* const* argv, const fs::path& out, int& parts, Cpu& cpu) {
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        ::execvp(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    int ws = 0;
    struct rusage ru {};
    while (::wait4(pid, &ws, 0, &ru) < 0) {
        if (errno != EINTR) fail("wait4");
    }
    if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) fail(std::string(argv[0]) + " failed");
    const double s = seconds_since(t0);
    cpu.keep(secs(ru.ru_utime), secs(ru.ru_stime));
    parts = static_cast<int>(std::distance(fs::directory_iterator(out), fs::directory_iterator()));
    return s;
}

// csplit cuts after every line "/ex" CR (LF-ended); -z drops the empty piece
// after the last one. Its regular expressions know no \r: the pattern holds the
// CR byte itself.
double time_csplit(const fs::path& input, const fs::path& out, int& parts, Cpu& cpu) {
    fresh_folder(out);
    const std::string prefix = (out / "part_").string();
    const std::string in = input.string();
    const char* argv[] = {"csplit",        "-s",  "-z",   "-n", "6", "-f", prefix.c_str(), in.c_str(),
                          "/^\\/ex\r$/+1", "{*}", nullptr};
    return time_program(argv, out, parts, cpu);
}

// The C splitter within 512-byte blocks (block_split_peer, built beside this
// program) on the same CR LF file.
double time_block_peer(const fs::path& input, const fs::path& out, int& parts, Cpu& cpu) {
    fresh_folder(out);
    const std::string peer = (fs::read_symlink("/proc/self/exe").parent_path() / "block_split_peer").string();
    const std::string in = input.string(), folder = out.string();
    const char* argv[] = {peer.c_str(), in.c_str(), folder.c_str(), nullptr};
    return time_program(argv, out, parts, cpu);
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Part n of ours holds csplit's piece n-1 without its closing line "/ex".
bool same_part(const fs::path& ours, const fs::path& theirs, int n) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%06d", n - 1);
    std::string piece = read_all(theirs / (std::string("part_") + suffix));
    const std::string end = "/ex\r\n";
    if (piece.size() >= end.size() && piece.compare(piece.size() - end.size(), end.size(), end) == 0)
        piece.resize(piece.size() - end.size());
    return read_all(ours / platform::DosFs::linux_name(part_name(n))) == piece;
}

// Part n of ours and of the block peer hold the same bytes.
bool same_as_peer(const fs::path& ours, const fs::path& peer, int n) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%06d", n);
    return read_all(ours / platform::DosFs::linux_name(part_name(n))) ==
           read_all(peer / (std::string("part_") + suffix));
}

double file_mb(const fs::path& p) { return static_cast<double>(fs::file_size(p)) / kMB; }

fs::path scratch_folder(const char* base) {
    try {
        return ulvex::testing_support::make_scratch_folder("split-bench", base != nullptr ? base : "/tmp");
    } catch (const std::system_error& e) {
        fail(e.what());
    }
}

// A run of ours that takes longer than this is not repeated.
constexpr double kLongRun = 10;

void print_ours(const char* what, double mb, const OursRun& r) {
    std::printf("  %-30s %7.3f s  %7.1f MB/s  %d parts  (opening the parts %.3f s, the rest %.1f MB/s)\n",
                what, r.seconds, mb / r.seconds, r.parts, r.opening, mb / (r.seconds - r.opening));
}

int side_by_side(double mb, int runs, const char* base) {
    const fs::path dir = scratch_folder(base);
    const fs::path cr = dir / "OUT_CR.UPL", crlf = dir / "OUT_CRLF.UPL";
    const std::uint64_t parts = make_encoder_output(cr, mb);
    copy_with_crlf(cr, crlf);
    const int csplit_runs = std::max(3, runs);
    std::printf(
        "Splitter against csplit: encoder output of %llu parts, %.1f MB with CR line ends, %.1f MB "
        "with CR LF (csplit best of %d runs, ours best of up to %d)\n",
        static_cast<unsigned long long>(parts), file_mb(cr), file_mb(crlf), csplit_runs, runs);
    std::fflush(stdout);

    int csplit_parts = 0, peer_parts = 0;
    const fs::path ours = dir / "ours", theirs = dir / "csplit", blocks = dir / "blocks";
    double t_csplit = 1e30, t_peer = 1e30;
    Cpu cpu_csplit, cpu_peer;
    OursRun r_crlf, r_cr;
    // Taken in turns, so that none always meets a warmer disk cache.
    for (int i = 0; i < csplit_runs; ++i) {
        t_csplit = std::min(t_csplit, time_csplit(crlf, theirs, csplit_parts, cpu_csplit));
        t_peer = std::min(t_peer, time_block_peer(crlf, blocks, peer_parts, cpu_peer));
        if (i < runs && !(i > 0 && r_crlf.seconds > kLongRun)) keep_best(r_crlf, run_ours(crlf, ours));
    }
    bool same = r_crlf.parts == csplit_parts && r_crlf.parts == peer_parts;
    for (int n : {1, r_crlf.parts / 2, r_crlf.parts})
        if (same && n >= 1) same = same_part(ours, theirs, n) && same_as_peer(ours, blocks, n);
    fs::remove_all(theirs);
    fs::remove_all(blocks);
    for (int i = 0; i < runs && !(i > 0 && r_cr.seconds > kLongRun); ++i) keep_best(r_cr, run_ours(cr, ours));
    fs::remove_all(ours);

    const double m = file_mb(crlf);
    std::printf("  %-30s %7.3f s  %7.1f MB/s  %d parts\n", "csplit, CR LF file:", t_csplit, m / t_csplit,
                csplit_parts);
    std::printf("  %-30s %7.3f s  %7.1f MB/s  %d parts\n", "C splitter, 512-byte blocks:", t_peer, m / t_peer,
                peer_parts);
    print_ours("ours, CR LF file:", m, r_crlf);
    print_ours("ours, CR file (as encoded):", file_mb(cr), r_cr);
    std::printf("  ratio ours/csplit throughput:  %.3f\n", t_csplit / r_crlf.seconds);
    auto show = [](const char* what, const Cpu& c) {
        std::printf("  CPU %-28s %6.1f ms (user %.1f, system %.1f)\n", what, c.total * 1e3, c.user * 1e3,
                    c.system * 1e3);
    };
    show("csplit, CR LF file:", cpu_csplit);
    show("C splitter, 512-byte blocks:", cpu_peer);
    show("ours, CR LF file:", r_crlf.cpu);
    show("ours, CR file:", r_cr.cpu);
    // (The kernel may count CPU time in whole ticks, so a share can be 0.)
    auto share = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("splitter CPU, ours / csplit on %.1f MB: %.2f (goal <= 1.0); user %.2f, system %.2f\n", m,
                r_crlf.cpu.total / cpu_csplit.total, share(r_crlf.cpu.user, cpu_csplit.user),
                share(r_crlf.cpu.system, cpu_csplit.system));
    std::printf(
        "splitter CPU within 512-byte blocks, ours / the C splitter on %.1f MB: %.2f (goal <= 1.0); user "
        "%.2f, "
        "system %.2f\n",
        m, r_crlf.cpu.total / cpu_peer.total, share(r_crlf.cpu.user, cpu_peer.user),
        share(r_crlf.cpu.system, cpu_peer.system));
    std::printf("  the blocks alone, the C splitter / csplit: %.2f\n", cpu_peer.total / cpu_csplit.total);
    const bool counts =
        r_crlf.parts == csplit_parts && r_cr.parts == csplit_parts && peer_parts == csplit_parts;
    std::printf("  sanity: part counts %s, first, middle and last parts %s\n", counts ? "equal" : "DIFFER",
                same ? "identical" : "DIFFER");
    fs::remove(crlf);

    // The same splitting on a tenth of the output, for its peak memory.
    const fs::path small = dir / "OUT_TEN.UPL";
    make_encoder_output(small, mb / 10);
    const OursRun r_small = run_ours(small, ours);
    std::printf(
        "Peak memory of the splitter (getrusage, a fresh process each): %ld KiB on %.1f MB, %ld KiB on "
        "%.1f MB (%ld and %ld KiB before splitting)\n",
        r_small.rss_after, file_mb(small), r_cr.rss_after, file_mb(cr), r_small.rss_before, r_cr.rss_before);
    fs::remove_all(dir);
    return same && counts ? 0 : 1;
}

int split_only(const fs::path& input, const fs::path& out) {
    const long before = peak_rss_kib();
    double opening = 0;
    const auto cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    const int parts = split_ours(input, out, &opening);
    const double s = seconds_since(t0);
    const auto cpu1 = cpu_seconds();
    const long after = peak_rss_kib();
    std::printf("parts=%d seconds=%.6f opening=%.6f rss_before=%ld rss_after=%ld user=%.6f system=%.6f\n",
                parts, s, opening, before, after, cpu1.first - cpu0.first, cpu1.second - cpu0.second);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const char* base = std::getenv("ULVEX_BENCH_DIR");
    double mb = 100;
    if (const char* e = std::getenv("ULVEX_SPLIT_MB")) mb = std::atof(e);
    int runs = 3;
    try {
        if (args.size() == 3 && args[0] == "--split-only") return split_only(args[1], args[2]);
        if (args.size() == 3 && args[0] == "--make") {
            make_encoder_output(args[2], std::atof(args[1].c_str()));
            return 0;
        }
        for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
            if (args[i] == "--mb")
                mb = std::atof(args[i + 1].c_str());
            else if (args[i] == "--runs")
                runs = std::max(1, std::atoi(args[i + 1].c_str()));
            else if (args[i] == "--dir")
                base = argv[i + 2];
        }
        return side_by_side(mb, runs, base);
    } catch (const RunError& e) {
        fail("run-time error " + std::to_string(error_code(e.number())));
    } catch (const std::exception& e) {
        fail(e.what());
    }
}
