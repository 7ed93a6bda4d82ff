// The private stacks that a 16-bit module built by clang -m16 runs its exports on, in its data
// segment so that SS can be an alias of DS: one for each task that is inside the module at once
// (a library's data is one copy for every task, and a task that yields inside a call back to the
// host leaves its frames there while another task enters). The thunk generator writes these for
// the run time's assembler.
#pragma once

#include "win16/windows.h"

namespace win16::private_stack {

// The tasks that can be inside the module at once: the host's editor and run-time player, and a
// second copy of the host. An entry from one more task does nothing and returns 0.
inline constexpr WORD kTasks = 4;
// Each task's stack.
inline constexpr WORD kStackBytes = 3072;
// The room an entry needs below its task's stack top, checked before it runs: the deepest frame
// an export makes with one call out of it, measured on the NE file, and a margin. An entry that
// finds less does nothing and returns 0.
inline constexpr WORD kEntryRoom = 1024;
// What the stacks take of the data segment, which its local heap does not get.
inline constexpr DWORD kReservedBytes = DWORD{kTasks} * kStackBytes;

}  // namespace win16::private_stack
