// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/toolkit/cp437.hpp"

namespace ulvex::platform {
namespace {

// Runs the terminal on the slave end of a pseudo-terminal while the test plays the user at the
// master end, typing bytes and reading back what was drawn. A read of the master drains it, so the
// next one shows only what later steps wrote. Keys take one of two ways: to the watcher, whose
// callbacks fill a Recorder from another context, or, while it is suspended, to
// read_key_blocking(). The tests end with restore(), which gives the settings back and stops the
// watcher. One test uses pipes instead, where nothing may be drawn.
ScreenImage blank_image(std::uint8_t attr) {
    ScreenImage img;
    for (Cell& c : img.cells) c = {' ', attr};
    return img;
}

// --- the terminal on a pseudo-terminal ---------------------------------------------

// Everything the program side wrote so far, as read on the other side.
std::string read_master(int master, int first_wait_ms = 1000) {
    std::string out;
    // The first output may be slow to come, so it gets the long wait; after that a pause of 100 ms
    // counts as the end. Tests that expect silence pass 50 so as not to wait a whole second.
    int wait = first_wait_ms;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, wait) <= 0) break;
        char buf[4096];
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        wait = 100;
    }
    return out;
}

// Owns both ends and closes them. The tests declare it before the Terminal, which is therefore
// destroyed first, while its descriptors are still open.
struct Pty {
    int master = -1, slave = -1;
    Pty() {
        // Exactly the size of the picture, so a test that does not resize gets no notice.
        winsize ws{};
        ws.ws_col = 80;
        ws.ws_row = 25;
        if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) ADD_FAILURE() << "openpty";
    }
    ~Pty() {
        ::close(master);
        ::close(slave);
    }
    // Only changes the size the terminal reports. The tests then call redraw_after_resize() or
    // present() themselves to have it noticed.
    void resize(int cols, int rows) const {
        winsize ws{};
        ws.ws_col = static_cast<unsigned short>(cols);
        ws.ws_row = static_cast<unsigned short>(rows);
        ::ioctl(master, TIOCSWINSZ, &ws);
    }
    // A failed ASSERT leaves only this function; the test that called it goes on.
    void type(std::string_view s) const { ASSERT_EQ(::write(master, s.data(), s.size()), ssize_t(s.size())); }
};

ScreenImage small_picture() {
    ScreenImage img = blank_image(0x07);
    img.at(1, 1) = {'A', 0x0E};
    img.cursor_visible = true;
    img.cursor_row = 3;
    img.cursor_col = 4;
    return img;
}

// The picture's one glyph in its colour (yellow on black) after the clearing;
// the colour may be selected before the clearing, which then fills the screen
// with its black background.
bool paints_small_picture(const std::string& out) {
    const auto clear = out.find("\x1b[H\x1b[2J");
    const auto colour = out.find("\x1b[0;93;40m");
    const auto glyph = out.find('A', clear);
    // The glyph must come before the next escape sequence that follows both the colour (10 bytes)
    // and the clearing (7 bytes), so nothing can change the colour in between. If no sequence
    // follows, find gives npos, which is greater than any position. The tests for npos come first
    // because the sums need real positions.
    return clear != std::string::npos && colour != std::string::npos && glyph != std::string::npos &&
           out.find("\x1b[", std::max(colour + 10, clear + 7)) > glyph;
}

