// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/key_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ulvex::platform {
namespace {

// Feeds byte strings to a KeyDecoder and compares the events that come out with the expected ones,
// both turned into text by describe. Most tests are tables given to check_table, which suits only
// input that is complete by itself, because it never calls timeout. What a pause alone can settle,
// such as a lone Esc or an unfinished sequence, has tests that call timeout and watch pending. A
// decoder keeps unfinished bytes between calls of feed, so each row starts with a new one.
KeyEvent ch(int code) { return KeyEvent::character(static_cast<unsigned char>(code)); }
KeyEvent k(Key key) { return KeyEvent::of(key); }
// Dereferences the result of alt_with without a check, so c must be a character that has an Alt
// key. '!' or a space would not do: alt_with gives nothing for them.
KeyEvent alt(char c) { return KeyEvent::of(*keys::alt_with(static_cast<unsigned char>(c))); }

// Joins the events with single spaces: Up and then an x give "scan72 char120". An empty list gives
// "", which is how the tests below state that no event came.
std::string describe(const std::vector<KeyEvent>& events) {
    std::string s;
    for (const KeyEvent& e : events) {
        if (!s.empty()) s += ' ';
        // The kind is looked at before the key, and the two kinds without a usable key become a
        // bare word.
        if (e.kind == KeyEvent::Kind::unrepresentable) {
            s += "unrepresentable";
        } else if (e.kind == KeyEvent::Kind::other) {
            s += "other";
        } else {
            // The prefix keeps apart keys that share a number: Ctrl-C is "char3" and Ctrl-@ is
            // "scan3".
            s += (e.key.has_character() ? "char" : "scan") + std::to_string(e.key.code());
        }
    }
    return s;
}

// The bytes are a std::string so that a row can hold a NUL byte, as the one for ctrl-space does.
// The label is used only in failure messages.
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
        // A row must leave nothing half read. A lone "\x1b" would fail here, since the decoder
        // holds it until more bytes or the timeout come.
        EXPECT_FALSE(whole.pending()) << c.what;
        EXPECT_EQ(describe(got), describe(c.keys)) << c.what;

        KeyDecoder split;
        std::vector<KeyEvent> pieces;
        // The view covers just the loop's own copy of one byte, so it is good only during the
        // call. The events of all these calls gather in pieces, in order.
        for (char b : c.bytes) split.feed(std::string_view(&b, 1), pieces);
        EXPECT_FALSE(split.pending()) << c.what;
        EXPECT_EQ(describe(pieces), describe(c.keys)) << c.what << " (byte by byte)";
    }
}

// The number after the semicolon is the modifier: in these rows 2 is shift, 3 is alt and 5 is
// ctrl. Shift is dropped for an arrow, so "1;2A" is plain Up, but kept for a function key, so
// "15;2~" is Shift-F5. In the last ctrl-enter row the modifier comes before the key's code, 13.
TEST(KeyDecoder, XtermSequences) {
    check_table({
        {"up", "\x1b[A", {k(keys::up)}},
        {"down", "\x1b[B", {k(keys::down)}},
        {"right", "\x1b[C", {k(keys::right)}},
        {"left", "\x1b[D", {k(keys::left)}},
        {"up, application mode", "\x1bOA", {k(keys::up)}},
        {"left, application mode", "\x1bOD", {k(keys::left)}},
        {"home", "\x1b[H", {k(keys::home)}},
        {"end", "\x1b[F", {k(keys::end)}},
        {"home, application mode", "\x1bOH", {k(keys::home)}},
        {"end, application mode", "\x1bOF", {k(keys::end)}},
        {"insert", "\x1b[2~", {k(keys::insert)}},
        {"delete", "\x1b[3~", {k(keys::del)}},
        {"page up", "\x1b[5~", {k(keys::page_up)}},
        {"page down", "\x1b[6~", {k(keys::page_down)}},
        {"F1", "\x1bOP", {k(keys::f1)}},
        {"F2", "\x1bOQ", {k(keys::function_key(2))}},
        {"F3", "\x1bOR", {k(keys::function_key(3))}},
        {"F4", "\x1bOS", {k(keys::function_key(4))}},
        {"F5", "\x1b[15~", {k(keys::function_key(5))}},
        {"F6", "\x1b[17~", {k(keys::function_key(6))}},
        {"F7", "\x1b[18~", {k(keys::function_key(7))}},
        {"F8", "\x1b[19~", {k(keys::function_key(8))}},
        {"F9", "\x1b[20~", {k(keys::function_key(9))}},
        {"F10", "\x1b[21~", {k(keys::f10)}},
        {"F11", "\x1b[23~", {k(keys::f11)}},
        {"F12", "\x1b[24~", {k(keys::f12)}},
        {"ctrl-left", "\x1b[1;5D", {k(keys::ctrl_left)}},
        {"ctrl-right", "\x1b[1;5C", {k(keys::ctrl_right)}},
        {"ctrl-end", "\x1b[1;5F", {k(keys::ctrl_end)}},
        {"ctrl-home", "\x1b[1;5H", {k(keys::ctrl_home)}},
        {"ctrl-page down", "\x1b[6;5~", {k(keys::ctrl_page_down)}},
        {"ctrl-page up", "\x1b[5;5~", {k(keys::ctrl_page_up)}},
        {"ctrl-up", "\x1b[1;5A", {k(keys::ctrl_up)}},
        {"ctrl-down", "\x1b[1;5B", {k(keys::ctrl_down)}},
        {"shift-up is up", "\x1b[1;2A", {k(keys::up)}},
        {"alt-left", "\x1b[1;3D", {k(keys::alt_left)}},
        {"ctrl-F1", "\x1b[1;5P", {k(keys::function_key(1, keys::Modifier::ctrl))}},
        {"shift-F5", "\x1b[15;2~", {k(keys::function_key(5, keys::Modifier::shift))}},
        {"alt-F12", "\x1b[24;3~", {k(keys::function_key(12, keys::Modifier::alt))}},
        {"shift-tab", "\x1b[Z", {k(keys::back_tab)}},
        {"keypad enter", "\x1bOM", {k(keys::enter)}},
        {"keypad digit, application mode", "\x1bOq", {ch('1')}},
        {"ctrl-backspace, CSI u", "\x1b[127;5u", {k(keys::ctrl_backspace)}},
        {"ctrl-enter, CSI u", "\x1b[13;5u", {k(keys::ctrl_enter)}},
        {"ctrl-enter, modifyOtherKeys", "\x1b[27;5;13~", {k(keys::ctrl_enter)}},
        {"two keys in one read", "\x1b[A\x1b[B", {k(keys::up), k(keys::down)}},
    });
}

