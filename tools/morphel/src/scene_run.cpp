// Playing a scene through the module, frame by frame, as the host's run-time player does: host
// movements first, then the event lines in order, then each Morphel object's frame handler, with
// the raised conditions' lines run from inside the module's raiseEvent call. What the module
// does not report (a pattern file that did not load, a save that did not reach the disk, a pin
// or a recording refused for want of room) and what it did where an author expects otherwise,
// the runner finds out through the module's exports and reports with its frame.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "morphel/explain.h"
#include "morphel/output.h"
#include "morphel/pattern_tools.h"
#include "morphel/scene.h"
#include "morphel/trace.h"
#include "win16/debug.h"

namespace morphel {
namespace {

namespace fs = std::filesystem;
using Severity = Diagnostic::Severity;

// Runs a scene in its own folder, so that pattern files are opened by the names the scene gives.
class InFolder {
  public:
    explicit InFolder(const std::string& folder) : saved_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~InFolder() {
        std::error_code ignored;
        fs::current_path(saved_, ignored);
    }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

  private:
    fs::path saved_;
};

// A folder of the tool's own for the copies that saves are checked against, made when first
// needed and removed with what it holds.
class ScratchFolder {
  public:
    ScratchFolder() = default;
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) {
            fs::remove_all(path_, ignored);
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // A file name in the folder; empty when no folder can be made.
    std::string file(const std::string& name) {
        if (path_.empty()) {
            std::error_code error;
            std::string made = (fs::temp_directory_path(error) / "morphel-XXXXXX").string();
            if (!error && mkdtemp(made.data()) != nullptr) {
                path_ = made;
            }
        }
        return path_.empty() ? "" : path_ + "/" + name;
    }

  private:
    std::string path_;
};

// What a file holds, when it is a regular file that can be read.
std::optional<std::string> fileBytes(const std::string& path) {
    PatternFile file = readPatternFile(path);
    if (file.state != PatternFile::State::Read) {
        return std::nullopt;
    }
    return std::move(file.bytes);
}

// A step of one Morphel object's player, while it runs.
struct Step {
    MorphelObject* morphel;
    InStep where{false, ""};
    bool textReplaced = false;
    std::vector<const Call*> toTell;  // said once the step has ended
};

class Runner {
  public:
    Runner(const Scene& scene, const Module& module, Diagnostics& diagnostics,
           const RunOptions& options)
        : scene_(scene),
          module_(module),
          runtime_(std::make_unique<Runtime>(module)),
          names_(module),
          diagnostics_(diagnostics),
          options_(options) {
        for (const ObjectSpec& given : scene.objects) {
            HostObject& o = runtime_->createObject(given.name, given.x, given.y, given.direction);
            o.setHotSpot(given.hotSpotX, given.hotSpotY);
            o.setFixedValue(given.fixedValue);
            objects_[given.name] = &o;
            records_[given.name] = o.record();
        }
        for (const std::string& name : scene.morphels) {
            MorphelObject& m = runtime_->createMorphel(name);
            morphels_[name] = &m;
            objects_[name] = &m;
            records_[name] = m.record();
        }
        for (const TraceField& f : scene.fields) {
            result_.columns.push_back(f.object + "." + f.field);
        }
        for (const std::vector<Call>* calls : {&scene.expressions, &scene.conditions}) {
            for (const Call& c : *calls) {
                result_.columns.push_back(c.source);
            }
        }
        if (options.keepPictures) {
            for (const ObjectSpec& given : scene.objects) {
                result_.tracks.push_back(ObjectTrack{given.name, given.width, given.height, {}});
            }
        }
        runtime_->setEventLines(
            [this](MorphelObject& m, WORD code, std::int32_t value) { raised(m, code, value); });
    }
    ~Runner() {
        if (runtime_) {
            runtime_->setEventLines(nullptr);
        }
    }
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    RunResult run(int frames) {
        explainBeforePlay(scene_, diagnostics_);
        warnOfFramesThatNeverCome(frames);
        for (FrameSink* sink : options_.sinks) {
            sink->begin(result_.columns);
        }
        sampleTracks();
        for (frame_ = 1; frame_ <= frames && playFrame(); ++frame_) {
        }
        result_.frames = played_;
        closePins(result_.frames, [](const PinSpan&) { return true; });
        return std::move(result_);
    }

