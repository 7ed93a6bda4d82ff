// The library's one road to far memory: a span of one segment, checked once when it is made,
// and the few primitives that touch its bytes (load and store of a byte, word or long, alone or
// as one stretch of several, copies to and from the library's own buffers and between spans, a
// byte search and a fill), with the test that records are there for a pass over many of them.
// Every access of the library to a host record, its own data segment or a text goes through a
// span; no other file of the library holds a native pointer into far memory.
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
// GS-relative one that the processor checks against the segment's limit and rights; a span that
// is provably in the module's own data segment is reached through DS, which holds it. Making a span
// touches its last byte, so that a range past the limit faults where the stand-in faults.
class FarSpan {
  public:
    static FarSpan map(SEGPTR base, DWORD offset, DWORD size, win16::Access) {
        const win16::SELECTOR selector = win16::SELECTOROF(base);
        const FarSpan span(selector, win16::OFFSETOF(base) + offset, size,
                           win16::segment::provablyNear(selector), true);
        if (size != 0) {
            win16::segment::touch(span.selector_, span.start_ + size - 1);
        }
        return span;
    }
    static FarSpan mapIfLive(SEGPTR base, DWORD offset, DWORD size, win16::Access access) {
        const win16::SELECTOR selector = win16::SELECTOROF(base);
        const DWORD start = win16::OFFSETOF(base) + offset;
        return FarSpan(selector, start, size, win16::segment::provablyNear(selector),
                       base != 0 && win16::segment::isLive(selector, start, size, access));
    }

    // One value at `offset` past `base` on its own, which the processor checks as it reaches it.
    // Through GS whatever the segment, the module's own too, where GS is as good as DS: one road
    // keeps the many single accesses short.
    template <class T>
    static T loadOne(SEGPTR base, DWORD offset) {
        win16::segment::useSelector(win16::SELECTOROF(base));
        return win16::segment::gsLoad<T>(win16::OFFSETOF(base) + offset);
    }
    template <class T>
    static void storeOne(SEGPTR base, DWORD offset, T value) {
        win16::segment::useSelector(win16::SELECTOROF(base));
        win16::segment::gsStore(win16::OFFSETOF(base) + offset, value);
    }

    FarSpan() = default;
    bool live() const { return live_; }
    DWORD size() const { return size_; }

    // Offsets count from the span's first byte; an access past the span is checked by the
    // processor like any other. T is a byte, a word or a long, signed or not. A span that is not
    // live() is not to be used.
    template <class T>
    T load(DWORD at) const {
        return loadSelected<T>(select(), at);
    }
    template <class T>
    void store(DWORD at, T value) const {
        storeSelected(select(), at, value);
    }
    BYTE loadByte(DWORD at) const { return load<BYTE>(at); }
    void storeByte(DWORD at, BYTE value) const { store(at, value); }

    // A run of accesses to this span alone, as one stretch (MappedRecord's getAll and setAll):
    // select() makes the span's segment current once, and the selected accesses that follow,
    // with what it returned, reach it without a test.
    bool select() const {
        if (near_) {
            return true;
        }
        if (byTurns_) {
            win16::segment::loadSelector(selector_);
        } else {
            win16::segment::useSelector(selector_);
        }
        return false;
    }
    template <class T>
    T loadSelected(bool near, DWORD at) const {
        return near ? win16::segment::nearLoad<T>(start_ + at)
                    : win16::segment::gsLoad<T>(start_ + at);
    }
    template <class T>
    void storeSelected(bool near, DWORD at, T value) const {
        if (near) {
            win16::segment::nearStore(start_ + at, value);
        } else {
            win16::segment::gsStore(start_ + at, value);
        }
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
    friend class RecordTest;
    FarSpan(win16::SELECTOR selector, DWORD start, DWORD size, bool near, bool live,
            bool byTurns = false)
        : selector_(selector),
          start_(start),
          size_(size),
          near_(near),
          live_(live),
          byTurns_(byTurns) {}

    win16::SELECTOR selector_ = 0;
    DWORD start_ = 0;
    DWORD size_ = 0;
    bool near_ = false;  // provably in the module's own data segment, which DS holds
    bool live_ = false;
    // Used by turns with another far record, so that each stretch loads the segment without
    // asking whether GS holds it already: the answer would be no.
    bool byTurns_ = false;
};

// The test that records are there, for a pass over many records of a few segments that calls no
// one meanwhile and uses them by turns (the link pass, parent and child): the rights and the
// limit of a record's segment are kept from the record before when it is the same segment, so
// that each record costs one comparison with its limit and the processor is asked once a
// segment. Like a span, it holds only until the next call out; forget() then.
class RecordTest {
  public:
    explicit RecordTest(win16::Access access) : access_(access) {}
    // The `size` bytes (at least one) at `offset` past `base`, when they are all there; else an
    // empty span. Never faults.
    FarSpan mapIfLive(SEGPTR base, DWORD offset, DWORD size) {
        const win16::SELECTOR selector = win16::SELECTOROF(base);
        if (selector != selector_) [[unlikely]] {
            learn(selector);
        }
        const DWORD start = win16::OFFSETOF(base) + offset;
        // Through GS even in the module's own data segment, where it is as good as DS.
        return FarSpan(selector, start, size, false, start + size <= bound_, true);
    }
    void forget() {
        selector_ = 0;
        bound_ = 0;
    }

