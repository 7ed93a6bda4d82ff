// The selector table's listener that keeps the LDT in step with it.
#include "real_segments.h"

#include <cstring>

#include "../src/selectors_internal.h"
#include "segments.h"
#include "win16/debug.h"

namespace win16::native {
namespace {

// A stand-in code segment is a whole slot of HLT instructions: 16-bit code that calls where no
// routine is placed faults at once.
constexpr BYTE kHalt = 0xF4;

void Refused(SELECTOR selector) {
    RaiseFault("the LDT entry of selector " + std::to_string(selector) + " cannot be written");
}

class RealSegmentListener : public SelectorListener {
  public:
    BYTE* PlaceDataSegment(SELECTOR selector, DWORD) override { return SlotOf(IndexOf(selector)); }
    void DataSegmentLive(SELECTOR selector, BYTE*, DWORD size) override {
        if (!SetSegment(IndexOf(selector), size, SegmentKind::Data16)) {
            Refused(selector);
        }
    }
    void CodeSegmentLive(SELECTOR selector) override {
        if (!SetSegment(IndexOf(selector), kSlotSize, SegmentKind::Code16)) {
            Refused(selector);
        }
        std::memset(SlotOf(IndexOf(selector)), kHalt, kSlotSize);
    }
    void SelectorFreed(SELECTOR selector) override { ClearSegment(IndexOf(selector)); }
};

RealSegmentListener* listener = nullptr;

}  // namespace

bool UseRealSegments() {
    if (listener != nullptr) {
        return true;
    }
    if (!NativeSegmentsAvailable()) {
        return false;
    }
    static RealSegmentListener theListener;
    listener = &theListener;
    SetSelectorListener(listener);
    return true;
}

bool UsingRealSegments() {
    return listener != nullptr;
}

}  // namespace win16::native
