// The routine codes that the host's event lines store for the Morphel object's conditions,
// actions and expressions, as the extension's catalogue numbers them.
#pragma once

#include "win16/windows.h"

namespace vnhost {

namespace condition {
inline constexpr win16::WORD PatternLoaded = 0, PatternRunning = 1, PatternRecording = 2,
                             PatternEvent = 3, PatternEnd = 4;
}

namespace action {
inline constexpr win16::WORD SetParent = 0, SetChild = 1, PinChild = 2, LinkDirection = 3,
                             ChangeX = 4, ChangeY = 5, UnpinChild = 6, UnpinParent = 7,
                             LoadPattern = 8, RunPattern = 9, StopPattern = 10, RecordPattern = 11,
                             SavePattern = 12, SetHotSpotX = 13, SetHotSpotY = 14,
                             SetDistanceObjects = 15, SetHotSpotObject = 16, SetPatternObject = 17,
                             SetPosition = 18, RunCommand = 19, RestartPattern = 20,
                             DirectionsAbsolute = 21, DirectionsRelative = 22,
                             DirectionsIgnore = 23;
}

namespace expression {
inline constexpr win16::WORD GetParent = 0, ChildCount = 1, GetChild = 2, HotSpotX = 3,
                             HotSpotY = 4, OffsetX = 5, OffsetY = 6, Distance = 7,
                             CountCommands = 8, Position = 9;
}

}  // namespace vnhost
