// What the library does to other objects' records: reading a chosen object, wrapping 16-bit
// moves and marking a change for the host, and calling back into the host.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace yx {

// 16-bit sum that wraps, as every move and turn does.
constexpr std::int16_t add16(std::int16_t a, std::int16_t b) {
    return static_cast<std::int16_t>(static_cast<WORD>(a) + static_cast<WORD>(b));
}
constexpr std::int16_t sub16(std::int16_t a, std::int16_t b) {
    return static_cast<std::int16_t>(static_cast<WORD>(a) - static_cast<WORD>(b));
}
constexpr std::int16_t low16(DWORD parameter) {
    return static_cast<std::int16_t>(parameter);
}

// True when `object` names a record that is still there. A host must not destroy an object that
// the library still refers to; a record that is gone all the same counts as no object, so that
// a destroyed object is never read or written.
bool isLiveObject(SEGPTR object);

// The object reference in `field` of the run object, or 0 when none is chosen or it is gone.
SEGPTR chosenObject(SEGPTR run, Field<SEGPTR> field);

// Sets both change marks, after every move or turn, also a move of 0.
void markChanged(const MappedRecord& object);

// The host's callbacks, always through the run header of the run object in hand.
void raiseEvent(SEGPTR run, WORD conditionCode, std::int32_t parameter);
std::int32_t getExpressionParameter(SEGPTR run, DWORD expressionContext);

}  // namespace yx
