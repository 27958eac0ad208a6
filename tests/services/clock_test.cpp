// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/clock.hpp"

#include <gtest/gtest.h>

namespace ulvex::services {
namespace {

TEST(ClockStrings, RoundingOfTheHundredths) {
    struct Case {
        ClockReading r;
        Text time;
    };
    const Case cases[] = {
        {{2024, 3, 7, 13, 5, 9, 50}, "13:05:10"},
        {{2024, 3, 7, 13, 5, 9, 49}, "13:05:09"},
        {{2024, 3, 7, 13, 59, 59, 60}, "14:00:00"},
        {{2024, 3, 7, 13, 58, 59, 99}, "13:59:00"},
        {{2024, 3, 7, 0, 0, 0, 0}, "00:00:00"},
        {{2024, 3, 7, 23, 59, 59, 50}, "24:00:00"},  // the date still names the old day
    };
    for (const auto& c : cases) EXPECT_EQ(time_string(c.r), c.time);
    EXPECT_EQ(date_string(ClockReading{2024, 3, 7, 13, 5, 9, 50}), "03-07-2024");
    EXPECT_EQ(date_string(ClockReading{1999, 12, 31, 0, 0, 0, 0}), "12-31-1999");

    // A reading of the real clock has the fixed forms.
    const ClockReading now = read_clock();
    Text d = date_string(now), t = time_string(now);
    ASSERT_EQ(d.size(), 10u);
    EXPECT_EQ(d[2], '-');
    EXPECT_EQ(d[5], '-');
    ASSERT_EQ(t.size(), 8u);
    EXPECT_EQ(t[2], ':');
    EXPECT_EQ(t[5], ':');
}

}  // namespace
}  // namespace ulvex::services
