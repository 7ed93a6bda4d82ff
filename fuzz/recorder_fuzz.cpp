// The recorder under arbitrary movements and direction modes. Properties: the recorded pattern,
// saved and loaded again, comes back byte for byte, and played from where the recording began it
// puts the object where it was in every recorded frame.
#include <unistd.h>

#include <vector>

#include "harness.h"
#include "host/run_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const fuzz::HeapUnchanged heap;
    const std::string file = fuzz::scratchFile("recorded.pat");
    namespace act = vnhost::action;
    {
        vnhost::Runtime host(fuzz::module());
        vnhost::MorphelObject& m = host.createMorphel("m");
        vnhost::HostObject& ship = host.createObject("ship", 7, 9);
        const win16::WORD modes[] = {act::DirectionsAbsolute, act::DirectionsRelative,
                                     act::DirectionsIgnore};
        m.action(modes[data[0] % 3]);
        m.action(act::SetPatternObject, ship.record());
        m.action(act::RecordPattern);
        std::vector<std::pair<std::int16_t, std::int16_t>> positions;
        for (std::size_t i = 1; i + 2 < size; i += 3) {
            ship.setPosition(
                static_cast<std::int16_t>(ship.x() + static_cast<std::int8_t>(data[i]) * 300),
                static_cast<std::int16_t>(ship.y() + static_cast<std::int8_t>(data[i + 1])));
            ship.setDirection(static_cast<std::int16_t>(ship.direction() +
                                                        static_cast<std::int8_t>(data[i + 2])));
            m.handle();
            positions.emplace_back(ship.x(), ship.y());
        }
        if (m.condition(vnhost::condition::PatternRecording) == 1) {
            const std::int16_t length = yx::Get(m.record(), yx::run_data::patternPos);
            std::string recorded(static_cast<std::size_t>(length), '\0');
            win16::CopyFromFar(recorded.data(),
                               win16::MAKELP(fuzz::module().instance(),
                                             yx::Get(m.record(), yx::run_data::patternText)),
                               0, static_cast<win16::DWORD>(length));
            m.actionWithText(act::SavePattern, file);
            m.actionWithText(act::LoadPattern, file);
            std::string loaded(static_cast<std::size_t>(length), '\0');
            win16::CopyFromFar(loaded.data(),
                               win16::MAKELP(fuzz::module().instance(),
                                             yx::Get(m.record(), yx::run_data::patternText)),
                               0, static_cast<win16::DWORD>(length));
            fuzz::require(loaded == recorded,
                          "saved and loaded, a recording comes back byte for byte");
            // The first frame takes the reference, so the recording starts where the ship stood
            // then.
            if (!positions.empty()) {
                ship.setPosition(positions[0].first, positions[0].second);
            }
            m.action(act::RunPattern);
            for (const auto& [x, y] : positions) {
                m.handle();
                fuzz::require(ship.x() == x && ship.y() == y, "the replay retraces the recording");
            }
        }
    }
    std::remove(file.c_str());
    return 0;
}
