// The Windows 3.1 stand-in's public API: the 16-bit types, segmented far pointers, global and
// local memory and the module loader, as a 16-bit library sees them.
// Target win16_api: the one form of this header, which both builds compile against.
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
constexpr UINT GMEM_DISCARDABLE = 0x0100;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// Returns 0 when the block cannot be had (more than 64 KB, or no selector left).
HGLOBAL GlobalAlloc(UINT flags, DWORD bytes);
// Returns the far pointer to the block's first byte, or 0 for a handle that is not allocated. In
// protected mode a far pointer stays good while a block moves (its selector follows it), so
// GlobalLock keeps a block in place only when it is discardable: its lock count goes up.
SEGPTR GlobalLock(HGLOBAL mem);
// Lowers the lock count that GlobalLock or LockSegment raised; nonzero while it is still locked.
BOOL GlobalUnlock(HGLOBAL mem);
// Keeps a block at its linear place until as many GlobalUnfix calls have come (what a copy of its
// descriptor made with AllocSelector needs: copies do not follow a move). GlobalUnfix is nonzero
// while the block is still fixed.
void GlobalFix(HGLOBAL mem);
BOOL GlobalUnfix(HGLOBAL mem);
// The lock count of a data segment (kCurrentSegment: the current DS), which keeps a module's
// automatic data segment in place; LockData and UnlockData are these on the current DS.
// LockSegment returns the segment, or 0 when it is not one.
constexpr UINT kCurrentSegment = 0xFFFF;
HGLOBAL LockSegment(UINT segment);
void UnlockSegment(UINT segment);
// Returns 0 on success and the handle itself when it was not a live block, as Windows does.
// Freeing a block frees the aliases made of it with AllocSelector.
HGLOBAL GlobalFree(HGLOBAL mem);
// Grows or shrinks a live block (not an alias) to `bytes` (1 to 64 KB), keeping its contents and
// its selector; the new bytes are zero with GMEM_ZEROINIT. Returns the handle, or 0 when it
// cannot (the block is then unchanged).
HGLOBAL GlobalReAlloc(HGLOBAL mem, DWORD bytes, UINT flags);
// The size of a live block in bytes; 0 for any other handle.
DWORD GlobalSize(HGLOBAL mem);
// The handle of the block behind a selector in the low word and its selector in the high word;
// 0 when the selector is not a live block.
DWORD GlobalHandle(SELECTOR sel);

// A new data selector for the same bytes as the live data selector `source`, with its size now
// (an alias; on real segments its access rights are its own). Returns 0 when there is none.
SELECTOR AllocSelector(SELECTOR source);
// Frees a selector from AllocSelector. Returns 0 on success, the selector itself otherwise.
SELECTOR FreeSelector(SELECTOR sel);

// Tasks. Every program that runs is a task, and one task runs at a time (win16/tasks.h). A
// library's data segment is one copy for all of them.
using HTASK = HANDLE;
// The task that runs now.
HTASK GetCurrentTask();
// Nonzero when `task` is a task that has not ended.
BOOL IsTask(HTASK task);

// What GetWinFlags says of the processor and the mode.
constexpr DWORD WF_PMODE = 0x0001;
constexpr DWORD WF_CPU286 = 0x0002;
constexpr DWORD WF_CPU386 = 0x0004;
constexpr DWORD WF_CPU486 = 0x0008;
constexpr DWORD WF_STANDARD = 0x0010;
constexpr DWORD WF_ENHANCED = 0x0020;
// WF_PMODE | WF_CPU386 | WF_ENHANCED, or under the strict mode's 286 (win16/strict.h) WF_PMODE |
// WF_CPU286 | WF_STANDARD.
DWORD GetWinFlags();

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

// The length of a zero-terminated text in far memory. A text that runs into the end of its
// segment without a zero is a general-protection fault, as reading past it would be.
int lstrlen(SEGPTR text);

// Nonzero when `bytes` bytes at `p` cannot be read (or written): the platform's check that a
// pointer still names live memory, without faulting.
BOOL IsBadReadPtr(SEGPTR p, UINT bytes);
BOOL IsBadWritePtr(SEGPTR p, UINT bytes);

