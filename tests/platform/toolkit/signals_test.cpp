// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/toolkit/signals.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace ulvex::platform::signals {
namespace {

volatile std::sig_atomic_t g_seen = 0;
extern "C" void note(int sig) { g_seen = sig; }

// The action a signal has, put back however the test ends.
class KeptAction {
public:
    explicit KeptAction(int sig) : sig_(sig) { ::sigaction(sig, nullptr, &kept_); }
    ~KeptAction() { ::sigaction(sig_, &kept_, nullptr); }
    KeptAction(const KeptAction&) = delete;
    KeptAction& operator=(const KeptAction&) = delete;

private:
    int sig_;
    struct sigaction kept_ {};
};

// A handler set is called; the action before comes back as it was.
TEST(Signals, AHandlerSetIsCalledAndTheOneBeforeComesBack) {
    const KeptAction kept(SIGUSR1);
    ASSERT_TRUE(set(SIGUSR1, SIG_IGN));
    EXPECT_TRUE(ignored(SIGUSR1));
    struct sigaction before {};
    ASSERT_TRUE(set(SIGUSR1, note, SA_RESTART, &before));
    EXPECT_FALSE(ignored(SIGUSR1));
    g_seen = 0;
    ASSERT_EQ(::raise(SIGUSR1), 0);
    EXPECT_EQ(g_seen, SIGUSR1);

    put_back(SIGUSR1, before);
    EXPECT_TRUE(ignored(SIGUSR1));
    g_seen = 0;
    ASSERT_EQ(::raise(SIGUSR1), 0);  // ignored again: nothing happens
    EXPECT_EQ(g_seen, 0);
    EXPECT_FALSE(set(SIGKILL, note));
}

// A signal ignored beforehand stays ignored when it is only heeded; one that
// is not gets the handler.
TEST(Signals, HeedingLeavesAnIgnoredSignalIgnored) {
    const KeptAction kept(SIGUSR2);
    ASSERT_TRUE(set(SIGUSR2, SIG_IGN));
    EXPECT_FALSE(heed(SIGUSR2, note));
    g_seen = 0;
    ASSERT_EQ(::raise(SIGUSR2), 0);
    EXPECT_EQ(g_seen, 0);

    ASSERT_TRUE(set(SIGUSR2, SIG_DFL));
    EXPECT_FALSE(ignored(SIGUSR2));
    EXPECT_TRUE(heed(SIGUSR2, note));
    ASSERT_EQ(::raise(SIGUSR2), 0);
    EXPECT_EQ(g_seen, SIGUSR2);
}

}  // namespace
}  // namespace ulvex::platform::signals