// Several terminals send different bytes for one key, and the same letter can mean different keys:
// "[A" is Up but "[[A" is F1, so a second bracket must not end the sequence. In the rxvt rows the
// ending carries the modifier: '^' or a small letter after O for ctrl, '$' or a small letter after
// the bracket for shift.
TEST(KeyDecoder, TmuxScreenLinuxConsoleAndRxvtSequences) {
    check_table({
        {"screen home", "\x1b[1~", {k(keys::home)}},
        {"screen end", "\x1b[4~", {k(keys::end)}},
        {"tmux ctrl-left", "\x1b[1;5D", {k(keys::ctrl_left)}},
        {"linux F1", "\x1b[[A", {k(keys::f1)}},
        {"linux F2", "\x1b[[B", {k(keys::function_key(2))}},
        {"linux F3", "\x1b[[C", {k(keys::function_key(3))}},
        {"linux F4", "\x1b[[D", {k(keys::function_key(4))}},
        {"linux F5", "\x1b[[E", {k(keys::function_key(5))}},
        {"linux F1-F4 CSI n ~",
         "\x1b[11~\x1b[12~\x1b[13~\x1b[14~",
         {k(keys::f1), k(keys::function_key(2)), k(keys::function_key(3)), k(keys::function_key(4))}},
        {"rxvt home", "\x1b[7~", {k(keys::home)}},
        {"rxvt end", "\x1b[8~", {k(keys::end)}},
        {"rxvt ctrl-left", "\x1bOd", {k(keys::ctrl_left)}},
        {"rxvt ctrl-right", "\x1bOc", {k(keys::ctrl_right)}},
        {"rxvt ctrl-home", "\x1b[7^", {k(keys::ctrl_home)}},
        {"rxvt ctrl-end", "\x1b[8^", {k(keys::ctrl_end)}},
        {"rxvt ctrl-page up", "\x1b[5^", {k(keys::ctrl_page_up)}},
        {"rxvt shift-up", "\x1b[a", {k(keys::up)}},
        {"rxvt shift-delete", "\x1b[3$", {k(keys::del)}},
        {"alt-up through a second Esc", "\x1b\x1b[A", {k(keys::alt_up)}},
    });
}

// Carriage return is Enter while line feed is Ctrl-Enter, and both 0x08 and 0x7f are Backspace.
// Alt with a capital letter gives the same key as with the small one.
TEST(KeyDecoder, SingleBytesAndAltKeys) {
    // Some literals are cut in two because a hex escape takes in every hex digit after it: "\x1ba"
    // would be a single escape, while "\x1bq" needs no cut. The NUL is built with a count, since a
    // plain literal would convert to an empty string.
    check_table({
        {"enter", "\r", {k(keys::enter)}},
        {"ctrl-j", "\n", {k(keys::ctrl_enter)}},
        {"backspace sends DEL", "\x7f", {k(keys::backspace)}},
        {"ctrl-h", "\x08", {k(keys::backspace)}},
        {"tab", "\t", {k(keys::tab)}},
        {"ctrl-a", "\x01", {k(keys::ctrl('A'))}},
        {"ctrl-z", "\x1a", {k(keys::ctrl('Z'))}},
        {"ctrl-backslash", "\x1c", {k(keys::ctrl_backslash)}},
        {"ctrl-]", "\x1d", {k(keys::ctrl_close_bracket)}},
        {"ctrl-s, ctrl-q", "\x13\x11", {k(keys::ctrl('S')), k(keys::ctrl('Q'))}},
        {"ctrl-space", std::string(1, '\0'), {k(keys::ctrl_at)}},
        {"letters", "aZ", {ch('a'), ch('Z')}},
        {"alt-q", "\x1bq", {alt('q')}},
        {"alt-a",
         "\x1b"
         "a",
         {alt('a')}},
        {"alt-z", "\x1bz", {alt('z')}},
        {"alt-shift-m", "\x1bM", {alt('m')}},
        {"alt-p", "\x1bp", {alt('p')}},
        {"alt-1",
         "\x1b"
         "1",
         {alt('1')}},
        {"alt-0",
         "\x1b"
         "0",
         {alt('0')}},
        {"alt-backspace", "\x1b\x7f", {k(keys::alt_backspace)}},
        {"alt-enter", "\x1b\r", {k(keys::alt_enter)}},
    });
}

