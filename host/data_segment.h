// The library's data segment: Windows' 16 bytes of instance data, libraryInstance and the three
// routine tables (far pointers, each table closed by a null one). The local heap follows.
#pragma once

#include "host/records.h"
#include "win16/module.h"

namespace yx::dgroup {

inline constexpr WORD kInstanceData = 16;
inline constexpr Field<WORD> libraryInstance{kInstanceData};
inline constexpr WORD conditionTable = End(libraryInstance);
inline constexpr WORD actionTable = conditionTable + 4 * (kConditionCount + 1);
inline constexpr WORD expressionTable = actionTable + 4 * (kActionCount + 1);
inline constexpr WORD kImageSize = expressionTable + 4 * (kExpressionCount + 1);

// The segment's initial contents and the fixups that fill the routine tables.
extern const win16::DataImage kDataImage;

// The library's own data segment, as a far pointer to its first byte.
inline SEGPTR Segment() {
    return win16::NearToFar(0);
}

}  // namespace yx::dgroup
