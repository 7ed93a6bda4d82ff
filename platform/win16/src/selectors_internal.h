// What the stand-in's own parts share of the selector table beyond the seam (win16/native_seam.h):
// the local heap's bookkeeping, which goes when its segment goes, a task's blocks, and the fault
// of a bad far access.
#pragma once

#include "win16/memory.h"
#include "win16/windows.h"

namespace win16 {

void ForgetLocalHeap(SELECTOR segment);

// The lock that LocalInit takes on the segment of a new heap, once.
void LockForLocalHeap(SELECTOR segment);
// Frees the global blocks and selectors that `task` made, as its end does.
void FreeTaskBlocks(HTASK task);

// The general-protection fault of an access that is bad, with the reason found in the selector
// table. Call it only for an access that MapFarIfLive refuses.
[[noreturn]] void FarAccessFault(SEGPTR base, DWORD offset, DWORD bytes, Access access);

}  // namespace win16
