// SPDX-License-Identifier: GPL-3.0-or-later
// Texts in code page 437 and the separators of printed items, shared by every
// layer.
#pragma once

#include <string>

namespace ulvex {

// A text is a byte string in code page 437; its length counts bytes.
using Text = std::string;

// What follows a printed item: nothing, the next 14-column zone, or a line end.
enum class Separator { none, next_zone, end_line };

}  // namespace ulvex
