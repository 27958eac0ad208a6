// SPDX-License-Identifier: GPL-3.0-or-later
// Turns the bytes that a terminal sends for key presses into PC keys: a
// character code, or the PC scan code of a key without one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/pc_keys.hpp"

namespace ulvex::platform {

// One key press as the terminal reported it.
struct KeyEvent {
    enum class Kind {
        key,              // `key` is the PC key pressed
        unrepresentable,  // a typed character that code page 437 cannot show (beep)
        other,            // a press without a PC key (an unknown sequence, swallowed)
    };
    Kind kind = Kind::key;
    Key key = keys::space;  // only meant when kind is key

    static KeyEvent of(Key key) { return {Kind::key, key}; }
    static KeyEvent character(unsigned char code) { return of(Key::character(code)); }
    static KeyEvent unrepresentable_char() { return {Kind::unrepresentable}; }
    static KeyEvent unknown() { return {Kind::other}; }
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

class KeyDecoder {
public:
    // How long a lone Esc waits for the rest of an escape sequence.
    static constexpr int kEscapeTimeoutMs = 25;

    KeyDecoder() = default;

    // Decodes the bytes read from the terminal; keys are appended to out in the
    // order pressed. An unfinished sequence at the end is kept for the next call.
    void feed(std::string_view bytes, std::vector<KeyEvent>& out);
    std::vector<KeyEvent> feed(std::string_view bytes) {
        std::vector<KeyEvent> out;
        feed(bytes, out);
        return out;
    }

    // True while bytes of an unfinished sequence (a lone Esc, a partial escape
    // sequence or UTF-8 character) wait for more input, or while the rest of an
    // over-long sequence is being dropped.
    bool pending() const { return !buffer_.empty() || skipping_; }

    // No further byte arrived within kEscapeTimeoutMs: what is kept is decided
    // now (a lone Esc is the Esc key, Esc + "[" is Alt-[, broken sequences are
    // swallowed).
    void timeout(std::vector<KeyEvent>& out);
    std::vector<KeyEvent> timeout() {
        std::vector<KeyEvent> out;
        timeout(out);
        return out;
    }

    // Forgets an unfinished sequence.
    void reset() {
        buffer_.clear();
        skipping_ = false;
    }

private:
    // Decodes one key at the start of s; returns the bytes used, 0 when more
    // bytes are needed (never 0 when at_end).
    std::size_t decode_one(std::string_view s, bool at_end, std::vector<KeyEvent>& out);
    std::size_t decode_escape(std::string_view s, bool at_end, std::vector<KeyEvent>& out);
    std::size_t decode_utf8(std::string_view s, bool at_end, std::vector<KeyEvent>& out) const;

    std::string buffer_;
    // An over-long control sequence was given up: the rest of it, as it comes,
    // is dropped up to its final byte (or the timeout).
    bool skipping_ = false;
};

}  // namespace ulvex::platform
