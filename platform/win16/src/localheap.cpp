// The local heap: fixed blocks inside a data segment, each behind a 4-byte header (its size and
// a tag) that lives in the segment itself, so that a write past the end of a block damages the
// next header and is caught at the next walk of the heap.
#include <cstring>
#include <map>
#include <string>

#include "failures_internal.h"
#include "selectors_internal.h"
#include "win16/debug.h"
#include "win16/memory.h"
#include "win16/native_seam.h"
#include "win16/strict.h"

namespace win16 {
namespace {

constexpr WORD kHeaderSize = 4;
constexpr WORD kTagUsed = 0xA110;
constexpr WORD kTagFree = 0xF4EE;

struct Heap {
    WORD start;
    DWORD end;  // one past the last byte
};

struct State {
    std::map<SELECTOR, Heap> heaps;
};

State& state() {
    return ProcessLifetime<State>();
}

WORD RoundUp4(DWORD bytes) {
    return static_cast<WORD>((bytes + 3) & ~DWORD{3});
}

struct Block {
    WORD offset;
    WORD size;
    WORD tag;
};

// Walks the heap of `segment`, calling visit(block) until it returns true; returns the block
// it stopped at, or a block of size 0 when the walk ended. A damaged header is a fault.
template <class Visit>
Block Walk(SELECTOR segment, const Heap& heap, Visit visit) {
    const SEGPTR base = MAKELP(segment, 0);
    for (DWORD at = heap.start; at < heap.end;) {
        const Block b{static_cast<WORD>(at), ReadWord(base, at), ReadWord(base, at + 2)};
        if ((b.tag != kTagUsed && b.tag != kTagFree) || b.size < kHeaderSize || b.size % 4 ||
            at + b.size > heap.end) {
            RaiseFault("local heap of segment " + std::to_string(segment) + " damaged at offset " +
                       std::to_string(at) + " (a block was written past its end)");
        }
        if (visit(b)) {
            return b;
        }
        at += b.size;
    }
    return Block{0, 0, 0};
}

void WriteHeader(SELECTOR segment, DWORD at, DWORD size, WORD tag) {
    WriteWord(MAKELP(segment, 0), at, static_cast<WORD>(size));
    WriteWord(MAKELP(segment, 0), at + 2, tag);
}

void MergeFreeNeighbours(SELECTOR segment, const Heap& heap) {
    Block previous{0, 0, 0};
    Walk(segment, heap, [&](const Block& b) {
        if (previous.size != 0 && previous.tag == kTagFree && b.tag == kTagFree &&
            previous.size + b.size <= 0xFFFC) {
            previous.size = static_cast<WORD>(previous.size + b.size);
            WriteHeader(segment, previous.offset, previous.size, kTagFree);
            return false;
        }
        previous = b;
        return false;
    });
}

const Heap* HeapOf(SELECTOR segment) {
    const auto it = state().heaps.find(segment);
    return it == state().heaps.end() ? nullptr : &it->second;
}

}  // namespace

BOOL LocalInit(SELECTOR segment, UINT start, UINT end) {
    const WORD first = RoundUp4(start);
    const DWORD last = (static_cast<DWORD>(end) + 1) & ~DWORD{3};
    if (last <= DWORD{first} + kHeaderSize || IsBadWritePtr(MAKELP(segment, 0), 1) ||
        IsBadWritePtr(MAKELP(segment, first), static_cast<UINT>(last - first - 1))) {
        return 0;
    }
    const Heap heap{first, last};
    // One free block cannot be larger than a 16-bit size allows; a larger span starts as two.
    DWORD at = first;
    while (at < last) {
        const DWORD size = last - at > 0xFFFC ? 0xFFFC : last - at;
        WriteHeader(segment, at, size, kTagFree);
        at += size;
    }
    state().heaps[segment] = heap;
    LockForLocalHeap(segment);
    return 1;
}

void ForgetLocalHeap(SELECTOR segment) {
    state().heaps.erase(segment);
}

HLOCAL LocalAlloc(UINT flags, UINT bytes) {
    if (CallFails(PlatformCall::LocalAlloc)) {
        return 0;
    }
    const SELECTOR segment = CurrentDataSegment();
    const Heap* heap = HeapOf(segment);
    if (heap == nullptr) {
        return 0;
    }
    if (bytes > 0xFFF0) {
        return 0;  // more than a block's 16-bit size can hold
    }
    if (Strict().move && ShakeDue()) {
        // Windows may grow the heap's segment here, dropping the lock LocalInit took meanwhile.
        MoveUnfixedBlocks(segment);
    }
    const DWORD need = RoundUp4(bytes == 0 ? 1 : bytes) + DWORD{kHeaderSize};
    const Block found =
        Walk(segment, *heap, [&](const Block& b) { return b.tag == kTagFree && b.size >= need; });
    if (found.size == 0) {
        return 0;
    }
    if (found.size - need >= 2 * kHeaderSize) {
        WriteHeader(segment, found.offset, need, kTagUsed);
        WriteHeader(segment, found.offset + need, found.size - need, kTagFree);
    } else {
        WriteHeader(segment, found.offset, found.size, kTagUsed);
    }
    const WORD handle = static_cast<WORD>(found.offset + kHeaderSize);
    const WORD payload =
        static_cast<WORD>(ReadWord(MAKELP(segment, 0), found.offset) - kHeaderSize);
    BYTE* memory = MapFar(MAKELP(segment, handle), 0, payload, Access::Write);
    std::memset(memory, (flags & LMEM_ZEROINIT) ? 0 : 0xCC, payload);
    return handle;
}

HLOCAL LocalFree(HLOCAL mem) {
    const SELECTOR segment = CurrentDataSegment();
    const Heap* heap = HeapOf(segment);
    if (heap == nullptr) {
        return mem;
    }
    const Block b =
        Walk(segment, *heap, [&](const Block& at) { return at.offset + kHeaderSize == mem; });
    if (b.size == 0 || b.tag != kTagUsed) {
        RaiseFault("LocalFree(" + std::to_string(mem) + ") in segment " + std::to_string(segment) +
                   ": not a block in use (freed twice?)");
    }
    WriteHeader(segment, b.offset, b.size, kTagFree);
    MergeFreeNeighbours(segment, *heap);
    return 0;
}

UINT LocalSize(HLOCAL mem) {
    const SELECTOR segment = CurrentDataSegment();
    const Heap* heap = HeapOf(segment);
    if (heap == nullptr) {
        return 0;
    }
    const Block b = Walk(segment, *heap, [&](const Block& at) {
        return at.offset + kHeaderSize == mem && at.tag == kTagUsed;
    });
    return b.size == 0 ? 0 : static_cast<UINT>(b.size - kHeaderSize);
}

LocalHeapInfo GetLocalHeapInfo(SELECTOR segment) {
    LocalHeapInfo info;
    const Heap* heap = HeapOf(segment);
    if (heap == nullptr) {
        return info;
    }
    Walk(segment, *heap, [&](const Block& b) {
        if (b.tag == kTagFree) {
            const WORD payload = static_cast<WORD>(b.size - kHeaderSize);
            info.freeBytes += payload;
            info.largestFree = payload > info.largestFree ? payload : info.largestFree;
        } else {
            ++info.usedBlocks;
        }
        return false;
    });
    return info;
}

}  // namespace win16
