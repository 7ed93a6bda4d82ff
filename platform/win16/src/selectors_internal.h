// What the stand-in's own parts share behind the public API: data segments for the loader and
// the local heap's bookkeeping, which goes when its segment goes.
#pragma once

#include "win16/windows.h"

namespace win16 {

SELECTOR AllocDataSegment(DWORD bytes, const char* owner);
void ForgetLocalHeap(SELECTOR segment);

}  // namespace win16
