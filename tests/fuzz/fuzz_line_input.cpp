// SPDX-License-Identifier: GPL-3.0-or-later
// The line editor answering one question, on any stream of keys.
//
// Input: byte 0 the set-up (bit 0: redirected standard input, bit 1: plain
// prompt), bytes 1-2 the text window, bytes 3-4 where the prompt starts, byte
// 5 the prompt's length, then the keys. Redirected, the keys are the bytes of
// standard input. At the keyboard every key arrives on its own during a wait of
// the editor; 0 X is the key with scan code X; 0 0 Y is a control: Y even opens
// or closes a burst (keys that arrive together, during one wait), Y odd a
// Ctrl-Break. When the keys run out, Enter is pressed until the editor answers.
//
// Properties:
// - the answer holds at most 255 bytes and no carriage return;
// - only an interruption (Ctrl-C, Ctrl-Break) escapes, or error 62 at the end
//   of redirected input; at the keyboard a few Enters always bring an answer;
// - the print position stays on the screen (rows 1-25, columns 1-81), the text
//   window stays as it was, and every picture shown has its cursor on the
//   screen.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/keyboard.hpp"
#include "console/line_input.hpp"
#include "console/screen.hpp"
#include "console/tones.hpp"
#include "platform/run_error.hpp"
#include "platform/screen_image.hpp"
#include "support/script_clock.hpp"

namespace {

using namespace ulvex;
using namespace ulvex::console;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_line_input: %s\n", what);
    std::abort();
}

using ulvex::testing_support::ScriptClock;

struct CheckingDisplay : platform::Display {
    void present(const platform::ScreenImage& image) override {
        if (image.cursor_visible &&
            (image.cursor_row < 1 || image.cursor_row > 25 || image.cursor_col < 1 || image.cursor_col > 80))
            fail("a picture with the cursor off the screen");
    }
};

void parse_keys(const std::uint8_t* p, std::size_t n, std::deque<ScriptClock::Step>& script) {
    bool burst = false;
    auto add = [&](Key key) {
        if (burst && !script.empty()) {
            script.back().keys.push_back(key);
        } else {
            script.push_back({{key}});
        }
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] != 0) {
            add(Key::character(p[i]));
            continue;
        }
        if (++i >= n) break;
        if (p[i] != 0) {
            add(Key::scan(p[i]));
            continue;
        }
        if (++i >= n) break;
        if (p[i] & 1) {
            script.push_back({{}, true});
        } else {
            burst = !burst;
            if (burst) script.push_back({});
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    const bool redirected = data[0] & 1;
    const PromptForm form = (data[0] & 2) ? PromptForm::plain : PromptForm::question_mark;
    const int top = 1 + data[1] % 25;
    const int bottom = top + data[2] % (26 - top);
    const int row = (data[3] & 0x80) ? 25 : top + data[3] % (bottom - top + 1);
    const int col = 1 + data[4] % 80;
    const Text prompt(data[5] % 100, 'p');
    const std::uint8_t* keys = data + 6;
    const std::size_t nkeys = size - 6;

    std::unique_ptr<platform::Speaker> speaker = platform::make_silent_speaker();
    Tones tones{*speaker, false};
    ScriptClock clock;
    Screen screen;
    Keyboard keyboard{screen, tones, clock};
    LineInput input{screen, keyboard};
    CheckingDisplay display;
    clock.keyboard = &keyboard;
    // Every wait of the editor delivers the next step of the script; after its
    // end an Enter each time. A refused line is asked again, so a few Enters
    // may be needed.
    int enters = 0;
    clock.when_out = [&] {
        if (++enters > 8) fail("the editor gives no answer to Enter");
        ulvex::testing_support::press(keyboard, keys::enter);
    };
    keyboard.set_bell([] {});
    screen.set_beep([&keyboard] { keyboard.beep(); });
    screen.set_display(&display);
    screen.set_text_window(top, bottom);
    screen.clear_window();
    screen.locate(row, col);

    std::size_t at = 0;
    if (redirected) {
        keyboard.set_redirected([&]() -> std::optional<std::uint8_t> {
            if (at == nkeys) return std::nullopt;
            return keys[at++];
        });
    } else {
        parse_keys(keys, nkeys, clock.script);
    }

    // Question after question while keys are left (redirected: until error 62).
    for (int question = 0; question < 4096; ++question) {
        enters = 0;
        try {
            const Text answer = input.input_line(prompt, form);
            if (answer.size() > 255) fail("an answer longer than 255 bytes");
            if (answer.find('\r') != Text::npos) fail("an answer with a carriage return");
        } catch (const Interruption&) {
            break;
        } catch (const RunError& e) {
            if (!redirected || e.number() != ErrorNumber::input_past_end)
                fail("a run-time error from the line editor");
            if (at != nkeys) fail("error 62 before the end of the redirected input");
            break;
        }
        if (screen.row() < 1 || screen.row() > 25 || screen.col() < 1 || screen.col() > 81)
            fail("the print position is off the screen");
        if (screen.window_top() != top || screen.window_bottom() != bottom) fail("the text window changed");
        if (!redirected && clock.script.empty()) break;
    }
    if (screen.row() < 1 || screen.row() > 25 || screen.col() < 1 || screen.col() > 81)
        fail("the print position is off the screen");
    return 0;
}
