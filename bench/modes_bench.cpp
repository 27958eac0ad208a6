// SPDX-License-Identifier: GPL-3.0-or-later
// Every way ulvex-7plus can cut and surround a file, each timed beside the
// line Ulvex's job gives the encoder, on the same file in the same run: the
// whole program path (run(): the command line, the names, every output file
// written under a temporary name and renamed), in a scratch folder under
// ULVEX_BENCH_DIR or $TMPDIR. The file is ULVEX_BENCH_KB kilobytes (600 unless
// said otherwise: small enough for 255 parts of the smallest cut measured).
// Each case runs ULVEX_BENCH_RUNS times (15), in turns with the job's line;
// the median is given, as time, bytes of the file per second and the ratio
// to the job's line (above 1: slower per byte than the job's line).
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

// One run of the line in its own folder; seconds. The outputs are removed after.
double run_once(const fs::path& dir, const std::vector<std::string>& words) {
    MessageText out;
    const auto t0 = Clock::now();
    const int status = run(words, out, Context{dir, 0});
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (status != 0) {
        std::fprintf(stderr, "modes_bench: status %d for %s:\n%s", status, words[1].c_str(), out.text().c_str());
        std::exit(1);
    }
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n != "photo.jpg" && n != "format.def") fs::remove_all(e.path());
    }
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
    const fs::path dir = ulvex::testing_support::make_scratch_folder("modes-bench", base != nullptr ? base : "");
    std::string data(static_cast<std::size_t>(kb) * 1000, '\0');
    std::mt19937 rng(31);
    for (auto& c : data) c = static_cast<char>(rng());
    ulvex::testing_support::write_file(dir / "photo.jpg", data);
    ulvex::testing_support::write_file(
        dir / "format.def",
        "@@top\r\nB\r\nSPLIT\r\nITA\r\n(Ulvex)%p/%q %O\r\n\r\n      Split using Ulvex\r\n \r\n@@bottom\r\n "
        "\r\n73 de IK0ABC\r\n");

    const std::vector<std::string> job = {"--dos-names", "photo.jpg", "-t", "/ex", "-y", "-j", "-p",
                                          "-sb", "6000", "-tb", "format.def"};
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
        {"-sb 6000 -u other -#", {"photo.jpg", "-sb", "6000", "-u", "other", "-#"}},
    };

    std::printf("file: %ld kB of random bytes; %ld runs each, median; ratio = time per byte / the job's line's\n\n",
                kb, runs);
    std::printf("| %-36s | %9s | %8s | %14s |\n", "line", "ms", "MB/s", "ratio to job");
    std::printf("|%s|%s|%s|%s|\n", std::string(38, '-').c_str(), std::string(11, '-').c_str(),
                std::string(10, '-').c_str(), std::string(16, '-').c_str());
    // Warm the page cache and the allocator first.
    for (int i = 0; i < 3; ++i) (void)run_once(dir, job);
    double worst = 0;
    for (const auto& c : cases) {
        std::vector<double> mine, theirs;
        for (long r = 0; r < runs; ++r) {
            theirs.push_back(run_once(dir, job));
            mine.push_back(run_once(dir, c.words));
        }
        const double m = median(mine), j = median(theirs);
        const double ratio = m / j;
        worst = std::max(worst, ratio);
        std::printf("| %-36s | %9.2f | %8.1f | %7.2f (job %.2f ms) |\n", c.name, m * 1e3,
                    static_cast<double>(data.size()) / m / 1e6, ratio, j * 1e3);
    }
    std::printf("\nslowest per byte against the job's line: %.2f\n", worst);
    fs::remove_all(dir);
    return 0;
}
