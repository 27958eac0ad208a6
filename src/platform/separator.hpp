// SPDX-License-Identifier: GPL-3.0-or-later
// The separators of printed items, on the screen and in text files alike.
#pragma once

namespace ulvex {

// What follows a printed item: nothing, the next 14-column zone, or a line end.
enum class Separator { none, next_zone, end_line };

}  // namespace ulvex
