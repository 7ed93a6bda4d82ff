// The KERNEL and USER routines that 16-bit modules import, by their Windows ordinals. Where the
// stand-in's C++ signature differs from the 16-bit one (an `int` is 16 bits there; a resource
// number arrives as a far pointer made by MAKEINTRESOURCE), a small adapter sits between.
#include "platform_imports.h"

#include <map>
#include <utility>
#include <vector>

#include "native/call16.h"
#include "native/segments.h"
#include "win16/memory.h"
#include "win16/native_seam.h"

namespace win16::native {
namespace {

using Int16 = std::int16_t;

// The access-rights word of a data segment as SelectorAccessRights gets and sets it: present,
// ring 3, writable data, and the big bit.
constexpr WORD kRightsData = 0x00F3;
// This differs from the data word only in bit 3 (0x08), the bit that marks a descriptor as
// executable.
constexpr WORD kRightsCode = 0x00FB;
// When rights are set, this is the one bit of the caller's word that has any effect.
constexpr WORD kRightsBig = 0x4000;

// A resource number passed where Windows takes a far pointer: MAKEINTRESOURCE puts it in the low
// word with a zero selector. A name (a real far pointer) finds nothing here.
WORD ResourceNumber(DWORD farId) {
    // For example, 0x00000005 gives 5, while 0x12340005 has a selector and gives 0, so callers see
    // 0 as "no number".
    return HIWORD(farId) == 0 ? LOWORD(farId) : 0;
}

// One entry point both reads and writes, chosen by `set`. A read returns the rights word and a
// write returns the selector itself; 0 means failure in both cases, including a selector with no
// segment behind it.
WORD SelectorAccessRights(WORD sel, WORD set, WORD rights) {
    const SegmentInfo s = SegmentOf(sel);
    if (s.kind == SegmentKind::None) {
        return 0;
    }
    // The answer is rebuilt from the recorded kind, not read from the descriptor: a 32-bit data
    // segment gives 0x00F3 | 0x4000 = 0x40F3.
    if (set == 0) {
        return s.kind == SegmentKind::Code16   ? kRightsCode
               : s.kind == SegmentKind::Data32 ? kRightsData | kRightsBig
                                               : kRightsData;
    }
    // Code segments can be read but not changed: the write below would turn them into data.
    if (s.kind == SegmentKind::Code16) {
        return 0;
    }
    // The present and writable bits in `rights` are ignored; only 16-bit or 32-bit is chosen here.
    const SegmentKind kind = rights & kRightsBig ? SegmentKind::Data32 : SegmentKind::Data16;
    // The segment is rewritten over its current base, not over its slot, because a block that has
    // moved no longer lives in its slot. SetSegmentOver also keeps the entry's present state.
    return SetSegmentOver(IndexOf(sel), s.base, s.size, kind) ? sel : 0;
}

WORD GlobalReAlloc16(WORD mem, DWORD bytes, WORD flags) {
    return GlobalReAlloc(mem, bytes, flags);
}
WORD GetModuleFileName16(WORD instance, DWORD buffer, WORD size) {
    // The size is a signed 16-bit int to the caller, so it must be sign-extended: 0xFFFF has to
    // arrive as -1, not as 65535. The other adapters cast their `int` arguments for the same
    // reason.
    return static_cast<WORD>(GetModuleFileName(instance, buffer, static_cast<Int16>(size)));
}
WORD FindResource16(WORD instance, DWORD id, DWORD type) {
    return FindResource(instance, ResourceNumber(id), ResourceNumber(type));
}
WORD Lcreat16(DWORD name, WORD attribute) {
    // Narrowing the result turns -1 into 0xFFFF, which is HFILE_ERROR as 16-bit code tests for it.
    return static_cast<WORD>(_lcreat(name, static_cast<Int16>(attribute)));
}
WORD Lopen16(DWORD name, WORD mode) {
    return static_cast<WORD>(_lopen(name, static_cast<Int16>(mode)));
}
DWORD Llseek16(WORD file, DWORD offset, WORD origin) {
    // The offset is signed, so that a seek can go backwards: 0xFFFFFFFC means -4.
    return static_cast<DWORD>(
        _llseek(static_cast<HFILE>(file), static_cast<LONG>(offset), static_cast<Int16>(origin)));
}
WORD Lread16(WORD file, DWORD buffer, WORD count) {
    return _lread(static_cast<HFILE>(file), buffer, count);
}
WORD Lwrite16(WORD file, DWORD buffer, WORD count) {
    return _lwrite(static_cast<HFILE>(file), buffer, count);
}
WORD Lclose16(WORD file) {
    return static_cast<WORD>(_lclose(static_cast<HFILE>(file)));
}
WORD Lstrlen16(DWORD text) {
    return static_cast<WORD>(lstrlen(text));
}
void EndDialog16(WORD dialog, WORD result) {
    EndDialog(dialog, static_cast<Int16>(result));
}
DWORD GetWindowLong16(WORD window, WORD index) {
    // Negative indexes name the window's built-in values, so the sign matters: 0xFFFC must become
    // -4, which is GWL_WNDPROC.
    return static_cast<DWORD>(GetWindowLong(window, static_cast<Int16>(index)));
}
DWORD SetWindowLong16(WORD window, WORD index, DWORD value) {
    return static_cast<DWORD>(
        SetWindowLong(window, static_cast<Int16>(index), static_cast<LONG>(value)));
}
WORD LoadMenu16(WORD instance, DWORD id) {
    return LoadMenu(instance, ResourceNumber(id));
}
WORD LoadCursor16(WORD instance, DWORD id) {
    return LoadCursor(instance, ResourceNumber(id));
}
WORD LoadString16(WORD instance, WORD id, DWORD buffer, WORD size) {
    // A string's id is a plain word in the 16-bit signature too, so it needs no ResourceNumber.
    return static_cast<WORD>(LoadString(instance, id, buffer, static_cast<Int16>(size)));
}
WORD GetSubMenu16(WORD menu, WORD position) {
    return GetSubMenu(menu, static_cast<Int16>(position));
}
WORD GetMenuItemCount16(WORD menu) {
    return static_cast<WORD>(GetMenuItemCount(menu));
}
WORD GetMenuItemID16(WORD menu, WORD position) {
    return GetMenuItemID(menu, static_cast<Int16>(position));
}
WORD GetMenuString16(WORD menu, WORD item, DWORD buffer, WORD size, WORD flags) {
    return static_cast<WORD>(GetMenuString(menu, item, buffer, static_cast<Int16>(size), flags));
}

// The argument list of a 16-bit wvsprintf is the caller's stack image: a 16-bit word for %d, %u,
// %x and %c, 32 bits with l before them and for %s. The stand-in takes one 32-bit slot each.
constexpr int kMaxFormatArguments = 32;

// Walks the format once only to learn how wide each argument is, unpacks the packed stack image
// into equal slots, then leaves the formatting itself to wvsprintf, which gets the same format.
WORD Wvsprintf16(DWORD out, DWORD format, DWORD arguments) {
    const std::string text = ReadFarString(format);
    DWORD slots[kMaxFormatArguments] = {};
    int count = 0;
    DWORD at = 0;
    // The limit on `count` keeps the writes inside `slots`; conversions after the 32nd are not
    // read.
    for (std::size_t i = 0; i < text.size() && count < kMaxFormatArguments; ++i) {
        // The increment inside the condition steps onto the character after the percent sign. It
        // also consumes the second sign of "%%", which takes no argument and must not start a
        // conversion of its own.
        if (text[i] != '%' || ++i >= text.size() || text[i] == '%') {
            continue;
        }
        // Skips the minus sign, zero padding and width, so that "%-8ld" is judged by its l.
        while (i < text.size() &&
               (text[i] == '-' || text[i] == '0' || (text[i] >= '0' && text[i] <= '9'))) {
            ++i;
        }
        // `i` stays on the l; the loop then passes over the letter behind it as ordinary text.
        const bool isLong = i < text.size() && text[i] == 'l';
        const bool wide = isLong || (i < text.size() && text[i] == 's');
        // With "%d %ld %s" the reads are a word at 0, a dword at 2 and a dword at 6, leaving `at`
        // at 10. One wrong width would shift every later argument.
        slots[count++] = wide ? ReadDword(arguments, at) : ReadWord(arguments, at);
        at += wide ? 4 : 2;
    }
    return static_cast<WORD>(wvsprintf(out, format, slots, count));
}

// `code` has lost its type, so it may only be called through the `invoke` that was made for the
// same signature.
struct Import {
    const char* module;
    WORD ordinal;
    const char* name;
    RawCode code;
    PascalInvoker invoke;
    WORD argBytes;
};

// Deduces everything about the call from the function's own type, so a routine's parameter types
// are its 16-bit stack layout. Lread16 takes WORD, DWORD, WORD because its caller pushes 2 + 4 + 2
// bytes; an `int` parameter here would not match what was pushed.
template <class R, class... A>
Import Routine(const char* module, WORD ordinal, const char* name, R (*fn)(A...)) {
    return Import{module,
                  ordinal,
                  name,
                  reinterpret_cast<RawCode>(fn),
                  &PascalCall<R(A...)>::Invoke,
                  PascalCall<R(A...)>::argBytes};
}

const std::vector<Import>& Imports() {
    // Built once and never changed afterwards: Bound uses the addresses of these rows as keys, so
    // they must stay where they are.
    static const std::vector<Import> table = {
        Routine("KERNEL", 4, "LOCALINIT", &LocalInit),
        Routine("KERNEL", 5, "LOCALALLOC", &LocalAlloc),
        Routine("KERNEL", 7, "LOCALFREE", &LocalFree),
        Routine("KERNEL", 16, "GLOBALREALLOC", &GlobalReAlloc16),
        Routine("KERNEL", 19, "GLOBALUNLOCK", &GlobalUnlock),
        Routine("KERNEL", 20, "GLOBALSIZE", &GlobalSize),
        Routine("KERNEL", 21, "GLOBALHANDLE", &GlobalHandle),
        Routine("KERNEL", 23, "LOCKSEGMENT", &LockSegment),
        Routine("KERNEL", 24, "UNLOCKSEGMENT", &UnlockSegment),
        Routine("KERNEL", 49, "GETMODULEFILENAME", &GetModuleFileName16),
        Routine("KERNEL", 60, "FINDRESOURCE", &FindResource16),
        Routine("KERNEL", 61, "LOADRESOURCE", &LoadResource),
        Routine("KERNEL", 62, "LOCKRESOURCE", &LockResource),
        Routine("KERNEL", 63, "FREERESOURCE", &FreeResource),
        Routine("KERNEL", 65, "SIZEOFRESOURCE", &SizeofResource),
        Routine("KERNEL", 81, "_LCLOSE", &Lclose16),
        Routine("KERNEL", 82, "_LREAD", &Lread16),
        Routine("KERNEL", 83, "_LCREAT", &Lcreat16),
        Routine("KERNEL", 84, "_LLSEEK", &Llseek16),
        Routine("KERNEL", 85, "_LOPEN", &Lopen16),
        Routine("KERNEL", 86, "_LWRITE", &Lwrite16),
        Routine("KERNEL", 90, "LSTRLEN", &Lstrlen16),
        Routine("KERNEL", 132, "GETWINFLAGS", &GetWinFlags),
        Routine("KERNEL", 175, "ALLOCSELECTOR", &AllocSelector),
        Routine("KERNEL", 176, "FREESELECTOR", &FreeSelector),
        Routine("KERNEL", 196, "SELECTORACCESSRIGHTS", &SelectorAccessRights),
        Routine("KERNEL", 197, "GLOBALFIX", &GlobalFix),
        Routine("KERNEL", 198, "GLOBALUNFIX", &GlobalUnfix),
        Routine("KERNEL", 320, "ISTASK", &IsTask),
        Routine("KERNEL", 334, "ISBADREADPTR", &IsBadReadPtr),
        Routine("KERNEL", 335, "ISBADWRITEPTR", &IsBadWritePtr),
        Routine("USER", 88, "ENDDIALOG", &EndDialog16),
        Routine("USER", 135, "GETWINDOWLONG", &GetWindowLong16),
        Routine("USER", 136, "SETWINDOWLONG", &SetWindowLong16),
        Routine("USER", 150, "LOADMENU", &LoadMenu16),
        Routine("USER", 152, "DESTROYMENU", &DestroyMenu),
        Routine("USER", 159, "GETSUBMENU", &GetSubMenu16),
        Routine("USER", 161, "GETMENUSTRING", &GetMenuString16),
        Routine("USER", 173, "LOADCURSOR", &LoadCursor16),
        Routine("USER", 176, "LOADSTRING", &LoadString16),
        Routine("USER", 250, "GETMENUSTATE", &GetMenuState),
        Routine("USER", 263, "GETMENUITEMCOUNT", &GetMenuItemCount16),
        Routine("USER", 264, "GETMENUITEMID", &GetMenuItemID16),
        Routine("USER", 411, "APPENDMENU", &AppendMenu),
        Routine("USER", 413, "DELETEMENU", &DeleteMenu),
        Routine("USER", 415, "CREATEPOPUPMENU", &CreatePopupMenu),
        Routine("USER", 421, "WVSPRINTF", &Wvsprintf16),
    };
    return table;
}

// Makes the service stub for a row the first time it is asked for and returns the same address
// from then on. Imports by ordinal and by name end at the same row, and so share one stub.
FARPROC Bound(const Import& import) {
    std::map<const Import*, FARPROC>& stubs = ProcessLifetime<std::map<const Import*, FARPROC>>();
    const auto it = stubs.find(&import);
    if (it != stubs.end()) {
        return it->second;
    }
    const FARPROC stub = AddService(import.name, import.code, import.invoke, import.argBytes);
    stubs.emplace(&import, stub);
    return stub;
}

// GetCurrentTask is real 16-bit code, as KERNEL's is: it runs on every entry of a module that
// keeps a stack for each task.
constexpr WORD kGetCurrentTask = 36;
// Names are compared exactly, so a caller must pass them in upper case, as the table has them.
constexpr const char* kGetCurrentTaskName = "GETCURRENTTASK";

}  // namespace

bool IsPlatformModule(const std::string& module) {
    return module == "KERNEL" || module == "USER";
}

FARPROC PlatformImport(const std::string& module, WORD ordinal) {
    // Tested before the search because this routine has no row in the table.
    if (module == "KERNEL" && ordinal == kGetCurrentTask) {
        return CurrentTaskRoutine();
    }
    for (const Import& import : Imports()) {
        if (module == import.module && ordinal == import.ordinal) {
            return Bound(import);
        }
    }
    return 0;
}

// The same search by name, giving the same address that the routine's ordinal gives.
FARPROC PlatformImport(const std::string& module, const std::string& name) {
    if (module == "KERNEL" && name == kGetCurrentTaskName) {
        return CurrentTaskRoutine();
    }
    for (const Import& import : Imports()) {
        if (module == import.module && name == import.name) {
            return Bound(import);
        }
    }
    return 0;
}

}  // namespace win16::native
