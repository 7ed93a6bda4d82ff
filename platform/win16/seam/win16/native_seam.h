// The seam between the Windows stand-in (target win16) and the native runtime (win16_native),
// this header's target win16_seam: what the stand-in's tables offer the runtime behind the public
// API. The process-long lifetime of the platform's tables; data segments for the NE loader; the
// fault texts of a bad far access; the hook through which a second table of descriptors follows
// the selector table; task switches; the strict mode's schedule; and what the loader keeps of a
// loaded module. The other way, the stand-in's loader reaches the runtime through
// native/ne_loader.h alone.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "win16/farcall.h"
#include "win16/memory.h"
#include "win16/module.h"
#include "win16/windows.h"

namespace win16 {

// The one table of type T, made at its first use and never destroyed. A host may keep a module
// in a static, and freeing it while the statics go at exit reaches the loader, the selector
// table, the heap and the 16-bit call state, whichever of them was made after it; the end of the
// process takes the memory back. T is a type of the caller's own, so that no two tables share one.
template <class T>
T& ProcessLifetime() {
    static T* const table = new T();
    return *table;
}

// How every message of the platform writes a word, four upper-case hex digits ("00A7", the low
// 16 bits of `v`), and a far address ("0047:0010").
std::string Hex4(DWORD v);
std::string FarText(SEGPTR p);

SELECTOR AllocDataSegment(DWORD bytes, const char* owner);

// A count written in an environment variable of the platform: decimal digits alone, from 1 to
// `most`; nothing for any other text.
std::optional<DWORD> ParseCountFromOne(const std::string& digits, DWORD most);

// How a module's segment may move, as its segment table says: moveable or fixed, and whether it
// is the automatic data segment, which its lock count keeps in place.
void MarkModuleSegment(SELECTOR segment, bool moveable, bool automaticData);
// Moves every moveable block that nothing keeps in place to another linear place (on real
// segments only: the listener gives the places), as compaction does; `growingHeap` is the segment
// whose local heap grows now, which drops the lock LocalInit took for the time being.
void MoveUnfixedBlocks(SELECTOR growingHeap);

// An access as messages name it: "read of 4 bytes at 0047:0010" (with " + N" for an offset
// from a far pointer).
std::string DescribeAccess(SEGPTR base, DWORD offset, DWORD bytes, Access access);
// The text after "general-protection fault: " of a bad access (as FarAccessFault raises it) and
// the reason why a selector cannot be loaded, for faults that the processor found instead.
std::string DescribeBadAccess(SEGPTR base, DWORD offset, DWORD bytes, Access access);
std::string DescribeSelector(SELECTOR sel);
// The routine that code at `at` belongs to, as far as the registered names tell: the nearest one
// registered at or below it in its code segment and the distance, "Name + 0x1A" ("Name" at its
// first byte); empty when there is none.
std::string RoutineAround(FARPROC at);

// Told of every change to the selectors, after the selector table and the inline tables have
// made it: for a second implementation of the same selectors (the processor's own descriptors,
// for code that runs on real segments) to follow. A selector is live from the call that names it
// until SelectorFreed; a data segment's bytes stay where DataSegmentLive put them until the next
// DataSegmentLive (a resize) or SelectorFreed of that selector.
class SelectorListener {
  public:
    virtual ~SelectorListener() = default;
    // Where the bytes of data segment `selector` of `size` bytes go (the table zeroes them), or
    // null for the table's own memory. Asked before DataSegmentLive of a new segment, and for
    // each live one when the listener takes its place (the table then moves the bytes there).
    virtual BYTE* PlaceDataSegment(SELECTOR, DWORD) { return nullptr; }
    virtual void DataSegmentLive(SELECTOR selector, BYTE* base, DWORD size) = 0;
    virtual void CodeSegmentLive(SELECTOR selector) = 0;
    virtual void SelectorFreed(SELECTOR selector) = 0;
    // Another place for the `size` bytes of data segment `selector` now at `from`, for a move; null
    // when there is none. The table copies the bytes, makes the descriptor live there
    // (DataSegmentLive) and then tells PlaceLeft(from), which nothing may reach afterwards; the
    // segment's aliases keep their descriptors.
    virtual BYTE* MovedPlace(SELECTOR /*selector*/, DWORD /*size*/, BYTE* /*from*/) {
        return nullptr;
    }
    virtual void PlaceLeft(BYTE* /*from*/, DWORD /*size*/) {}
    // Moves the code segment's bytes and descriptor to another place.
    virtual void MoveCodeSegment(SELECTOR /*code*/) {}
    // A routine registered with RegisterRawProc or RegisterRealProc (`fn` null), as farcall.h
    // describes them.
    virtual void RoutineRegistered(SELECTOR /*code*/, WORD /*offset*/, RawCode /*fn*/,
                                   PascalInvoker /*invoke*/, const char* /*signature*/,
                                   SELECTOR /*dataSegment*/, const char* /*name*/) {}
};

// Puts `listener` (null: none) in the place of the one before, and tells it at once of every
// selector that is live now. The listener must outlive its place.
void SetSelectorListener(SelectorListener* listener);

// What the platform's own parts learn of task switches: the state that is a task's own (the 16-bit
// code's host stack pointer and 16-bit stack, on real segments) is saved and put back here.
class TaskListener {
  public:
    virtual ~TaskListener() = default;
    // In the task's own thread: before it hands the turn to another task, and when the turn
    // comes back to it (the first time, before its body runs).
    virtual void Suspending(HTASK task) = 0;
    virtual void Resuming(HTASK task) = 0;
    // In the ending task's thread, after its blocks have been freed.
    virtual void Ended(HTASK task) = 0;
};

// Adds a listener for the rest of the process.
void AddTaskListener(TaskListener* listener);

// Counts one more point at which Windows may move memory or discard code: true at one in
// StrictMode::every, when move or discard is in force.
bool ShakeDue();

// A resource of a loaded module, as the resource, menu and dialog services read it.
struct ResourceEntry {
    WORD type;
    WORD id;
    const BYTE* data;
    DWORD size;
};

// Null for an instance that is not a loaded module.
const std::string* ModulePath(HINSTANCE instance);

// The export of a loaded shared-object module at far address `proc`; null when there is none.
const ExportEntry* SharedObjectExport(HINSTANCE instance, FARPROC proc);

// What LastLoadError (debug.h) tells next.
void SetLastLoadError(const std::string& why);

}  // namespace win16
