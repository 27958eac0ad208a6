// SPDX-License-Identifier: GPL-3.0-or-later
// Every way ulvex-7plus can cut and surround a file, each timed beside the
// line Ulvex's job gives the encoder, on the same file in the same run: the
// whole program path (run(): the command line, the names, every output file
// written under a temporary name and renamed), in a scratch folder under
// ULVEX_BENCH_DIR or $TMPDIR. The file is ULVEX_BENCH_KB kilobytes (600 unless
// said otherwise: small enough for 255 parts of the smallest cut measured).
// Each case runs ULVEX_BENCH_RUNS times (15), in turns with the job's line,
// twice: as given (one file per part) and with -j added (one file, as the
// job's line writes); the medians are given, the joined one as bytes of the
// file per second and as the ratio to the job's line (above 1: slower per byte
// than the job's line), and what each part file costs beyond the joined run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "encoder/encoder.hpp"
#include "support/files.hpp"
#include "support/scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ulvex::encoder;
using Clock = std::chrono::steady_clock;

long env_number(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : fallback;
}

struct Case {
    const char* name;
    std::vector<std::string> words;  // FILE is "photo.jpg"
};

// One run of the line in its own folder; seconds. The outputs are removed after
// (their number in `files`).
double run_once(const fs::path& dir, const std::vector<std::string>& words, std::size_t* files = nullptr) {
    MessageText out;
    const auto t0 = Clock::now();
    const int status = run(words, out, Context{dir, 0});
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (status != 0) {
        std::fprintf(stderr, "modes_bench: status %d for %s:\n%s", status, words[1].c_str(),
                     out.text().c_str());
        std::exit(1);
    }
    std::size_t made = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n != "photo.jpg" && n != "format.def") {
            fs::remove_all(e.path());
            ++made;
        }
    }
    if (files != nullptr) *files = made;
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    const long kb = env_number("ULVEX_BENCH_KB", 600);
    const long runs = std::max(1L, env_number("ULVEX_BENCH_RUNS", 15));
    const char* base = std::getenv("ULVEX_BENCH_DIR");
    const fs::path dir =
        ulvex::testing_support::make_scratch_folder("modes-bench", base != nullptr ? base : "");
    std::string data(static_cast<std::size_t>(kb) * 1000, '\0');
    std::mt19937 rng(31);
    for (auto& c : data) c = static_cast<char>(rng());
    ulvex::testing_support::write_file(dir / "photo.jpg", data);
    ulvex::testing_support::write_file(
        dir / "format.def",
        "@@top\r\nB\r\nSPLIT\r\nITA\r\n(Ulvex)%p/%q %O\r\n\r\n      Split using Ulvex\r\n \r\n@@bottom\r\n "
        "\r\n73 de IK0ABC\r\n");

    const std::vector<std::string> job = {"--dos-names", "photo.jpg", "-t",   "/ex", "-y",        "-j",
                                          "-p",          "-sb",       "6000", "-tb", "format.def"};
    const std::vector<Case> cases = {
        {"default (138 lines)", {"photo.jpg"}},
        {"-sb 5120", {"photo.jpg", "-sb", "5120"}},
        {"-sb 6000", {"photo.jpg", "-sb", "6000"}},
        {"-s 60", {"photo.jpg", "-s", "60"}},
        {"-sp 3", {"photo.jpg", "-sp", "3"}},
        {"-sb 6000 -r 2,4 (2 parts written)", {"photo.jpg", "-sb", "6000", "-r", "2,4"}},
        {"-sb 6000 -j", {"photo.jpg", "-sb", "6000", "-j"}},
        {"-sb 6000 -p", {"photo.jpg", "-sb", "6000", "-p"}},
        {"-sb 6000 -t /ex", {"photo.jpg", "-sb", "6000", "-t", "/ex"}},
        {"-sb 6000 -tb format.def", {"photo.jpg", "-sb", "6000", "-tb", "format.def"}},
        {"-sb 6000 -send", {"photo.jpg", "-sb", "6000", "-send", "sp IK0ABC @ I0XYZ", "-t", "/ex"}},
        {"-sb 6000 -send2", {"photo.jpg", "-sb", "6000", "-send2", "sp IK0ABC @ I0XYZ"}},
        {"-sb 6000 -u other", {"photo.jpg", "-sb", "6000", "-u", "other"}},
        {"-sb 6000 -# (one more file)", {"photo.jpg", "-sb", "6000", "-#"}},
    };

    std::printf(
        "file: %ld kB of random bytes; %ld runs each, median; ratio = time per byte with -j / the job's "
        "line's\n\n",
        kb, runs);
    std::printf("| %-34s | %5s | %9s | %9s | %8s | %6s | %9s |\n", "line", "files", "ms", "-j ms", "-j MB/s",
                "ratio", "us/file");
    std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
    // Warm the page cache and the allocator first.
    for (int i = 0; i < 3; ++i) (void)run_once(dir, job);
    double worst = 0, job_total = 0;
    for (const auto& c : cases) {
        std::vector<std::string> joined = c.words;
        if (std::find(joined.begin(), joined.end(), "-j") == joined.end()) joined.emplace_back("-j");
        std::vector<double> mine, one, theirs;
        std::size_t files = 0;
        for (long r = 0; r < runs; ++r) {
            theirs.push_back(run_once(dir, job));
            mine.push_back(run_once(dir, c.words, &files));
            one.push_back(run_once(dir, joined));
        }
        const double m = median(mine), o = median(one), j = median(theirs);
        job_total += j;
        const double ratio = o / j;
        worst = std::max(worst, ratio);
        const double per_file = files > 1 ? (m - o) / static_cast<double>(files - 1) * 1e6 : 0.0;
        std::printf("| %-34s | %5zu | %9.2f | %9.2f | %8.1f | %6.2f | %9.1f |\n", c.name, files, m * 1e3,
                    o * 1e3, static_cast<double>(data.size()) / o / 1e6, ratio, per_file);
    }
    std::printf("\nthe job's line: %.2f ms (%.1f MB/s), median of its runs beside every case\n",
                job_total / static_cast<double>(cases.size()) * 1e3,
                static_cast<double>(data.size()) / (job_total / static_cast<double>(cases.size())) / 1e6);
    std::printf("slowest per byte with -j against the job's line: %.2f\n", worst);
    fs::remove_all(dir);
    return 0;
}
