// SPDX-License-Identifier: GPL-3.0-or-later
// The run-time error number that a piece of code raises, 0 when it raises none.
#pragma once

#include "platform/run_error.hpp"

namespace ulvex::testing_support {

template <class F>
int error_of(F&& f) {
    try {
        f();
    } catch (const RunError& e) {
        return error_code(e.number());
    }
    return 0;
}

}  // namespace ulvex::testing_support
