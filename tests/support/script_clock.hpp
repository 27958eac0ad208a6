// SPDX-License-Identifier: GPL-3.0-or-later
// A clock for driving the line editor: each of its waits is one tick and
// delivers the next step of a script, as the key watcher would deliver it
// during that wait: one key (slow typing), a burst of keys that arrive
// together, or a Ctrl-Break.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "console/keyboard.hpp"
#include "support/keys.hpp"

namespace ulvex::testing_support {

struct ScriptClock : console::TickClock {
    struct Step {
        std::vector<console::Key> keys;
        bool brk = false;
    };
    std::deque<Step> script;
    console::Keyboard* keyboard = nullptr;  // where the keys go; set before the first wait
    std::uint64_t now = 0;
    // What a wait does once the script has run out; by default it throws.
    std::function<void()> when_out = [] {
        throw std::runtime_error("the editor waits for more keys than the test has");
    };

    // Each key in a wait of its own.
    void slow(const std::vector<console::Key>& keys) {
        for (console::Key k : keys) script.push_back({{k}});
    }
    // The keys together, in one wait.
    void burst(std::vector<console::Key> keys) { script.push_back({std::move(keys)}); }
    void ctrl_break() { script.push_back({{}, true}); }

    std::uint64_t ticks() override { return now; }
    void wake() override {}
    void wait_a_little() override {
        ++now;
        if (script.empty()) {
            when_out();
            return;
        }
        Step step = std::move(script.front());
        script.pop_front();
        if (step.brk) keyboard->request_interruption();
        for (console::Key k : step.keys) press(*keyboard, k);
    }
};

}  // namespace ulvex::testing_support
