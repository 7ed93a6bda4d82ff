// Far memory in the 16-bit build: a far pointer's selector goes into GS and its offset is the
// address, so the processor checks every access against the segment's limit and rights (a bad
// one is a general-protection fault in hardware, as the stand-in's checked road makes it in
// software). The module's own data segment is reached through DS, which holds it. GS is reloaded
// only when the selector changes; the run time forgets the loaded one at every entry and after
// every far call out (runtime.S), since other code may change GS.
// Target m16: the 16-bit build's form; the stand-in's is win16's, and no compile sees both.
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

// Loads GS with `selector` and notes it.
inline void loadSelector(SELECTOR selector) {
    asm volatile("movw %0, %%gs" : : "r"(selector) : "memory");
    __m16_gs_selector = selector;
}

// Makes `selector` the one GS holds, loading it only when it is not already.
inline void useSelector(SELECTOR selector) {
    if (DWORD{selector} != __m16_gs_selector) {
        loadSelector(selector);
    }
}

// A byte, word or long at `offset` of the module's own data segment (DS), or of the segment that
// useSelector made current (GS). x86 order is the record's own.
template <class T>
T nearLoad(DWORD offset) {
    T value;
    __builtin_memcpy(&value, reinterpret_cast<const void*>(offset), sizeof value);
    return value;
}
template <class T>
void nearStore(DWORD offset, T value) {
    __builtin_memcpy(reinterpret_cast<void*>(offset), &value, sizeof value);
}
template <class T>
T gsLoad(DWORD offset) {
    return *reinterpret_cast<const Far<T>*>(offset);
}
template <class T>
void gsStore(DWORD offset, T value) {
    *reinterpret_cast<Far<T>*>(offset) = value;
}

// The same at `offset` of segment `selector`. The module's own data segment is reached through
// DS, which holds it already: a pass that reads its own list between two records then loads GS
// once a record, not twice.
template <class T>
T load(SELECTOR selector, DWORD offset) {
    if (selector == CurrentDataSegment()) {
        return nearLoad<T>(offset);
    }
    useSelector(selector);
    return gsLoad<T>(offset);
}

template <class T>
void store(SELECTOR selector, DWORD offset, T value) {
    if (selector == CurrentDataSegment()) {
        nearStore(offset, value);
        return;
    }
    useSelector(selector);
    gsStore(offset, value);
}

// Whether the compiler can tell that `selector` is the module's own data segment, as it can for a
// near pointer made far (NearToFar) in the same function. Code that uses the answer to choose
// between DS and GS then holds one of the two roads, not both; GS reaches the module's own data
// as well as DS does, only at the cost of loading it.
inline bool provablyNear(SELECTOR selector) {
    const bool near = selector == CurrentDataSegment();
    return __builtin_constant_p(near) && near;
}

// Reads the byte at `offset` of segment `selector` for nothing but the processor's check of it:
// an offset past the limit faults here.
inline void touch(SELECTOR selector, DWORD offset) {
    BYTE ignored;
    if (selector == CurrentDataSegment()) {
        asm volatile("movb (%1), %0" : "=q"(ignored) : "r"(offset));
        return;
    }
    useSelector(selector);
    asm volatile("movb %%gs:(%1), %0" : "=q"(ignored) : "r"(offset));
}

// How many of the `bytes` bytes at `at` come before the first `value`; `bytes` when none is.
// Four bytes a turn: in 16-bit code a taken branch costs more than a compare, and on this kind
// of segment a loop of compares beats REPNE SCASB, whose every byte costs several.
template <class Bytes>
DWORD bytesBefore(Bytes at, DWORD bytes, BYTE value) {
    DWORD i = 0;
    for (; bytes - i >= 4; i += 4) {
        if (at[i] == value) [[unlikely]] {
            return i;
        }
        if (at[i + 1] == value) [[unlikely]] {
            return i + 1;
        }
        if (at[i + 2] == value) [[unlikely]] {
            return i + 2;
        }
        if (at[i + 3] == value) [[unlikely]] {
            return i + 3;
        }
    }
    for (; i != bytes && at[i] != value; ++i) {
    }
    return i;
}

// The offset of the first `value` among the `bytes` bytes at `offset`, or offset + bytes when
// none is.
inline DWORD find(SELECTOR selector, DWORD offset, DWORD bytes, BYTE value) {
    if (selector == CurrentDataSegment()) {
        return offset + bytesBefore(reinterpret_cast<const BYTE*>(offset), bytes, value);
    }
    useSelector(selector);
    return offset + bytesBefore(reinterpret_cast<const Far<BYTE>*>(offset), bytes, value);
}

// The copies are loops of moves, not string instructions: on segments of this kind a REP MOVSB
// costs as much to start as a loop takes for 200 bytes. FROM and TO are the segment prefixes of
// the source (ESI) and the destination (EDI); ECX bytes go forward, EAX and EDX are used.
#define WIN16_COPY_FORWARD(FROM, TO) \
    "movl %%ecx, %%edx\n\t"          \
    "shrl $2, %%ecx\n\t"             \
    "jz 2f\n"                        \
    "1:\n\t"                         \
    "movl " FROM                     \
    "(%%esi), %%eax\n\t"             \
    "movl %%eax, " TO                \
    "(%%edi)\n\t"                    \
    "addl $4, %%esi\n\t"             \
    "addl $4, %%edi\n\t"             \
    "decl %%ecx\n\t"                 \
    "jnz 1b\n"                       \
    "2:\n\t"                         \
    "andl $3, %%edx\n\t"             \
    "jz 4f\n"                        \
    "3:\n\t"                         \
    "movb " FROM                     \
    "(%%esi), %%al\n\t"              \
    "movb %%al, " TO                 \
    "(%%edi)\n\t"                    \
    "incl %%esi\n\t"                 \
    "incl %%edi\n\t"                 \
    "decl %%edx\n\t"                 \
    "jnz 3b\n"                       \
    "4:"

