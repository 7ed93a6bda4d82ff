// What the module did where an author expects something else, in words: an action that the
// player undoes or shifts because it ran inside the player's own step, a pin the module did not
// make or that pins an object to itself, an action with nothing chosen to act on, and, before
// the first frame, Run Command texts with bytes that do nothing and conditions that always or
// never hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "morphel/diagnostics.h"
#include "morphel/scene.h"
#include "morphel/vnhost_names.h"

namespace morphel {

// Where an action ran, if inside the step of its own object's player.
struct InStep {
    bool ending;        // the step raised Reached End of Pattern, after which the player goes Idle
    std::string event;  // the event whose lines ran the action, as the editor names it
};

// For an action on `morphel` run inside its own player's step: what the player does to it
// afterwards and the form that works, or nothing when the action works there. `position` is
// "Get Position" once the step has ended.
std::optional<std::string> undoneByTheStep(const Call& action, const InStep& step, int position);

// Whether `undoneByTheStep` can only be told once the step has ended (the position it leaves).
bool toldAfterTheStep(WORD action, const InStep& step);

// The objects a Morphel object has chosen, by name: empty when none is, and `gone` when the
// chosen object was destroyed.
struct Chosen {
    std::string parent, child, patternObject, hotSpotObject;
    bool parentGone = false, childGone = false, patternObjectGone = false,
         hotSpotObjectGone = false;
};

// For an action that needs a chosen object: why it did nothing, or nothing when it had one.
std::optional<std::string> nothingToActOn(const Call& action, const Chosen& chosen);

// For a pin that was made: what pinning an object to itself does, or nothing.
std::optional<std::string> pinnedToItself(const Chosen& chosen, std::int16_t dx, std::int16_t dy);

// What can be told of a scene before it plays: each Run Command text's bytes that do nothing,
// and conditions under `if` that always or never hold.
void explainBeforePlay(const Scene& scene, Diagnostics& diagnostics);

}  // namespace morphel
