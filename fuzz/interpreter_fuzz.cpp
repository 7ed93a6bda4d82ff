// The command interpreter on arbitrary texts ("Run Command"), with event lines that run a part of
// the same text again on the same object from inside the callback, up to two levels deep and at
// most kReentries times an input, so that every input runs in milliseconds.
// Property: the object's final position and direction, and every event raised with its value
// in order, are what an independent model of the seven commands (16-bit wrapping) gives for the
// same texts and the same re-entries; and "Pattern Event" then holds for the last event's value
// and not for that value plus 65536.
#include "harness.h"

namespace {

constexpr int kDeepest = 2;
constexpr int kReentries = 16;
constexpr fuzz::Pose kStart{100, 100, 0};

// The part of the text that the event with `value` runs again; the host hands it over as a
// zero-terminated text.
std::string reentered(const std::string& text, std::int16_t value) {
    const std::string part = text.substr(static_cast<std::size_t>(value & 0x7FFF) % text.size());
    return part.substr(0, part.find('\0'));
}

// Runs `first` in the model with the harness's re-entry rule.
fuzz::CommandModel modelled(const std::string& text, const std::string& first) {
    fuzz::CommandModel model(kStart);
    int depth = 0, reentries = 0;
    model.onEvent = [&](std::int16_t value) {
        if (depth < kDeepest && reentries < kReentries) {
            ++depth;
            ++reentries;
            model.run(reentered(text, value));
            --depth;
        }
    };
    model.run(first);
    return model;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const fuzz::Scene scene;
    vnhost::Runtime& host = scene.host();
    vnhost::MorphelObject& m = host.createMorphel("m");
    vnhost::HostObject& ship = host.createObject("ship", kStart.x, kStart.y, kStart.direction);
    m.action(vnhost::action::SetPatternObject, ship.record());
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string first = text.substr(0, text.find('\0'));
    int depth = 0, reentries = 0;
    host.setEventLines([&](vnhost::MorphelObject& object, win16::WORD, std::int32_t value) {
        if (depth < kDeepest && reentries < kReentries) {
            ++depth;
            ++reentries;
            object.actionWithText(vnhost::action::RunCommand, reentered(text, fuzz::wrap16(value)));
            --depth;
        }
    });
    m.actionWithText(vnhost::action::RunCommand, first);
    host.setEventLines(nullptr);

    const fuzz::CommandModel model = modelled(text, first);
    fuzz::require(fuzz::poseOf(ship) == model.pose(), "the object ends where the model puts it");
    fuzz::require(fuzz::eventsOf(host, yx::kPatternEventCode) == model.events(),
                  "the events and their values are the model's, in order");
    if (!model.events().empty()) {
        const auto last = static_cast<win16::DWORD>(std::int32_t{model.events().back()});
        fuzz::require(m.condition(vnhost::condition::PatternEvent, last) == 1,
                      "Pattern Event holds for the last event raised");
        fuzz::require(m.condition(vnhost::condition::PatternEvent, last + 65536) == 0,
                      "Pattern Event compares all 32 bits");
    }
    return 0;
}
