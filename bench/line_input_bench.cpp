// SPDX-License-Identifier: GPL-3.0-or-later
// Terminal bytes spent by the line editor: one character typed in the middle of
// a 200-byte line, and a burst of 16 typed-ahead keys drawn at once versus the
// same keys typed one by one.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "console/keyboard.hpp"
#include "console/line_input.hpp"
#include "console/screen.hpp"
#include "console/tones.hpp"
#include "platform/terminal.hpp"
#include "support/script_clock.hpp"

namespace {

using namespace ulvex;
using namespace ulvex::console;

const Text kPrompt = "Nome del file da splittare (0 = Annulla)  (1 = Directory)";

// Every wait of the editor delivers the next group of keys.
using testing_support::ScriptClock;

// Renders each presented picture as the terminal would receive it.
struct ByteCounter : platform::Display {
    platform::ScreenImage last;
    platform::TerminalState state;
    std::vector<std::size_t> bytes;  // per present
    bool first = true;
    void present(const platform::ScreenImage& image) override {
        const std::string out =
            first ? platform::render_full(image, state) : platform::render_difference(last, image, state);
        first = false;
        bytes.push_back(out.size());
        last = image;
    }
};

struct Rig {
    std::unique_ptr<platform::Speaker> speaker = platform::make_silent_speaker();
    Tones tones{*speaker, false};
    ScriptClock clock;
    Screen screen;
    Keyboard keyboard{screen, tones, clock};
    LineInput input{screen, keyboard};
    ByteCounter counter;

    Rig() {
        clock.keyboard = &keyboard;
        keyboard.set_bell([] {});
        screen.set_display(&counter);
        screen.set_color(Color::light_green);
        screen.clear_window();
        screen.locate(4, 1);
    }
    void slow(const std::vector<Key>& keys) { clock.slow(keys); }
    void burst(const std::vector<Key>& keys) { clock.burst(keys); }
    // Runs the question; returns the bytes of each present.
    std::vector<std::size_t> run() {
        input.input_line(kPrompt, PromptForm::question_mark);
        return counter.bytes;
    }
};

std::vector<Key> chars(const std::string& s) {
    std::vector<Key> out;
    for (char c : s) out.push_back(Key::character(static_cast<std::uint8_t>(c)));
    return out;
}

// The 200-byte line, typed ahead in groups, then the cursor to its middle.
void prepare_line(Rig& rig) {
    std::string line;
    for (int i = 0; i < 200; ++i) line += static_cast<char>('a' + i % 26);
    const std::vector<Key> typed = chars(line);
    for (std::size_t i = 0; i < typed.size(); i += 16) {
        rig.burst({typed.begin() + static_cast<long>(i),
                   typed.begin() + static_cast<long>(std::min(typed.size(), i + 16))});
    }
    std::vector<Key> moves{keys::home};
    for (int i = 0; i < 100; ++i) moves.push_back(keys::right);
    rig.burst(moves);
}

std::size_t one_character_in_the_middle(bool insert) {
    Rig rig;
    prepare_line(rig);
    if (insert) rig.slow({keys::insert});
    rig.slow({Key::character('X'), keys::enter});
    // The last picture presented is the one after X (the editor then waits for Enter).
    return rig.run().back();
}

struct BurstResult {
    std::size_t burst_bytes;
    std::size_t one_by_one_bytes;
};

BurstResult sixteen_keys(bool insert_in_middle) {
    const std::vector<Key> typed = chars("0123456789ABCDEF");
    auto setup = [&](Rig& rig) {
        if (insert_in_middle) {
            prepare_line(rig);
            rig.slow({keys::insert});
        }
    };
    BurstResult r{};
    {
        Rig rig;
        setup(rig);
        rig.burst(typed);
        rig.slow({keys::enter});
        r.burst_bytes = rig.run().back();
    }
    {
        Rig rig;
        setup(rig);
        rig.slow(typed);
        rig.slow({keys::enter});
        const auto bytes = rig.run();
        for (std::size_t i = bytes.size() - 16; i < bytes.size(); ++i) r.one_by_one_bytes += bytes[i];
    }
    return r;
}

}  // namespace

int main() {
    std::printf("terminal bytes for the line editor's screen updates\n");
    std::printf("  one character typed in the middle of a 200-byte line, overwrite: %zu\n",
                one_character_in_the_middle(false));
    std::printf("  one character typed in the middle of a 200-byte line, insert:    %zu\n",
                one_character_in_the_middle(true));
    const BurstResult end = sixteen_keys(false);
    std::printf("  16 keys on an empty line: as one burst %zu, typed one by one %zu in all\n",
                end.burst_bytes, end.one_by_one_bytes);
    const BurstResult mid = sixteen_keys(true);
    std::printf(
        "  16 keys inserted in the middle of a 200-byte line: as one burst %zu, one by one %zu in all\n",
        mid.burst_bytes, mid.one_by_one_bytes);
    return 0;
}