  private:
    // Plays one frame whole; false when the run stops in it.
    bool playFrame() {
        if (options_.stopSignal != nullptr && *options_.stopSignal != 0) {
            const int signal = static_cast<int>(*options_.stopSignal);
            return stop(RunStop::Kind::Signal, "",
                        std::string("a signal asked it to (") + strsignal(signal) + ")", signal);
        }
        try {
            moveObjects();
            for (const EventLine& line : scene_.lines) {
                if (triggers(line.trigger) && conditionsHold(line)) {
                    act(line);
                }
            }
            for (const std::string& name : scene_.morphels) {
                if (MorphelObject* m = morphel(name)) {
                    handle(*m);
                }
            }
            endFrame();
            return true;
        } catch (const OutputError& e) {
            return stop(RunStop::Kind::Output, e.output(), e.what());
        } catch (const win16::GeneralProtectionFault& e) {
            // The module's state is not known after a fault: it is not called again.
            static_cast<void>(runtime_.release());
            return stop(RunStop::Kind::Fault, "", std::string("the module faulted: ") + e.what());
        } catch (const SceneError& e) {
            return stop(RunStop::Kind::Mistake, "", e.what());
        }
    }

    bool stop(RunStop::Kind kind, const std::string& output, const std::string& reason,
              int signal = 0) {
        result_.stop = RunStop{kind, frame_, signal, output, reason};
        eventsOfFrame_.clear();
        return false;
    }

    void report(Severity severity, int line, const std::string& object, const std::string& message,
                const std::string& repeatKey = "") {
        diagnostics_.report(Diagnostic{severity, scene_.file, line, frame_, object, message},
                            repeatKey);
    }

    void warnOfFramesThatNeverCome(int frames) {
        const std::string plays = "the scene plays " + std::to_string(frames) + " frame(s)";
        for (const EventLine& line : scene_.lines) {
            const Trigger& t = line.trigger;
            if ((t.kind == Trigger::Kind::Frame || t.kind == Trigger::Kind::Every) &&
                t.frame > frames) {
                report(Severity::Warning, t.line, "",
                       std::string(t.kind == Trigger::Kind::Frame ? "frame " : "every ") +
                           std::to_string(t.frame) + " never comes: " + plays);
            }
        }
        for (const ObjectSpec& o : scene_.objects) {
            for (const Keyframe& k : o.keyframes) {
                if (k.frame > frames) {
                    report(Severity::Warning, o.line, o.name,
                           "the keyframe of frame " + std::to_string(k.frame) +
                               " never comes: " + plays);
                }
            }
        }
    }

    MorphelObject* morphel(const std::string& name) {
        const auto it = morphels_.find(name);
        return it == morphels_.end() ? nullptr : it->second;
    }
    HostObject* object(const std::string& name) {
        const auto it = objects_.find(name);
        return it == objects_.end() ? nullptr : it->second;
    }

    // A 16-bit sum as the host makes it, with a warning the first time it wraps for a field.
    std::int16_t wrapped(std::int64_t value, const std::string& name, const char* field, int line) {
        const auto stored = static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFF));
        if (stored != value) {
            report(Severity::Warning, line, name,
                   std::string(field) + " " + std::to_string(value) +
                       " does not fit in 16 bits; the host stores " + std::to_string(stored),
                   "wrap:" + name + ":" + field);
        }
        return stored;
    }

