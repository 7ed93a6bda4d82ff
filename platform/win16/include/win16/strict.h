// The platform at its harshest, as Windows 3.1 may be: blocks that move in linear memory, code
// that is discarded and loaded again, registers that services leave scrambled, several tasks that
// share one copy of a library's data, and a 286 in standard mode. YX_WIN16_STRICT chooses them for
// the NE file on real segments; the checked road of a shared object keeps its own rules.
// Target win16.
#pragma once

#include <optional>
#include <string>

#include "win16/windows.h"

namespace win16 {

struct StrictMode {
    // At each shake point every moveable block that nothing fixes moves to another linear place
    // (its aliases stay behind, and the old place is made inaccessible); a module's automatic
    // data segment moves only while its lock count is 0, and LocalAlloc drops the lock that
    // LocalInit took while it runs, as the heap's growth does.
    bool move = false;
    // At each shake point every discardable code segment is marked not present; the not-present
    // fault loads it again from its file.
    bool discard = false;
    // Every return from a service scrambles the high halves of the 32-bit registers and the
    // registers that Windows' calling convention does not keep, and loads 0 into ES, FS and GS.
    bool clobber = false;
    // The host stand-in runs a second host task beside the first, switching at its yield points,
    // and the module is first loaded by a task of its own that ends.
    bool tasks = false;
    // GetWinFlags says a 286 in standard mode; the start-up routine runs under the processor's
    // trap flag and may use only 286 instructions.
    bool cpu286 = false;
    // The shake points are every call into 16-bit code, every return from a service and every
    // LocalAlloc; the blocks move and the code is discarded at one point in `every`. The host
    // stand-in's yield points follow the same schedule.
    DWORD every = 1;
};

// The words of YX_WIN16_STRICT, comma-separated: move, discard, clobber, tasks, all (the four),
// 286 (on its own) and every=N. Nothing when the text is read; else the reason it is refused.
std::optional<std::string> ParseStrictMode(const std::string& words, StrictMode& out);

// The strict mode in force: YX_WIN16_STRICT, read at the first call (LoadLibrary makes it). A
// text that ParseStrictMode refuses ends the process with status 2 and the reason, naming the
// variable.
const StrictMode& Strict();
// Puts `mode` in force from now on, for tests that drive one rule at a time.
void SetStrictMode(const StrictMode& mode);

// Counts one more of the host stand-in's yield points: true when the host yields there, under
// tasks at one point in `every`.
bool YieldDue();

}  // namespace win16
