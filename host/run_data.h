// The run object of one Morphel object: the host's header followed by the library's own fields,
// each placed right after the one before it, on 16-bit boundaries.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace yx {

enum PatternState : WORD { kIdle = 0, kRunning = 1, kRecording = 2 };
enum DirectionMode : std::uint8_t { kIgnore = 0, kAbsolute = 1, kRelative = 2 };

namespace run_data {
using std::int16_t;

constexpr DWORD AlignWord(DWORD offset) {
    return (offset + 1) & ~DWORD{1};
}

inline constexpr Field<WORD> patternText{object_header::kSize};  // near reference, 0 = none
inline constexpr Field<WORD> patternLoaded{End(patternText)};
inline constexpr Field<WORD> patternState{End(patternLoaded)};
inline constexpr Field<int16_t> patternPos{End(patternState)};
inline constexpr Field<int16_t> patternSize{End(patternPos)};
inline constexpr Field<int16_t> lastX{End(patternSize)};
inline constexpr Field<int16_t> lastY{End(lastX)};
inline constexpr Field<int16_t> lastDir{End(lastY)};
inline constexpr Field<WORD> resetReference{End(lastDir)};
inline constexpr ByteField commandBuffer{End(resetReference), 1024};
inline constexpr Field<int16_t> commandLength{End(commandBuffer)};
inline constexpr Field<int16_t> lastEventId{End(commandLength)};
inline constexpr Field<std::uint8_t> directionMode{End(lastEventId)};
inline constexpr Field<WORD> linkList{AlignWord(End(directionMode))};  // near reference
inline constexpr Field<SEGPTR> selectedParent{End(linkList)};
inline constexpr Field<SEGPTR> selectedChild{End(selectedParent)};
inline constexpr Field<SEGPTR> distanceObjectA{End(selectedChild)};
inline constexpr Field<SEGPTR> distanceObjectB{End(distanceObjectA)};
inline constexpr Field<SEGPTR> hotSpotObject{End(distanceObjectB)};
inline constexpr Field<SEGPTR> patternObject{End(hotSpotObject)};
inline constexpr DWORD kSize = End(patternObject);

// The longest group text that commandBuffer holds, with its terminating zero behind it.
inline constexpr int16_t kCommandCapacity = 1023;

// The longest pattern text: the largest length that the signed 16-bit patternSize can describe.
inline constexpr int16_t kLargestText = 32767;

static_assert(kSize == 1206, "the host is told this size and allocates exactly that");
static_assert(linkList.offset % 2 == 0);
}  // namespace run_data

}  // namespace yx