    void moveObjects() {
        for (const ObjectSpec& given : scene_.objects) {
            HostObject* o = object(given.name);
            if (o == nullptr) {
                continue;
            }
            if (given.dx != 0 || given.dy != 0) {
                o->setPosition(wrapped(o->x() + given.dx, given.name, "x", given.line),
                               wrapped(o->y() + given.dy, given.name, "y", given.line));
            }
            if (given.turn != 0) {
                o->setDirection(
                    wrapped(o->direction() + given.turn, given.name, "direction", given.line));
            }
            for (const Keyframe& k : given.keyframes) {
                if (k.frame == frame_) {
                    o->setPosition(k.x, k.y);
                    jumped_.insert(given.name);
                }
            }
        }
    }

    bool triggers(const Trigger& t) const {
        switch (t.kind) {
            case Trigger::Kind::Start:
                return frame_ == 1;
            case Trigger::Kind::Always:
                return true;
            case Trigger::Kind::Frame:
                return frame_ == t.frame;
            case Trigger::Kind::Every:
                return frame_ % t.frame == 0;
            case Trigger::Kind::Raised:
                break;
        }
        return false;
    }

    DWORD slot(const Argument& a) {
        switch (a.kind) {
            case Argument::Kind::Object:
                return records_.at(a.text);
            case Argument::Kind::Expression:
                return evaluate(a.expression[0]);
            default:
                return static_cast<DWORD>(a.value);
        }
    }

    DWORD evaluate(const Call& e) {
        MorphelObject* m = morphel(e.morphel);
        if (m == nullptr) {
            throw SceneError(scene_.file, e.line,
                             "frame " + std::to_string(frame_) + ": '" + e.morphel +
                                 "' was destroyed, and '" + e.source + "' reads it");
        }
        std::vector<std::int32_t> parameters;
        for (const Argument& a : e.arguments) {
            parameters.push_back(static_cast<std::int32_t>(slot(a)));
        }
        return m->expression(e.code, parameters);
    }

    bool holds(const Call& c) {
        MorphelObject* m = morphel(c.morphel);
        if (m == nullptr) {
            return false;
        }
        const DWORD first = c.arguments.empty() ? 0 : slot(c.arguments[0]);
        return (m->condition(c.code, first) == 1) != c.negated;
    }

    bool conditionsHold(const EventLine& line) {
        for (const Call& c : line.conditions) {
            if (!holds(c)) {
                return false;
            }
        }
        return true;
    }

    void act(const EventLine& line) {
        for (const Call& a : line.actions) {
            a.kind == Call::Kind::Host ? hostAction(a) : moduleAction(a);
        }
    }

    void hostAction(const Call& a) {
        const std::string& name = a.arguments[0].text;
        HostObject* o = object(name);
        if (o == nullptr) {
            return;
        }
        // A whole 64-bit sum: a host movement of -2147483648 from a negative place must wrap at
        // 16 bits as the host stores it, not overflow on the way there.
        const auto n = [&](std::size_t i) {
            return std::int64_t{static_cast<std::int32_t>(slot(a.arguments[i]))};
        };
        if (a.morphel == "set") {
            o->setPosition(wrapped(n(1), name, "x", a.line), wrapped(n(2), name, "y", a.line));
            jumped_.insert(name);
        } else if (a.morphel == "move") {
            o->setPosition(wrapped(o->x() + n(1), name, "x", a.line),
                           wrapped(o->y() + n(2), name, "y", a.line));
        } else if (a.morphel == "turn") {
            o->setDirection(wrapped(o->direction() + n(1), name, "direction", a.line));
        } else {
            closePins(frame_ - 1, [&](const PinSpan& p) {
                return p.parent == name || p.child == name || p.morphel == name;
            });
            if (std::find(inEvent_.begin(), inEvent_.end(), name) != inEvent_.end()) {
                report(Severity::Warning, a.line, name,
                       "destroyed inside its own event: the module stops what raised the event "
                       "and touches the object no more");
            }
            objects_.erase(name);
            morphels_.erase(name);
            runtime_->destroy(*o);
        }
    }

