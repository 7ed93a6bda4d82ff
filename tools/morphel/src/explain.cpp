// Explanations of what the module did where an author expects something else. Each says what
// the module does, why, and the form that works; docs/morphel.md ("Loops and jumps") has them
// at length.
#include "morphel/explain.h"

#include "morphel/lint.h"

namespace morphel {
namespace {

// Goes last in a message, so it brings its own leading blank. It is a plain pointer: joining it to
// a string literal needs a std::string on one side, as the recording message below shows.
constexpr const char* kSeeLoops = " (docs/morphel.md, \"Loops and jumps\")";

// The action as written, without its object: "Restart Pattern".
std::string what(const Call& a) {
    // For "Ship: Restart Pattern" the colon is at 4, the search for a non-blank starts at 5 and
    // stops at 6, which leaves "Restart Pattern". Without a colon the whole source is kept.
    // Something other than blanks must follow the colon, since substr throws when the search finds
    // nothing.
    const std::size_t colon = a.source.find(':');
    const std::size_t start = colon == std::string::npos ? 0 : colon + 1;
    return a.source.substr(a.source.find_first_not_of(' ', start));
}

std::string quoted(const std::string& condition) {
    return "if = [\"" + condition + "\"]";
}

}  // namespace

// Both actions set the position while the player is still inside a group, and the player adds that
// group's length afterwards. An event raised at the end of the pattern is excluded here, so
// Restart Pattern there gets the other explanation in undoneByTheStep.
bool toldAfterTheStep(WORD action, const InStep& step) {
    return !step.ending && (action == action::RestartPattern || action == action::SetPosition);
}

// At most one of the three tests can match: the first two need step.ending, and toldAfterTheStep
// needs it to be false. The position is used by the third message only. An action that the player
// leaves alone gives nullopt.
std::optional<std::string> undoneByTheStep(const Call& a, const InStep& step, int position) {
    const std::string& m = a.morphel;
    if (step.ending && (a.code == action::RunPattern || a.code == action::RestartPattern)) {
        return what(a) + " does nothing here: " + m +
               "'s player raised Reached End of Pattern, and it makes the pattern Idle as soon "
               "as this event's lines have run. Restart it from an ordinary line, which runs "
               "before the player in the next frame: " +
               quoted("not " + m + ": Pattern Running") + kSeeLoops;
    }
    if (step.ending && a.code == action::RecordPattern) {
        return what(a) + " starts no recording here: " + m +
               "'s player raised Reached End of Pattern, and it makes the object Idle as soon as "
               "this event's lines have run; the new recording is left empty. Record from an "
               "ordinary line" +
               std::string(kSeeLoops);
    }
    if (toldAfterTheStep(a.code, step)) {
        return what(a) + " inside " + step.event + " does not go where it says: " + m +
               "'s player raised the event from the group it is playing, and adds that group's "
               "length to the position once the group is done, so it goes on from the wrong "
               "place (Get Position is now " +
               std::to_string(position) +
               "). Jump from an ordinary line, which runs in the next frame before the player: " +
               quoted(m + ": " + step.event) + kSeeLoops;
    }
    return std::nullopt;
}

// Looks up which chosen object the action needs and explains its absence. Actions outside the
// switch need no chosen object here and give nullopt, so a new action that depends on one must be
// added as a case.
std::optional<std::string> nothingToActOn(const Call& a, const Chosen& c) {
    // An object counts as present only when it has a name and has not been destroyed. The two ways
    // to fail get different messages, and only the one for an object never chosen names the action
    // that chooses it.
    const auto missing = [&](const std::string& name, bool gone, const char* role,
                             const char* chooser) -> std::optional<std::string> {
        if (!name.empty() && !gone) {
            return std::nullopt;
        }
        const std::string did = a.code == action::PinChild ? " made no pin"
                                : a.code == action::RunPattern || a.code == action::RestartPattern
                                    ? " plays a pattern that moves nothing"
                                    : " does nothing";
        if (gone) {
            return what(a) + did + ": the chosen " + role + " '" + name + "' was destroyed";
        }
        return what(a) + did + ": no " + role + " is chosen; choose one first with " + chooser;
    };
    switch (a.code) {
        case action::PinChild:
            // A pin needs both objects, and the parent is looked at first. With neither chosen the
            // author reads about the parent alone, and about the child only once the parent is
            // there.
            if (auto parent = missing(c.parent, c.parentGone, "parent", "Set Parent to OBJECT")) {
                return parent;
            }
            return missing(c.child, c.childGone, "child", "Set Child to OBJECT");
        case action::LinkDirection:
        case action::ChangeX:
        case action::ChangeY:
        case action::UnpinChild:
            return missing(c.child, c.childGone, "child", "Set Child to OBJECT");
        case action::UnpinParent:
            return missing(c.parent, c.parentGone, "parent", "Set Parent to OBJECT");
        case action::SetHotSpotX:
        case action::SetHotSpotY:
            return missing(c.hotSpotObject, c.hotSpotObjectGone, "hot spot object",
                           "Set Hot Spot Object to OBJECT");
        case action::RunPattern:
        case action::RestartPattern:
            return missing(c.patternObject, c.patternObjectGone, "pattern object",
                           "Set Pattern Object to OBJECT");
        default:
            return std::nullopt;
    }
}

// Compares names alone, so two empty names are equal as well; it makes sense only for a pin whose
// parent and child are both chosen, which nothingToActOn can tell.
std::optional<std::string> pinnedToItself(const Chosen& c, std::int16_t dx, std::int16_t dy) {
    if (c.parent != c.child) {
        return std::nullopt;
    }
    const std::string offset = "(" + std::to_string(dx) + ", " + std::to_string(dy) + ")";
    // The offset is applied in every frame, so (2, 0) shifts the object by 2 each time and it
    // drifts, while (0, 0) leaves it where it is.
    return "Pin Child to Parent pins " + c.child + " to itself: every frame's link pass moves " +
           c.child + " by the pin's offset " + offset + " from where it stands" +
           (dx == 0 && dy == 0 ? ", so the pin moves nothing" : ", so it drifts") +
           "; choose another parent with Set Parent to OBJECT";
}

// Reports what can be told from the scene's text alone, without playing it. Within a line,
// warnings about actions come before those about conditions.
void explainBeforePlay(const Scene& scene, Diagnostics& diagnostics) {
    const auto warn = [&](const Call& c, const std::string& message) {
        diagnostics.report(
            Diagnostic{Diagnostic::Severity::Warning, scene.file, c.line, 0, c.morphel, message});
    };
    for (const EventLine& line : scene.lines) {
        for (const Call& a : line.actions) {
            if (a.kind == Call::Kind::Action && a.code == action::RunCommand) {
                // A Run Command call must have its text as first argument; at() throws if there is
                // none.
                const std::string& text = a.arguments.at(0).text;
                // Folding gives one warning for each kind of finding, however often the text
                // repeats it. The folded lines are strings of their own, so they outlive the
                // temporary lint result they came from.
                for (const std::string& said : folded(lintCommandText(text).findings)) {
                    warn(a, "Run Command " + text + ": " + said);
                }
            }
        }
        for (const Call& c : line.conditions) {
            // The condition is true at every test, so its plain form always holds and its negated
            // form never does; either way it decides nothing under 'if'.
            if (c.code == condition::PatternEnd) {
                warn(c, "'" + c.source + "' " + (c.negated ? "never" : "always") +
                            " holds under 'if': Reached End of Pattern is true whenever it is "
                            "tested; it is meant as a trigger, when = \"" +
                            c.morphel + ": Reached End of Pattern\"");
            }
        }
    }
}

}  // namespace morphel
