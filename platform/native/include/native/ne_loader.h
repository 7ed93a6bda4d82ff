// The loader of NE files, beside the shared-object loader and behind the same LoadLibrary,
// GetProcAddress and FreeLibrary: every segment on a real LDT descriptor (through the selector
// table, so the checked road sees the same bytes), the relocation records applied, imports by
// ordinal bound to KERNEL and USER stubs or to the modules they name, the start-up routine and
// WEP called as Windows 3.1 calls them.
// Target win16_native, part of libwin16.so.
#pragma once

#include <string>
#include <vector>

#include "win16/debug.h"
#include "win16/native_seam.h"
#include "win16/windows.h"

namespace win16::native {

// Loads the NE file at `path` (one that opens with the DOS header's signature), or raises the usage
// count of the module of the same name. Returns its instance (its data segment's selector) or an
// error code below 32 as LoadLibrary does; the reason of a refusal (naming the table and file
// offset of a malformed file) is then in LastLoadError().
HINSTANCE LoadNeLibrary(const std::string& path);
// True when `instance` is an NE module: the usage count is lowered, and at 0 WEP runs and the
// module goes with its segments and imports. WEP runs also after a start-up routine that failed,
// before the module goes: a module's exit procedure must be safe whatever state its start-up left.
bool FreeNeLibrary(HINSTANCE instance);

// Marks every discardable code segment of the NE modules not present, its bytes gone, as Windows
// discards code.
void DiscardCodeSegments();
// Loads the discarded code segment `code` again from its file, applies its relocations and marks
// it present; false when `code` is not a discarded segment of an NE module. Allocates nothing,
// for the fault handler.
bool ReloadDiscardedSegment(SELECTOR code);

// Null or 0 for an instance that is not a loaded NE module. Names are matched without regard
// to case, as the platform matches them.
const std::string* NeModulePath(HINSTANCE instance);
HINSTANCE NeModuleNamed(const std::string& name);
const std::vector<ResourceEntry>* NeModuleResources(HINSTANCE instance);
FARPROC NeProcAddress(HINSTANCE instance, const char* name);
FARPROC NeProcAddress(HINSTANCE instance, WORD ordinal);
bool IsNeModule(HINSTANCE instance);
// The named entries, in the order of the resident then the non-resident name table.
std::vector<ExportInfo> NeExports(HINSTANCE instance);

}  // namespace win16::native