    void moduleAction(const Call& a) {
        MorphelObject* m = morphel(a.morphel);
        if (m == nullptr) {
            return;
        }
        if (!a.arguments.empty() && a.arguments[0].kind == Argument::Kind::Text) {
            textAction(*m, a);
        } else {
            const bool pins = a.code == action::PinChild;
            const DWORD childrenBefore = pins ? m->expression(expression::ChildCount) : 0;
            const DWORD first = a.arguments.size() > 0 ? slot(a.arguments[0]) : 0;
            const DWORD second = a.arguments.size() > 1 ? slot(a.arguments[1]) : 0;
            if (const auto idle = nothingToActOn(a, chosen(m->name()))) {
                report(Severity::Warning, a.line, m->name(), *idle, "idle:" + a.source);
            }
            m->action(a.code, first, second);
            followChoices(*m, a, childrenBefore, first, second);
        }
        // Run Command may have raised an event whose lines destroyed the object.
        m = morphel(a.morphel);
        if (m != nullptr) {
            tellOfTheStep(*m, a);
        }
    }

    void textAction(MorphelObject& m, const Call& a) {
        const std::string& name = a.arguments[0].text;
        const std::optional<std::string> before =
            a.code == action::SavePattern ? fileBytes(name) : std::nullopt;
        // A file to be loaded is played on the scratch object first, while the heap has not yet
        // given the object's own copy its room.
        const PatternFile file =
            a.code == action::LoadPattern ? readPatternFile(name) : PatternFile{};
        const PatternReport* pattern =
            a.code == action::LoadPattern && file.state == PatternFile::State::Read
                ? &check(file.bytes, name)
                : nullptr;
        m.actionWithText(a.code, name);
        // Run Command may have raised an event whose lines destroyed the object.
        MorphelObject* still = morphel(a.morphel);
        if (still == nullptr) {
            return;
        }
        if (a.code == action::SavePattern) {
            checkSave(*still, a, before);
        } else if (a.code == action::LoadPattern) {
            checkLoad(*still, a, file, pattern);
        }
    }

    // An action on the Morphel object whose player is in its step: what the step does to it.
    void tellOfTheStep(MorphelObject& m, const Call& a) {
        if (!step_ || step_->morphel != &m) {
            return;
        }
        if (step_->where.ending) {
            if (const auto undone = undoneByTheStep(a, step_->where, 0)) {
                report(Severity::Warning, a.line, m.name(), *undone, "step:" + a.source);
            }
        } else if (a.code == action::LoadPattern || a.code == action::RecordPattern) {
            step_->textReplaced = true;  // the step then leaves the new position alone
        } else if (toldAfterTheStep(a.code, step_->where)) {
            step_->toTell.push_back(&a);
        }
    }

    void checkLoad(MorphelObject& m, const Call& a, const PatternFile& file,
                   const PatternReport* played) {
        const std::string& name = a.arguments[0].text;
        const std::string what = "Load Pattern from " + name + ": ";
        if (played == nullptr) {
            report(Severity::Error, a.line, m.name(),
                   what + file.reason +
                       "; the object is left with no pattern: Run Pattern then stays Running "
                       "with no movement and no end event");
            return;
        }
        const PatternReport& pattern = *played;
        const int commands = static_cast<int>(m.expression(expression::CountCommands));
        if (!pattern.loads) {
            report(Severity::Error, a.line, m.name(), what + pattern.stop);
            return;
        }
        if (commands == 0 && pattern.lint.closedGroups > 0) {
            report(Severity::Error, a.line, m.name(),
                   what + "the module's heap had no room for its " +
                       std::to_string(file.bytes.size()) +
                       " bytes; the object is left with no pattern");
            return;
        }
        for (const LintFinding& f : pattern.lint.findings) {
            if (f.topic == LintFinding::Topic::Bytes) {
                report(Severity::Warning, a.line, m.name(), what + f.message,
                       "lint:" + name + ":" + f.kind);
            }
        }
        if (!pattern.known) {
            report(Severity::Warning, a.line, m.name(), what + pattern.lines.back());
        } else if (pattern.playsNothing) {
            report(Severity::Error, a.line, m.name(), what + "not a pattern: " + pattern.stop);
        } else if (!pattern.plays) {
            report(Severity::Warning, a.line, m.name(),
                   what + "the pattern can never end: " + pattern.stop);
        }
    }

