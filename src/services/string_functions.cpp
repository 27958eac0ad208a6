// SPDX-License-Identifier: GPL-3.0-or-later
#include "services/string_functions.hpp"

#include "platform/run_error.hpp"

namespace ulvex::services {

// Cuts pieces out of a text with substr, after turning negative arguments into a run-time error; a
// count past the end gives what there is.
Text left(const Text& s, long n) {
    if (n < 0) raise_error(ErrorNumber::illegal_function_call);
    return s.substr(0, static_cast<std::size_t>(n));
}

Text right(const Text& s, long n) {
    if (n < 0) raise_error(ErrorNumber::illegal_function_call);
    auto count = static_cast<std::size_t>(n);
    return count >= s.size() ? s : s.substr(s.size() - count);
}

Text middle(const Text& s, long start, long n) {
    if (start < 1 || n < 0) raise_error(ErrorNumber::illegal_function_call);
    auto from = static_cast<std::size_t>(start - 1);
    // For "abc", start 5 makes from 4, a position substr does not accept.
    if (from >= s.size()) return Text();
    return s.substr(from, static_cast<std::size_t>(n));
}

}  // namespace ulvex::services
