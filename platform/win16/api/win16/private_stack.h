// The private stacks that a 16-bit module built by clang -m16 runs its exports on, in its data
// segment so that SS can be an alias of DS: one for each task that is inside the module at once
// (a library's data is one copy for every task, and a task that yields inside a call back to the
// host leaves its frames there while another task enters). The thunk generator writes these for
// the run time's assembler.
// Target win16_api: the one form of this header, which both builds compile against.
#pragma once

#include "win16/windows.h"

namespace win16::private_stack {

// The tasks that can be inside the module at once: the host's editor and run-time player, and a
// second copy of the host. An entry from one more task does nothing and returns 0.
inline constexpr WORD kTasks = 4;
// The room an entry needs below its task's stack top, checked before it runs: the deepest that
// an export goes with the calls out it makes (936 bytes, Save Pattern, as measured on the NE file
// built by clang 14 -O2) and a margin. An entry that finds less does nothing and returns 0.
inline constexpr WORD kEntryRoom = 1280;
// Each task's stack: room for the deepest nesting of callbacks (yx::kMostNestedCallbacks, 4) with
// the heaviest export at the bottom. Measured: the frame handler up to its raiseEvent takes 452
// bytes, a Run Command up to its raiseEvent 364, so four nested callbacks and an entry inside
// the last take 452 + 3 * 364 + kEntryRoom = 2824 bytes; 760 more are left for what no
// measurement saw.
inline constexpr WORD kStackBytes = 3584;
// What the stacks take of the data segment, which its local heap does not get.
inline constexpr DWORD kReservedBytes = DWORD{kTasks} * kStackBytes;

// Each stack's record in the run time's table __m16_stacks_in_use: the task it belongs to (0 for
// none), its innermost entry frame (0 for none), the top below which the task's next entry frame
// goes, and the stack's lowest offset.
namespace record {
inline constexpr WORD kTask = 0;
inline constexpr WORD kFrame = 2;
inline constexpr WORD kTop = 4;
inline constexpr WORD kFloor = 8;
inline constexpr WORD kSize = 12;
}  // namespace record

}  // namespace win16::private_stack
