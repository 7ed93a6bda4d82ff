// The library's data segment: Windows' 16 bytes of instance data, libraryInstance, the three
// routine tables (far pointers, each table closed by a null one), the three RoutineInfo arrays,
// the far addresses of the imported drawing routines, the image descriptor that drawing
// hands over and the buffer through which a pattern file is written. The local heap follows.
#pragma once

#include "host/records.h"
#include "win16/module.h"

namespace yx::dgroup {

inline constexpr WORD kInstanceData = 16;
inline constexpr Field<WORD> libraryInstance{kInstanceData};
inline constexpr WORD conditionTable = End(libraryInstance);
inline constexpr WORD actionTable = conditionTable + 4 * (kConditionCount + 1);
inline constexpr WORD expressionTable = actionTable + 4 * (kActionCount + 1);
inline constexpr WORD conditionInfos = expressionTable + 4 * (kExpressionCount + 1);
inline constexpr WORD actionInfos = conditionInfos + routine_info::kSize * kConditionCount;
inline constexpr WORD expressionInfos = actionInfos + routine_info::kSize * kActionCount;
inline constexpr Field<FARPROC> vnrtMakeImage{expressionInfos +
                                              routine_info::kSize * kExpressionCount};
inline constexpr Field<FARPROC> vnrtPrepareBitmap{End(vnrtMakeImage)};
inline constexpr Field<FARPROC> vnrtReleaseImage{End(vnrtPrepareBitmap)};
inline constexpr Field<FARPROC> vnrtDrawImage{End(vnrtReleaseImage)};
inline constexpr WORD imageDescriptor = End(vnrtDrawImage);
// A pattern file goes out through this buffer in pieces, each LF of the text as CR LF, as a C
// run time's text-mode write goes through its own.
inline constexpr WORD kTextModeBufferSize = 512;
inline constexpr ByteField textModeBuffer{imageDescriptor + image_descriptor::kSize,
                                          kTextModeBufferSize};
inline constexpr WORD kImageSize = End(textModeBuffer);

// The segment's initial contents and the fixups that fill the routine tables.
extern const win16::DataImage kDataImage;

// The library's own data segment, as a far pointer to its first byte.
inline SEGPTR Segment() {
    return win16::NearToFar(0);
}

}  // namespace yx::dgroup