// Modules. LoadLibrary returns an instance handle of 32 or more, or an error code below 32
// (kLoadFileNotFound: file not found or not a module, kLoadInvalidImage: not a valid module
// image), as Windows does. A module that is already loaded gets its usage count raised and the
// same instance handle back.
constexpr HINSTANCE kLoadFileNotFound = 2;
constexpr HINSTANCE kLoadInvalidImage = 11;
HINSTANCE LoadLibrary(const char* path);
void FreeLibrary(HINSTANCE instance);
// The loaded module of that module name, matched without regard to case, or 0 when none is; the
// usage count is left alone. A module's import binds to the module of its name in memory before
// a file beside the importer, as on Windows.
HINSTANCE GetModuleHandle(const char* moduleName);
// Export by name, or by ordinal; 0 when there is no such export.
FARPROC GetProcAddress(HINSTANCE instance, const char* name);
FARPROC GetProcAddress(HINSTANCE instance, WORD ordinal);

// Resources of a module, found by type and number.
using HRSRC = HANDLE;
constexpr WORD RT_CURSOR = 1;
constexpr WORD RT_BITMAP = 2;
constexpr WORD RT_MENU = 4;
constexpr WORD RT_DIALOG = 5;
constexpr WORD RT_STRING = 6;
constexpr WORD RT_RCDATA = 10;
constexpr WORD RT_GROUP_CURSOR = 12;
constexpr WORD RT_VERSION = 16;

// 0 when the module has no such resource.
HRSRC FindResource(HINSTANCE instance, WORD id, WORD type);
// A global block holding a copy of the resource's data; 0 on failure.
HGLOBAL LoadResource(HINSTANCE instance, HRSRC resource);
// The far address of a loaded resource's data; 0 on failure.
SEGPTR LockResource(HGLOBAL resource);
// 0 on success, as on this platform.
BOOL FreeResource(HGLOBAL resource);
DWORD SizeofResource(HINSTANCE instance, HRSRC resource);
// Copies the module's full file name, cut to `size` bytes with its zero; returns its length.
int GetModuleFileName(HINSTANCE instance, SEGPTR buffer, int size);

// String table entries, as 8-bit text, cut to the buffer (`size` counts the terminating zero).
// Returns the number of characters copied; 0 when there is no such string.
int LoadString(HINSTANCE instance, WORD id, SEGPTR buffer, int size);

// Cursors. The handle stays valid while the module is loaded; 0 when there is no such cursor.
using HCURSOR = HANDLE;
HCURSOR LoadCursor(HINSTANCE instance, WORD id);

// Menus, named by 16-bit handles.
using HMENU = HANDLE;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_MENUBARBREAK = 0x0020;
constexpr UINT MF_MENUBREAK = 0x0040;
constexpr UINT MF_SEPARATOR = 0x0800;

// 0 when the menu resource cannot be found or read, or no menu can be made.
HMENU LoadMenu(HINSTANCE instance, WORD id);
HMENU CreatePopupMenu();
// Destroys the menu and every popup inside it. Nonzero on success.
BOOL DestroyMenu(HMENU menu);
// 0 when there is no popup at that position.
HMENU GetSubMenu(HMENU menu, int position);
// -1 for a handle that is not a menu.
int GetMenuItemCount(HMENU menu);
// What GetMenuItemID gives for a popup item, and for a position without an item.
constexpr UINT kPopupItemId = 0xFFFF;
// A popup item reads as kPopupItemId and a separator as 0: the catalogue's copy tells them apart
// by that.
UINT GetMenuItemID(HMENU menu, int position);
// Copies an item's text, cut to `size` bytes with its zero; by command the search goes through
// every level. Returns the number of characters copied, 0 when there is no such item.
int GetMenuString(HMENU menu, UINT item, SEGPTR buffer, int size, UINT flags);
// The item's flags; for a popup, its item count in the high byte. 0xFFFF when there is no item.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
// `newItem` is the command, or for MF_POPUP the handle of the popup. `text` may be 0 for a
// separator. Nonzero on success.
BOOL AppendMenu(HMENU menu, UINT flags, UINT newItem, SEGPTR text);
// Removes an item; a popup item's menu is destroyed with it. 0 when there is no such item.
BOOL DeleteMenu(HMENU menu, UINT item, UINT flags);

