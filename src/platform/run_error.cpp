// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/run_error.hpp"

#include <atomic>

namespace ulvex {

namespace {
// One site for the whole process, not one per thread; it stays 0 until set_error_site is first
// called.
std::atomic<std::uint16_t> current_site{0};
}

// Copies the site at construction, so a later set_error_site leaves this error unchanged; overflow
// gives the text "run-time error 6".
RunError::RunError(ErrorNumber number)
    : number_(number),
      site_(current_site.load()),
      what_("run-time error " + std::to_string(error_code(number))) {}

const char* RunError::what() const noexcept { return what_.c_str(); }

void raise_error(ErrorNumber number) { throw RunError(number); }

void set_error_site(std::uint16_t site) noexcept { current_site.store(site); }

}  // namespace ulvex
