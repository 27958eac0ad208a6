// SPDX-License-Identifier: GPL-3.0-or-later
// The value of a number written as text: decimal with blanks, sign, point and
// exponent, or &H hexadecimal and &O octal, with an optional type mark.
#pragma once

#include "platform/text.hpp"

namespace ulvex::flow {

// Raises error 6 for a value beyond the number range and error 13 for a type
// mark that the number does not suit.
double number_value(const Text& text);

}  // namespace ulvex::flow
