// SPDX-License-Identifier: GPL-3.0-or-later
// Keys pressed on the console's keyboard by the tests, as the key watcher
// reports them, and keys written as a short script.
#pragma once

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/keyboard.hpp"

namespace ulvex::testing_support {

using console::Key;
namespace keys = console::keys;

// A key pressed at `arrived`: the press, then the key into the buffer, as the
// key watcher reports a key.
inline void press(console::Keyboard& keyboard, Key key,
                  console::Keyboard::Instant arrived = std::chrono::steady_clock::now()) {
    keyboard.key_pressed(arrived);
    keyboard.store_key(key);
}

// Keys written as text: plain characters stand for themselves, {Name} for the
// named keys below, {^X} for Ctrl with a letter.
inline std::vector<Key> key_script(const std::string& script) {
    static const std::map<std::string, Key> named = {
        {"Enter", keys::enter},
        {"Esc", keys::esc},
        {"Tab", keys::tab},
        {"BS", keys::backspace},
        {"Home", keys::home},
        {"End", keys::end},
        {"Left", keys::left},
        {"Right", keys::right},
        {"Up", keys::up},
        {"Down", keys::down},
        {"PgUp", keys::page_up},
        {"Ins", keys::insert},
        {"Del", keys::del},
        {"CLeft", keys::ctrl_left},
        {"CRight", keys::ctrl_right},
        {"CEnd", keys::ctrl_end},
        {"CHome", keys::ctrl_home},
        {"F1", keys::f1},
        {"F12", keys::f12},
        {"AltX", *keys::alt_with('x')},
    };
    std::vector<Key> out;
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (script[i] != '{') {
            out.push_back(Key::character(static_cast<std::uint8_t>(script[i])));
            continue;
        }
        const std::size_t close = script.find('}', i);
        if (close == std::string::npos) throw std::invalid_argument("a key name without its }");
        const std::string name = script.substr(i + 1, close - i - 1);
        // {^X}; also {^\}, {^]}, {^^} and {^_}, whose codes follow Ctrl-Z.
        if (name.size() == 2 && name[0] == '^') {
            out.push_back(keys::ctrl(name[1]));
        } else {
            out.push_back(named.at(name));
        }
        i = close;
    }
    return out;
}

}  // namespace ulvex::testing_support
