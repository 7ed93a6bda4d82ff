// The arena of 64 KB slots below 2 GB and the LDT entries over them, written with modify_ldt.
#include "native/segments.h"
#include "win16/native_seam.h"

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
constexpr std::size_t kArenaSize = std::size_t{ne::segment::kMaxSize} * kDescriptorCount;

struct Arena {
    BYTE* base = nullptr;
    BYTE* away = nullptr;  // the second places, mapped at the first move
    bool probed = false;
    bool available = false;
    // The indexes whose places a move has made unreachable, to be made reachable again when the
    // index is cleared.
    std::array<bool, kDescriptorCount> moved{};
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

user_desc DescriptorOf(WORD index, DWORD base, DWORD size, SegmentKind kind, bool present) {
    user_desc d{};
    d.entry_number = index;
    d.base_addr = base;
    d.limit = size - 1;
    d.seg_32bit = kind == SegmentKind::Data32 ? 1 : 0;
    d.contents = kind == SegmentKind::Code16 ? MODIFY_LDT_CONTENTS_CODE : MODIFY_LDT_CONTENTS_DATA;
    d.read_exec_only = 0;  // code readable, data writable
    d.limit_in_pages = 0;
    d.seg_not_present = present ? 0 : 1;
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
    user_desc d = DescriptorOf(index, base, ne::segment::kMaxSize, SegmentKind::Data16, true);
    d.contents = MODIFY_LDT_CONTENTS_STACK;
    d.read_exec_only = 1;
    return d;
}

constexpr int kReachable = PROT_READ | PROT_WRITE | PROT_EXEC;

BYTE* MapLow() {
    void* p = mmap(nullptr, kArenaSize, kReachable,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<BYTE*>(p);
}

bool MapArena(Arena& a) {
    a.base = MapLow();
    return a.base != nullptr;
}

// The second places need only fit a descriptor's 32-bit base; MAP_32BIT's window (the second
// gigabyte) has no room for both arenas, so they go wherever the first 4 GB have room (an address
// sanitizer keeps what lies above 2 GB for itself).
BYTE* MapAway() {
    constexpr std::uintptr_t kLimit = std::uintptr_t{1} << 32;
    constexpr std::uintptr_t kStep = kArenaSize / 2;
    for (std::uintptr_t hint = kStep; hint + kArenaSize <= kLimit; hint += kStep) {
        void* p = mmap(reinterpret_cast<void*>(hint), kArenaSize, kReachable,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
        if (p == reinterpret_cast<void*>(hint)) {
            return static_cast<BYTE*>(p);
        }
        if (p != MAP_FAILED) {
            munmap(p, kArenaSize);
        }
    }
    return nullptr;
}

bool InArena(const Arena& a, const BYTE* from, DWORD size) {
    const auto inside = [&](const BYTE* arena) {
        return arena != nullptr && from >= arena && from + size <= arena + kArenaSize;
    };
    return inside(a.base) || inside(a.away);
}

// Writes and clears the last entry, which nothing else uses, to learn whether the kernel allows
// 16-bit LDT segments at all.
bool ProbeLdt(Arena& a) {
    constexpr WORD kProbeIndex = kDescriptorCount - 1;
    const DWORD base = Linear(a.base);
    if (!WriteLdt(DescriptorOf(kProbeIndex, base, 1, SegmentKind::Data16, true))) {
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
    return arena().base + std::size_t{index} * ne::segment::kMaxSize;
}

bool SetSegment(WORD index, DWORD size, SegmentKind kind) {
    return SetSegmentOver(index, SlotOf(index), size, kind);
}

bool SetSegmentOver(WORD index, BYTE* base, DWORD size, SegmentKind kind) {
    Arena& a = arena();
    if (SlotOf(index) == nullptr || index == 0 || size == 0 || size > ne::segment::kMaxSize ||
        kind == SegmentKind::None || !InArena(a, base, size)) {
        return false;
    }
    const bool present = a.segments[index].kind == SegmentKind::None || a.segments[index].present;
    if (!WriteLdt(DescriptorOf(index, Linear(base), size, kind, present))) {
        return false;
    }
    a.segments[index] = SegmentInfo{kind, size, base, present};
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
    Arena& a = arena();
    BYTE* slot = SlotOf(index);
    if (slot == nullptr || index == 0) {
        return;
    }
    WriteLdt(ClearedDescriptor(index));
    a.segments[index] = SegmentInfo{};
    for (BYTE* place : {slot, a.away == nullptr ? nullptr : a.away + (slot - a.base)}) {
        if (place == nullptr) {
            continue;
        }
        if (a.moved[index]) {
            mprotect(place, ne::segment::kMaxSize, kReachable);
        }
        madvise(place, ne::segment::kMaxSize, MADV_DONTNEED);
    }
    a.moved[index] = false;
}

bool SetSegmentPresent(WORD index, bool present) {
    Arena& a = arena();
    SegmentInfo& s = a.segments[index];
    if (SlotOf(index) == nullptr || s.kind == SegmentKind::None) {
        return false;
    }
    if (!WriteLdt(DescriptorOf(index, Linear(s.base), s.size, s.kind, present))) {
        return false;
    }
    s.present = present;
    return true;
}

BYTE* OtherPlace(WORD index, const BYTE* from) {
    Arena& a = arena();
    BYTE* slot = SlotOf(index);
    if (slot == nullptr) {
        return nullptr;
    }
    if (a.away == nullptr && (a.away = MapAway()) == nullptr) {
        return nullptr;
    }
    BYTE* place = from == slot ? a.away + (slot - a.base) : slot;
    if (a.moved[index]) {
        mprotect(place, ne::segment::kMaxSize, kReachable);
    }
    a.moved[index] = true;
    return place;
}

// The pages stay, so that a segment that moves back finds them: a move then costs a copy, not a
// page fault for every page.
void LeavePlace(BYTE* place) {
    mprotect(place, ne::segment::kMaxSize, PROT_NONE);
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
    if (s.kind == SegmentKind::None || !s.present || offset > s.size || bytes > s.size - offset) {
        return nullptr;
    }
    return s.base + offset;
}

}  // namespace win16::native
