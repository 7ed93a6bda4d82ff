// The command interpreter on arbitrary texts, with events whose lines run further commands of
// the same object from inside the callback. Property: after the call, "Pattern Event" holds for
// the number of the last event the host saw, and for no other.
#include <unistd.h>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::HeapUnchanged heap;
    vnhost::Runtime host(fuzz::module());
    vnhost::MorphelObject& m = host.createMorphel("m");
    vnhost::HostObject& ship = host.createObject("ship", 100, 100);
    m.action(vnhost::action::SetPatternObject, ship.record());
    const std::string text(reinterpret_cast<const char*>(data), size);
    int depth = 0;
    host.setEventLines([&](vnhost::MorphelObject& object, win16::WORD, std::int32_t value) {
        if (depth < 2 && !text.empty()) {
            ++depth;
            object.actionWithText(
                vnhost::action::RunCommand,
                text.substr(static_cast<std::size_t>(value & 0x7FFF) % text.size()));
            --depth;
        }
    });
    m.actionWithText(vnhost::action::RunCommand, text.substr(0, text.find('\0')));
    host.setEventLines(nullptr);
    if (!host.events().empty()) {
        const std::int32_t last = host.events().back().parameter;
        fuzz::require(
            m.condition(vnhost::condition::PatternEvent, static_cast<win16::DWORD>(last)) == 1,
            "Pattern Event holds for the last event raised");
        fuzz::require(m.condition(vnhost::condition::PatternEvent,
                                  static_cast<win16::DWORD>(last) + 65536) == 0,
                      "Pattern Event compares all 32 bits");
    }
    return 0;
}