    // The module's play of a file's bytes, once for each text a scene loads.
    const PatternReport& check(const std::string& bytes, const std::string& name) {
        const auto known = checked_.find(bytes);
        if (known != checked_.end()) {
            return known->second;
        }
        return checked_.emplace(bytes, checkPattern(bytes, name, module_)).first->second;
    }

    // The module itself says what the save should have written: "Save Pattern" again, into a
    // scratch file, leaves the object as the first save did (Idle, the same text and position).
    void checkSave(MorphelObject& m, const Call& a, const std::optional<std::string>& before) {
        const std::string& name = a.arguments[0].text;
        const std::optional<std::string> after = fileBytes(name);
        const std::string copy = scratch_.file("saved.pat");
        std::optional<std::string> expected;
        if (!copy.empty()) {
            m.actionWithText(action::SavePattern, copy);
            expected = fileBytes(copy);
        }
        if (after && (!expected || after == expected)) {
            return;
        }
        std::string what = "Save Pattern to " + name + " failed: ";
        std::error_code error;
        if (fs::is_directory(name, error)) {
            what += "it is a folder, not a file";
        } else if (!after) {
            what += "no file was written";
        } else if (before && after == before) {
            what += "the file was not replaced: it still holds its old " +
                    std::to_string(after->size()) + " bytes";
        } else if (after->size() < expected->size() &&
                   expected->compare(0, after->size(), *after) == 0) {
            what += "the file was cut short: " + std::to_string(after->size()) + " of " +
                    std::to_string(expected->size()) + " bytes reached it (is the disk full?)";
        } else {
            what += "the file does not hold the " + std::to_string(expected->size()) +
                    " bytes of the pattern";
        }
        report(Severity::Error, a.line, m.name(), what);
    }

    Chosen chosen(const std::string& me) {
        Chosen c;
        const auto pick = [&](std::map<std::string, std::string>& by, std::string& name,
                              bool& gone) {
            const auto it = by.find(me);
            if (it != by.end()) {
                name = it->second;
                gone = object(name) == nullptr;
            }
        };
        pick(parents_, c.parent, c.parentGone);
        pick(children_, c.child, c.childGone);
        pick(patternObjects_, c.patternObject, c.patternObjectGone);
        pick(hotSpotObjects_, c.hotSpotObject, c.hotSpotObjectGone);
        return c;
    }

    // What the host knows of the game's choices, kept to explain what the module did, to find
    // pins refused for want of room and to draw the pins as they are.
    void followChoices(MorphelObject& m, const Call& a, DWORD childrenBefore, DWORD first,
                       DWORD second) {
        const std::string& me = m.name();
        const auto name = [&](std::size_t i) { return a.arguments[i].text; };
        switch (a.code) {
            case action::SetPatternObject:
                patternObjects_[me] = name(0);
                break;
            case action::SetHotSpotObject:
                hotSpotObjects_[me] = name(0);
                break;
            case action::SetParent:
                parents_[me] = name(0);
                break;
            case action::SetChild:
                children_[me] = name(0);
                break;
            case action::PinChild:
                pinned(m, a, childrenBefore, static_cast<std::int16_t>(first),
                       static_cast<std::int16_t>(second));
                break;
            case action::ChangeX:
            case action::ChangeY:
            case action::LinkDirection:
                if (children_.count(me)) {
                    pinJumps_[me].insert(children_[me]);
                }
                break;
            case action::UnpinChild:
                closePins(frame_ - 1, [&](const PinSpan& p) {
                    return p.morphel == me && children_.count(me) && p.child == children_[me];
                });
                break;
            case action::UnpinParent:
                closePins(frame_ - 1, [&](const PinSpan& p) {
                    return p.morphel == me && parents_.count(me) && p.parent == parents_[me];
                });
                break;
            default:
                break;
        }
    }

