// SPDX-License-Identifier: GPL-3.0-or-later
// The wall clock and the date and time strings made of its readings.
#pragma once

#include "platform/text.hpp"

namespace ulvex::services {

// The wall clock: date and time of day to the hundredth of a second.
struct ClockReading {
    int year, month, day, hour, minute, second, hundredths;
};
ClockReading read_clock();
// Sleeps until the time string can read differently: just past the next half
// second of the wall clock, where its rounding moves on to the next second.
void sleep_until_next_time_string();
Text date_string(const ClockReading& r);  // mm-dd-yyyy
Text time_string(const ClockReading& r);  // hh:mm:ss, rounded to the second

}  // namespace ulvex::services
