// SPDX-License-Identifier: GPL-3.0-or-later
// The text of every layer: bytes in code page 437.
#pragma once

#include <string>

namespace ulvex {

// A text is a byte string in code page 437; its length counts bytes.
using Text = std::string;

}  // namespace ulvex