    void pinned(MorphelObject& m, const Call& a, DWORD childrenBefore, std::int16_t dx,
                std::int16_t dy) {
        const std::string& me = m.name();
        const Chosen c = chosen(me);
        if (c.parent.empty() || c.child.empty() || c.parentGone || c.childGone) {
            return;  // said before the call: the module pins nothing
        }
        if (m.expression(expression::ChildCount) == childrenBefore + 1) {
            result_.pins.push_back(PinSpan{me, c.parent, c.child, frame_, -1});
            pinJumps_[me].insert(c.child);
            if (const auto self = pinnedToItself(c, dx, dy)) {
                report(Severity::Warning, a.line, me, *self, "self-pin:" + a.source);
            }
            return;
        }
        int held = 0;
        for (const PinSpan& p : result_.pins) {
            held += p.to < 0 ? 1 : 0;
        }
        report(Severity::Warning, a.line, me,
               "Pin Child to Parent made no pin: the module's heap is full (" +
                   std::to_string(held) + " pins held)",
               "pin-limit:" + me);
    }

    template <class Which>
    void closePins(int lastFrame, Which which) {
        for (PinSpan& p : result_.pins) {
            if (p.to < 0 && which(p)) {
                p.to = lastFrame;
            }
        }
    }

    void handle(MorphelObject& given) {
        const std::string name = given.name();
        const bool recording = given.condition(condition::PatternRecording) == 1;
        step_ = Step{&given, InStep{false, ""}, false, {}};
        given.handle();
        Step done = std::move(*step_);
        step_.reset();
        for (const std::string& child : pinJumps_[name]) {
            jumped_.insert(child);
        }
        pinJumps_.erase(name);
        // The player's events may have destroyed the object.
        MorphelObject* m = morphel(name);
        if (m == nullptr) {
            return;
        }
        if (!done.textReplaced && !done.toTell.empty()) {
            const int position = static_cast<int>(m->expression(expression::Position));
            for (const Call* a : done.toTell) {
                report(Severity::Warning, a->line, name, *undoneByTheStep(*a, done.where, position),
                       "step:" + a->source);
            }
        }
        if (recording && m->condition(condition::PatternRecording) != 1) {
            const int groups = static_cast<int>(m->expression(expression::Position)) - 1;
            report(Severity::Warning, 0, name,
                   "the recording ended: its text could not grow (a text holds at most " +
                       std::to_string(kLargestPatternFile) +
                       " bytes, and the module's heap must have room for the larger one); the " +
                       std::to_string(groups) + " groups recorded so far are kept");
        }
    }

    // The lines may destroy `m` itself: only its name is used after the first of them.
    void raised(MorphelObject& m, WORD code, std::int32_t value) {
        const std::string me = m.name();
        const std::string name = names_(code, value);
        if (step_ && step_->morphel == &m) {
            step_->where = InStep{step_->where.ending || code == condition::PatternEnd, name};
        }
        TraceEvent e{frame_, me, code, value, name, traceValues(), 0, 0, false};
        if (HostObject* p = patternObjects_.count(me) ? object(patternObjects_[me]) : nullptr) {
            e.x = p->x();
            e.y = p->y();
            e.placed = true;
        }
        eventsOfFrame_.push_back(e);
        inEvent_.push_back(me);
        for (const EventLine& line : scene_.lines) {
            if (line.trigger.kind == Trigger::Kind::Raised && line.trigger.raised.morphel == me &&
                line.trigger.raised.code == code && holds(line.trigger.raised) &&
                conditionsHold(line)) {
                warnAtDeepestNesting(line, me);
                act(line);
            }
        }
        inEvent_.pop_back();
    }

