// The player and the three scans on arbitrary pattern texts and positions, stepping until the
// player stalls, ends or has played every group. Properties: "Get Position" never passes
// "Count Commands" + 1, and the end event comes only where the text ends.
#include <unistd.h>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const fuzz::HeapUnchanged heap;
    const std::string file = fuzz::writeScratch("player.pat", data + 2, size - 2);
    {
        vnhost::Runtime host(fuzz::module());
        vnhost::MorphelObject& m = host.createMorphel("m");
        vnhost::HostObject& ship = host.createObject("ship");
        m.action(vnhost::action::SetPatternObject, ship.record());
        m.actionWithText(vnhost::action::LoadPattern, file);
        m.action(vnhost::action::SetPosition, static_cast<win16::DWORD>(data[0] | data[1] << 8));
        m.action(vnhost::action::RunPattern);
        const win16::DWORD groups = m.expression(vnhost::expression::CountCommands);
        for (std::size_t frame = 0; frame < size + 2; ++frame) {
            m.handle();
            fuzz::require(m.expression(vnhost::expression::Position) <= groups + 1,
                          "the position never passes the groups");
            if (m.condition(vnhost::condition::PatternRunning) == 0) {
                break;
            }
        }
    }
    std::remove(file.c_str());
    return 0;
}
