// The one checked road from a segmented address to memory, and little-endian reads and writes
// built on it. Every access of the system and of the host stand-in to a host record, a data
// segment or a text goes through MapFar or MapFarIfLive.
//
// The road is inline: a flat table of the live data segments (where each one's bytes are and how
// many, one entry per selector value) that the selector table keeps up to date on every
// allocation and free, tested on every access. An access that fails the test leaves the inline path
// for the selector table's full check, which builds the fault message.
// Target win16: the stand-in's form; the 16-bit build's is m16's, and no compile sees both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "win16/windows.h"

// The platform's tables that inline code reads: one copy, in the platform library.
#define WIN16_SHARED_TABLE __attribute__((visibility("default")))

namespace win16 {

enum class Access { Read, Write };

// The inline tables have an entry for every 16-bit selector value, so that finding one takes
// no test; only values that the selector table hands out are ever live.
inline constexpr DWORD kSelectorCount = 0x10000;

// Where a live data segment's bytes are, and its size plus one: an entry that is not a live data
// segment (never allocated, freed, or code) has a null base and a bound of 0, so that one
// comparison with the bound tests liveness and limit together.
struct SegmentEntry {
    BYTE* base;
    DWORD bound;
};

namespace detail {
// Written by the selector table only.
extern WIN16_SHARED_TABLE SegmentEntry segmentTable[kSelectorCount];
extern WIN16_SHARED_TABLE SELECTOR currentDataSegment;

// The full check of an access that the inline test refused: returns the memory when the access
// is good after all, and otherwise faults with the reason (see debug.h).
[[gnu::cold]] BYTE* MapFarChecked(SEGPTR base, DWORD offset, DWORD bytes, Access access);

// The first byte of an access and whether the whole access is inside its live segment.
inline bool InLiveSegment(const SegmentEntry& segment, SEGPTR base, DWORD offset, DWORD bytes,
                          std::uint64_t& start) {
    start = std::uint64_t{OFFSETOF(base)} + offset;
    return start + bytes < segment.bound;
}
}  // namespace detail

inline const SegmentEntry& SegmentOf(SELECTOR selector) {
    return detail::segmentTable[selector];
}

// The memory of `bytes` bytes at `offset` bytes past the far pointer `base`, or null when they
// are not all inside one live data segment (a null pointer, an unknown, freed or code selector,
// or past the segment's limit). The offset is added to the low word, so an access may never run
// past the 64 KB of one segment. Never faults: this is the test that a record is still there.
inline BYTE* MapFarIfLive(SEGPTR base, DWORD offset, DWORD bytes, Access) {
    const SegmentEntry& segment = SegmentOf(SELECTOROF(base));
    std::uint64_t start = 0;
    return detail::InLiveSegment(segment, base, offset, bytes, start) ? segment.base + start
                                                                      : nullptr;
}

// As MapFarIfLive, but a bad access is a general-protection fault (see debug.h): it never
// returns then.
inline BYTE* MapFar(SEGPTR base, DWORD offset, DWORD bytes, Access access) {
    const SegmentEntry& segment = SegmentOf(SELECTOROF(base));
    std::uint64_t start = 0;
    if (detail::InLiveSegment(segment, base, offset, bytes, start)) [[likely]] {
        return segment.base + start;
    }
    return detail::MapFarChecked(base, offset, bytes, access);
}

// The number of bytes from `p` to the end of its live data segment; 0 when there are none.
inline DWORD FarBytesFrom(SEGPTR p) {
    const SegmentEntry& segment = SegmentOf(SELECTOROF(p));
    return OFFSETOF(p) + DWORD{1} < segment.bound ? segment.bound - 1 - OFFSETOF(p) : 0;
}

// The data segment of the code that runs now (DS). A far call into a module loads the module's
// data segment for the length of the call, as an exported procedure's prologue does.
inline SELECTOR CurrentDataSegment() {
    return detail::currentDataSegment;
}

// A near pointer of the current data segment as a far pointer.
inline SEGPTR NearToFar(WORD nearOffset) {
    return MAKELP(CurrentDataSegment(), nearOffset);
}

// Little-endian words and longs in memory already mapped.
inline WORD LoadWord(const BYTE* p) {
    return static_cast<WORD>(p[0] | p[1] << 8);
}
inline DWORD LoadDword(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 |
           static_cast<DWORD>(p[2]) << 16 | static_cast<DWORD>(p[3]) << 24;
}
inline void StoreWord(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
inline void StoreDword(BYTE* p, DWORD v) {
    StoreWord(p, static_cast<WORD>(v));
    StoreWord(p + 2, static_cast<WORD>(v >> 16));
}

// One field in far memory, each access checked on its own.
inline BYTE ReadByte(SEGPTR base, DWORD offset) {
    return *MapFar(base, offset, 1, Access::Read);
}
inline WORD ReadWord(SEGPTR base, DWORD offset) {
    return LoadWord(MapFar(base, offset, 2, Access::Read));
}
inline DWORD ReadDword(SEGPTR base, DWORD offset) {
    return LoadDword(MapFar(base, offset, 4, Access::Read));
}
inline void WriteByte(SEGPTR base, DWORD offset, BYTE value) {
    *MapFar(base, offset, 1, Access::Write) = value;
}
inline void WriteWord(SEGPTR base, DWORD offset, WORD value) {
    StoreWord(MapFar(base, offset, 2, Access::Write), value);
}
inline void WriteDword(SEGPTR base, DWORD offset, DWORD value) {
    StoreDword(MapFar(base, offset, 4, Access::Write), value);
}

// A zero-terminated text in far memory, as the caller's own string.
std::string ReadFarString(SEGPTR text);

// Copies between far memory and the caller's own memory, each end checked as a whole.
inline void CopyFromFar(void* to, SEGPTR from, DWORD offset, DWORD bytes) {
    if (bytes != 0) {
        std::memcpy(to, MapFar(from, offset, bytes, Access::Read), bytes);
    }
}
inline void CopyToFar(SEGPTR to, DWORD offset, const void* from, DWORD bytes) {
    if (bytes != 0) {
        std::memcpy(MapFar(to, offset, bytes, Access::Write), from, bytes);
    }
}
// Copies inside far memory; the two ranges may overlap.
inline void MoveFar(SEGPTR to, DWORD toOffset, SEGPTR from, DWORD fromOffset, DWORD bytes) {
    if (bytes != 0) {
        const BYTE* source = MapFar(from, fromOffset, bytes, Access::Read);
        std::memmove(MapFar(to, toOffset, bytes, Access::Write), source, bytes);
    }
}

}  // namespace win16
