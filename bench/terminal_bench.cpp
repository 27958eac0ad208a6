// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes and time that drawing the 80x25 picture costs on the terminal: the
// splash screen as a first full paint against the smallest possible paint of
// it, the echo of one typed character, and every change of most of the screen
// in a real run of the program (splash, main screen, listing, dialogue, job),
// drawn as a terminal that erases in the background colour gets it, against the
// least any paint of that change must send.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/program_parts.hpp"
#include "flow/program.hpp"
#include "platform/screen_image.hpp"
#include "platform/terminal.hpp"
#include "platform/toolkit/cp437.hpp"
#include "support/scratch_folder.hpp"
#if __has_include(<benchmark/benchmark.h>)
#include <benchmark/benchmark.h>
#define ULVEX_HAVE_BENCHMARK 1
#endif

using namespace ulvex::platform;

namespace {

void put(ScreenImage& img, int row, int col, std::string_view bytes, std::uint8_t attr) {
    for (char b : bytes) img.at(row, col++) = {static_cast<std::uint8_t>(b), attr};
}

std::string repeat(char b, int n) { return std::string(static_cast<std::size_t>(n), b); }

// The splash screen: the pattern in colour 13, two boxes in 14 with their
// texts in 10, black shadows, row 25 blank.
ScreenImage splash_screen() {
    ScreenImage img;
    for (Cell& c : img.cells) c = {' ', 0x0D};
    for (int r = 1; r <= 24; ++r)
        for (int c = 1; c <= 80; ++c) img.at(r, c) = {0xCE, 0x0D};
    const char full = '\xDB', top = '\xDF', bottom = '\xDC';
    put(img, 8, 24, full + repeat(top, 33) + full, 0x0E);
    put(img, 9, 24, std::string(1, full), 0x0E);
    put(img, 9, 25, " UlvexTool v.1.1 \xE1 - Bralvo 1995 ", 0x0A);
    put(img, 9, 58, full + std::string(" "), 0x0E);
    put(img, 10, 24, full + repeat(bottom, 33) + full + " ", 0x0E);
    put(img, 11, 25, repeat(' ', 35), 0x0E);
    put(img, 16, 34, full + repeat(top, 13) + full, 0x0E);
    put(img, 17, 34, std::string(1, full), 0x0E);
    put(img, 17, 35, " Premi INVIO ", 0x0A);
    put(img, 17, 48, full + std::string(" "), 0x0E);
    put(img, 18, 34, full + repeat(bottom, 13) + full + " ", 0x0E);
    put(img, 19, 35, repeat(' ', 15), 0x0E);
    img.cursor_visible = false;
    img.cursor_row = 20;
    img.cursor_col = 1;
    return img;
}

// The least that any paint must send: each run of equal attributes once with
// its SGR, then the glyphs; no clearing, no moves.
std::size_t minimal_paint_bytes(const ScreenImage& img) {
    std::string out;
    int attr = -1;
    for (const Cell& c : img.cells) {
        if (c.attr != attr) {
            out += sgr_sequence(attr, c.attr);
            attr = c.attr;
        }
        ulvex::platform::cp437::append_utf8(out, ulvex::platform::cp437::glyph(c.ch));
    }
    return out.size();
}

// A question on the main screen: the cursor waits behind the prompt.
ScreenImage prompt_screen() {
    ScreenImage img;
    for (Cell& c : img.cells) c = {' ', 0x0A};
    put(img, 5, 1, "Nome del file da splittare (0 = Annulla)  (1 = Directory)? ", 0x0A);
    img.cursor_visible = true;
    img.cursor_row = 5;
    img.cursor_col = 61;
    return img;
}

ScreenImage typed(const ScreenImage& before, char c) {
    ScreenImage after = before;
    after.at(after.cursor_row, after.cursor_col) = {static_cast<std::uint8_t>(c), 0x0A};
    ++after.cursor_col;
    return after;
}

// --- the full-screen changes of a real run ------------------------------------

bool blank(const Cell& c) { return ulvex::platform::cp437::glyph(c.ch) == U' '; }

bool looks_same(const Cell& a, const Cell& b) {
    if (blank(a) && blank(b)) return ((a.attr ^ b.attr) & 0x70) == 0;
    return a == b;
}

std::size_t digits(int n) { return std::to_string(n).size(); }

// A control sequence with one number n (1 left out): CSI n F.
std::size_t csi_cost(int n) { return 3 + (n > 1 ? digits(n) : 0); }

// The least bytes that move the cursor from cell index `a` to `b`, over the
// ways a terminal offers: CUP, or a row move (LF, CUU, CUD, VPA) and a column
// move (BS, CR, CUF, CUB, CHA).
std::size_t move_bound(int a, int b) {
    if (a == b) return 0;
    const int ra = a / kScreenCols, ca = a % kScreenCols, rb = b / kScreenCols, cb = b % kScreenCols;
    const std::size_t cup = rb == 0 && cb == 0 ? 3 : 3 + digits(rb + 1) + (cb > 0 ? 1 + digits(cb + 1) : 0);
    std::size_t row = 0;
    if (rb > ra) row = std::min<std::size_t>(static_cast<std::size_t>(rb - ra), csi_cost(rb - ra));
    if (rb < ra) row = std::min(csi_cost(ra - rb), csi_cost(rb + 1));
    std::size_t col = 0;
    if (cb != ca) {
        col = std::min(cb == 0 ? std::size_t{1} : csi_cost(cb + 1), csi_cost(std::abs(cb - ca)));
        if (cb < ca) col = std::min(col, static_cast<std::size_t>(ca - cb));
    }
    // Forward on the row, the cells between may be written again instead.
    const std::size_t over = ra == rb && cb > ca ? static_cast<std::size_t>(cb - ca) : cup;
    return std::min({cup, row + col, over});
}

int cursor_index(const ScreenImage& img) { return (img.cursor_row - 1) * kScreenCols + img.cursor_col - 1; }

// The least that any paint of the cells for which `needed` holds must send,
// with the cursor at index `from` before and at `to` after: their glyphs, an
// SGR where the attribute changes between them (what it must change at the
// least) and the moves between them; where they are blanks at the end of a row,
// in one background, a move and the 3 bytes of an erase to the end of the line
// if that is less.
template <typename Needed>
std::size_t least_paint(const ScreenImage& img, Needed needed, int from, int to, int attr) {
    std::size_t bytes = 0;
    int pos = from;
    for (int r = 1; r <= kScreenRows; ++r) {
        int tail = kScreenCols + 1;
        const Cell& end = img.at(r, kScreenCols);
        while (tail > 1 && blank(img.at(r, tail - 1)) && blank(end) &&
               ((img.at(r, tail - 1).attr ^ end.attr) & 0x70) == 0)
            --tail;
        std::size_t tail_cells = 0;
        int tail_first = -1;
        for (int c = 1; c <= kScreenCols; ++c) {
            const int i = (r - 1) * kScreenCols + c - 1;
            if (!needed(i)) continue;
            if (c >= tail) {
                if (tail_cells++ == 0) tail_first = i;
                continue;
            }
            const Cell& cell = img.cells[static_cast<std::size_t>(i)];
            bytes += move_bound(pos, i);
            pos = i + 1;
            const int target = blank(cell) && attr >= 0 ? (attr & ~0x70) | (cell.attr & 0x70) : cell.attr;
            bytes += sgr_sequence(attr, static_cast<std::uint8_t>(target)).size();
            attr = target;
            std::string glyph;
            ulvex::platform::cp437::append_utf8(glyph, ulvex::platform::cp437::glyph(cell.ch));
            bytes += glyph.size();
        }
        if (tail_cells > 0) {
            bytes += move_bound(pos, tail_first) + std::min<std::size_t>(tail_cells, 3);
            pos = tail_first;
        }
    }
    return bytes + move_bound(pos, to);
}

// The least paint of a change: the cells that look different; or those before
// the blanks that end the picture, and an erase of the rest (ED 0, 3 bytes); or
// the screen cleared in one background (4 bytes) and the cells that the
// clearing leaves wrong.
std::size_t minimal_change_bytes(const ScreenImage& before, const ScreenImage& after, int attr) {
    const int from = cursor_index(before), to = cursor_index(after);
    auto differs = [&](int i) {
        return !looks_same(before.cells[static_cast<std::size_t>(i)],
                           after.cells[static_cast<std::size_t>(i)]);
    };
    const std::size_t differing = least_paint(after, differs, from, to, attr);
    int end = static_cast<int>(after.cells.size());
    const Cell& last = after.cells.back();
    while (end > 0 && blank(last) && blank(after.cells[static_cast<std::size_t>(end - 1)]) &&
           ((after.cells[static_cast<std::size_t>(end - 1)].attr ^ last.attr) & 0x70) == 0)
        --end;
    const std::size_t below = least_paint(
                                  after, [&](int i) { return i < end && differs(i); }, from, end, attr) +
                              3 + move_bound(end, to);
    std::size_t cleared = SIZE_MAX;
    for (int bg = 0; bg < 8; ++bg) {
        auto wrong = [&](int i) {
            const Cell& c = after.cells[static_cast<std::size_t>(i)];
            return !(blank(c) && ((c.attr >> 4) & 7) == bg);
        };
        // ED 2 where the cursor is, or after a CUP home (3 more bytes).
        const std::size_t n = std::min(4 + least_paint(after, wrong, from, to, attr),
                                       7 + least_paint(after, wrong, 0, to, attr));
        cleared = std::min(cleared, n);
    }
    return std::min({differing, below, cleared});
}

// Every picture the program presents, in order.
struct Recorder : Display {
    std::vector<ScreenImage> pictures;
    void present(const ScreenImage& image) override {
        if (pictures.empty() || !(pictures.back() == image)) pictures.push_back(image);
    }
};

// Time runs as fast as the program waits.
class FastClock : public ulvex::console::TickClock {
public:
    std::uint64_t ticks() override { return ticks_.load(); }
    void wait_a_little() override { ticks_ += 1; }
    void wake() override {}

private:
    std::atomic<std::uint64_t> ticks_{0};
};

// The pictures of one run: splash, main screen, the listing, a dialogue
// answered N, one answered S, the job and its closing line.
std::vector<ScreenImage> pictures_of_a_run() {
    namespace fs = std::filesystem;
    const fs::path root = ulvex::testing_support::make_scratch_folder("paint", "/tmp"),
                   start = root / "winpack";
    fs::create_directories(start / "upload");
    fs::create_directories(start / "mail" / "send");
    std::ofstream(start / "ulvex.cfg") << "IW2ABC\r\n";
    {
        std::ofstream f(start / "upload" / "foto.jpg", std::ios::binary);
        for (int i = 0; i < 15000; ++i) f.put(static_cast<char>(i * 7 + 3));
    }
    Recorder recorder;
    {
        ulvex::app::Setting setting;
        setting.start = start;
        setting.encoder = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "ulvex-7plus";
        setting.getenv = [](const char*) -> const char* { return nullptr; };
        setting.clock = std::make_unique<FastClock>();
        ulvex::app::ProgramParts parts(std::move(setting));
        parts.screen.set_display(&recorder);
        const std::string keys =
            "\r1\r\x1b"
            "foto.jpg\r\r\r\r\rProva\rN\r"
            "foto.jpg\r\r\r\r\rProva\rS\r\x1b";
        std::size_t next = 0;
        parts.keyboard.set_bell([] {});
        // Before each key the picture as the operator would see it.
        parts.keyboard.set_redirected([&]() -> std::optional<std::uint8_t> {
            parts.screen.flush();
            if (next >= keys.size()) return std::nullopt;
            return static_cast<std::uint8_t>(keys[next++]);
        });
        ulvex::flow::Environment env = parts.environment();
        env.wait_next_name = [] {};
        env.write_console = [](const ulvex::Text&) {};
        env.console_io = false;
        ulvex::flow::Program program(env);
        (void)program.run();
        parts.screen.flush();
    }
    fs::remove_all(root);
    return recorder.pictures;
}

void print_full_screen_changes() {
    const std::vector<ScreenImage> pictures = pictures_of_a_run();
    if (pictures.empty()) {
        std::printf("full-screen changes: the run drew nothing\n");
        return;
    }
    RenderOptions erasing;
    erasing.erase_with_background = true;
    TerminalState st, old_st;
    std::size_t first = render_full(pictures[0], st, erasing).size();
    std::size_t first_old = render_full(pictures[0], old_st).size();
    std::size_t first_min = minimal_change_bytes(ScreenImage{}, pictures[0], -1);
    std::printf("full-screen changes of a run (%zu pictures), bytes: now / writing every blank / least\n",
                pictures.size());
    std::printf("  first paint (splash): %zu / %zu / %zu\n", first, first_old, first_min);
    double worst = static_cast<double>(first) / static_cast<double>(first_min);
    int changes = 0;
    for (std::size_t i = 1; i < pictures.size(); ++i) {
        const ScreenImage& a = pictures[i - 1];
        const ScreenImage& b = pictures[i];
        int differing = 0;
        for (std::size_t k = 0; k < a.cells.size(); ++k)
            differing += looks_same(a.cells[k], b.cells[k]) ? 0 : 1;
        const int attr = st.attr;  // what the terminal has in effect
        const std::size_t now = render_difference(a, b, st, erasing).size();
        const std::size_t old = render_difference(a, b, old_st).size();
        if (differing < kScreenCols * 4) continue;  // not a change of most of the screen
        const std::size_t least = minimal_change_bytes(a, b, attr);
        ++changes;
        const double ratio = static_cast<double>(now) / static_cast<double>(least);
        worst = std::max(worst, ratio);
        char first_row[81] = {};
        for (int c = 1; c <= kScreenCols; ++c) first_row[c - 1] = static_cast<char>(b.at(4, c).ch);
        std::string label(first_row, 40);
        while (!label.empty() && label.back() == ' ') label.pop_back();
        std::printf("  change %zu (%d cells; row 4 \"%s\"): %zu / %zu / %zu = %.3f\n", i, differing,
                    label.c_str(), now, old, least, ratio);
    }
    std::printf("full-screen changes: %d, worst ratio to the least paint: %.3f (goal: at most 1.200)\n",
                changes, worst);
}

void print_figures() {
    ScreenImage splash = splash_screen();
    TerminalState st;
    std::size_t full = render_full(splash, st).size();
    std::size_t minimal = minimal_paint_bytes(splash);
    std::printf("splash screen, first paint: %zu bytes\n", full);
    std::printf("splash screen, minimal paint: %zu bytes\n", minimal);
    std::printf("ratio: %.3f (goal: at most 1.200)\n",
                static_cast<double>(full) / static_cast<double>(minimal));

    ScreenImage prompt = prompt_screen();
    TerminalState pst;
    render_full(prompt, pst);
    ScreenImage one = typed(prompt, 'a');
    std::printf("echo of one typed character: %zu bytes\n", render_difference(prompt, one, pst).size());
    std::printf("unchanged picture: %zu bytes\n", render_difference(one, one, pst).size());
    print_full_screen_changes();
    std::fflush(stdout);
}

}  // namespace

#ifdef ULVEX_HAVE_BENCHMARK

static void BM_SplashFullPaint(benchmark::State& state) {
    ScreenImage splash = splash_screen();
    std::size_t bytes = 0;
    for (auto _ : state) {
        TerminalState st;
        std::string out = render_full(splash, st);
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SplashFullPaint);

static void BM_TypedCharacterEcho(benchmark::State& state) {
    ScreenImage prompt = prompt_screen();
    ScreenImage one = typed(prompt, 'a');
    TerminalState painted;
    render_full(prompt, painted);
    std::size_t bytes = 0;
    for (auto _ : state) {
        TerminalState st = painted;
        std::string out = render_difference(prompt, one, st);
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TypedCharacterEcho);

static void BM_UnchangedPicture(benchmark::State& state) {
    ScreenImage splash = splash_screen();
    TerminalState st;
    render_full(splash, st);
    for (auto _ : state) {
        std::string out = render_difference(splash, splash, st);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_UnchangedPicture);

int main(int argc, char** argv) {
    print_figures();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#else

int main() {
    print_figures();
    return 0;
}

#endif
