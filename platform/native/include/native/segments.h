// Real 16-bit segments for code that runs natively: one arena below 2 GB holding a 64 KB slot for
// every selector index, and the local descriptor table entries that describe them. A selector
// here is a real LDT selector (index << 3 | table bit | ring 3), the same numbers the stand-in's
// selector table hands out, so that one number names one segment on both roads.
// Target win16_native, part of libwin16.so.
#pragma once

#include <cstddef>

#include "ne/format.h"
#include "win16/windows.h"

namespace win16::native {

constexpr WORD kDescriptorCount = 8192;
// Indexes below this one are the platform's own (the thunk segment, the host's stack); the
// stand-in's selector table starts at this index.
constexpr WORD kFirstSharedIndex = 16;

// What fills a code segment where no code is placed: HLT, which faults at once in user mode.
constexpr BYTE kHaltInstruction = 0xF4;

enum class SegmentKind : BYTE {
    None,
    Code16,  // executable and readable, 16-bit default operand size
    Data16,  // writable data; as a stack, SP wraps at 64 KB
    Data32,  // writable data with the B bit set: as a stack it uses all of ESP
};

constexpr WORD IndexOf(SELECTOR sel) {
    return static_cast<WORD>(sel >> 3);
}
constexpr SELECTOR LdtSelector(WORD index) {
    return static_cast<SELECTOR>(index << 3 | 7);
}
constexpr bool IsLdtSelector(SELECTOR sel) {
    return (sel & 7) == 7;
}

// Whether the arena can be mapped, the kernel lets this process write LDT entries, and user code
// may set FS's base (the mode switch gives the C library its FS back after 16-bit code). Probed
// once; every other call here needs it to be true.
bool NativeSegmentsAvailable();

// The first byte of the slot of selector index `index`, mapping the arena on first use. The
// linear address is below 2 GB, so it fits a descriptor's base.
BYTE* SlotOf(WORD index);

// Writes the descriptor of `index` as a segment of `size` bytes (1 to 64 KB) over the start of
// its slot. False when the kernel refuses it. The slot's bytes are left as they are.
bool SetSegment(WORD index, DWORD size, SegmentKind kind);
// The same over `size` bytes at `base`, which lies in the arena (an alias of another slot).
bool SetSegmentOver(WORD index, BYTE* base, DWORD size, SegmentKind kind);
// Writes the descriptor of `index` as a present data segment that holds no byte (read-only and
// expand-down with the largest 16-bit limit, so that every offset lies outside it): a selector
// that is as cheap to load as any live one and faults on every access. LinearAddress is null
// for it. False when the kernel refuses it.
bool SetEmptySegment(WORD index);
// Clears the descriptor, so that loading its selector faults, and gives the slot's pages back
// (a later segment in this slot starts zeroed, and both of its places can be reached again).
void ClearSegment(WORD index);
// Marks the segment present or not present, leaving the rest of its descriptor as it is: loading
// a selector of a segment that is not present raises the not-present fault. False when the
// kernel refuses it.
bool SetSegmentPresent(WORD index, bool present);

// Each index has two places of a whole segment's 64 KB, its slot and one in a second arena, so
// that a segment can move in linear memory: the place of `index` that is not `from`, which can
// be reached (null when the second arena cannot be had).
BYTE* OtherPlace(WORD index, const BYTE* from);
// Makes the place that a segment has left unreachable, so that a descriptor still naming it
// (a copy, a stale hidden base) faults in the processor.
void LeavePlace(BYTE* place);

struct SegmentInfo {
    SegmentKind kind = SegmentKind::None;
    DWORD size = 0;
    BYTE* base = nullptr;
    bool present = true;
};
// What the descriptor of `sel` says now; kind None for a cleared or foreign one. Safe to call
// from a signal handler.
SegmentInfo SegmentOf(SELECTOR sel);

// The linear address of `sel`:`offset`, or null unless `bytes` bytes there lie inside the live
// segment and it is present. Safe to call from a signal handler.
BYTE* LinearAddress(SELECTOR sel, DWORD offset, DWORD bytes);

}  // namespace win16::native
