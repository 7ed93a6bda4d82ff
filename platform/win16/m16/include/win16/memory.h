// Far memory in the 16-bit build: a far pointer's selector goes into GS and its offset is the
// address, so the processor checks every access against the segment's limit and rights (a bad
// one is a general-protection fault in hardware, as the stand-in's checked road makes it in
// software). GS is reloaded only when the selector changes; the run time forgets the loaded one
// at every entry and after every far call out (runtime.S), since other code may change GS.
#pragma once

#include "win16/windows.h"

// The module's far-memory layer takes its 16-bit form under this name.
#define WIN16_SEGMENT_REGISTERS 1

// The selector now in GS, kept by the run time (runtime.S): zero-extended, or all ones when
// what GS holds is not known.
extern "C" win16::DWORD __m16_gs_selector;

namespace win16 {

enum class Access { Read, Write };

// The data segment of the code that runs now (DS).
inline SELECTOR CurrentDataSegment() {
    DWORD ds;  // widened whole: a caller relies on a word result's upper half being clear
    asm("xorl %0, %0\n\tmovw %%ds, %w0" : "=r"(ds));
    return static_cast<SELECTOR>(ds);
}

// A near pointer of the current data segment as a far pointer.
inline SEGPTR NearToFar(WORD nearOffset) {
    return MAKELP(CurrentDataSegment(), nearOffset);
}

namespace segment {

template <class T>
using Far = __attribute__((address_space(256))) T;

inline void useSelector(SELECTOR selector) {
    if (DWORD{selector} != __m16_gs_selector) {
        asm volatile("movw %0, %%gs" : : "r"(selector) : "memory");
        __m16_gs_selector = selector;
    }
}

// A byte, word or long at `offset` of segment `selector` (x86 order is the record's own).
template <class T>
T load(SELECTOR selector, DWORD offset) {
    useSelector(selector);
    return *reinterpret_cast<const Far<T>*>(offset);
}

template <class T>
void store(SELECTOR selector, DWORD offset, T value) {
    useSelector(selector);
    *reinterpret_cast<Far<T>*>(offset) = value;
}

inline void copyOut(SELECTOR selector, DWORD offset, void* to, DWORD bytes) {
    useSelector(selector);
    asm volatile("rep movsb %%gs:(%%esi), %%es:(%%edi)"
                 : "+S"(offset), "+D"(to), "+c"(bytes)
                 :
                 : "memory");
}

// ES takes the far segment for the copy and gets DS back after it, as the compiled code wants.
inline void copyIn(SELECTOR selector, DWORD offset, const void* from, DWORD bytes) {
    asm volatile(
        "movw %w3, %%es\n\t"
        "rep movsb (%%esi), %%es:(%%edi)\n\t"
        "movw %%ds, %w3\n\t"
        "movw %w3, %%es"
        : "+S"(from), "+D"(offset), "+c"(bytes), "+r"(selector)
        :
        : "memory");
}

inline void fill(SELECTOR selector, DWORD offset, DWORD bytes, BYTE value) {
    asm volatile(
        "movw %w3, %%es\n\t"
        "rep stosb %%al, %%es:(%%edi)\n\t"
        "movw %%ds, %w3\n\t"
        "movw %w3, %%es"
        : "+D"(offset), "+c"(bytes), "+a"(value), "+r"(selector)
        :
        : "memory");
}

// Copies between two segments, or inside one; the two ranges may overlap.
inline void move(SELECTOR toSelector, DWORD toOffset, SELECTOR fromSelector, DWORD fromOffset,
                 DWORD bytes) {
    useSelector(fromSelector);
    if (toSelector == fromSelector && toOffset > fromOffset && toOffset - fromOffset < bytes) {
        toOffset += bytes - 1;
        fromOffset += bytes - 1;
        asm volatile(
            "movw %w3, %%es\n\t"
            "std\n\t"
            "rep movsb %%gs:(%%esi), %%es:(%%edi)\n\t"
            "cld\n\t"
            "movw %%ds, %w3\n\t"
            "movw %w3, %%es"
            : "+S"(fromOffset), "+D"(toOffset), "+c"(bytes), "+r"(toSelector)
            :
            : "memory");
        return;
    }
    asm volatile(
        "movw %w3, %%es\n\t"
        "rep movsb %%gs:(%%esi), %%es:(%%edi)\n\t"
        "movw %%ds, %w3\n\t"
        "movw %w3, %%es"
        : "+S"(fromOffset), "+D"(toOffset), "+c"(bytes), "+r"(toSelector)
        :
        : "memory");
}

// What the processor says of a selector: whether it is a present data segment that this code
// may use (LAR), whether it is writable, and its last good offset (LSL).
struct SelectorCheck {
    SELECTOR selector;
    BYTE readable;
    BYTE writable;
    DWORD limit;
};

inline SelectorCheck checkSelector(SELECTOR selector) {
    constexpr DWORD kPresent = 1u << 15;
    constexpr DWORD kCodeOrData = 1u << 12;
    constexpr DWORD kCode = 1u << 11;
    constexpr DWORD kWritable = 1u << 9;
    DWORD rights;
    BYTE known;
    asm("larl %2, %0\n\tsetz %1"
        : "=r"(rights), "=q"(known)
        : "r"(DWORD{selector}), "0"(0u)
        : "cc");
    if (known == 0 || (rights & (kPresent | kCodeOrData | kCode)) != (kPresent | kCodeOrData)) {
        return SelectorCheck{selector, 0, 0, 0};
    }
    DWORD limit;
    asm("lsll %1, %0" : "=r"(limit) : "r"(DWORD{selector}) : "cc");
    return SelectorCheck{selector, 1, static_cast<BYTE>((rights & kWritable) != 0), limit};
}

// The checks made since the run time last forgot them (at every entry and after every far call
// out, as it forgets GS: only other code can free or change a selector), one slot for each
// selector index modulo kSelectorChecks; bit n of __m16_selector_checks_kept marks slot n as
// holding one. LAR and LSL each cost as much as tens of far accesses, and a pass over a list
// checks the same few records again and again.
inline constexpr DWORD kSelectorChecks = 8;
extern "C" SelectorCheck __m16_selector_checks[kSelectorChecks];
extern "C" DWORD __m16_selector_checks_kept;

inline const SelectorCheck& keptCheck(SELECTOR selector) {
    const DWORD slot = (DWORD{selector} >> 3) % kSelectorChecks;
    SelectorCheck& kept = __m16_selector_checks[slot];
    if ((__m16_selector_checks_kept >> slot & 1) == 0 || kept.selector != selector) {
        kept = checkSelector(selector);
        __m16_selector_checks_kept |= 1u << slot;
    }
    return kept;
}

// Whether `bytes` bytes at `offset` of `selector` can be read (or written) without a fault.
inline bool isLive(SELECTOR selector, DWORD offset, DWORD bytes, Access access) {
    const SelectorCheck& check = keptCheck(selector);
    if (check.readable == 0 || (access == Access::Write && check.writable == 0)) {
        return false;
    }
    if (bytes == 0) {
        return offset <= check.limit || offset - 1 == check.limit;
    }
    return offset <= check.limit && bytes - 1 <= check.limit - offset;
}

}  // namespace segment

// Copies between far memory and the caller's own memory; a bad range faults.
inline void CopyFromFar(void* to, SEGPTR from, DWORD offset, DWORD bytes) {
    segment::copyOut(SELECTOROF(from), OFFSETOF(from) + offset, to, bytes);
}
inline void CopyToFar(SEGPTR to, DWORD offset, const void* from, DWORD bytes) {
    segment::copyIn(SELECTOROF(to), OFFSETOF(to) + offset, from, bytes);
}

}  // namespace win16
