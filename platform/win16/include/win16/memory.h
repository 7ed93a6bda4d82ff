// The one checked road from a segmented address to memory, and little-endian reads and writes
// built on it. Every access of the system and of the host stand-in to a host record, a data
// segment or a text goes through MapFar.
#pragma once

#include <cstddef>
#include <string>

#include "win16/windows.h"

namespace win16 {

enum class Access { Read, Write };

// Maps `bytes` bytes at `offset` bytes past the far pointer `base` (the offset is added to the
// low word, so an access may never run past the 64 KB of one segment). A null pointer, an
// unknown, freed or code selector, or an access past the segment's limit is a
// general-protection fault (see debug.h): it never returns then.
BYTE* MapFar(SEGPTR base, DWORD offset, DWORD bytes, Access access);

// The same mapping for a range that may be gone: nullptr when the selector is not a live data
// selector or the range passes its limit. It never faults.
BYTE* MapFarIfLive(SEGPTR base, DWORD offset, DWORD bytes, Access access);

// The data segment of the code that runs now (DS). A far call into a module loads the module's
// data segment for the length of the call, as an exported procedure's prologue does.
SELECTOR CurrentDataSegment();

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

BYTE ReadByte(SEGPTR base, DWORD offset);
WORD ReadWord(SEGPTR base, DWORD offset);
DWORD ReadDword(SEGPTR base, DWORD offset);
void WriteByte(SEGPTR base, DWORD offset, BYTE value);
void WriteWord(SEGPTR base, DWORD offset, WORD value);
void WriteDword(SEGPTR base, DWORD offset, DWORD value);

// A zero-terminated text in far memory, as the caller's own string.
std::string ReadFarString(SEGPTR text);

// Copies between far memory and the caller's own memory, each end checked as a whole.
void CopyFromFar(void* to, SEGPTR from, DWORD offset, DWORD bytes);
void CopyToFar(SEGPTR to, DWORD offset, const void* from, DWORD bytes);
// Copies inside far memory; the two ranges may overlap.
void MoveFar(SEGPTR to, DWORD toOffset, SEGPTR from, DWORD fromOffset, DWORD bytes);

}  // namespace win16
