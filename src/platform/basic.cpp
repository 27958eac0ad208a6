/*
 * Implements the run-time error: each BasicError copies the current site when it is built, so
 * set_error_site must come before the failing step; later changes leave it alone.
 */
#include "platform/basic.hpp"

#include <atomic>

namespace ulvex {

namespace {
std::atomic<std::uint16_t> current_site{0};
}

BasicError::BasicError(int number)
    : number_(number), site_(current_site.load()), what_("run-time error " + std::to_string(number)) {}

const char* BasicError::what() const noexcept { return what_.c_str(); }

void raise_error(int number) { throw BasicError(number); }

void set_error_site(std::uint16_t site) noexcept { current_site.store(site); }
std::uint16_t error_site() noexcept { return current_site.load(); }

}  // namespace ulvex
