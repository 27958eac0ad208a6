// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/key_decoder.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "platform/toolkit/ascii.hpp"
#include "platform/toolkit/cp437.hpp"

namespace ulvex::platform {

namespace {

// Turns the raw bytes a terminal sends for key presses into PC key events, whichever of several
// terminals' encodings they arrive in. Bytes collect in buffer_. The decoder reads one key at a
// time from its front, scanning an escape sequence into parameters and a final byte, mapping these
// to a named key or a character code, and then choosing the PC key for the modifiers held. A key
// whose bytes have not all come stays in the buffer for the next feed, so the caller must call
// timeout once input pauses, or a lone Esc would never be reported.
constexpr unsigned char kEsc = 0x1B;

// Keys without a character code, by the name the terminal gives them.
enum class Named {
    // The order of f1 to f12 matters: key_set computes the function key's number from the distance
    // to f1, and csi_key adds a letter's offset to f1. Keep the twelve together and ascending.
    up,
    down,
    left,
    right,
    home,
    end,
    page_up,
    page_down,
    insert,
    del,
    f1,
    f2,
    f3,
    f4,
    f5,
    f6,
    f7,
    f8,
    f9,
    f10,
    f11,
    f12,
    back_tab,
    keypad_enter,
    // Recognised but without an entry in key_set, so it ends as an unknown event, just as none
    // does.
    begin,
    none
};

// The modifiers held with a key. More than one may be set; named_key and text_key settle which one
// counts.
struct Mods {
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
};

// xterm's modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl, 8 meta).
Mods mods_from_param(int p) {
    Mods m;
    // Covers a missing parameter (-1 from split_params) as well as 0 and 1, all of which mean no
    // modifier.
    if (p < 2) return m;
    // For example 5 gives bits 4, Ctrl alone; 4 gives bits 3, Shift and Alt. Meta (8) counts as
    // Alt, so 9 is Alt too.
    int bits = p - 1;
    m.shift = (bits & 1) != 0;
    m.alt = (bits & 2) != 0 || (bits & 8) != 0;
    m.ctrl = (bits & 4) != 0;
    return m;
}

// The PC keys of a named key: plain, with Shift, with Ctrl, with Alt (none:
// the PC has no such key).
struct KeySet {
    // Designed to be filled by position, so the order of the four members must match the
    // initialisers in key_set.
    std::optional<Key> plain, shift, ctrl, alt;
};

// Looks up the four variants of one named key. For the cursor and editing keys Shift gives the
// plain key again, since the table has no separate Shift form for them.
KeySet key_set(Named k) {
    using namespace keys;
    switch (k) {
        case Named::up:
            return {up, up, ctrl_up, alt_up};
        case Named::down:
            return {down, down, ctrl_down, alt_down};
        case Named::left:
            return {left, left, ctrl_left, alt_left};
        case Named::right:
            return {right, right, ctrl_right, alt_right};
        case Named::home:
            return {home, home, ctrl_home, alt_home};
        case Named::end:
            return {end, end, ctrl_end, alt_end};
        case Named::page_up:
            return {page_up, page_up, ctrl_page_up, alt_page_up};
        case Named::page_down:
            return {page_down, page_down, ctrl_page_down, alt_page_down};
        case Named::insert:
            return {insert, insert, ctrl_insert, alt_insert};
        case Named::del:
            return {del, del, ctrl_del, alt_del};
        case Named::back_tab:
            // Shift is already part of this key, so plain and Shift are the same; with Ctrl or Alt
            // it becomes that form of Tab and the Shift is lost.
            return {back_tab, back_tab, ctrl_tab, alt_tab};
        default:
            break;
    }
    if (k >= Named::f1 && k <= Named::f12) {
        // f1 gives 1 and f12 gives 12; a key inserted between them in the enum would shift the
        // numbers.
        const int n = 1 + static_cast<int>(k) - static_cast<int>(Named::f1);
        return {function_key(n), function_key(n, Modifier::shift), function_key(n, Modifier::ctrl),
                function_key(n, Modifier::alt)};
    }
    // All four stay empty, which maybe turns into an unknown event whatever the modifiers.
    return {};
}

KeyEvent maybe(std::optional<Key> key) { return key ? KeyEvent::of(*key) : KeyEvent::unknown(); }

// Picks one PC key for a named key and its modifiers. Only one modifier can count: Alt goes before
// Ctrl, and Ctrl before Shift, so Ctrl-Shift-Up is reported as ctrl_up.
KeyEvent named_key(Named k, Mods m) {
    // Must come before the table lookup, because key_set has no entry for the keypad's Enter.
    // Without Alt it is reported as the main Enter.
    if (k == Named::keypad_enter) {
        if (m.alt) return KeyEvent::of(keys::alt_keypad_enter);
        return KeyEvent::of(m.ctrl ? keys::ctrl_enter : keys::enter);
    }
    const KeySet s = key_set(k);
    return maybe(m.alt ? s.alt : m.ctrl ? s.ctrl : m.shift ? s.shift : s.plain);
}

// The terminal's bytes for Backspace, Enter and Tab.
constexpr unsigned char kDel = 0x7F;
constexpr unsigned char kBackspace = 0x08;
constexpr unsigned char kReturn = 0x0D;
constexpr unsigned char kTab = 0x09;

// Alt with a key of the main block.
KeyEvent alt_key(unsigned char c) {
    switch (c) {
        case kDel:
        case kBackspace:
            return KeyEvent::of(keys::alt_backspace);
        case kReturn:
            return KeyEvent::of(keys::alt_enter);
        case kTab:
            return KeyEvent::of(keys::alt_tab);
        default:
            return maybe(keys::alt_with(c));
    }
}

// A key reported by its character (kitty's CSI code;mods u, xterm's
// modifyOtherKeys CSI 27;mods;code ~).
KeyEvent text_key(int code, Mods m) {
    // A missing code parameter arrives as -1; it must not reach the casts and comparisons below.
    if (code < 0) return KeyEvent::unknown();
    // Both codes mean the Backspace key here, as they do in decode_one and alt_key, so terminals
    // that send either one behave alike.
    if (code == kDel || code == kBackspace) {
        if (m.alt) return KeyEvent::of(keys::alt_backspace);
        return KeyEvent::of(m.ctrl ? keys::ctrl_backspace : keys::backspace);
    }
    if (code == kReturn) {
        if (m.alt) return KeyEvent::of(keys::alt_enter);
        return KeyEvent::of(m.ctrl ? keys::ctrl_enter : keys::enter);
    }
    if (code == kTab) {
        if (m.alt) return KeyEvent::of(keys::alt_tab);
        if (m.ctrl) return KeyEvent::of(keys::ctrl_tab);
        if (m.shift) return KeyEvent::of(keys::back_tab);
        return KeyEvent::of(keys::tab);
    }
    if (code == kEsc) return KeyEvent::of(m.alt ? keys::alt_esc : keys::esc);
    // Control codes not handled above go through as they are; their modifiers are ignored.
    if (code < keys::kFirstPrintable) return KeyEvent::character(static_cast<unsigned char>(code));
    if (code < 128) {
        auto c = static_cast<unsigned char>(code);
        bool letter = is_ascii_letter(static_cast<char>(c));
        // Alt is tested before Ctrl, the same precedence as in named_key: Ctrl-Alt-A gives the Alt
        // key.
        if (m.alt) return alt_key(c);
        if (m.ctrl) {
            if (letter) return KeyEvent::of(keys::ctrl(static_cast<char>(c)));
            switch (c) {
                case ' ':
                    return KeyEvent::of(keys::space);
                // The sign and the digit share a key on a US keyboard, and a terminal may report
                // either, so both give the same control key. The same holds for the two pairs
                // below.
                case '@':
                case '2':
                    return KeyEvent::of(keys::ctrl_at);
                case '[':
                    return KeyEvent::of(keys::esc);
                case '\\':
                    return KeyEvent::of(keys::ctrl_backslash);
                case ']':
                    return KeyEvent::of(keys::ctrl_close_bracket);
                case '^':
                case '6':
                    return KeyEvent::of(keys::ctrl_caret);
                case '_':
                case '-':
                    return KeyEvent::of(keys::ctrl_underscore);
                default:
                    return KeyEvent::unknown();
            }
        }
        if (m.shift)
            return KeyEvent::character(static_cast<unsigned char>(ascii_upper(static_cast<char>(c))));
        return KeyEvent::character(c);
    }
    // The private-use block holds kitty's codes for keys such as Shift alone.
    if (code >= 0xE000 && code <= 0xF8FF) return KeyEvent::unknown();
    // The PC keys have Alt and Ctrl forms for ASCII keys only here, so a modified accented letter
    // is unknown rather than typed as if the modifier were not held.
    if (m.alt || m.ctrl) return KeyEvent::unknown();
    auto b = cp437::from_unicode(static_cast<char32_t>(code));
    // Kept apart from unknown: a character was typed, but code page 437 has no byte for it.
    if (!b) return KeyEvent::unrepresentable_char();
    return KeyEvent::character(*b);
}

// A control sequence read after its introducer.
struct Sequence {
    // Starts as incomplete, so a scanner that runs out of bytes can return its result untouched;
    // end means nothing in that state.
    enum Status { complete, incomplete, broken, too_long } status = incomplete;
    std::size_t end = 0;  // index just after the sequence (or of the byte that broke it)
    std::string params;
    unsigned char final = 0;
};

// Limits how many parameter bytes are held for one sequence. Without it, a sequence that never
// ends would make buffer_ grow and be scanned again from the start at each feed.
constexpr std::size_t kMaxSequence = 256;

// CSI parameters and intermediates, then a final byte. rxvt's "$" (Shift)
// ends a sequence too. The Linux console's F1-F5 are CSI "[" and a letter.
Sequence scan_csi(std::string_view s, std::size_t start) {
    Sequence q;
    std::size_t i = start;
    if (i < s.size() && s[i] == '[') {
        // The letter after the second "[" has not come yet; wait for it, or it would be typed as a
        // character.
        if (i + 1 >= s.size()) return q;
        q.status = Sequence::complete;
        q.params = "[";
        q.final = static_cast<unsigned char>(s[i + 1]);
        q.end = i + 2;
        return q;
    }
    for (; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        // "$" (0x24) lies inside the parameter range tested below, so it must be recognised as a
        // final byte first.
        if (c == '$' || (c >= 0x40 && c <= 0x7E)) {
            q.status = Sequence::complete;
            q.final = c;
            q.end = i + 1;
            return q;
        }
        if (c >= 0x20 && c <= 0x3F) {
            if (i - start >= kMaxSequence) break;
            q.params += static_cast<char>(c);
            continue;
        }
        q.status = Sequence::broken;
        // The byte that broke the sequence is not consumed. An Esc in the middle of one thus
        // starts a new sequence instead of being lost.
        q.end = i;
        return q;
    }
    // Only the break above leaves the loop with i still inside s. When the bytes simply ran out,
    // the status stays incomplete.
    if (i < s.size()) {  // far too long: give up on it (the rest is skipped as it comes)
        q.status = Sequence::too_long;
        q.end = i;
    }
    return q;
}

// SS3: optional digits (modifiers of some terminals), then one final byte.
Sequence scan_ss3(std::string_view s, std::size_t start) {
    Sequence q;
    for (std::size_t i = start; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if ((c >= '0' && c <= '9') || c == ';') {
            // A seventeenth parameter byte ends the attempt. Unlike an overlong CSI sequence,
            // nothing is skipped afterwards: decoding resumes at this byte.
            if (i - start >= 16) {
                q.status = Sequence::broken;
                q.end = i;
                return q;
            }
            q.params += static_cast<char>(c);
            continue;
        }
        if (c >= 0x40 && c <= 0x7E) {
            q.status = Sequence::complete;
            q.final = c;
            q.end = i + 1;
            return q;
        }
        q.status = Sequence::broken;
        q.end = i;
        return q;
    }
    return q;
}

// "1;5" -> {1, 5}; an empty parameter is -1.
std::vector<int> split_params(const std::string& p) {
    // Empty text gives one element, -1, so the result is never empty and its last element can be
    // read without a check.
    std::vector<int> out;
    int value = -1;
    for (char c : p) {
        if (c == ';' || c == ':') {
            out.push_back(value);
            value = -1;
            if (c == ':') break;  // sub-parameters (kitty's shifted keys) are not needed
        } else if (c >= '0' && c <= '9') {
            value = (value < 0 ? 0 : value) * 10 + (c - '0');
            // Holding the value at the highest Unicode code point keeps the next multiplication by
            // ten well within int, however many digits come.
            if (value > 0x10FFFF) value = 0x10FFFF;
        }
    }
    out.push_back(value);
    return out;
}

// Final letters shared by CSI and SS3 sequences. The caller deals with the modifiers, and with
// letters that mean something else in its own kind of sequence.
Named csi_letter(unsigned char f) {
    switch (f) {
        case 'A':
            return Named::up;
        case 'B':
            return Named::down;
        case 'C':
            return Named::right;
        case 'D':
            return Named::left;
        case 'H':
            return Named::home;
        case 'F':
            return Named::end;
        case 'P':
            return Named::f1;
        case 'Q':
            return Named::f2;
        case 'R':
            return Named::f3;
        case 'S':
            return Named::f4;
        case 'Z':
            return Named::back_tab;
        case 'E':
        case 'G':
            return Named::begin;
        default:
            return Named::none;
    }
}

// The number before "~" in sequences such as CSI 3~ (Delete). The numbering has gaps: 16 and 22
// name no key, so F6 is 17 and F11 is 23. A missing number (-1) gives none.
Named tilde_number(int n) {
    switch (n) {
        case 1:
        case 7:
            return Named::home;
        case 2:
            return Named::insert;
        case 3:
            return Named::del;
        case 4:
        case 8:
            return Named::end;
        case 5:
            return Named::page_up;
        case 6:
            return Named::page_down;
        case 11:
            return Named::f1;
        case 12:
            return Named::f2;
        case 13:
            return Named::f3;
        case 14:
            return Named::f4;
        case 15:
            return Named::f5;
        case 17:
            return Named::f6;
        case 18:
            return Named::f7;
        case 19:
            return Named::f8;
        case 20:
            return Named::f9;
        case 21:
            return Named::f10;
        case 23:
            return Named::f11;
        case 24:
            return Named::f12;
        default:
            return Named::none;
    }
}

// Maps a complete CSI sequence to its event, choosing by the final byte how the parameters are
// read. alt_prefix tells that an extra Esc came before it, which adds Alt to whatever modifiers
// the sequence itself carries.
KeyEvent csi_key(const Sequence& q, bool alt_prefix) {
    // Only the Linux console form can have this text, since "[" is outside the range scan_csi
    // accepts as a parameter byte.
    if (q.params == "[") {
        if (q.final >= 'A' && q.final <= 'E') {
            Mods m;
            m.alt = alt_prefix;
            // 'A' gives f1 and 'E' gives f5.
            return named_key(static_cast<Named>(static_cast<int>(Named::f1) + (q.final - 'A')), m);
        }
        return KeyEvent::unknown();
    }
    if (!q.params.empty()) {
        char first = q.params[0];
        // These leading bytes mark private sequences, such as a terminal's replies, whose numbers
        // must not be read as a key and its modifiers.
        if (first == '<' || first == '=' || first == '>' || first == '?') return KeyEvent::unknown();
    }
    std::vector<int> p = split_params(q.params);
    // Reads a parameter that may be absent; -1 stands for both absent and empty, so callers need
    // no length check.
    auto param = [&](std::size_t i) { return i < p.size() ? p[i] : -1; };
    Mods m;
    KeyEvent result = KeyEvent::unknown();
    switch (q.final) {
        case 'a':
        case 'b':
        case 'c':
        case 'd': {  // rxvt: Shift with a cursor key
            static constexpr std::array<Named, 4> kArrows = {Named::up, Named::down, Named::right,
                                                             Named::left};
            m.shift = true;
            m.alt = alt_prefix;
            return named_key(kArrows[static_cast<std::size_t>(q.final - 'a')], m);
        }
        case '~':
        case '^':
        case '$':
        case '@': {
            int n = param(0);
            // CSI 27;5;97~ has modifiers 5 (Ctrl) and code 97 ('a'), so it becomes Ctrl-A. With
            // fewer than three parameters, 27 is looked up as a key number and gives unknown.
            if (q.final == '~' && n == 27 && p.size() >= 3) {
                m = mods_from_param(param(1));
                m.alt = m.alt || alt_prefix;
                return text_key(param(2), m);
            }
            // With "~" the modifiers are a parameter: 3;5~ is Ctrl-Delete. With the other three
            // final bytes the byte itself tells them: 3^ is also Ctrl-Delete, and 3@ adds Shift,
            // which named_key passes over in favour of Ctrl.
            if (q.final == '~') m = mods_from_param(param(1));
            if (q.final == '^' || q.final == '@') m.ctrl = true;
            if (q.final == '$' || q.final == '@') m.shift = true;
            m.alt = m.alt || alt_prefix;
            return named_key(tilde_number(n), m);
        }
        case 'u':
            // The code comes first here and the modifiers second, so 97;5u is Ctrl-A.
            m = mods_from_param(param(1));
            m.alt = m.alt || alt_prefix;
            return text_key(param(0), m);
        default: {
            Named k = csi_letter(q.final);
            if (k == Named::none) return result;
            // In 1;5A the first number is not looked at; the 5 makes it ctrl_up. A bare A has no
            // second parameter and gives plain up.
            m = mods_from_param(param(1));
            m.alt = m.alt || alt_prefix;
            return named_key(k, m);
        }
    }
}

// The counterpart of csi_key for SS3 sequences, which also carry the numeric keypad's keys. The
// keypad's digits and signs come out as plain characters, without regard to modifiers.
KeyEvent ss3_key(const Sequence& q, bool alt_prefix) {
    std::vector<int> p = split_params(q.params);
    // The modifier is the last number, so both Esc O 5 A and Esc O 1;5 A give Ctrl-Up.
    Mods m = q.params.empty() ? Mods{} : mods_from_param(p.back());
    m.alt = m.alt || alt_prefix;
    unsigned char f = q.final;
    if (f >= 'a' && f <= 'd') {  // rxvt: Ctrl with a cursor key
        static constexpr std::array<Named, 4> kArrows = {Named::up, Named::down, Named::right, Named::left};
        m.ctrl = true;
        return named_key(kArrows[static_cast<std::size_t>(f - 'a')], m);
    }
    if (f == 'M') return named_key(Named::keypad_enter, m);
    // The numeric keypad in application mode.
    if (f >= 'p' && f <= 'y') return KeyEvent::character(static_cast<unsigned char>('0' + (f - 'p')));
    switch (f) {
        case 'j':
            return KeyEvent::character('*');
        case 'k':
            return KeyEvent::character('+');
        case 'l':
            return KeyEvent::character(',');
        case 'm':
            return KeyEvent::character('-');
        case 'n':
            return KeyEvent::character('.');
        case 'o':
            return KeyEvent::character('/');
        case 'X':
            return KeyEvent::character('=');
        default:
            break;
    }
    Named k = csi_letter(f);
    // csi_letter also knows 'Z', but as an SS3 letter it is not taken for Shift-Tab and becomes
    // unknown.
    if (k == Named::back_tab) k = Named::none;
    return named_key(k, m);
}

}  // namespace

// Appends the bytes and decodes as many whole keys as they hold, adding the events to out in order
// of arrival. A sequence may be split anywhere between two calls.
void KeyDecoder::feed(std::string_view bytes, std::vector<KeyEvent>& out) {
    buffer_.append(bytes);
    std::size_t pos = 0;
    while (pos < buffer_.size()) {
        // The rest of an overlong CSI sequence is dropped without further events, up to and
        // including its final byte. The flag outlives the call, as that byte may come in a later
        // feed.
        if (skipping_) {
            auto c = static_cast<unsigned char>(buffer_[pos]);
            bool last = c == '$' || (c >= 0x40 && c <= 0x7E);
            if (last || (c >= 0x20 && c <= 0x3F)) {
                skipping_ = !last;
                ++pos;
                continue;
            }
            // A byte that cannot belong to a sequence ends the skipping and is decoded as a key of
            // its own just below.
            skipping_ = false;
        }
        std::size_t used = decode_one(std::string_view(buffer_).substr(pos), false, out);
        // Zero means that more bytes are needed to tell which key this is. What is left from pos
        // on stays in the buffer.
        if (used == 0) break;
        pos += used;
    }
    buffer_.erase(0, pos);
}

// To be called when no more bytes have followed for a while: whatever is pending is then decoded
// as it stands. Esc Esc "[" becomes Esc and then Alt-[. The loop ends because decode_one uses at
// least one byte whenever at_end is true.
void KeyDecoder::timeout(std::vector<KeyEvent>& out) {
    std::size_t pos = 0;
    while (pos < buffer_.size()) pos += decode_one(std::string_view(buffer_).substr(pos), true, out);
    buffer_.clear();
    // After a pause the next byte starts a new key, even if the final byte of a skipped sequence
    // never came.
    skipping_ = false;
}

// Decodes the key at the front of s, which must not be empty, and returns the number of bytes
// used. It returns 0, with no event added, only when at_end is false and the key is unfinished.
std::size_t KeyDecoder::decode_one(std::string_view s, bool at_end, std::vector<KeyEvent>& out) {
    auto b = static_cast<unsigned char>(s[0]);
    if (b == kEsc) return decode_escape(s, at_end, out);
    if (b >= 0x80) return decode_utf8(s, at_end, out);
    if (b == kDel || b == kBackspace) {
        out.push_back(KeyEvent::of(keys::backspace));  // the Backspace key, or Ctrl-H
    } else if (b == 0x00) {
        out.push_back(KeyEvent::of(keys::ctrl_at));
    } else {
        // Control codes such as those of Enter, Tab and Ctrl with a letter go this way too, as
        // their own byte.
        out.push_back(KeyEvent::character(b));
    }
    return 1;
}

// Tells apart the Esc key, Alt with a key (Esc and the key's bytes) and a control sequence. All
// begin with the same byte, so the decision may have to wait for the bytes after it.
std::size_t KeyDecoder::decode_escape(std::string_view s, bool at_end, std::vector<KeyEvent>& out) {
    if (s.size() == 1) {
        if (!at_end) return 0;
        out.push_back(KeyEvent::of(keys::esc));
        return 1;
    }
    auto c = static_cast<unsigned char>(s[1]);
    std::size_t start = 2;
    bool alt_prefix = false;
    unsigned char intro = c;
    if (c == kEsc) {
        // Esc Esc "[" ...: Alt with a cursor or function key (rxvt, screen).
        if (s.size() == 2) {
            if (!at_end) return 0;
            out.push_back(KeyEvent::of(keys::esc));
            return 1;
        }
        intro = static_cast<unsigned char>(s[2]);
        // Esc Esc x: only the first Esc is used up here. The second is decoded next together with
        // x, as Alt-x.
        if (intro != '[' && intro != 'O') {
            out.push_back(KeyEvent::of(keys::esc));
            return 1;
        }
        start = 3;
        alt_prefix = true;
    }
    if (intro == '[' || intro == 'O') {
        Sequence q = intro == '[' ? scan_csi(s, start) : scan_ss3(s, start);
        switch (q.status) {
            case Sequence::incomplete:
                if (!at_end) return 0;
                if (alt_prefix) {  // the first Esc was a key of its own
                    out.push_back(KeyEvent::of(keys::esc));
                    // Only one byte is used, so the second Esc and what follows it are decoded
                    // again on their own.
                    return 1;
                }
                if (s.size() == start) {  // Esc "[" or Esc "O" alone: Alt with that key
                    out.push_back(alt_key(intro));
                    return start;
                }
                // A sequence cut off by the pause gives a single unknown event and is used up
                // whole, so that its parameters are not typed as text.
                out.push_back(KeyEvent::unknown());
                return s.size();
            case Sequence::broken:
                out.push_back(KeyEvent::unknown());
                return q.end;
            case Sequence::too_long:
                out.push_back(KeyEvent::unknown());
                // Tells feed to drop the remaining bytes as they come; otherwise the digits after
                // the limit would show up as typed characters.
                skipping_ = true;
                return q.end;
            case Sequence::complete:
                out.push_back(intro == '[' ? csi_key(q, alt_prefix) : ss3_key(q, alt_prefix));
                return q.end;
        }
    }
    // Esc and one more key: Alt with that key.
    if (c >= 0x80) {
        std::size_t n = cp437::utf8_length(c);
        // A byte that cannot begin a UTF-8 character still has to be used up, so it counts as one.
        if (n == 0) n = 1;
        if (s.size() < 1 + n) {
            if (!at_end) return 0;
            out.push_back(KeyEvent::unknown());
            return s.size();
        }
        out.push_back(KeyEvent::unknown());
        // The whole character goes with the Esc. Its later bytes, left behind, would each be
        // reported as an unrepresentable character.
        return 1 + n;
    }
    out.push_back(alt_key(c));
    return 2;
}

// Decodes one UTF-8 character to its code page 437 byte. Malformed input gives one unrepresentable
// event and uses at least one byte, so decoding always moves on.
std::size_t KeyDecoder::decode_utf8(std::string_view s, bool at_end, std::vector<KeyEvent>& out) const {
    std::size_t n = cp437::utf8_length(static_cast<unsigned char>(s[0]));
    if (n == 0) {
        out.push_back(KeyEvent::unrepresentable_char());
        return 1;
    }
    for (std::size_t k = 1; k < n; ++k) {
        if (k >= s.size()) {
            if (!at_end) return 0;
            out.push_back(KeyEvent::unrepresentable_char());
            return s.size();
        }
        if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) {
            out.push_back(KeyEvent::unrepresentable_char());
            // The byte that does not belong is left for the next key: C3 41 gives an
            // unrepresentable character and then 'A'.
            return k;
        }
    }
    char32_t c = 0;
    if (cp437::decode_utf8(s.substr(0, n), c) != n) {
        out.push_back(KeyEvent::unrepresentable_char());
        return n;
    }
    auto b = cp437::from_unicode(c);
    out.push_back(b ? KeyEvent::character(*b) : KeyEvent::unrepresentable_char());
    return n;
}

}  // namespace ulvex::platform
