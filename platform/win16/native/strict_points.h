// Where the strict mode shakes the NE file on real segments: the points at which Windows may move
// memory and discard code, and the not-present fault that brings discarded code back.
#pragma once

#include "win16/windows.h"

namespace win16::native {

// Every call into 16-bit code and every return from a service is a point: on the schedule that
// the strict mode sets, the blocks that nothing fixes move and discardable code is discarded.
void ShakePoint();

// Asked first by the fault handler, before anything reports the fault: true when `trap` is the
// not-present fault of a discarded code segment, which is then loaded again, so that returning
// from the handler runs the faulting instruction again. Allocates nothing.
bool ResumeAfterNotPresent(long trap, DWORD errorCode);

}  // namespace win16::native
