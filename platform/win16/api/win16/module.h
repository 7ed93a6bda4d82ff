// The image a module hands the loader: its name and description, its export table (ordinal,
// name, signature and code of every entry point), the initial contents of its data segment with
// the far addresses that the loader fixes up in it, and its start-up code.
// Target win16_api: the one form of this header, which both builds compile against.
#pragma once

#include "win16/windows.h"

namespace win16 {

struct ExportEntry {
    WORD ordinal;
    const char* name;
    const char* signature;  // as ProcSignature gives it
    void (*code)();
    bool residentName = false;  // the name stands in the resident-name table
    // The entry as 16-bit code on real segments calls it: farcall.h's PascalCall<F>::Invoke, of
    // its type PascalInvoker.
    DWORD (*invoke)(void (*code)(), const BYTE* pascalArgs) = nullptr;
};

// The loader writes the far address of export `ordinal` into the data segment at `offset`: an
// export of this module (an internal-reference fixup, so constant tables of far pointers need no
// code to fill them) or, when `module` names one, an import from that module, which the loader
// loads first from the importing module's folder as NAME.DLL.
struct Relocation {
    WORD offset;
    WORD ordinal;
    const char* module = nullptr;
};

struct DataImage {
    const BYTE* bytes;  // copied to offset 0 of the data segment
    WORD size;          // the local heap starts after it
    const Relocation* relocations;
    WORD relocationCount;
};

// The language run time's start-up code, called once when the module is loaded, with DS set to
// the module's data segment. Nonzero lets the load go on.
using StartupRoutine = WORD (*)(HINSTANCE instance, WORD dataSegment, WORD heapSize,
                                DWORD commandLine);

constexpr DWORD kModuleMagic = 0x3631454E;  // "NE16" read little-endian

struct ModuleHeader {
    DWORD magic;
    const char* name;
    const char* description;
    WORD heapSize;
    const ExportEntry* exports;
    WORD exportCount;
    const DataImage* data;
    StartupRoutine startup;
    // The module's compiled resources in the 32-bit .res form, or none.
    const BYTE* resources;
    DWORD resourceSize;
    // Where the local heap starts, when the module's 16-bit form keeps more in its data segment
    // than the data image (its run time's private stack and data): that form's own heap start,
    // so that the heap has the same room in both forms. 0: right after the data image.
    WORD heapStart;
};

// The symbol under which every module shared object publishes its header.
#define WIN16_MODULE_HEADER_SYMBOL "Win16ModuleHeader"

// The start of a module's local heap, after its data image and anything else its header keeps
// before the heap, on a 4-byte boundary; and its last byte, the end of the 64 KB data segment.
constexpr WORD LocalHeapStart(WORD dataImageSize, WORD heapStart) {
    const WORD first = dataImageSize > heapStart ? dataImageSize : heapStart;
    return static_cast<WORD>((first + 3) & ~3);
}
constexpr WORD kLocalHeapLast = 0xFFFF;

}  // namespace win16
