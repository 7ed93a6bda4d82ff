// The arena of 64 KB slots below 2 GB and the LDT entries over them, written with modify_ldt.
#include "segments.h"
#include "../src/lifetime.h"

#include <asm/hwcap2.h>
#include <asm/ldt.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace win16::native {
namespace {

constexpr int kWriteLdt = 0x11;  // modify_ldt's "write an entry" in the current format

// The arena is reserved, not committed: a slot costs only the pages its segment touches. It is
// executable because code segments live in it too; what 16-bit code may do with a slot is up to
// its descriptor.
constexpr std::size_t kArenaSize = std::size_t{kSlotSize} * kDescriptorCount;

struct Arena {
    BYTE* base = nullptr;
    bool probed = false;
    bool available = false;
    // Read by the fault handler, so plain data only.
    std::array<SegmentInfo, kDescriptorCount> segments{};
};

Arena& arena() {
    return ProcessLifetime<Arena>();
}

// Below 2 GB, as every address in the arena is.
DWORD Linear(const BYTE* p) {
    return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(p));
}

bool WriteLdt(const user_desc& d) {
    return syscall(SYS_modify_ldt, kWriteLdt, &d, sizeof d) == 0;
}

user_desc DescriptorOf(WORD index, DWORD base, DWORD size, SegmentKind kind) {
    user_desc d{};
    d.entry_number = index;
    d.base_addr = base;
    d.limit = size - 1;
    d.seg_32bit = kind == SegmentKind::Data32 ? 1 : 0;
    d.contents = kind == SegmentKind::Code16 ? MODIFY_LDT_CONTENTS_CODE : MODIFY_LDT_CONTENTS_DATA;
    d.read_exec_only = 0;  // code readable, data writable
    d.limit_in_pages = 0;
    d.seg_not_present = 0;
    d.useable = 0;
    return d;
}

// The form modify_ldt takes as "make this entry empty".
user_desc ClearedDescriptor(WORD index) {
    user_desc d{};
    d.entry_number = index;
    d.read_exec_only = 1;
    d.seg_not_present = 1;
    return d;
}

// An expand-down data segment holds the offsets above its limit, and a 16-bit one none above
// 0xFFFF: with that limit it holds no byte.
user_desc EmptySegmentDescriptor(WORD index, DWORD base) {
    user_desc d = DescriptorOf(index, base, kSlotSize, SegmentKind::Data16);
    d.contents = MODIFY_LDT_CONTENTS_STACK;
    d.read_exec_only = 1;
    return d;
}

bool MapArena(Arena& a) {
    void* p = mmap(nullptr, kArenaSize, PROT_READ | PROT_WRITE | PROT_EXEC,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1, 0);
    if (p == MAP_FAILED) {
        return false;
    }
    a.base = static_cast<BYTE*>(p);
    return true;
}

// Writes and clears the last entry, which nothing else uses, to learn whether the kernel allows
// 16-bit LDT segments at all.
bool ProbeLdt(Arena& a) {
    constexpr WORD kProbeIndex = kDescriptorCount - 1;
    const DWORD base = Linear(a.base);
    if (!WriteLdt(DescriptorOf(kProbeIndex, base, 1, SegmentKind::Data16))) {
        return false;
    }
    return WriteLdt(ClearedDescriptor(kProbeIndex));
}

}  // namespace

bool NativeSegmentsAvailable() {
    Arena& a = arena();
    if (!a.probed) {
        a.probed = true;
        a.available = (getauxval(AT_HWCAP2) & HWCAP2_FSGSBASE) != 0 && MapArena(a) && ProbeLdt(a);
    }
    return a.available;
}

BYTE* SlotOf(WORD index) {
    if (index >= kDescriptorCount || !NativeSegmentsAvailable()) {
        return nullptr;
    }
    return arena().base + std::size_t{index} * kSlotSize;
}

bool SetSegment(WORD index, DWORD size, SegmentKind kind) {
    return SetSegmentOver(index, SlotOf(index), size, kind);
}

bool SetSegmentOver(WORD index, BYTE* base, DWORD size, SegmentKind kind) {
    Arena& a = arena();
    if (SlotOf(index) == nullptr || index == 0 || size == 0 || size > kSlotSize ||
        kind == SegmentKind::None || base < a.base || base + size > a.base + kArenaSize) {
        return false;
    }
    if (!WriteLdt(DescriptorOf(index, Linear(base), size, kind))) {
        return false;
    }
    a.segments[index] = SegmentInfo{kind, size, base};
    return true;
}

bool SetEmptySegment(WORD index) {
    BYTE* slot = SlotOf(index);
    if (slot == nullptr || index == 0) {
        return false;
    }
    arena().segments[index] = SegmentInfo{};
    return WriteLdt(EmptySegmentDescriptor(index, Linear(slot)));
}

void ClearSegment(WORD index) {
    BYTE* slot = SlotOf(index);
    if (slot == nullptr || index == 0) {
        return;
    }
    WriteLdt(ClearedDescriptor(index));
    arena().segments[index] = SegmentInfo{};
    madvise(slot, kSlotSize, MADV_DONTNEED);
}

SegmentInfo SegmentOf(SELECTOR sel) {
    const WORD index = IndexOf(sel);
    if (!IsLdtSelector(sel) || index >= kDescriptorCount) {
        return SegmentInfo{};
    }
    return arena().segments[index];
}

BYTE* LinearAddress(SELECTOR sel, DWORD offset, DWORD bytes) {
    const SegmentInfo s = SegmentOf(sel);
    if (s.kind == SegmentKind::None || offset > s.size || bytes > s.size - offset) {
        return nullptr;
    }
    return s.base + offset;
}

}  // namespace win16::native
