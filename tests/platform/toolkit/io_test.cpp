// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/toolkit/io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

#include "platform/toolkit/fd.hpp"

namespace ulvex::platform {
namespace {

std::atomic<int> g_signals{0};
void count_signal(int) { g_signals.fetch_add(1); }

// A handler for `sig` installed without SA_RESTART, so that a blocking call
// the signal interrupts fails with EINTR; the old one back at the end.
class Interrupting {
public:
    explicit Interrupting(int sig) : sig_(sig) {
        struct sigaction sa {};
        sa.sa_handler = count_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        ::sigaction(sig_, &sa, &before_);
        g_signals = 0;
    }
    ~Interrupting() { ::sigaction(sig_, &before_, nullptr); }
    Interrupting(const Interrupting&) = delete;
    Interrupting& operator=(const Interrupting&) = delete;

private:
    int sig_;
    struct sigaction before_ {};
};

struct Pipe {
    Fd read, write;
    Pipe() {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) == 0) read.reset(p[0]), write.reset(p[1]);
    }
};

TEST(Io, WritesEverythingAndReadsByteByByte) {
    Pipe p;
    ASSERT_TRUE(p.read && p.write);
    const std::string data(3000, 'x');
    EXPECT_EQ(write_fully(p.write.get(), data + "yz"), 0);
    p.write.reset();
    std::string back;
    while (auto b = read_byte(p.read.get())) back += static_cast<char>(*b);
    EXPECT_EQ(back, data + "yz");
}

TEST(Io, TellsWhyAWriteOrReadFailed) {
    EXPECT_EQ(write_fully(-1, "x"), EBADF);
    const Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    if (full) {
        EXPECT_EQ(write_fully(full.get(), "x"), ENOSPC);
    }
    EXPECT_EQ(write_fully(-1, ""), 0);  // nothing to write
    EXPECT_FALSE(read_byte(-1).has_value());
    std::string out = "kept";
    EXPECT_EQ(read_all(-1, out), EBADF);
    EXPECT_EQ(out, "kept");
}

// A read that a signal interrupts before anything came goes on waiting and
// gets the bytes written afterwards.
TEST(Io, AReadInterruptedByASignalIsMadeAgain) {
    const Interrupting handler(SIGUSR1);
    Pipe p;
    ASSERT_TRUE(p.read && p.write);
    const pthread_t reader = ::pthread_self();
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::pthread_kill(reader, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        (void)::write(p.write.get(), "k", 1);
    });
    char c = 0;
    const ssize_t n = read_some(p.read.get(), &c, 1);
    other.join();
    EXPECT_EQ(n, 1);
    EXPECT_EQ(c, 'k');
    EXPECT_GE(g_signals.load(), 1);
}

// A large write into a pipe, interrupted by a timer every millisecond, comes
// back short or fails with EINTR many times; write_fully still delivers
// every byte in order, and read_all takes them all.
TEST(Io, ShortAndInterruptedWritesStillDeliverEverything) {
    const Interrupting handler(SIGALRM);
    Pipe p;
    ASSERT_TRUE(p.read && p.write);
    (void)::fcntl(p.write.get(), F_SETPIPE_SZ, 4096);
    std::string data(1 << 21, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
    std::string back;
    int read_error = -1;
    std::thread reader([&] {
        // The timer's signals go to the writing thread alone.
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGALRM);
        ::pthread_sigmask(SIG_BLOCK, &block, nullptr);
        char buf[512];
        for (;;) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            const ssize_t n = read_some(p.read.get(), buf, sizeof buf);
            if (n <= 0) {
                read_error = n == 0 ? 0 : errno;
                break;
            }
            back.append(buf, static_cast<std::size_t>(n));
            if (back.size() > data.size() / 2) {
                read_error = read_all(p.read.get(), back);
                break;
            }
        }
    });
    const itimerval every_ms{{0, 1000}, {0, 1000}};
    ::setitimer(ITIMER_REAL, &every_ms, nullptr);
    const int written = write_fully(p.write.get(), data);
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    p.write.reset();
    reader.join();
    EXPECT_EQ(written, 0);
    EXPECT_EQ(read_error, 0);
    EXPECT_GT(g_signals.load(), 0);
    EXPECT_TRUE(back == data) << back.size() << " of " << data.size() << " bytes came back";
}

TEST(Io, RetryOnEintrGivesTheFirstOtherResult) {
    int calls = 0;
    const int r = retry_on_eintr([&] {
        errno = ++calls < 3 ? EINTR : 0;
        return calls < 3 ? -1 : 7;
    });
    EXPECT_EQ(r, 7);
    EXPECT_EQ(calls, 3);
    calls = 0;
    EXPECT_EQ(retry_on_eintr([&] {
                  ++calls;
                  errno = EIO;
                  return -1;
              }),
              -1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(errno, EIO);
}

TEST(Fd, ClosesWhatItOwnsOnceAndHandsItOn) {
    Pipe p;
    ASSERT_TRUE(p.read && p.write);
    const int raw = p.read.get();
    {
        Fd moved(std::move(p.read));
        EXPECT_FALSE(p.read.valid());
        EXPECT_EQ(moved.get(), raw);
        EXPECT_NE(::fcntl(raw, F_GETFD), -1);
    }
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);  // closed with its last owner
    EXPECT_EQ(errno, EBADF);

    const int w = p.write.release();
    EXPECT_FALSE(p.write);
    EXPECT_NE(::fcntl(w, F_GETFD), -1);  // released, not closed
    Fd again(w);
    EXPECT_EQ(again.close(), 0);
    EXPECT_EQ(again.close(), 0);  // nothing left to close
    EXPECT_EQ(::fcntl(w, F_GETFD), -1);
    EXPECT_EQ(Fd(w).close(), EBADF);  // a descriptor no longer open
}

}  // namespace
}  // namespace ulvex::platform
