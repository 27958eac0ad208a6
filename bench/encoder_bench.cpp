// SPDX-License-Identifier: GPL-3.0-or-later
// Speed and memory of the bundled 7PLUS encoder.
//
// First a side-by-side run on one large file (300 MB unless ULVEX_BENCH_MB says
// otherwise, in a scratch folder under ULVEX_BENCH_DIR or /tmp): `base64` of the
// file against the encoder's streaming core on the same file, both writing
// their output to a file in the same folder, then both writing to /dev/null. A
// file that large has far more than 255 parts, which the program refuses before
// reading a byte; the core is driven with 512-line parts anyway, so every byte
// goes through the same code as in a real run. The peak resident memory of this
// process (getrusage) is taken right after. Then the same comparison with the
// whole program path (encode(), temporary file and rename) on the largest file
// the format allows, 255 parts of 512 lines. Then the Google Benchmark cases.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "encoder/codec.hpp"
#include "encoder/encoder.hpp"
#include "support/byte_streams.hpp"
#include "support/scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ulvex::encoder;
using Clock = std::chrono::steady_clock;

long peak_rss_kib() {
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A file of random bytes, written in 64 KiB pieces.
void make_file(const fs::path& p, std::uint64_t size) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (f == nullptr) std::exit(2);
    std::mt19937_64 rng(42);
    std::vector<std::uint64_t> chunk(1 << 13);
    for (std::uint64_t left = size; left > 0;) {
        for (auto& w : chunk) w = rng();
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size() * 8));
        std::fwrite(chunk.data(), 1, n, f);
        left -= n;
    }
    std::fclose(f);
}

double time_base64(const fs::path& in, const std::string& out) {
    const std::string cmd = "base64 '" + in.string() + "' > '" + out + "'";
    const auto t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "base64 failed\n");
    return seconds_since(t0);
}

// The streaming core over the whole file with 512-line parts.
double time_core(const fs::path& in, const std::string& out) {
    const int ifd = ::open(in.c_str(), O_RDONLY);
    const int ofd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    struct stat st {};
    ::fstat(ifd, &st);
    Job job;
    job.plan = plan_parts(kMaxPartBytes, static_cast<std::uint64_t>(st.st_size));
    job.names = make_names("BIG.BIN");
    job.stamp = "5D914BC6";
    job.sections = parse_template(
        "@@top\r\nB\r\nSPLIT\r\nITA\r\n(Ulvex)%p/%q %O\r\n\r\n \r\n@@bottom\r\n \r\n73 de IK0ABC\r\n");
    job.terminator = "/ex";
    const auto t0 = Clock::now();
    FdSource src(ifd);
    FdSink sink(ofd);
    write_parts(job, src, sink);
    const double s = seconds_since(t0);
    ::close(ifd);
    ::close(ofd);
    return s;
}

double time_program(const fs::path& dir, const std::string& name) {
    const std::vector<std::string> words = {name, "-t",  "/ex",   "-y",  "-j",
                                            "-p", "-sb", "40000", "-tb", "format.def"};
    MessageText messages;
    const auto t0 = Clock::now();
    const int status = run(words, messages, Context{dir, 0});
    const double s = seconds_since(t0);
    if (status != 0) std::fprintf(stderr, "encoder failed (%d):%s\n", status, messages.text().c_str());
    return s;
}

template <typename F>
double best_of(int runs, F f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) best = std::min(best, f());
    return best;
}

void report(const char* what, double mb, double base64_s, double ours_s) {
    std::printf("  %-34s base64 %7.3f s (%7.1f MB/s)   encoder %7.3f s (%7.1f MB/s)   ratio %.2fx\n", what,
                base64_s, mb / base64_s, ours_s, mb / ours_s, ours_s / base64_s);
}

