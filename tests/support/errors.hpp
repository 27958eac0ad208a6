// The run-time error number that a piece of code raises, 0 when it raises none.
#pragma once

#include "platform/basic.hpp"

namespace ulvex::testing_support {

template <class F>
int error_of(F&& f) {
    try {
        f();
    } catch (const BasicError& e) {
        return e.number();
    }
    return 0;
}

}  // namespace ulvex::testing_support
