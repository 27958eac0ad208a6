// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/toolkit/ascii.hpp"

#include <algorithm>

namespace ulvex::platform {

// The call in the loop passes a char and so picks the one-character overload of the header; the
// function does not call itself.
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

// The sizes must be compared first: std::equal reads b for as many characters as a has.
bool ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_upper(x) == ascii_upper(y);
           });
}

std::optional<unsigned long long> decimal_number(std::string_view s) {
    // 18446744073709551615, the largest 64-bit value, has 20 digits.
    if (s.empty() || s.size() > 20) return std::nullopt;
    unsigned long long v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const unsigned long long next = v * 10 + static_cast<unsigned>(c - '0');
        // A sum that wrapped round no longer gives v back: the last digit of 18446744073709551616
        // makes next 0.
        if (next / 10 != v) return std::nullopt;
        v = next;
    }
    return v;
}

}  // namespace ulvex::platform
