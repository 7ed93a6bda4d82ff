// The link actions, expressions and the link pass under arbitrary sequences of operations on a
// few objects, destroyed and made again along the way. Properties: nothing faults (no destroyed
// object is read), the child count never passes the pins made, and the heap comes back whole.
#include <unistd.h>

#include <array>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace act = vnhost::action;
    namespace xpr = vnhost::expression;
    const fuzz::HeapUnchanged heap;
    vnhost::Runtime host(fuzz::module());
    vnhost::MorphelObject& m = host.createMorphel("m");
    std::array<vnhost::HostObject*, 4> objects{};
    std::array<win16::SEGPTR, 4> records{};
    for (std::size_t i = 0; i < objects.size(); ++i) {
        objects[i] = &host.createObject("o", static_cast<std::int16_t>(i * 10), 0);
        records[i] = objects[i]->record();
    }
    win16::DWORD pins = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const std::uint8_t op = data[i] % 12;
        const std::size_t which = data[i + 1] % 4;
        const auto value = static_cast<std::int8_t>(data[i + 1]);
        switch (op) {
            case 0:
                m.action(act::SetParent, data[i + 1] & 0x80 ? 0 : records[which]);
                break;
            case 1:
                m.action(act::SetChild, data[i + 1] & 0x80 ? 0 : records[which]);
                break;
            case 2:
                m.action(act::PinChild, static_cast<win16::DWORD>(value), 3);
                ++pins;
                break;
            case 3:
                m.action(act::LinkDirection, static_cast<win16::DWORD>(value));
                break;
            case 4:
                m.action(act::ChangeX, static_cast<win16::DWORD>(value));
                break;
            case 5:
                m.action(act::ChangeY, static_cast<win16::DWORD>(value));
                break;
            case 6:
                m.action(act::UnpinChild);
                break;
            case 7:
                m.action(act::UnpinParent);
                break;
            case 8:
                m.handle();
                break;
            case 9:
                if (objects[which] != nullptr) {
                    host.destroy(*objects[which]);
                    objects[which] = nullptr;
                } else {
                    objects[which] = &host.createObject("o", 0, 0);
                    records[which] = objects[which]->record();
                }
                break;
            case 10:
                fuzz::require(m.expression(xpr::ChildCount) <= pins, "no more children than pins");
                break;
            default:
                m.expression(xpr::GetChild, {value});
                m.expression(xpr::GetParent);
                m.expression(xpr::OffsetX);
                break;
        }
    }
    host.destroy(m);
    return 0;
}
