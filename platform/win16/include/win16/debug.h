// The stand-in's debugging services, which the real platform kept in its debug kernel and tool
// helper: what a general-protection fault does, heap walking, and failures made on purpose so
// that every failure path of a module can be driven for real.
#pragma once

#include <stdexcept>
#include <string>

#include "win16/windows.h"

namespace win16 {

// What a bad far pointer or far call costs. By default the process reports the fault on
// standard error and stops, as the real platform stops the application. Tests choose Throw and
// observe the fault as an exception instead.
enum class FaultAction { Terminate, Throw };

class GeneralProtectionFault : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

void SetFaultAction(FaultAction action);
[[noreturn]] void RaiseFault(const std::string& why);

// The local heap of a data segment, walked: bytes free (block headers not counted) and the number
// of blocks in use. Both 0 for a segment without a heap.
struct LocalHeapInfo {
    DWORD freeBytes = 0;
    WORD usedBlocks = 0;
    WORD largestFree = 0;
};
LocalHeapInfo GetLocalHeapInfo(SELECTOR segment);

// Makes the n-th LocalAlloc from now on fail (1 = the next one); 0 turns it off. The failure is
// made once; the allocations before and after it behave as usual.
void FailLocalAllocAfter(DWORD n);
// How many LocalAlloc calls have been made since the process started.
DWORD LocalAllocCalls();

}  // namespace win16
