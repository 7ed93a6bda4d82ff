// The Windows 3.1 stand-in's public API: the 16-bit types, segmented far pointers, global and
// local memory and the module loader, as a 16-bit library sees them.
#pragma once

#include <cstdint>

namespace win16 {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint16_t;  // 16 bits wide on this platform
using BOOL = std::int16_t;
using LONG = std::int32_t;
using HANDLE = WORD;
using HINSTANCE = HANDLE;
using HMODULE = HANDLE;
using HGLOBAL = HANDLE;
using HLOCAL = HANDLE;
using SELECTOR = WORD;

// A segmented far pointer: selector in the high word, offset in the low word; 0 is null.
using SEGPTR = DWORD;
// A far procedure address, shaped like a far pointer into a code segment.
using FARPROC = DWORD;

constexpr WORD LOWORD(DWORD v) {
    return static_cast<WORD>(v & 0xFFFF);
}
constexpr WORD HIWORD(DWORD v) {
    return static_cast<WORD>(v >> 16);
}
constexpr DWORD MAKELONG(WORD low, WORD high) {
    return static_cast<DWORD>(high) << 16 | low;
}
constexpr SEGPTR MAKELP(SELECTOR sel, WORD off) {
    return MAKELONG(off, sel);
}
constexpr SELECTOR SELECTOROF(SEGPTR p) {
    return HIWORD(p);
}
constexpr WORD OFFSETOF(SEGPTR p) {
    return LOWORD(p);
}

// Global memory. Every block lives under a selector of its own; the handle is that selector.
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// Returns 0 when the block cannot be had (more than 64 KB, or no selector left).
HGLOBAL GlobalAlloc(UINT flags, DWORD bytes);
// Returns the far pointer to the block's first byte, or 0 for a handle that is not allocated.
SEGPTR GlobalLock(HGLOBAL mem);
BOOL GlobalUnlock(HGLOBAL mem);
// Returns 0 on success and the handle itself when it was not a live block, as Windows does.
HGLOBAL GlobalFree(HGLOBAL mem);

// Local memory: blocks of the calling module's data segment (the current DS), named by their
// 16-bit offset there (a near pointer).
constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_MOVEABLE = 0x0002;
constexpr UINT LMEM_ZEROINIT = 0x0040;
constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

// Sets up a local heap over [start, end) of the data segment `segment`. Returns nonzero on success.
BOOL LocalInit(SELECTOR segment, UINT start, UINT end);
// Returns 0 when the heap has no room (or a failure was injected, see debug.h).
HLOCAL LocalAlloc(UINT flags, UINT bytes);
// Returns 0 on success, as Windows does.
HLOCAL LocalFree(HLOCAL mem);
UINT LocalSize(HLOCAL mem);

// Nonzero when `bytes` bytes at `p` cannot be read (or written): the platform's check that a
// pointer still names live memory, without faulting.
BOOL IsBadReadPtr(SEGPTR p, UINT bytes);
BOOL IsBadWritePtr(SEGPTR p, UINT bytes);

// Modules. LoadLibrary returns an instance handle of 32 or more, or an error code below 32
// (2: file not found or not a module, 11: not a valid module image), as Windows does. A module
// that is already loaded gets its usage count raised and the same instance handle back.
HINSTANCE LoadLibrary(const char* path);
void FreeLibrary(HINSTANCE instance);
// Export by name, or by ordinal; 0 when there is no such export.
FARPROC GetProcAddress(HINSTANCE instance, const char* name);
FARPROC GetProcAddress(HINSTANCE instance, WORD ordinal);

}  // namespace win16
