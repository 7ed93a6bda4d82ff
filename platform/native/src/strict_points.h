// Where the strict mode shakes the NE file on real segments: the points at which Windows may move
// memory and discard code, and the not-present fault that brings discarded code back.
#pragma once

#include <functional>
#include <string>

#include "win16/windows.h"

namespace win16::native {

// Every call into 16-bit code and every return from a service is a point: on the schedule that
// the strict mode sets, the blocks that nothing fixes move and discardable code is discarded.
void ShakePoint();

// Asked first by the fault handler, before anything reports the fault: true when `trap` is the
// not-present fault of a discarded code segment, which is then loaded again, so that returning
// from the handler runs the faulting instruction again. Allocates nothing.
bool ResumeAfterNotPresent(long trap, DWORD errorCode);

// Runs `call` as on a 286: under the processor's trap flag, every instruction of 16-bit module
// code is looked at before it runs, and the first one that a 286 does not have (an operand- or
// address-size prefix, FS or GS, a two-byte opcode past the 286's) is a general-protection fault
// named `what` once the call has returned. The platform's own thunks are not looked at.
void RunAsOnA286(const std::string& what, const std::function<void()>& call);

}  // namespace win16::native
