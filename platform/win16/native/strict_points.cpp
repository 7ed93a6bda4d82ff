// The strict mode's shake points and its not-present fault.
#include "strict_points.h"

#include "../src/selectors_internal.h"
#include "../src/strict_internal.h"
#include "ne_loader.h"
#include "segments.h"
#include "win16/strict.h"

namespace win16::native {
namespace {

constexpr long kTrapSegmentNotPresent = 11;
// The error code of a not-present fault names the selector without its privilege level.
constexpr DWORD kErrorSelectorBits = 0xFFF8;

}  // namespace

void ShakePoint() {
    if (!ShakeDue()) {
        return;
    }
    const StrictMode& mode = Strict();
    if (mode.move) {
        MoveUnfixedBlocks(0);
    }
    if (mode.discard) {
        DiscardCodeSegments();
    }
}

bool ResumeAfterNotPresent(long trap, DWORD errorCode) {
    if (trap != kTrapSegmentNotPresent) {
        return false;
    }
    const auto sel = static_cast<SELECTOR>((errorCode & kErrorSelectorBits) | 7);
    return IsLdtSelector(sel) && ReloadDiscardedSegment(sel);
}

}  // namespace win16::native
