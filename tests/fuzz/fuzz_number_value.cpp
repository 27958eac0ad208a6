// SPDX-License-Identifier: GPL-3.0-or-later
// The value of a number written as text, on any bytes.
//
// Properties:
// - only error 6 (beyond the number range) or 13 (type mark that does not suit)
//   is ever raised; nothing else escapes;
// - the value is finite;
// - the number text of the value reads back as the same value (to the 15
//   digits the text holds).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/screen.hpp"
#include "flow/number_value.hpp"
#include "platform/run_error.hpp"

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "fuzz_number_value: %s (input of %zu bytes)\n", what, text.size());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ulvex;
    const Text text(reinterpret_cast<const char*>(data), size);
    double value = 0;
    try {
        value = flow::number_value(text);
    } catch (const RunError& e) {
        if (e.number() != ErrorNumber::overflow && e.number() != ErrorNumber::type_mismatch)
            fail("an error other than 6 or 13", text);
        return 0;
    }
    if (!std::isfinite(value)) fail("a value that is not finite", text);

    // The number text holds 15 significant digits: read back it is the value
    // within rounding, unless rounding to 15 digits carried it past the range.
    const Text shown = console::format_number(value, console::NumberKind::dbl);
    double back = 0;
    try {
        back = flow::number_value(shown);
    } catch (const RunError& e) {
        if (e.number() == ErrorNumber::overflow && std::fabs(value) >= 1.79769313486231e308) return 0;
        fail("the number text of a value does not read back", text);
    }
    const double tolerance = 1e-14 * std::fabs(value) + 1e-320;
    if (!(std::fabs(back - value) <= tolerance)) {
        std::fprintf(stderr, "value %.17g shown as [%s] reads back as %.17g\n", value, shown.c_str(), back);
        fail("the number text of a value reads back as another value", text);
    }
    return 0;
}
