// SPDX-License-Identifier: GPL-3.0-or-later
// Parts of texts, counted in bytes.
#pragma once

#include "platform/text.hpp"

namespace ulvex::services {

// The first, or the last, n bytes of s (all of s when it is shorter); error 5
// for a negative count.
Text left(const Text& s, long n);
Text right(const Text& s, long n);
// n bytes of s from position start (counted from 1); error 5 for a start
// below 1 or a negative count.
Text middle(const Text& s, long start, long n);

}  // namespace ulvex::services
