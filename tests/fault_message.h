// The message of the general-protection fault that a piece of test code raises, for tests that
// compare the faults of the checked road and of real segments.
#pragma once

#include <string>

#include "win16/debug.h"

// The message a fault raises, or "" when there was none.
template <class F>
std::string FaultOf(F&& f) {
    try {
        f();
    } catch (const win16::GeneralProtectionFault& e) {
        return e.what();
    }
    return "";
}