// From this many bytes on, a copy is one REP MOVSB, whose start the bytes then pay for.
inline constexpr DWORD kStringCopyFrom = 256;

inline void copyOut(SELECTOR selector, DWORD offset, void* to, DWORD bytes) {
    useSelector(selector);
    if (bytes >= kStringCopyFrom) {
        asm volatile("rep movsb %%gs:(%%esi), %%es:(%%edi)"
                     : "+S"(offset), "+D"(to), "+c"(bytes)
                     :
                     : "memory");
        return;
    }
    asm volatile(WIN16_COPY_FORWARD("%%gs:", "")
                 : "+S"(offset), "+D"(to), "+c"(bytes)
                 :
                 : "eax", "edx", "cc", "memory");
}

// The string copy writes through ES, which holds the destination for it and DS again after.
inline void copyIn(SELECTOR selector, DWORD offset, const void* from, DWORD bytes) {
    if (bytes >= kStringCopyFrom) {
        asm volatile(
            "movw %w3, %%es\n\t"
            "rep movsb (%%esi), %%es:(%%edi)\n\t"
            "movw %%ds, %w3\n\t"
            "movw %w3, %%es"
            : "+S"(from), "+D"(offset), "+c"(bytes), "+r"(selector)
            :
            : "memory");
        return;
    }
    useSelector(selector);
    asm volatile(WIN16_COPY_FORWARD("", "%%gs:")
                 : "+S"(from), "+D"(offset), "+c"(bytes)
                 :
                 : "eax", "edx", "cc", "memory");
}

inline void fill(SELECTOR selector, DWORD offset, DWORD bytes, BYTE value) {
    useSelector(selector);
    DWORD pattern = value;
    asm volatile(
        "imull $0x01010101, %%eax, %%eax\n\t"
        "movl %%ecx, %%edx\n\t"
        "shrl $2, %%ecx\n\t"
        "jz 2f\n"
        "1:\n\t"
        "movl %%eax, %%gs:(%%edi)\n\t"
        "addl $4, %%edi\n\t"
        "decl %%ecx\n\t"
        "jnz 1b\n"
        "2:\n\t"
        "andl $3, %%edx\n\t"
        "jz 4f\n"
        "3:\n\t"
        "movb %%al, %%gs:(%%edi)\n\t"
        "incl %%edi\n\t"
        "decl %%edx\n\t"
        "jnz 3b\n"
        "4:"
        : "+D"(offset), "+c"(bytes), "+a"(pattern)
        :
        : "edx", "cc", "memory");
}

// Copies between two segments, or inside one; the two ranges may overlap. One of the two is
// mostly the module's own data segment, which DS reaches; ES takes a second far segment only when
// neither is, and gets DS back after it, as the compiled code wants.
inline void move(SELECTOR toSelector, DWORD toOffset, SELECTOR fromSelector, DWORD fromOffset,
                 DWORD bytes) {
    if (toSelector == fromSelector) {
        useSelector(fromSelector);
        if (toOffset > fromOffset && toOffset - fromOffset < bytes) {
            asm volatile(
                "1:\n\t"
                "movb %%gs:-1(%%esi,%%ecx), %%al\n\t"
                "movb %%al, %%gs:-1(%%edi,%%ecx)\n\t"
                "decl %%ecx\n\t"
                "jnz 1b"
                : "+c"(bytes)
                : "S"(fromOffset), "D"(toOffset)
                : "eax", "cc", "memory");
            return;
        }
        asm volatile(WIN16_COPY_FORWARD("%%gs:", "%%gs:")
                     : "+S"(fromOffset), "+D"(toOffset), "+c"(bytes)
                     :
                     : "eax", "edx", "cc", "memory");
        return;
    }
    if (fromSelector == CurrentDataSegment()) {
        copyIn(toSelector, toOffset, reinterpret_cast<const void*>(fromOffset), bytes);
        return;
    }
    if (toSelector == CurrentDataSegment()) {
        copyOut(fromSelector, fromOffset, reinterpret_cast<void*>(toOffset), bytes);
        return;
    }
    useSelector(fromSelector);
    asm volatile(
        "movw %w3, %%es\n\t" WIN16_COPY_FORWARD("%%gs:", "%%es:") "\n\t"
        "movw %%ds, %w3\n\t"
        "movw %w3, %%es"
        : "+S"(fromOffset), "+D"(toOffset), "+c"(bytes), "+b"(toSelector)
        :
        : "eax", "edx", "cc", "memory");
}

#undef WIN16_COPY_FORWARD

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

// Asks the processor about `selector` and keeps the answer in its slot.
[[gnu::noinline, gnu::cold]] inline const SelectorCheck& keepCheck(SELECTOR selector) {
    const DWORD slot = (DWORD{selector} >> 3) % kSelectorChecks;
    SelectorCheck& kept = __m16_selector_checks[slot];
    kept = checkSelector(selector);
    __m16_selector_checks_kept |= 1u << slot;
    return kept;
}

inline const SelectorCheck& keptCheck(SELECTOR selector) {
    const DWORD slot = (DWORD{selector} >> 3) % kSelectorChecks;
    const SelectorCheck& kept = __m16_selector_checks[slot];
    if ((__m16_selector_checks_kept >> slot & 1) == 0 || kept.selector != selector) [[unlikely]] {
        return keepCheck(selector);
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
