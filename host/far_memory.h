// The library's one road to far memory: a span of one segment, checked once when it is made,
// and the few primitives that touch its bytes (load and store of a byte, word or long, copies
// to and from the library's own buffers and between spans, a byte search and a fill). Every
// access of the library to a host record, its own data segment or a text goes through a span;
// no other file of the library holds a native pointer into far memory.
//
// Here a span holds the platform's checked mapping. A 16-bit build keeps the selector and the
// offset instead and gives these primitives GS-relative bodies; nothing outside this file
// changes. A span stays valid only until the next call out of the library: whatever the host or
// the platform runs may free or move the memory, so a span is made again after every call out.
#pragma once

#include <cstring>

#include "win16/memory.h"

namespace yx {

using win16::BYTE;
using win16::DWORD;
using win16::SEGPTR;
using win16::WORD;

#if WIN16_SEGMENT_REGISTERS

// The 16-bit build: a span is a selector, its first offset and its size, and every access is a
// GS-relative one that the processor checks against the segment's limit and rights. Making a
// span touches its last byte, so that a range past the limit faults where the stand-in faults.
class FarSpan {
  public:
    static FarSpan map(SEGPTR base, DWORD offset, DWORD size, win16::Access) {
        const FarSpan span(win16::SELECTOROF(base), win16::OFFSETOF(base) + offset, size);
        if (size != 0) {
            volatile BYTE last = span.loadByte(size - 1);
            static_cast<void>(last);
        }
        return span;
    }
    static FarSpan mapIfLive(SEGPTR base, DWORD offset, DWORD size, win16::Access access) {
        const DWORD start = win16::OFFSETOF(base) + offset;
        return base != 0 && win16::segment::isLive(win16::SELECTOROF(base), start, size, access)
                   ? FarSpan(win16::SELECTOROF(base), start, size)
                   : FarSpan();
    }

    FarSpan() = default;
    bool live() const { return live_; }
    DWORD size() const { return size_; }

    // Offsets count from the span's first byte; an access past the span is checked by the
    // processor like any other.
    BYTE loadByte(DWORD at) const { return win16::segment::load<BYTE>(selector_, start_ + at); }
    WORD loadWord(DWORD at) const { return win16::segment::load<WORD>(selector_, start_ + at); }
    DWORD loadDword(DWORD at) const { return win16::segment::load<DWORD>(selector_, start_ + at); }
    void storeByte(DWORD at, BYTE value) const {
        win16::segment::store(selector_, start_ + at, value);
    }
    void storeWord(DWORD at, WORD value) const {
        win16::segment::store(selector_, start_ + at, value);
    }
    void storeDword(DWORD at, DWORD value) const {
        win16::segment::store(selector_, start_ + at, value);
    }

    void copyOut(DWORD at, void* to, DWORD bytes) const {
        if (bytes != 0) {
            win16::segment::copyOut(selector_, start_ + at, to, bytes);
        }
    }
    void copyIn(DWORD at, const void* from, DWORD bytes) const {
        if (bytes != 0) {
            win16::segment::copyIn(selector_, start_ + at, from, bytes);
        }
    }
    void fill(DWORD at, DWORD bytes, BYTE value) const {
        if (bytes != 0) {
            win16::segment::fill(selector_, start_ + at, bytes, value);
        }
    }
    // Copies `bytes` bytes at `fromAt` of `from` to `at` of this span; the two may overlap.
    void copyFrom(DWORD at, const FarSpan& from, DWORD fromAt, DWORD bytes) const {
        if (bytes != 0) {
            win16::segment::move(selector_, start_ + at, from.selector_, from.start_ + fromAt,
                                 bytes);
        }
    }
    // The offset of the first `value` among the `bytes` bytes at `at`, or at + bytes when none.
    DWORD find(DWORD at, DWORD bytes, BYTE value) const {
        return win16::segment::find(selector_, start_ + at, bytes, value) - start_;
    }

  private:
    FarSpan(win16::SELECTOR selector, DWORD start, DWORD size)
        : selector_(selector), start_(start), size_(size), live_(true) {}