// Dialogs. A dialog runs from its template with a dialog procedure of the kind
// BOOL(HWND, UINT message, WPARAM, LPARAM); its result is what the procedure gives EndDialog.
using HWND = HANDLE;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr int DWL_USER = 8;
using DialogProc = WORD(WORD window, WORD message, WORD wParam, DWORD lParam);
// -1 when the template cannot be found or read.
int DialogBoxParam(HINSTANCE instance, WORD templateId, HWND parent, FARPROC dialogProc,
                   DWORD initParam);
BOOL EndDialog(HWND dialog, int result);
// The extra bytes of a dialog window: DWL_USER is the procedure's own slot.
LONG SetWindowLong(HWND window, int index, LONG value);
LONG GetWindowLong(HWND window, int index);

// KERNEL's file calls on DOS file handles. Names and buffers are far pointers; no translation
// of line ends is made (a text mode is the caller's business). A name is the host file system's
// path, handed over as it is given. Only regular files open: a directory, a FIFO or a device
// fails as a directory or a device fails on the original platform, and nothing waits.
using HFILE = std::int16_t;
constexpr HFILE HFILE_ERROR = -1;
constexpr int OF_READ = 0x0000;
constexpr int OF_WRITE = 0x0001;
constexpr int OF_READWRITE = 0x0002;
constexpr int FILE_BEGIN = 0;  // origins of _llseek
constexpr int FILE_CURRENT = 1;
constexpr int FILE_END = 2;
constexpr int ATTR_NORMAL = 0x0000;  // attributes of _lcreat
constexpr int ATTR_READONLY = 0x0001;

// Opens an existing file with the access in the low bits of `mode` (OF_READ, OF_WRITE,
// OF_READWRITE; the sharing bits are accepted and not enforced), at offset 0, without cutting it.
// The handle, or HFILE_ERROR.
HFILE _lopen(SEGPTR name, int mode);
// Creates the file, or cuts an existing one to length 0, for reading and writing; ATTR_READONLY
// makes a new file read-only once it is closed. The bytes written go to a file beside the target,
// which replaces the target only when the handle is closed and every _lwrite went through whole:
// otherwise the old file stays as it was. The handle, or HFILE_ERROR.
HFILE _lcreat(SEGPTR name, int attribute);
// Reads up to `count` bytes into `buffer`: the number read (0 at the end of the file), or
// HFILE_ERROR as a UINT.
UINT _lread(HFILE file, SEGPTR buffer, UINT count);
// Writes `count` bytes from `buffer`: the number written, fewer when the disk is full, or
// HFILE_ERROR as a UINT. A count of 0 sets the file's length to the current offset.
UINT _lwrite(HFILE file, SEGPTR buffer, UINT count);
// Moves the offset to `offset` from the origin: the new offset, or HFILE_ERROR.
LONG _llseek(HFILE file, LONG offset, int origin);
// Closes the handle: 0, or HFILE_ERROR for a handle that is not open or a replacement that did
// not take place.
HFILE _lclose(HFILE file);

// Formats into `out` (at most 1024 characters and the zero): %s takes a far pointer, %d, %u,
// %x and %c a 16-bit value and, with l before them, a 32-bit one; flags '-' and '0' and a width
// are kept. Each argument is one 32-bit slot. Returns the length written.
int wvsprintf(SEGPTR out, SEGPTR format, const DWORD* arguments, int count);
template <class... A>
int wsprintf(SEGPTR out, SEGPTR format, A... arguments) {
    const DWORD slots[] = {static_cast<DWORD>(arguments)..., 0};
    return wvsprintf(out, format, slots, static_cast<int>(sizeof...(A)));
}

}  // namespace win16
