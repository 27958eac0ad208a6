// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal's signals, each in a process of its own: one that ends the
// process gives the terminal back first, one ignored at start stays ignored.
#include "platform/terminal_signals.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "platform/ecma48_renderer.hpp"
#include "platform/terminal.hpp"

namespace ulvex::platform {
namespace {

std::string read_all_of(int master) {
    std::string out;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) break;
        char buf[4096];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

TEST(TerminalSignals, ASignalThatEndsTheProgramGivesTheTerminalBackFirst) {
    for (const int sig : {SIGTERM, SIGHUP, SIGUSR1, SIGALRM, SIGPIPE, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        int master = -1, slave = -1;
        winsize ws{};
        ws.ws_col = 80;
        ws.ws_row = 25;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
        termios original{};
        ASSERT_EQ(::tcgetattr(slave, &original), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            // The terminal is the process's own, as a program's is: in the foreground.
            if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(5);
            auto* t = new Terminal(slave, slave, true);
            ScreenImage img;
            img.at(1, 1) = {'A', 0x0E};
            img.cursor_row = 5;
            img.cursor_col = 7;
            t->display().present(img);
            termios raw{};
            if (::tcgetattr(slave, &raw) != 0 || (raw.c_lflag & ICANON) != 0) ::_exit(3);
            ::raise(sig);
            ::_exit(4);  // the signal did not end the process
        }
        int status = 0;
        const std::string out = read_all_of(master);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // Ended by the signal itself, as it would have been without the program's handler.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        termios back{};
        ASSERT_EQ(::tcgetattr(slave, &back), 0);
        EXPECT_EQ(back.c_lflag, original.c_lflag);
        EXPECT_EQ(back.c_iflag, original.c_iflag);
        EXPECT_EQ(back.c_cc[VQUIT], original.c_cc[VQUIT]);
        // The picture's end: cursor at the print position, colours and cursor shown.
        const std::string restored = restore_sequence(5, 7);
        const auto at = out.rfind(restored);
        EXPECT_NE(at, std::string::npos) << out;
        EXPECT_EQ(out.find("A", at), std::string::npos) << "drawn after it was given back";
        ::close(master);
        ::close(slave);
    }
}

TEST(TerminalSignals, ASignalIgnoredAtStartStaysIgnored) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (const int sig : {SIGHUP, SIGXFSZ, SIGUSR1, SIGTSTP}) (void)::signal(sig, SIG_IGN);
        terminal_signals::install();
        struct sigaction now {};
        for (const int sig : {SIGHUP, SIGXFSZ, SIGUSR1, SIGTSTP}) {
            if (::sigaction(sig, nullptr, &now) != 0 || now.sa_handler != SIG_IGN) ::_exit(10 + sig);
        }
        // One that was not ignored gets the program's handler.
        if (::sigaction(SIGUSR2, nullptr, &now) != 0 || now.sa_handler == SIG_DFL ||
            now.sa_handler == SIG_IGN)
            ::_exit(3);
        for (const int sig : {SIGHUP, SIGXFSZ, SIGUSR1, SIGTSTP}) ::raise(sig);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace ulvex::platform
