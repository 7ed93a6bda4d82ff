// The platform routine of the 16-bit build that is more than one USER call: wvsprintf, whose
// argument list the platform passes as 32-bit slots (one per conversion) while USER's takes them
// packed as a 16-bit caller pushes them. Also the kept selector checks of win16/memory.h.
#include "win16/farcall.h"
#include "win16/memory.h"
#include "win16/windows.h"

// USER's wvsprintf, a far address (imports.def).
extern "C" const win16::FARPROC __m16_import_wvsprintf;

extern "C" {
win16::segment::SelectorCheck __m16_selector_checks[win16::segment::kSelectorChecks];
win16::DWORD __m16_selector_checks_kept;
}

namespace win16 {

namespace {

BYTE farByte(SEGPTR text, WORD at) {
    return segment::load<BYTE>(SELECTOROF(text), DWORD{OFFSETOF(text)} + at);
}

// The conversions USER's wvsprintf knows, and whether each takes a long: %s (a far pointer)
// always, %c %d %i %u %x %X with an 'l' before them.
constexpr int kMostArguments = 16;

struct Packed {
    WORD words[2 * kMostArguments];
    WORD count = 0;
};

void pack(Packed& packed, DWORD slot, bool isLong) {
    packed.words[packed.count++] = LOWORD(slot);
    if (isLong) {
        packed.words[packed.count++] = HIWORD(slot);
    }
}

// Walks `format`, packing one slot per conversion; stops at `count` slots.
void packArguments(Packed& packed, SEGPTR format, const DWORD* slots, int count) {
    int used = 0;
    for (WORD at = 0; used < count && used < kMostArguments;) {
        BYTE c = farByte(format, at++);
        if (c == 0) {
            return;
        }
        if (c != '%') {
            continue;
        }
        while ((c = farByte(format, at)) == '-' || c == '0' || c == '#' || (c >= '1' && c <= '9') ||
               c == '.') {
            ++at;
        }
        const bool isLong = c == 'l' || c == 'L';
        if (isLong) {
            c = farByte(format, ++at);
        }
        ++at;
        if (c == 's') {
            pack(packed, slots[used++], true);
        } else if (c == 'c' || c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X') {
            pack(packed, slots[used++], isLong);
        } else if (c == 0) {
            return;
        }
    }
}

}  // namespace

int wvsprintf(SEGPTR out, SEGPTR format, const DWORD* arguments, int count) {
    Packed packed;
    packArguments(packed, format, arguments, count);
    const SEGPTR list =
        MAKELP(CurrentDataSegment(), static_cast<WORD>(reinterpret_cast<DWORD>(packed.words)));
    return static_cast<std::int16_t>(
        CallProc<WORD(SEGPTR, SEGPTR, SEGPTR)>(__m16_import_wvsprintf, out, format, list));
}

}  // namespace win16