  private:
    // The null selector keeps a bound of 0, which no record passes.
    [[gnu::noinline]] void learn(win16::SELECTOR selector) {
        const win16::segment::SelectorCheck& check = win16::segment::keptCheck(selector);
        const bool usable =
            check.readable != 0 && (access_ == win16::Access::Read || check.writable != 0);
        selector_ = selector;
        bound_ = usable ? check.limit + 1 : 0;
    }

    win16::Access access_;
    win16::SELECTOR selector_ = 0;
    DWORD bound_ = 0;  // the limit plus one, or 0 for a segment that may not be used so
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
        if (base == 0) [[unlikely]] {
            return FarSpan();
        }
        return FarSpan(base, offset, size, access, win16::MapFarIfLive(base, offset, size, access));
    }
    // One value at `offset` past `base` on its own, mapped and checked as a span of its size.
    template <class T>
    static T loadOne(SEGPTR base, DWORD offset) {
        return map(base, offset, sizeof(T), win16::Access::Read).template load<T>(0);
    }
    template <class T>
    static void storeOne(SEGPTR base, DWORD offset, T value) {
        map(base, offset, sizeof(T), win16::Access::Write).store(0, value);
    }

    FarSpan() = default;
    bool live() const { return bytes_ != nullptr; }
    DWORD size() const { return size_; }

    // Offsets count from the span's first byte. An access that reaches past the span takes the
    // checked road on its own, so it can read only memory that is there, or fault.
    // T is a byte, a word or a long, signed or not.
    template <class T>
    T load(DWORD at) const {
        static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4);
        const BYTE* p = place(at, sizeof(T));
        if constexpr (sizeof(T) == 1) {
            return static_cast<T>(*p);
        } else if constexpr (sizeof(T) == 2) {
            return static_cast<T>(win16::LoadWord(p));
        } else {
            return static_cast<T>(win16::LoadDword(p));
        }
    }
    template <class T>
    void store(DWORD at, T value) const {
        static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4);
        BYTE* p = place(at, sizeof(T));
        if constexpr (sizeof(T) == 1) {
            *p = static_cast<BYTE>(value);
        } else if constexpr (sizeof(T) == 2) {
            win16::StoreWord(p, static_cast<WORD>(value));
        } else {
            win16::StoreDword(p, static_cast<DWORD>(value));
        }
    }
    BYTE loadByte(DWORD at) const { return load<BYTE>(at); }
    void storeByte(DWORD at, BYTE value) const { store(at, value); }

    // A run of accesses as one stretch, as the 16-bit build has it; here every access is checked
    // on its own as always.
    bool select() const { return false; }
    template <class T>
    T loadSelected(bool, DWORD at) const {
        return load<T>(at);
    }
    template <class T>
    void storeSelected(bool, DWORD at, T value) const {
        store(at, value);
    }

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
        if (at <= size_ && bytes <= size_ - at) [[likely]] {
            return bytes_ + at;
        }
        return win16::MapFar(base_, offset_ + at, bytes, access_);
    }

    SEGPTR base_ = 0;
    DWORD offset_ = 0;
    DWORD size_ = 0;
    win16::Access access_ = win16::Access::Read;
    BYTE* bytes_ = nullptr;
};

// The test that records are there, for a pass over many records that calls no one meanwhile;
// here each record's test is one comparison already, and nothing is kept between them.
class RecordTest {
  public:
    explicit RecordTest(win16::Access access) : access_(access) {}
    // The `size` bytes (at least one) at `offset` past `base`, when they are all there; else an
    // empty span. Never faults.
    FarSpan mapIfLive(SEGPTR base, DWORD offset, DWORD size) const {
        return FarSpan::mapIfLive(base, offset, size, access_);
    }
    void forget() {}

  private:
    win16::Access access_;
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
        if (at - first_ >= filled_) [[unlikely]] {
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
