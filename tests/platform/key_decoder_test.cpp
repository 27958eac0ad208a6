// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/key_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ulvex::platform {
namespace {

KeyEvent ch(int code) { return KeyEvent::character(static_cast<unsigned char>(code)); }
KeyEvent sc(int code) { return KeyEvent::of(Key::scan(static_cast<std::uint8_t>(code))); }

std::string describe(const std::vector<KeyEvent>& events) {
    std::string s;
    for (const KeyEvent& e : events) {
        if (!s.empty()) s += ' ';
        if (e.kind == KeyEvent::Kind::unrepresentable) {
            s += "unrepresentable";
        } else if (e.kind == KeyEvent::Kind::other) {
            s += "other";
        } else {
            s += (e.key.has_character() ? "char" : "scan") + std::to_string(e.key.code());
        }
    }
    return s;
}

struct Case {
    const char* what;
    std::string bytes;
    std::vector<KeyEvent> keys;
};

// Every case decodes the same whether the bytes come in one read or one by one.
void check_table(const std::vector<Case>& table) {
    for (const Case& c : table) {
        KeyDecoder whole;
        std::vector<KeyEvent> got = whole.feed(c.bytes);
        EXPECT_FALSE(whole.pending()) << c.what;
        EXPECT_EQ(describe(got), describe(c.keys)) << c.what;

        KeyDecoder split;
        std::vector<KeyEvent> pieces;
        for (char b : c.bytes) split.feed(std::string_view(&b, 1), pieces);
        EXPECT_FALSE(split.pending()) << c.what;
        EXPECT_EQ(describe(pieces), describe(c.keys)) << c.what << " (byte by byte)";
    }
}

TEST(KeyDecoder, XtermSequences) {
    check_table({
        {"up", "\x1b[A", {sc(72)}},
        {"down", "\x1b[B", {sc(80)}},
        {"right", "\x1b[C", {sc(77)}},
        {"left", "\x1b[D", {sc(75)}},
        {"up, application mode", "\x1bOA", {sc(72)}},
        {"left, application mode", "\x1bOD", {sc(75)}},
        {"home", "\x1b[H", {sc(71)}},
        {"end", "\x1b[F", {sc(79)}},
        {"home, application mode", "\x1bOH", {sc(71)}},
        {"end, application mode", "\x1bOF", {sc(79)}},
        {"insert", "\x1b[2~", {sc(82)}},
        {"delete", "\x1b[3~", {sc(83)}},
        {"page up", "\x1b[5~", {sc(73)}},
        {"page down", "\x1b[6~", {sc(81)}},
        {"F1", "\x1bOP", {sc(59)}},
        {"F2", "\x1bOQ", {sc(60)}},
        {"F3", "\x1bOR", {sc(61)}},
        {"F4", "\x1bOS", {sc(62)}},
        {"F5", "\x1b[15~", {sc(63)}},
        {"F6", "\x1b[17~", {sc(64)}},
        {"F7", "\x1b[18~", {sc(65)}},
        {"F8", "\x1b[19~", {sc(66)}},
        {"F9", "\x1b[20~", {sc(67)}},
        {"F10", "\x1b[21~", {sc(68)}},
        {"F11", "\x1b[23~", {sc(133)}},
        {"F12", "\x1b[24~", {sc(134)}},
        {"ctrl-left", "\x1b[1;5D", {sc(115)}},
        {"ctrl-right", "\x1b[1;5C", {sc(116)}},
        {"ctrl-end", "\x1b[1;5F", {sc(117)}},
        {"ctrl-home", "\x1b[1;5H", {sc(119)}},
        {"ctrl-page down", "\x1b[6;5~", {sc(118)}},
        {"ctrl-page up", "\x1b[5;5~", {sc(132)}},
        {"ctrl-up", "\x1b[1;5A", {sc(141)}},
        {"ctrl-down", "\x1b[1;5B", {sc(145)}},
        {"shift-up is up", "\x1b[1;2A", {sc(72)}},
        {"alt-left", "\x1b[1;3D", {sc(155)}},
        {"ctrl-F1", "\x1b[1;5P", {sc(94)}},
        {"shift-F5", "\x1b[15;2~", {sc(88)}},
        {"alt-F12", "\x1b[24;3~", {sc(140)}},
        {"shift-tab", "\x1b[Z", {sc(15)}},
        {"keypad enter", "\x1bOM", {ch(13)}},
        {"keypad digit, application mode", "\x1bOq", {ch('1')}},
        {"ctrl-backspace, CSI u", "\x1b[127;5u", {ch(127)}},
        {"ctrl-enter, CSI u", "\x1b[13;5u", {ch(10)}},
        {"ctrl-enter, modifyOtherKeys", "\x1b[27;5;13~", {ch(10)}},
        {"two keys in one read", "\x1b[A\x1b[B", {sc(72), sc(80)}},
    });
}

TEST(KeyDecoder, TmuxScreenLinuxConsoleAndRxvtSequences) {
    check_table({
        {"screen home", "\x1b[1~", {sc(71)}},
        {"screen end", "\x1b[4~", {sc(79)}},
        {"tmux ctrl-left", "\x1b[1;5D", {sc(115)}},
        {"linux F1", "\x1b[[A", {sc(59)}},
        {"linux F2", "\x1b[[B", {sc(60)}},
        {"linux F3", "\x1b[[C", {sc(61)}},
        {"linux F4", "\x1b[[D", {sc(62)}},
        {"linux F5", "\x1b[[E", {sc(63)}},
        {"linux F1-F4 CSI n ~", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~", {sc(59), sc(60), sc(61), sc(62)}},
        {"rxvt home", "\x1b[7~", {sc(71)}},
        {"rxvt end", "\x1b[8~", {sc(79)}},
        {"rxvt ctrl-left", "\x1bOd", {sc(115)}},
        {"rxvt ctrl-right", "\x1bOc", {sc(116)}},
        {"rxvt ctrl-home", "\x1b[7^", {sc(119)}},
        {"rxvt ctrl-end", "\x1b[8^", {sc(117)}},
        {"rxvt ctrl-page up", "\x1b[5^", {sc(132)}},
        {"rxvt shift-up", "\x1b[a", {sc(72)}},
        {"rxvt shift-delete", "\x1b[3$", {sc(83)}},
        {"alt-up through a second Esc", "\x1b\x1b[A", {sc(152)}},
    });
}

TEST(KeyDecoder, SingleBytesAndAltKeys) {
    check_table({
        {"enter", "\r", {ch(13)}},
        {"ctrl-j", "\n", {ch(10)}},
        {"backspace sends DEL", "\x7f", {ch(8)}},
        {"ctrl-h", "\x08", {ch(8)}},
        {"tab", "\t", {ch(9)}},
        {"ctrl-a", "\x01", {ch(1)}},
        {"ctrl-z", "\x1a", {ch(26)}},
        {"ctrl-backslash", "\x1c", {ch(28)}},
        {"ctrl-]", "\x1d", {ch(29)}},
        {"ctrl-s, ctrl-q", "\x13\x11", {ch(19), ch(17)}},
        {"ctrl-space", std::string(1, '\0'), {sc(3)}},
        {"letters", "aZ", {ch('a'), ch('Z')}},
        {"alt-q", "\x1bq", {sc(16)}},
        {"alt-a",
         "\x1b"
         "a",
         {sc(30)}},
        {"alt-z", "\x1bz", {sc(44)}},
        {"alt-shift-m", "\x1bM", {sc(50)}},
        {"alt-p", "\x1bp", {sc(25)}},
        {"alt-1",
         "\x1b"
         "1",
         {sc(120)}},
        {"alt-0",
         "\x1b"
         "0",
         {sc(129)}},
        {"alt-backspace", "\x1b\x7f", {sc(14)}},
        {"alt-enter", "\x1b\r", {sc(28)}},
    });
}

TEST(KeyDecoder, Utf8BecomesCodePage437) {
    check_table({
        {"a grave", "\xc3\xa0", {ch(0x85)}},
        {"e acute", "\xc3\xa9", {ch(0x82)}},
        {"sharp s", "\xc3\x9f", {ch(0xE1)}},
        {"pound", "\xc2\xa3", {ch(0x9C)}},
        {"full block", "\xe2\x96\x88", {ch(0xDB)}},
        {"text", "ci\xc3\xb2!", {ch('c'), ch('i'), ch(0x95), ch('!')}},
        {"euro", "\xe2\x82\xac", {KeyEvent::unrepresentable_char()}},
        {"emoji", "\xf0\x9f\x98\x80", {KeyEvent::unrepresentable_char()}},
        {"stray continuation byte",
         "\x80"
         "a",
         {KeyEvent::unrepresentable_char(), ch('a')}},
        {"broken character", "\xc3z", {KeyEvent::unrepresentable_char(), ch('z')}},
    });
}

TEST(KeyDecoder, UnknownSequencesAreSwallowedWhole) {
    check_table({
        {"unknown tilde key", "\x1b[99~x", {KeyEvent::unknown(), ch('x')}},
        {"device attributes answer", "\x1b[?1;2c", {KeyEvent::unknown()}},
        {"mouse report", "\x1b[<0;10;5M", {KeyEvent::unknown()}},
        {"paste start", "\x1b[200~", {KeyEvent::unknown()}},
        {"keypad 5", "\x1b[E", {KeyEvent::unknown()}},
        {"ctrl keypad 5", "\x1b[1;5E", {KeyEvent::unknown()}},
        {"unknown linux key", "\x1b[[Z", {KeyEvent::unknown()}},
        {"unknown SS3 key", "\x1bOz", {KeyEvent::unknown()}},
        {"sequence cut by Enter", "\x1b[1;\r", {KeyEvent::unknown(), ch(13)}},
        {"alt with a non-ASCII character", "\x1b\xc3\xa0", {KeyEvent::unknown()}},
        {"over-long sequence, then a key",
         "\x1b[" + std::string(300, '1') + "Ax",
         {KeyEvent::unknown(), ch('x')}},
        {"over-long sequence cut by Enter",
         "\x1b[" + std::string(260, ';') + "\r",
         {KeyEvent::unknown(), ch(13)}},
    });
}

TEST(KeyDecoder, OverLongSequenceIsDroppedUpToItsEndOrTheTimeout) {
    KeyDecoder d;
    EXPECT_EQ(describe(d.feed("\x1b[" + std::string(257, '2'))), "other");
    EXPECT_TRUE(d.pending());
    EXPECT_EQ(describe(d.feed(std::string(40, '2'))), "");
    EXPECT_EQ(describe(d.timeout()), "");
    EXPECT_FALSE(d.pending());
    // After the timeout a letter is a key again, not the end of the sequence.
    EXPECT_EQ(describe(d.feed("A")), "char65");
}

TEST(KeyDecoder, LoneEscIsToldFromSequencesByTheTimeout) {
    struct TimeoutCase {
        const char* what;
        std::vector<std::string> reads;  // then the timeout
        std::string before_timeout, after_timeout;
    };
    const std::vector<TimeoutCase> table = {
        {"lone esc", {"\x1b"}, "", "char27"},
        {"esc after text", {"ab\x1b"}, "char97 char98", "char27"},
        {"sequence split across reads", {"\x1b", "[", "1;5", "D"}, "scan115", ""},
        {"esc and a letter in the next read: alt", {"\x1b", "x"}, "scan45", ""},
        {"two lone escs", {"\x1b\x1b"}, "", "char27 char27"},
        {"esc and [ alone: alt-[", {"\x1b["}, "", "scan26"},
        {"esc and O alone: alt-o", {"\x1bO"}, "", "scan24"},
        {"unfinished sequence", {"\x1b[1;5"}, "", "other"},
        {"unfinished UTF-8", {"\xc3"}, "", "unrepresentable"},
        {"UTF-8 split across reads", {"\xc3", "\xa1"}, "char160", ""},
    };
    for (const TimeoutCase& c : table) {
        KeyDecoder d;
        std::vector<KeyEvent> got;
        for (const std::string& r : c.reads) d.feed(r, got);
        EXPECT_EQ(describe(got), c.before_timeout) << c.what;
        EXPECT_EQ(d.pending(), !c.after_timeout.empty()) << c.what;
        EXPECT_EQ(describe(d.timeout()), c.after_timeout) << c.what;
        EXPECT_FALSE(d.pending()) << c.what;
    }
}

TEST(KeyDecoder, CtrlHCanBeCtrlBackspace) {
    KeyDecoder d(KeyDecoder::Options{.ctrl_h_is_ctrl_backspace = true});
    EXPECT_EQ(describe(d.feed("\x08\x7f")), "char127 char8");
}

}  // namespace
}  // namespace ulvex::platform