TEST(TerminalPty, TakesOverAtTheFirstPictureAndGivesEverythingBack) {
    Pty pty;
    termios original{};
    ASSERT_EQ(::tcgetattr(pty.slave, &original), 0);
    Terminal t(pty.slave, pty.slave, false);
    EXPECT_TRUE(t.is_tty_in());
    EXPECT_TRUE(t.is_tty_out());
    EXPECT_FALSE(t.taken_over());

    // Building the Terminal must leave the settings alone and write nothing; the takeover waits
    // for the first picture.
    termios untouched{};
    ::tcgetattr(pty.slave, &untouched);
    EXPECT_EQ(untouched.c_lflag, original.c_lflag);
    EXPECT_EQ(read_master(pty.master, 50), "");

    t.display().present(small_picture());
    EXPECT_TRUE(t.taken_over());
    termios raw{};
    ::tcgetattr(pty.slave, &raw);
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | IEXTEN), 0u);
    EXPECT_NE(raw.c_lflag & ISIG, 0u);
    EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
    EXPECT_EQ(raw.c_cc[VQUIT], _POSIX_VDISABLE);
    EXPECT_EQ(raw.c_cc[VSUSP], _POSIX_VDISABLE);
    EXPECT_EQ(raw.c_cc[VINTR], original.c_cc[VINTR]);
    std::string painted = read_master(pty.master);
    EXPECT_NE(painted.find("\x1b[H\x1b[2J"), std::string::npos);
    EXPECT_TRUE(paints_small_picture(painted)) << painted;

    t.display().present(small_picture());  // nothing changed
    EXPECT_EQ(read_master(pty.master, 50), "");

    t.restore(20, 5);
    // Compared whole, so one byte more or less than the restore sequence fails.
    EXPECT_EQ(read_master(pty.master), restore_sequence(20, 5));
    termios back{};
    ::tcgetattr(pty.slave, &back);
    EXPECT_EQ(back.c_lflag, original.c_lflag);
    EXPECT_EQ(back.c_iflag, original.c_iflag);
    EXPECT_EQ(back.c_cc[VQUIT], original.c_cc[VQUIT]);
    EXPECT_EQ(back.c_cc[VSUSP], original.c_cc[VSUSP]);
    EXPECT_FALSE(t.taken_over());

    t.restore(20, 5);  // a second end changes nothing
    EXPECT_EQ(read_master(pty.master, 50), "");
}

TEST(TerminalPty, TooSmallWindowGetsANoticeUntilItIsLargeEnough) {
    Pty pty;
    pty.resize(60, 20);
    Terminal t(pty.slave, pty.slave, false);
    t.present(small_picture());
    std::string notice = read_master(pty.master);
    EXPECT_NE(notice.find("Finestra troppo piccola"), std::string::npos);
    EXPECT_NE(notice.find("(ora 60\u00d720)"), std::string::npos);
    EXPECT_EQ(notice.find('A'), std::string::npos);

    pty.resize(100, 30);
    // No new picture is passed here: the one presented while the window was too small has been
    // kept and is drawn now. A window larger than 80 by 25 will do.
    t.redraw_after_resize();
    std::string picture = read_master(pty.master);
    EXPECT_NE(picture.find("\x1b[H\x1b[2J"), std::string::npos);
    EXPECT_TRUE(paints_small_picture(picture)) << picture;

    pty.resize(80, 25);  // a new size repaints everything at the next picture
    t.present(small_picture());
    EXPECT_NE(read_master(pty.master).find("\x1b[2J"), std::string::npos);
    t.restore(3, 4);
}

TEST(TerminalPty, WithoutATerminalNothingIsDrawn) {
    int out[2], in[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(in), 0);
    {
        Terminal t(in[0], out[1], false);
        EXPECT_FALSE(t.is_tty_in());
        EXPECT_FALSE(t.is_tty_out());
        t.present(small_picture());
        EXPECT_FALSE(t.taken_over());
        // Bytes already in a pipe can still be read after its writing end is closed, so x and y
        // come first and only then the end of input, as -1.
        ASSERT_EQ(::write(in[1], "xy", 2), 2);
        ::close(in[1]);
        EXPECT_EQ(t.read_key_blocking(), 'x');
        EXPECT_EQ(t.read_key_blocking(), 'y');
        EXPECT_EQ(t.read_key_blocking(), -1);
        t.restore(1, 1);
    }
    ::close(out[1]);
    // The writing end is closed by now, so the read ends at once. Nothing was written, not even by
    // restore().
    EXPECT_EQ(read_master(out[0], 50), "");
    ::close(out[0]);
    ::close(in[0]);
}