void side_by_side() {
    const long rss_start = peak_rss_kib();
    const char* mb_env = std::getenv("ULVEX_BENCH_MB");
    const std::uint64_t mb = mb_env != nullptr ? std::strtoull(mb_env, nullptr, 10) : 300;
    const char* base = std::getenv("ULVEX_BENCH_DIR");
    const fs::path dir =
        ulvex::testing_support::make_scratch_folder("encoder-bench", base != nullptr ? base : "/tmp");
    const fs::path big = dir / "big.bin";
    const std::uint64_t size = mb * 1000 * 1000;
    make_file(big, size);
    const long rss_before = peak_rss_kib();

    std::printf("Side by side on %llu MB of random data (best of 3 runs each)\n",
                static_cast<unsigned long long>(mb));
    const std::string to_file = (dir / "out").string();
    const double b_file = best_of(3, [&] { return time_base64(big, to_file); });
    const double e_file = best_of(3, [&] { return time_core(big, to_file); });
    fs::remove(to_file);
    report("output to a file in the same folder", static_cast<double>(mb), b_file, e_file);
    const double b_null = best_of(3, [&] { return time_base64(big, "/dev/null"); });
    const double e_null = best_of(3, [&] { return time_core(big, "/dev/null"); });
    report("output to /dev/null", static_cast<double>(mb), b_null, e_null);
    const long rss_after = peak_rss_kib();
    std::printf("  peak RSS: %ld KiB at start, %ld KiB before encoding, %ld KiB after encoding %llu MB\n",
                rss_start, rss_before, rss_after, static_cast<unsigned long long>(mb));
    fs::remove(big);

    // The whole program path on the largest file the format allows.
    const std::uint64_t largest = kMaxParts * kMaxPartBytes;
    make_file(dir / "LARGEST.BIN", largest);
    {
        std::FILE* f = std::fopen((dir / "format.def").c_str(), "wb");
        const std::string tpl =
            "@@top\r\nB\r\nSPLIT\r\nITA\r\n(Ulvex)%p/%q %O\r\n\r\n \r\n@@bottom\r\n \r\n73 de IK0ABC\r\n";
        std::fwrite(tpl.data(), 1, tpl.size(), f);
        std::fclose(f);
    }
    std::printf("Whole program path on the largest encodable file (%llu bytes, 255 parts)\n",
                static_cast<unsigned long long>(largest));
    const double b_prog =
        best_of(5, [&] { return time_base64(dir / "LARGEST.BIN", (dir / "out").string()); });
    const double e_prog = best_of(5, [&] { return time_program(dir, "LARGEST.BIN"); });
    report("output to a file in the same folder", static_cast<double>(largest) / 1e6, b_prog, e_prog);
    std::printf("  peak RSS: %ld KiB\n\n", peak_rss_kib());
    fs::remove_all(dir);
}

// ---- Google Benchmark cases ----

void BM_CodeLine(benchmark::State& state) {
    std::uint8_t block[62];
    std::mt19937 rng(1);
    for (auto& b : block) b = static_cast<std::uint8_t>(rng());
    std::uint8_t line[69];
    unsigned n = 0;
    for (auto _ : state) {
        encode_code_line(block, n++ % 512, line);
        benchmark::DoNotOptimize(line);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 62);
}
BENCHMARK(BM_CodeLine);

class NullSink : public ByteSink {
public:
    void write(const char*, std::size_t n) override { written += n; }
    std::size_t written = 0;
};

// The largest encodable file, in memory, to a sink that drops the bytes.
void BM_WritePartsInMemory(benchmark::State& state) {
    const std::uint64_t size = kMaxParts * kMaxPartBytes;
    std::string data(size, '\0');
    std::mt19937_64 rng(5);
    for (auto& c : data) c = static_cast<char>(rng());
    Job job;
    job.plan = plan_parts(kMaxPartBytes, size);
    job.names = make_names("LARGEST.BIN");
    job.stamp = "5D914BC6";
    job.terminator = "/ex";
    for (auto _ : state) {
        ulvex::testing_support::StringSource src(data);
        NullSink sink;
        write_parts(job, src, sink);
        benchmark::DoNotOptimize(sink.written);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WritePartsInMemory)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    side_by_side();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
