// The player and the group scans on arbitrary pattern files and starting groups ("Set
// Position"), stepping until the player stalls (one stalled step is checked), ends or has
// played every group.
// Property: after every step the position in the text, "Get Position", the object's position
// and direction and the events raised are what an independent model of the player gives: the
// end event comes exactly in the step that starts at the text's size, "Get Position" counts the
// groups closed before the position (never past the size) plus 1, and each group moves the
// object as the command model says.
#include "harness.h"
#include "host/run_data.h"

namespace {

constexpr int kGroupCapacity = 1023;  // the characters of a group that are played

struct PlayerModel {
    std::string text;
    std::int16_t pos = 0;
    fuzz::CommandModel commands{fuzz::Pose{}};
    int ends = 0;

    std::int16_t size() const { return static_cast<std::int16_t>(text.size()); }

    // The group scan over the first `limit` bytes: the closed groups, and the "(" of group
    // `wanted` (counted from 1) if it opens there, or -1.
    struct Scan {
        std::int32_t closed = 0;
        std::int32_t foundAt = -1;
    };
    Scan scan(std::int32_t limit, std::int32_t wanted) const {
        Scan result;
        bool inside = false;
        for (std::int32_t i = 0; i < limit; ++i) {
            if (!inside && text[i] == '(') {
                inside = true;
                if (result.closed + 1 == wanted) {
                    result.foundAt = i;
                    return result;
                }
            } else if (inside && text[i] == ')') {
                inside = false;
                ++result.closed;
            }
        }
        return result;
    }
    void setPosition(std::int32_t group) {
        const std::int32_t at = scan(size(), group).foundAt;
        if (at >= 0) {
            pos = static_cast<std::int16_t>(at);
        }
    }
    std::int32_t position() const {
        return scan(std::max<std::int32_t>(0, std::min(pos, size())), 0).closed + 1;
    }
    enum class Step { Played, Stalled, Ended };
    Step step() {
        if (pos == size()) {
            ++ends;
            return Step::Ended;
        }
        if (pos > size() || pos < 0 || text[pos] != '(') {
            return Step::Stalled;
        }
        std::int32_t end = pos + 1;
        while (end < size() && text[end] != ')') {
            ++end;
        }
        const std::string group = text.substr(pos + 1, end - pos - 1);
        commands.run(group.substr(0, kGroupCapacity));
        pos = fuzz::wrap16(end + 1);
        return Step::Played;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size - 2 > 32767) {
        return 0;
    }
    static const fuzz::ScratchFile scratch("player.pat");
    const std::string& file = scratch.write(data + 2, size - 2);
    const fuzz::Scene scene;
    vnhost::Runtime& host = scene.host();
    vnhost::MorphelObject& m = host.createMorphel("m");
    vnhost::HostObject& ship = host.createObject("ship");
    m.action(vnhost::action::SetPatternObject, ship.record());
    m.actionWithText(vnhost::action::LoadPattern, file);
    const std::int32_t group = data[0] | data[1] << 8;
    m.action(vnhost::action::SetPosition, static_cast<win16::DWORD>(group));
    m.action(vnhost::action::RunPattern);

    PlayerModel model;
    model.text = fuzz::textModeRead(std::string(reinterpret_cast<const char*>(data + 2), size - 2));
    model.setPosition(group);
    for (std::size_t frame = 0; frame < size + 2; ++frame) {
        m.handle();
        const PlayerModel::Step step = model.step();
        fuzz::require(yx::Get(m.record(), yx::run_data::patternPos) == model.pos,
                      "the position after each step is the model's");
        fuzz::require(fuzz::poseOf(ship) == model.commands.pose(),
                      "each group moves the object as the model does");
        fuzz::require(fuzz::eventsOf(host, yx::kPatternEventCode) == model.commands.events(),
                      "each group raises the model's events");
        fuzz::require(
            static_cast<int>(fuzz::eventsOf(host, yx::kPatternEndCode).size()) == model.ends,
            "the end event comes exactly when the position reaches the size");
        fuzz::require(m.expression(vnhost::expression::Position) ==
                          static_cast<win16::DWORD>(model.position()),
                      "Get Position counts the groups played, plus 1");
        if (step == PlayerModel::Step::Ended) {
            fuzz::require(m.condition(vnhost::condition::PatternRunning) == 0,
                          "the end makes the player idle");
            break;
        }
        if (step == PlayerModel::Step::Stalled) {
            // A stalled player stays as it is, frame after frame: one stalled frame shows it.
            fuzz::require(m.condition(vnhost::condition::PatternRunning) == 1,
                          "a stalled player keeps running");
            break;
        }
    }
    return 0;
}
