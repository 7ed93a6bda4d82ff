// The recorder under arbitrary movements and turns, in each of the three direction modes.
// Properties: the recorded pattern, saved and loaded again, comes back byte for byte; and played
// from where the recording began it puts the object, frame by frame, at the recorded position
// and at the direction that an independent model of the mode gives: in Absolute the direction
// recorded, in Relative the start plus every recorded turn, in Ignore the start; a turn counts
// only when the direction changed modulo 32 (the remainder taking the sign of the direction).
#include <vector>

#include "harness.h"
#include "host/run_data.h"

namespace {

enum class Mode { Absolute, Relative, Ignore };

// The direction that replaying the recording gives after each frame, from the directions that
// the object had in the recorded frames.
std::vector<std::int16_t> replayedDirections(Mode mode, const std::vector<std::int16_t>& seen) {
    std::vector<std::int16_t> out;
    std::int16_t reference = seen.empty() ? 0 : seen[0];
    std::int16_t replayed = reference;
    for (const std::int16_t direction : seen) {
        if (direction % 32 != reference % 32) {
            if (mode == Mode::Absolute) {
                replayed = direction;
            } else if (mode == Mode::Relative) {
                replayed = fuzz::wrap16(replayed + direction - reference);
            }
            reference = direction;
        }
        out.push_back(replayed);
    }
    return out;
}

std::string recordedText(const vnhost::MorphelObject& m, std::int16_t length) {
    std::string text(static_cast<std::size_t>(length), '\0');
    win16::CopyFromFar(
        text.data(),
        win16::MAKELP(fuzz::module().instance(), yx::Get(m.record(), yx::run_data::patternText)), 0,
        static_cast<win16::DWORD>(length));
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    static const fuzz::ScratchFile scratch("recorded.pat");
    const std::string& file = scratch.path();
    namespace act = vnhost::action;
    const fuzz::Scene scene;
    vnhost::Runtime& host = scene.host();
    vnhost::MorphelObject& m = host.createMorphel("m");
    vnhost::HostObject& ship = host.createObject("ship", 7, 9);
    const Mode mode = static_cast<Mode>(data[0] % 3);
    const win16::WORD modeActions[] = {act::DirectionsAbsolute, act::DirectionsRelative,
                                       act::DirectionsIgnore};
    m.action(modeActions[static_cast<int>(mode)]);
    m.action(act::SetPatternObject, ship.record());
    m.action(act::RecordPattern);
    std::vector<fuzz::Pose> poses;
    for (std::size_t i = 1; i + 2 < size; i += 3) {
        ship.setPosition(
            static_cast<std::int16_t>(ship.x() + static_cast<std::int8_t>(data[i]) * 300),
            static_cast<std::int16_t>(ship.y() + static_cast<std::int8_t>(data[i + 1])));
        ship.setDirection(
            static_cast<std::int16_t>(ship.direction() + static_cast<std::int8_t>(data[i + 2])));
        m.handle();
        poses.push_back(fuzz::poseOf(ship));
    }
    if (m.condition(vnhost::condition::PatternRecording) == 1 && !poses.empty()) {
        const std::int16_t length = yx::Get(m.record(), yx::run_data::patternPos);
        const std::string recorded = recordedText(m, length);
        m.actionWithText(act::SavePattern, file);
        m.actionWithText(act::LoadPattern, file);
        fuzz::require(yx::Get(m.record(), yx::run_data::patternSize) == length &&
                          recordedText(m, length) == recorded,
                      "saved and loaded, a recording comes back byte for byte");
        // The first frame takes the reference, so the replay starts where the ship stood and
        // pointed then.
        ship.setPosition(poses[0].x, poses[0].y);
        ship.setDirection(poses[0].direction);
        std::vector<std::int16_t> directions;
        for (const fuzz::Pose& p : poses) {
            directions.push_back(p.direction);
        }
        const std::vector<std::int16_t> expected = replayedDirections(mode, directions);
        m.action(act::RunPattern);
        for (std::size_t frame = 0; frame < poses.size(); ++frame) {
            m.handle();
            fuzz::require(ship.x() == poses[frame].x && ship.y() == poses[frame].y,
                          "the replay retraces the recorded positions");
            fuzz::require(ship.direction() == expected[frame],
                          "the replay turns as the direction mode says");
        }
    }
    std::remove(file.c_str());
    return 0;
}
