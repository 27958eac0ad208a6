// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/toolkit/ascii.hpp"

#include <algorithm>

namespace ulvex::platform {

// Folds case byte by byte on a copy of the input, using the header's one-character functions. The
// comparison checks the sizes first, so std::equal cannot read past the end of b.
std::string ascii_upper(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = ascii_upper(c);
    return r;
}

std::string ascii_lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = ascii_lower(c);
    return r;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_upper(x) == ascii_upper(y);
           });
}

}  // namespace ulvex::platform
