// What the stand-in's own parts share behind the public API: data segments for the loader, the
// local heap's bookkeeping, which goes when its segment goes, the fault of a bad far access, and
// the hook through which a second table of descriptors follows the selector table.
#pragma once

#include <string>

#include "win16/farcall.h"
#include "win16/memory.h"
#include "win16/windows.h"

namespace win16 {

// How every message of the platform writes a word, four upper-case hex digits ("00A7", the low
// 16 bits of `v`), and a far address ("0047:0010").
std::string Hex4(DWORD v);
std::string FarText(SEGPTR p);

SELECTOR AllocDataSegment(DWORD bytes, const char* owner);
void ForgetLocalHeap(SELECTOR segment);

// How a module's segment may move, as its segment table says: moveable or fixed, and whether it
// is the automatic data segment, which its lock count keeps in place.
void MarkModuleSegment(SELECTOR segment, bool moveable, bool automaticData);
// The lock that LocalInit takes on the segment of a new heap, once.
void LockForLocalHeap(SELECTOR segment);
// Moves every moveable block that nothing keeps in place to another linear place (on real
// segments only: the listener gives the places), as compaction does; `growingHeap` is the segment
// whose local heap grows now, which drops the lock LocalInit took for the time being.
void MoveUnfixedBlocks(SELECTOR growingHeap);
// Frees the global blocks and selectors that `task` made, as its end does.
void FreeTaskBlocks(HTASK task);

// The general-protection fault of an access that is bad, with the reason found in the selector
// table. Call it only for an access that MapFarIfLive refuses.
[[noreturn]] void FarAccessFault(SEGPTR base, DWORD offset, DWORD bytes, Access access);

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

}  // namespace win16
