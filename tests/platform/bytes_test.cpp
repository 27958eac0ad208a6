// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/bytes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace ulvex::platform {
namespace {

TEST(Bytes, AsciiCaseFoldingLeavesEveryOtherByte) {
    EXPECT_EQ(ascii_upper("abz.AZ-09"), "ABZ.AZ-09");
    EXPECT_EQ(ascii_lower("ABZ.az-09"), "abz.az-09");
    EXPECT_EQ(ascii_upper("citt\x85"), "CITT\x85");  // code-page-437 letters stay
    EXPECT_TRUE(ascii_iequals("Encode.BAT", "ENCODE.bat"));
    // These two bytes are the small and capital a grave of code page 437, yet they count as
    // different here because only ASCII letters fold.
    EXPECT_FALSE(ascii_iequals("\x85", "\xB7"));
    EXPECT_FALSE(ascii_iequals("ab", "abc"));
    EXPECT_TRUE(is_ascii_letter('q'));
    EXPECT_FALSE(is_ascii_letter('\x85'));
}

TEST(Bytes, WritesEverythingAndReadsByteByByte) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const std::string data(3000, 'x');
    // Nobody reads while this runs, so the 3002 bytes must fit the pipe's buffer or the write
    // would block for good. The write end is closed before reading, since the loop ends only at
    // end of file.
    EXPECT_EQ(write_fully(p[1], data + "yz"), 0);
    ::close(p[1]);
    std::string back;
    while (auto b = read_byte(p[0])) back += static_cast<char>(*b);
    ::close(p[0]);
    EXPECT_EQ(back, data + "yz");
}

TEST(Bytes, TellsWhyAWriteFailed) {
    EXPECT_EQ(write_fully(-1, "x"), EBADF);
    // Writes to /dev/full fail with ENOSPC; where it cannot be opened, this check is skipped.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full >= 0) {
        EXPECT_EQ(write_fully(full, "x"), ENOSPC);
        ::close(full);
    }
    EXPECT_EQ(write_fully(-1, ""), 0);  // nothing to write
    // A failed read gives the same empty result as end of file.
    EXPECT_FALSE(read_byte(-1).has_value());
}

}  // namespace
}  // namespace ulvex::platform
