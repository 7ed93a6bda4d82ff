// The stand-in's failures made on purpose (debug.h), as each platform call asks after them.
#pragma once

#include "win16/debug.h"

namespace win16 {

// Counts one call of `call`; true when this is the call that was told to fail.
bool CallFails(PlatformCall call);

}  // namespace win16
