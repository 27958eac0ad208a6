// SPDX-License-Identifier: GPL-3.0-or-later
// The PC's keys as the program sees them: a key with a character code, or a
// key without one, known by its PC scan code. Every code the program gives a
// key, or acts on, is named here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace ulvex::platform {

class Key {
public:
    enum class Kind : std::uint8_t { character, scan };

    static constexpr Key character(std::uint8_t code) { return {Kind::character, code}; }
    static constexpr Key scan(std::uint8_t code) { return {Kind::scan, code}; }

    constexpr Kind kind() const { return kind_; }
    constexpr bool has_character() const { return kind_ == Kind::character; }
    // The character code, or the scan code of a key without one.
    constexpr std::uint8_t code() const { return code_; }

    friend constexpr bool operator==(Key, Key) = default;

private:
    constexpr Key(Kind kind, std::uint8_t code) : kind_(kind), code_(code) {}
    Kind kind_;
    std::uint8_t code_;
};

namespace keys {

// --- keys with a character code --------------------------------------------

// Ctrl with a letter: the codes 1 (Ctrl-A) to 26 (Ctrl-Z), either case.
constexpr Key ctrl(char letter) {
    return Key::character(static_cast<std::uint8_t>(static_cast<unsigned char>(letter) & 0x1F));
}

inline constexpr Key ctrl_c = ctrl('C');
inline constexpr Key backspace = ctrl('H');
inline constexpr Key tab = ctrl('I');
inline constexpr Key ctrl_enter = ctrl('J');  // also Ctrl-J
inline constexpr Key enter = ctrl('M');
inline constexpr Key esc = Key::character(0x1B);  // also Ctrl-[
inline constexpr Key ctrl_backslash = Key::character(0x1C);
inline constexpr Key ctrl_close_bracket = Key::character(0x1D);
inline constexpr Key ctrl_caret = Key::character(0x1E);       // Ctrl-^ (Ctrl-6)
inline constexpr Key ctrl_underscore = Key::character(0x1F);  // Ctrl-_ (Ctrl--)
inline constexpr Key space = Key::character(' ');
inline constexpr Key ctrl_backspace = Key::character(0x7F);
// The codes below this one are the control codes; from here on a key's code
// is a printable character.
inline constexpr std::uint8_t kFirstPrintable = 0x20;

// --- keys without a character code: the PC scan codes -----------------------

inline constexpr Key alt_esc = Key::scan(1);
inline constexpr Key ctrl_at = Key::scan(3);  // Ctrl-@ (Ctrl-2, Ctrl-Space)
inline constexpr Key alt_backspace = Key::scan(14);
inline constexpr Key back_tab = Key::scan(15);  // Shift-Tab
inline constexpr Key alt_enter = Key::scan(28);
inline constexpr Key alt_keypad_enter = Key::scan(166);
inline constexpr Key ctrl_tab = Key::scan(148);
inline constexpr Key alt_tab = Key::scan(165);

// The cursor block; Shift with one of them gives the same key.
inline constexpr Key home = Key::scan(71);
inline constexpr Key up = Key::scan(72);
inline constexpr Key page_up = Key::scan(73);
inline constexpr Key left = Key::scan(75);
inline constexpr Key right = Key::scan(77);
inline constexpr Key end = Key::scan(79);
inline constexpr Key down = Key::scan(80);
inline constexpr Key page_down = Key::scan(81);
inline constexpr Key insert = Key::scan(82);
inline constexpr Key del = Key::scan(83);

inline constexpr Key ctrl_left = Key::scan(115);
inline constexpr Key ctrl_right = Key::scan(116);
inline constexpr Key ctrl_end = Key::scan(117);
inline constexpr Key ctrl_page_down = Key::scan(118);
inline constexpr Key ctrl_home = Key::scan(119);
inline constexpr Key ctrl_page_up = Key::scan(132);
inline constexpr Key ctrl_up = Key::scan(141);
inline constexpr Key ctrl_down = Key::scan(145);
inline constexpr Key ctrl_insert = Key::scan(146);
inline constexpr Key ctrl_del = Key::scan(147);

inline constexpr Key alt_home = Key::scan(151);
inline constexpr Key alt_up = Key::scan(152);
inline constexpr Key alt_page_up = Key::scan(153);
inline constexpr Key alt_left = Key::scan(155);
inline constexpr Key alt_right = Key::scan(157);
inline constexpr Key alt_end = Key::scan(159);
inline constexpr Key alt_down = Key::scan(160);
inline constexpr Key alt_page_down = Key::scan(161);
inline constexpr Key alt_insert = Key::scan(162);
inline constexpr Key alt_del = Key::scan(163);

// The function keys F1 to F12, alone and with Shift, Ctrl or Alt.
enum class Modifier { none, shift, ctrl, alt };
constexpr Key function_key(int number, Modifier modifier = Modifier::none) {
    // F1-F10 of each set are consecutive codes; F11 and F12 came later and
    // lie elsewhere, in pairs.
    constexpr std::array<std::uint8_t, 4> kF1 = {59, 84, 94, 104};
    constexpr std::array<std::uint8_t, 4> kF11 = {133, 135, 137, 139};
    const auto set = static_cast<std::size_t>(modifier);
    if (number <= 10) return Key::scan(static_cast<std::uint8_t>(kF1[set] + (number - 1)));
    return Key::scan(static_cast<std::uint8_t>(kF11[set] + (number - 11)));
}
inline constexpr Key f1 = function_key(1);
inline constexpr Key f10 = function_key(10);
inline constexpr Key f11 = function_key(11);
inline constexpr Key f12 = function_key(12);

// Alt with a key of the main block, by the character the key gives alone
// (letters in either case); nothing where the PC has no such key.
constexpr std::optional<Key> alt_with(unsigned char c) {
    constexpr std::array<std::uint8_t, 26> kLetters = {
        30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // a-m
        49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // n-z
    };
    if (c >= 'a' && c <= 'z') return Key::scan(kLetters[c - 'a']);
    if (c >= 'A' && c <= 'Z') return Key::scan(kLetters[c - 'A']);
    if (c >= '1' && c <= '9') return Key::scan(static_cast<std::uint8_t>(120 + (c - '1')));
    switch (c) {
        case '0':
            return Key::scan(129);
        case '-':
            return Key::scan(130);
        case '=':
            return Key::scan(131);
        case '[':
            return Key::scan(26);
        case ']':
            return Key::scan(27);
        case ';':
            return Key::scan(39);
        case '\'':
            return Key::scan(40);
        case '`':
            return Key::scan(41);
        case '\\':
            return Key::scan(43);
        case ',':
            return Key::scan(51);
        case '.':
            return Key::scan(52);
        case '/':
            return Key::scan(53);
        default:
            return std::nullopt;
    }
}

}  // namespace keys
}  // namespace ulvex::platform