// Collects what the key watcher reports.
struct Recorder {
    // Guards all the fields below, which the callbacks fill while the test waits or reads.
    std::mutex m;
    std::condition_variable cv;
    std::vector<Key> seen;
    std::vector<KeyCallbacks::Instant> arrivals;  // of every press, in order
    int presses = 0, unrepresentable = 0;

    // The callbacks keep a pointer to this object. In the tests it is declared after the Terminal
    // and so destroyed before it, which is why restore() has to stop the watcher first.
    KeyCallbacks callbacks() {
        KeyCallbacks cb;
        cb.on_key = [this](Key k) {
            std::lock_guard<std::mutex> l(m);
            seen.push_back(k);
            cv.notify_all();
        };
        // Wakes nobody, since wait_for() counts keys only. Tests look at the arrivals right after
        // waiting for a key, so a press has to be reported before its key.
        cb.on_press = [this](KeyCallbacks::Instant at) {
            std::lock_guard<std::mutex> l(m);
            arrivals.push_back(at);
            ++presses;
        };
        cb.on_unrepresentable = [this] {
            std::lock_guard<std::mutex> l(m);
            ++unrepresentable;
            cv.notify_all();
        };
        return cb;
    }
    // Waits (with a generous limit, against hanging) until n keys came.
    std::vector<Key> wait_for(std::size_t n) {
        std::unique_lock<std::mutex> l(m);
        // The condition is checked before sleeping, so keys that came earlier are not missed. When
        // the time runs out the shorter list is returned and the caller's comparison fails.
        cv.wait_for(l, std::chrono::seconds(5), [&] { return seen.size() >= n; });
        return seen;
    }
};