// A character without a place in the code page gives one event however many bytes it has: three
// for the euro, four for the emoji. A byte that breaks off a character is not lost with it:
// "\xc3z" still gives the z.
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

// A sequence gives one unknown event, and none of its digits or letters leak out as keys. Enter
// inside it cuts it short and still counts as a key. The over-long rows keep both rules: after 300
// digits the A only ends the sequence and the x is the next key.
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
        {"sequence cut by Enter", "\x1b[1;\r", {KeyEvent::unknown(), k(keys::enter)}},
        {"alt with a non-ASCII character", "\x1b\xc3\xa0", {KeyEvent::unknown()}},
        {"over-long sequence, then a key",
         "\x1b[" + std::string(300, '1') + "Ax",
         {KeyEvent::unknown(), ch('x')}},
        {"over-long sequence cut by Enter",
         "\x1b[" + std::string(260, ';') + "\r",
         {KeyEvent::unknown(), k(keys::enter)}},
    });
}

TEST(KeyDecoder, OverLongSequenceIsDroppedUpToItsEndOrTheTimeout) {
    KeyDecoder d;
    // The event comes as soon as the sequence has grown too long, before any final letter is seen.
    EXPECT_EQ(describe(d.feed("\x1b[" + std::string(257, '2'))), "other");
    // Still pending, because the rest of the sequence has yet to be dropped.
    EXPECT_TRUE(d.pending());
    EXPECT_EQ(describe(d.feed(std::string(40, '2'))), "");
    // The sequence was already reported, so the timeout adds no second event, unlike for a short
    // unfinished one.
    EXPECT_EQ(describe(d.timeout()), "");
    EXPECT_FALSE(d.pending());
    // After the timeout a letter is a key again, not the end of the sequence.
    EXPECT_EQ(describe(d.feed("A")), describe({ch('A')}));
}

// Esc alone and the start of a sequence are the same byte, so the decoder waits. The next read may
// complete it, as Esc and then x become Alt-X; otherwise the timeout turns what is held into keys.
// Two Escs become two Esc keys then, though followed by "[A" they are Alt-Up.
TEST(KeyDecoder, LoneEscIsToldFromSequencesByTheTimeout) {
    struct TimeoutCase {
        const char* what;
        std::vector<std::string> reads;  // then the timeout
        std::vector<KeyEvent> before_timeout, after_timeout;
    };
    const KeyEvent esc = k(keys::esc);
    const std::vector<TimeoutCase> table = {
        {"lone esc", {"\x1b"}, {}, {esc}},
        {"esc after text", {"ab\x1b"}, {ch('a'), ch('b')}, {esc}},
        {"sequence split across reads", {"\x1b", "[", "1;5", "D"}, {k(keys::ctrl_left)}, {}},
        {"esc and a letter in the next read: alt", {"\x1b", "x"}, {alt('x')}, {}},
        {"two lone escs", {"\x1b\x1b"}, {}, {esc, esc}},
        {"esc and [ alone: alt-[", {"\x1b["}, {}, {alt('[')}},
        {"esc and O alone: alt-o", {"\x1bO"}, {}, {alt('o')}},
        {"unfinished sequence", {"\x1b[1;5"}, {}, {KeyEvent::unknown()}},
        {"unfinished UTF-8", {"\xc3"}, {}, {KeyEvent::unrepresentable_char()}},
        {"UTF-8 split across reads", {"\xc3", "\xa1"}, {ch(0xA0)}, {}},
    };
    for (const TimeoutCase& c : table) {
        KeyDecoder d;
        std::vector<KeyEvent> got;
        // Reads follow one another without a timeout between them, so a sequence may be spread
        // over several.
        for (const std::string& r : c.reads) d.feed(r, got);
        EXPECT_EQ(describe(got), describe(c.before_timeout)) << c.what;
        // In these rows something is pending exactly when the timeout will give an event. An
        // over-long sequence breaks that rule, being pending with nothing left to report, and so
        // cannot be a row here.
        EXPECT_EQ(d.pending(), !c.after_timeout.empty()) << c.what;
        EXPECT_EQ(describe(d.timeout()), describe(c.after_timeout)) << c.what;
        EXPECT_FALSE(d.pending()) << c.what;
    }
}

}  // namespace
}  // namespace ulvex::platform
