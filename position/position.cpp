// Advanced position: the hot spot of a chosen object, and the rounded distance between two.
#include <cmath>
#include <cstdint>

#include "host/exports.h"
#include "host/objects.h"
#include "host/run_data.h"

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

// The differences wrap to 16 bits; their squares are summed exactly in double precision (the sum
// can reach 2 to the 31st), and a fraction of exactly one half rounds up.
extern "C" DWORD EXPDISTANCE(SEGPTR run, DWORD) {
    const MappedRecord a =
        chosenObject(run, rd::distanceObjectA, oh::kPosition, win16::Access::Read);
    const MappedRecord b =
        chosenObject(run, rd::distanceObjectB, oh::kPosition, win16::Access::Read);
    if (!a.live() || !b.live()) {
        return 0;
    }
    const std::int16_t ax = a.get(oh::x);
    const std::int16_t ay = a.get(oh::y);
    const double dx = sub16(ax, b.get(oh::x));
    const double dy = sub16(ay, b.get(oh::y));
    const double d = std::sqrt(dx * dx + dy * dy);
    const double f = std::floor(d);
    const double rounded = d - f < 0.5 ? f : std::ceil(d);
    return static_cast<DWORD>(static_cast<std::int32_t>(rounded));
}