    win16::SELECTOR selector_ = 0;
    DWORD start_ = 0;
    DWORD size_ = 0;
    bool live_ = false;
};

#else

class FarSpan {
  public:
    // The `size` bytes at `offset` past `base`, checked as a whole. A range that is not all there
    // (null, unknown, freed or code selector, or past the limit) is a general-protection fault
    // with the platform's message: the call does not return then.
    static FarSpan map(SEGPTR base, DWORD offset, DWORD size, win16::Access access) {
        return FarSpan(base, offset, size, access, win16::MapFar(base, offset, size, access));
    }
    // The same range when it is all there, else an empty span; never faults.
    static FarSpan mapIfLive(SEGPTR base, DWORD offset, DWORD size, win16::Access access) {
        return FarSpan(base, offset, size, access,
                       base == 0 ? nullptr : win16::MapFarIfLive(base, offset, size, access));
    }

    FarSpan() = default;
    bool live() const { return bytes_ != nullptr; }
    DWORD size() const { return size_; }

    // Offsets count from the span's first byte. An access that reaches past the span takes the
    // checked road on its own, so it can read only memory that is there, or fault.
    BYTE loadByte(DWORD at) const { return *place(at, 1); }
    WORD loadWord(DWORD at) const { return win16::LoadWord(place(at, 2)); }
    DWORD loadDword(DWORD at) const { return win16::LoadDword(place(at, 4)); }
    void storeByte(DWORD at, BYTE value) const { *place(at, 1) = value; }
    void storeWord(DWORD at, WORD value) const { win16::StoreWord(place(at, 2), value); }
    void storeDword(DWORD at, DWORD value) const { win16::StoreDword(place(at, 4), value); }

    void copyOut(DWORD at, void* to, DWORD bytes) const {
        if (bytes != 0) {
            std::memcpy(to, place(at, bytes), bytes);
        }
    }
    void copyIn(DWORD at, const void* from, DWORD bytes) const {
        if (bytes != 0) {
            std::memcpy(place(at, bytes), from, bytes);
        }
    }
    void fill(DWORD at, DWORD bytes, BYTE value) const {
        if (bytes != 0) {
            std::memset(place(at, bytes), value, bytes);
        }
    }
    // Copies `bytes` bytes at `fromAt` of `from` to `at` of this span; the two may overlap.
    void copyFrom(DWORD at, const FarSpan& from, DWORD fromAt, DWORD bytes) const {
        if (bytes != 0) {
            const BYTE* source = from.place(fromAt, bytes);
            std::memmove(place(at, bytes), source, bytes);
        }
    }
    // The offset of the first `value` among the `bytes` bytes at `at`, or at + bytes when none.
    DWORD find(DWORD at, DWORD bytes, BYTE value) const {
        if (bytes == 0) {
            return at;
        }
        const BYTE* start = place(at, bytes);
        const void* hit = std::memchr(start, value, bytes);
        return hit == nullptr ? at + bytes
                              : at + static_cast<DWORD>(static_cast<const BYTE*>(hit) - start);
    }

  private:
    FarSpan(SEGPTR base, DWORD offset, DWORD size, win16::Access access, BYTE* bytes)
        : base_(base),
          offset_(offset),
          size_(bytes == nullptr ? 0 : size),
          access_(access),
          bytes_(bytes) {}

    BYTE* place(DWORD at, DWORD bytes) const {
        return at <= size_ && bytes <= size_ - at
                   ? bytes_ + at
                   : win16::MapFar(base_, offset_ + at, bytes, access_);
    }

    SEGPTR base_ = 0;
    DWORD offset_ = 0;
    DWORD size_ = 0;
    win16::Access access_ = win16::Access::Read;
    BYTE* bytes_ = nullptr;
};

#endif

// Reads a span's bytes in any order, mostly front to back. In the 16-bit build it copies them
// kReadBlock at a time into a block of its own, so that a reader that uses another record between
// two bytes (the interpreter moving its object) loads GS once a block, not twice a command; in
// the stand-in's build it reads the span itself. Like the span, it holds only until the next call
// out.
class SpanReader {
  public:
    explicit SpanReader(const FarSpan& span) : span_(span) {}
    // The byte at `at`, below the span's size.
    BYTE byteAt(DWORD at) {
#if WIN16_SEGMENT_REGISTERS
        if (at - first_ >= filled_) {
            fill(at);
        }
        return block_[at - first_];
#else
        return span_.loadByte(at);
#endif
    }

  private:
#if WIN16_SEGMENT_REGISTERS
    static constexpr DWORD kReadBlock = 64;
    void fill(DWORD at) {
        first_ = at;
        filled_ = span_.size() - at < kReadBlock ? span_.size() - at : kReadBlock;
        span_.copyOut(at, block_, filled_);
    }
    BYTE block_[kReadBlock];
    DWORD first_ = 0;
    DWORD filled_ = 0;
#endif
    FarSpan span_;
};

}  // namespace yx
