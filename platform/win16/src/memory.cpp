// Little-endian field access and copies over checked far memory.
#include <cstring>

#include "win16/memory.h"

namespace win16 {

BYTE* MapFarIfLive(SEGPTR base, DWORD offset, DWORD bytes, Access access) {
    const DWORD start = DWORD{OFFSETOF(base)} + offset;
    if (start < offset || start > 0xFFFF || bytes > 0xFFFF ||
        IsBadReadPtr(MAKELP(SELECTOROF(base), static_cast<WORD>(start)),
                     static_cast<UINT>(bytes))) {
        return nullptr;
    }
    return MapFar(base, offset, bytes, access);
}

BYTE ReadByte(SEGPTR base, DWORD offset) {
    return *MapFar(base, offset, 1, Access::Read);
}

WORD ReadWord(SEGPTR base, DWORD offset) {
    return LoadWord(MapFar(base, offset, 2, Access::Read));
}

DWORD ReadDword(SEGPTR base, DWORD offset) {
    return LoadDword(MapFar(base, offset, 4, Access::Read));
}

void WriteByte(SEGPTR base, DWORD offset, BYTE value) {
    *MapFar(base, offset, 1, Access::Write) = value;
}

void WriteWord(SEGPTR base, DWORD offset, WORD value) {
    StoreWord(MapFar(base, offset, 2, Access::Write), value);
}

void WriteDword(SEGPTR base, DWORD offset, DWORD value) {
    StoreDword(MapFar(base, offset, 4, Access::Write), value);
}

int lstrlen(SEGPTR text) {
    DWORD length = 0;
    while (ReadByte(text, length) != 0) {
        ++length;
    }
    return static_cast<int>(length);
}

std::string ReadFarString(SEGPTR text) {
    std::string out(static_cast<std::size_t>(lstrlen(text)), '\0');
    CopyFromFar(out.data(), text, 0, static_cast<DWORD>(out.size()));
    return out;
}

void CopyFromFar(void* to, SEGPTR from, DWORD offset, DWORD bytes) {
    if (bytes != 0) {
        std::memcpy(to, MapFar(from, offset, bytes, Access::Read), bytes);
    }
}

void CopyToFar(SEGPTR to, DWORD offset, const void* from, DWORD bytes) {
    if (bytes != 0) {
        std::memcpy(MapFar(to, offset, bytes, Access::Write), from, bytes);
    }
}

void MoveFar(SEGPTR to, DWORD toOffset, SEGPTR from, DWORD fromOffset, DWORD bytes) {
    if (bytes != 0) {
        const BYTE* source = MapFar(from, fromOffset, bytes, Access::Read);
        std::memmove(MapFar(to, toOffset, bytes, Access::Write), source, bytes);
    }
}

}  // namespace win16
