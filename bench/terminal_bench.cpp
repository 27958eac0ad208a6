// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes and time that drawing the 80x25 picture costs on the terminal: the
// splash screen as a first full paint against the smallest possible paint of
// it, and the echo of one typed character.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/cp437.hpp"
#include "platform/screen_image.hpp"
#include "platform/terminal.hpp"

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
        ulvex::cp437::append_utf8(out, ulvex::cp437::glyph(c.ch));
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