    // The module makes no callback from deeper (host/records.h): what this line does raises no
    // event and reads every expression parameter as 0.
    void warnAtDeepestNesting(const EventLine& line, const std::string& morphel) {
        const std::size_t depth = inEvent_.size();
        if (depth == yx::kMostNestedCallbacks) {
            report(Severity::Warning, line.line, morphel,
                   "events nest " + std::to_string(depth) +
                       " deep here, as deep as the module goes: an event this line raises is "
                       "not raised, and its expressions read their parameters as 0",
                   "nesting:" + morphel);
        }
    }

    // Records the frame in every output. One that cannot take it stops the run, but only once
    // the others have it too, so that every output left holds the same whole frames.
    void endFrame() {
        const TraceRow row{frame_, traceValues()};
        std::optional<OutputError> failed;
        for (FrameSink* sink : options_.sinks) {
            try {
                sink->frame(row, eventsOfFrame_);
            } catch (const OutputError& e) {
                failed = failed ? failed : e;
            }
        }
        if (options_.keepTrace) {
            result_.rows.push_back(row);
        }
        if (options_.keepTrace || options_.keepPictures) {
            result_.events.insert(result_.events.end(), eventsOfFrame_.begin(),
                                  eventsOfFrame_.end());
        }
        eventsOfFrame_.clear();
        sampleTracks();
        jumped_.clear();
        played_ = frame_;
        if (failed) {
            throw *failed;
        }
    }

    void sampleTracks() {
        for (ObjectTrack& track : result_.tracks) {
            if (const HostObject* o = object(track.name)) {
                track.states.push_back(ObjectState{frame_, o->x(), o->y(), o->direction(),
                                                   o->hotSpotX(), o->hotSpotY(),
                                                   jumped_.count(track.name) > 0});
            }
        }
    }

    std::vector<std::int32_t> traceValues() {
        std::vector<std::int32_t> values;
        for (const TraceField& f : scene_.fields) {
            const HostObject* o = object(f.object);
            values.push_back(o == nullptr             ? 0
                             : f.field == "x"         ? o->x()
                             : f.field == "y"         ? o->y()
                             : f.field == "direction" ? o->direction()
                             : f.field == "hotspot_x" ? o->hotSpotX()
                             : f.field == "hotspot_y" ? o->hotSpotY()
                                                      : o->fixedValue());
        }
        for (const Call& e : scene_.expressions) {
            values.push_back(morphel(e.morphel) ? static_cast<std::int32_t>(evaluate(e)) : 0);
        }
        for (const Call& c : scene_.conditions) {
            values.push_back(holds(c) ? 1 : 0);
        }
        return values;
    }

    const Scene& scene_;
    const Module& module_;
    std::unique_ptr<Runtime> runtime_;
    const EventNames names_;
    Diagnostics& diagnostics_;
    const RunOptions& options_;
    std::map<std::string, HostObject*> objects_;
    std::map<std::string, MorphelObject*> morphels_;
    // Records stay known after their object is destroyed: the host passes what the game names.
    std::map<std::string, SEGPTR> records_;
    std::map<std::string, std::string> patternObjects_, hotSpotObjects_, parents_, children_;
    // The children that a new pin or a change of offset puts at their place at the next link
    // pass of the Morphel object that holds the pin, and the objects put at a place this frame.
    std::map<std::string, std::set<std::string>> pinJumps_;
    std::set<std::string> jumped_;
    std::optional<Step> step_;
    std::map<std::string, PatternReport> checked_;
    ScratchFolder scratch_;
    std::vector<TraceEvent> eventsOfFrame_;
    // The Morphel objects whose events are being answered now, innermost last.
    std::vector<std::string> inEvent_;
    RunResult result_;
    int frame_ = 0;
    int played_ = 0;  // the last frame recorded whole
};

}  // namespace

RunResult runScene(const Scene& scene, const Module& module, Diagnostics& diagnostics,
                   const RunOptions& options) {
    const InFolder folder(scene.folder);
    Runner runner(scene, module, diagnostics, options);
    RunResult result = runner.run(options.frames > 0 ? options.frames : scene.frames);
    diagnostics.finish();
    return result;
}

}  // namespace morphel
