// The command interpreter: applies a command text to the run object's pattern object, and the
// two actions that use it directly, "Set Pattern Object" and "Run Command".
#pragma once

#include <cstdint>

#include "host/records.h"

namespace yx {

// The longest number a command keeps, signs included; characters past it are dropped.
inline constexpr int kNumberCapacity = 11;

// Applies the `length` characters at `textOffset` past `text` to the pattern object. Each
// command takes effect before the next character is read, and an "e" calls the host at once.
// False when the host destroyed the run object in an event: the rest of the text is dropped, and
// the caller must not touch the run object either.
[[nodiscard]] bool interpretCommands(SEGPTR run, SEGPTR text, DWORD textOffset, WORD length);

}  // namespace yx