TEST(TerminalPty, KeyWatcherDecodesKeysAndStepsAsideForCommands) {
    Pty pty;
    Terminal t(pty.slave, pty.slave, false);
    Recorder rec;
    t.start_key_watcher(rec.callbacks());

    pty.type("\x1b[A\xc3\xa0\r\x1a\x1b");
    const Key a_grave = Key::character(0x85);
    std::vector<Key> got = rec.wait_for(5);
    EXPECT_EQ(got, (std::vector<Key>{keys::up, a_grave, keys::enter, keys::ctrl('Z'), keys::esc}));

    t.suspend_key_watcher();
    pty.type("q");
    EXPECT_EQ(t.read_key_blocking(), 'q');
    pty.type(
        "\x1b[B"
        "z");
    EXPECT_EQ(t.read_key_blocking(), 0);
    t.resume_key_watcher();  // the z read meanwhile goes to the keyboard
    pty.type(
        "\xe2\x82\xac"
        "k");
    got = rec.wait_for(7);
    EXPECT_EQ(got, (std::vector<Key>{keys::up, a_grave, keys::enter, keys::ctrl('Z'), keys::esc,
                                     Key::character('z'), Key::character('k')}));
    {
        std::lock_guard<std::mutex> l(rec.m);
        EXPECT_EQ(rec.unrepresentable, 1);
        EXPECT_EQ(rec.presses, 8);
    }
    t.restore(1, 1);
    // Restored, the input is left to whoever reads it next, a line at a time
    // again: nothing takes it any more.
    pty.type("x\n");
    pollfd p{pty.slave, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    char buf[16];
    const ssize_t n = ::read(pty.slave, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "x\n");
    std::lock_guard<std::mutex> l(rec.m);
    EXPECT_EQ(rec.seen.size(), 7U);
}

// A key's press carries when its first byte was read: a lone Esc, told from an
// escape sequence only after a moment, came with the Enter before it; keys read
// while a command ran keep the time they came, not that of the hand-over.
TEST(TerminalPty, KeyPressesCarryWhenTheirFirstByteCame) {
    Pty pty;
    Terminal t(pty.slave, pty.slave, false);
    Recorder rec;
    t.start_key_watcher(rec.callbacks());
    pty.type("\r\x1b");
    ASSERT_EQ(rec.wait_for(2).size(), 2U);
    t.suspend_key_watcher();
    const auto typed = std::chrono::steady_clock::now();
    pty.type("ab");  // read together: the b waits for the keyboard
    EXPECT_EQ(t.read_key_blocking(), 'a');
    // Puts a clear gap between the reading of the b and its hand-over, so a time taken at the
    // hand-over would fail the check below.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const auto handed = std::chrono::steady_clock::now();
    t.resume_key_watcher();
    ASSERT_EQ(rec.wait_for(3).size(), 3U);
    {
        std::lock_guard<std::mutex> l(rec.m);
        // The a went to the command and left no arrival, so the b is at index 2.
        ASSERT_EQ(rec.arrivals.size(), 3U);
        EXPECT_EQ(rec.arrivals[1], rec.arrivals[0]) << "the Esc came with the Enter";
        EXPECT_LT(rec.arrivals[2], handed) << "the b came before it was handed over";
        EXPECT_GE(rec.arrivals[2], typed);
    }
    t.restore(1, 1);
}

// Waits until the terminal has read every byte typed so far, and a moment more
// for what it read to be handled.
void wait_until_read(const Pty& pty) {
    // Gives up after 500 rounds of 10 ms, about 5 seconds, so a terminal that never reads cannot
    // hang the test.
    for (int i = 0; i < 500; ++i) {
        int waiting = 0;
        if (::ioctl(pty.slave, FIONREAD, &waiting) == 0 && waiting == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST(TerminalPty, KeysTypedWhileTheNoticeIsShownAreDiscarded) {
    Pty pty;
    Terminal t(pty.slave, pty.slave, false);
    Recorder rec;
    t.start_key_watcher(rec.callbacks());
    t.present(small_picture());
    read_master(pty.master);

    // "0" and Enter would end the program at its main question.
    pty.resize(60, 20);
    t.redraw_after_resize();
    EXPECT_NE(read_master(pty.master).find("Finestra troppo piccola"), std::string::npos);
    // One of each sort: a character, a control key, an escape sequence and a letter without a
    // code. None may count, not even as a press.
    pty.type("0\r\x1b[A\xe2\x82\xac");
    // The bytes must be read while the window is still small; read after the resize they would be
    // ordinary keys.
    wait_until_read(pty);
    pty.resize(80, 25);
    t.redraw_after_resize();
    const std::string back = read_master(pty.master);
    EXPECT_NE(back.find("\x1b[H\x1b[2J"), std::string::npos);
    EXPECT_TRUE(paints_small_picture(back)) << back;
    EXPECT_NE(back.find("\x1b[3;4H"), std::string::npos) << "the cursor where it was";
    pty.type("x");
    EXPECT_EQ(rec.wait_for(1), std::vector<Key>{Key::character('x')});
    {
        std::lock_guard<std::mutex> l(rec.m);
        EXPECT_EQ(rec.presses, 1);
        EXPECT_EQ(rec.unrepresentable, 0);
    }

    // The same while a command reads the keys.
    t.suspend_key_watcher();
    pty.resize(60, 20);
    t.redraw_after_resize();
    pty.type("q");
    // The q is discarded, so the read goes on blocking. It needs its own thread for this one to
    // enlarge the window and type the r.
    auto key = std::async(std::launch::async, [&t] { return t.read_key_blocking(); });
    wait_until_read(pty);
    pty.resize(80, 25);
    t.redraw_after_resize();
    pty.type("r");
    EXPECT_EQ(key.get(), 'r');
    t.resume_key_watcher();
    t.restore(1, 1);
    // Still only the x: neither the discarded q nor the r that the command took reached the
    // watcher.
    EXPECT_EQ(rec.wait_for(1), std::vector<Key>{Key::character('x')});
}

}  // namespace
}  // namespace ulvex::platform
