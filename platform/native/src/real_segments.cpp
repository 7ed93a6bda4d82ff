// The selector table's listener that keeps the LDT in step with it.
#include "native/real_segments.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "native/call16.h"
#include "native/segments.h"
#include "win16/debug.h"
#include "win16/native_seam.h"

namespace win16::native {
namespace {

// A block told to move must move: without the second places the strict mode would say nothing
// and shake nothing.
BYTE* MovedTo(WORD index, const BYTE* from) {
    // OtherPlace alternates between the index's slot and its twin in the second arena, and reopens
    // the target if an earlier move closed it.
    BYTE* to = OtherPlace(index, from);
    if (to == nullptr) {
        std::fprintf(stderr, "win16: no room below 4 GB for the places that blocks move to\n");
        std::abort();
    }
    return to;
}

void Refused(SELECTOR selector) {
    RaiseFault("the LDT entry of selector " + Hex4(selector) + " cannot be written");
}

// Keeps no state of its own: where a segment lives is asked of SegmentOf each time. A data block's
// move is split between MovedPlace and PlaceLeft, while MoveCodeSegment does a whole move itself.
class RealSegmentListener : public SelectorListener {
  public:
    // A block that has moved keeps its place when it is resized.
    BYTE* PlaceDataSegment(SELECTOR selector, DWORD) override {
        const SegmentInfo live = SegmentOf(selector);
        return live.kind != SegmentKind::None ? live.base : SlotOf(IndexOf(selector));
    }
    BYTE* MovedPlace(SELECTOR selector, DWORD, BYTE* from) override {
        return MovedTo(IndexOf(selector), from);
    }
    void PlaceLeft(BYTE* from, DWORD) override { LeavePlace(from); }
    void MoveCodeSegment(SELECTOR code) override {
        const SegmentInfo live = SegmentOf(code);
        if (live.kind != SegmentKind::Code16) {
            return;
        }
        // The order matters: copy while the old place is still readable, point the descriptor at
        // the copy, and only then close the old place. After LeavePlace any access through an old
        // address faults.
        BYTE* to = MovedTo(IndexOf(code), live.base);
        std::memcpy(to, live.base, ne::segment::kMaxSize);
        if (!SetSegmentOver(IndexOf(code), to, live.size, SegmentKind::Code16)) {
            Refused(code);
        }
        LeavePlace(live.base);
    }
    void DataSegmentLive(SELECTOR selector, BYTE* base, DWORD size) override {
        // A descriptor's limit is size - 1, which has no value for an empty segment, so the entry
        // is cleared instead. That also discards the contents of its pages.
        if (size == 0) {
            ClearSegment(IndexOf(selector));
        } else if (!SetSegmentOver(IndexOf(selector), base, size, SegmentKind::Data16)) {
            Refused(selector);
        }
    }
    void CodeSegmentLive(SELECTOR selector) override {
        // This must come before any routine is registered in the segment, since the fill below
        // overwrites all 64 KB, stubs included.
        if (!SetSegment(IndexOf(selector), ne::segment::kMaxSize, SegmentKind::Code16)) {
            Refused(selector);
        }
        // 16-bit code that calls where no routine is placed faults at once.
        std::memset(SlotOf(IndexOf(selector)), kHaltInstruction, ne::segment::kMaxSize);
    }
    void SelectorFreed(SELECTOR selector) override {
        // The kind has to be read before ClearSegment, which resets it to None.
        if (SegmentOf(selector).kind == SegmentKind::Code16) {
            ForgetServicesIn(selector);
        }
        ClearSegment(IndexOf(selector));
    }
    void RoutineRegistered(SELECTOR code, WORD offset, RawCode fn, PascalInvoker invoke,
                           const char* signature, SELECTOR dataSegment, const char* name) override {
        // A routine without native code or an invoker gets no stub, so its offset keeps the halt
        // fill.
        if (fn == nullptr || invoke == nullptr) {
            return;
        }
        if (!PlaceServiceStub(code, offset, name, fn, invoke, PascalArgumentBytes(signature),
                              dataSegment)) {
            RaiseFault(std::string("registering ") + name + " at " + FarText(MAKELP(code, offset)) +
                       ": the 16 bytes of its stub are not free there");
        }
    }
};

// Null until real segments are in use; once set, it is never reset.
RealSegmentListener* listener = nullptr;

}  // namespace

bool UseRealSegments() {
    if (listener != nullptr) {
        return true;
    }
    // A failure leaves `listener` null, but asking again gives the same answer, because the probe
    // runs only once.
    if (!NativeSegmentsAvailable()) {
        return false;
    }
    listener = &ProcessLifetime<RealSegmentListener>();
    SetSelectorListener(listener);
    return true;
}

bool UsingRealSegments() {
    return listener != nullptr;
}

}  // namespace win16::native
