// Advanced position: the hot spot of a chosen object, and the rounded distance between two.
#include <cstdint>

#include "host/exports.h"
#include "host/objects.h"
#include "host/run_data.h"
#include "position/distance.h"

using namespace yx;
namespace rd = yx::run_data;
namespace oh = yx::object_header;

namespace {

// The setters write the one field and set no change mark.
void setHotSpot(SEGPTR run, Field<std::int16_t> coordinate, DWORD value) {
    const MappedRecord object =
        chosenObject(run, rd::hotSpotObject, oh::kHotSpot, win16::Access::Write);
    if (object.live()) {
        object.set(coordinate, low16(value));
    }
}

DWORD hotSpot(SEGPTR run, Field<std::int16_t> coordinate) {
    const MappedRecord object =
        chosenObject(run, rd::hotSpotObject, oh::kHotSpot, win16::Access::Read);
    return object.live() ? static_cast<DWORD>(std::int32_t{object.get(coordinate)}) : 0;
}

}  // namespace

extern "C" win16::WORD ACTPOINT(SEGPTR run, DWORD object, DWORD) {
    Set(run, rd::hotSpotObject, object);
    return 0;
}

extern "C" win16::WORD ACTSETHOTSPOTX(SEGPTR run, DWORD value, DWORD) {
    setHotSpot(run, oh::hotSpotX, value);
    return 0;
}

extern "C" win16::WORD ACTSETHOTSPOTY(SEGPTR run, DWORD value, DWORD) {
    setHotSpot(run, oh::hotSpotY, value);
    return 0;
}

extern "C" DWORD EXPGETHOTSPOTX(SEGPTR run, DWORD) {
    return hotSpot(run, oh::hotSpotX);
}
extern "C" DWORD EXPGETHOTSPOTY(SEGPTR run, DWORD) {
    return hotSpot(run, oh::hotSpotY);
}

extern "C" win16::WORD ACTDISTANCE(SEGPTR run, DWORD first, DWORD second) {
    Set(run, rd::distanceObjectA, first);
    Set(run, rd::distanceObjectB, second);
    return 0;
}

// The differences wrap to 16 bits; the sum of their squares can reach 2 to the 31st, so it is
// formed unsigned, and its root is rounded to the nearest whole number with halves up.
extern "C" DWORD EXPDISTANCE(SEGPTR run, DWORD) {
    const MappedRecord a =
        chosenObject(run, rd::distanceObjectA, oh::kPosition, win16::Access::Read);
    const MappedRecord b =
        chosenObject(run, rd::distanceObjectB, oh::kPosition, win16::Access::Read);
    if (!a.live() || !b.live()) {
        return 0;
    }
    const std::int32_t dx = sub16(a.get(oh::x), b.get(oh::x));
    const std::int32_t dy = sub16(a.get(oh::y), b.get(oh::y));
    const auto sum = static_cast<std::uint32_t>(dx * dx) + static_cast<std::uint32_t>(dy * dy);
    return roundedSquareRoot(sum);
}
