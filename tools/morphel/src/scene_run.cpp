// Playing a scene through the module, frame by frame, as the host's run-time player does: host
// movements first, then the event lines in order, then each Morphel object's frame handler, with
// the raised conditions' lines run from inside the module's raiseEvent call. What the module
// does not report (a pattern file that did not load, a save that did not reach the disk, a pin
// or a recording refused for want of room) the runner finds out and reports with its frame.
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "host/run_data.h"
#include "morphel/pattern_tools.h"
#include "morphel/scene.h"

namespace morphel {
namespace {

namespace rd = yx::run_data;
using Severity = Diagnostic::Severity;

// Runs a scene in its own folder, so that pattern files are opened by the names the scene gives.
class InFolder {
  public:
    explicit InFolder(const std::string& folder) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~InFolder() {
        std::error_code ignored;
        std::filesystem::current_path(saved_, ignored);
    }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

  private:
    std::filesystem::path saved_;
};

// The bytes "Save Pattern" writes for the object's current text: the text up to the position,
// each LF written as CR LF. The host allocates the run object, and the tool reads its pattern
// fields, by the module's own layout, only to check a save against the file.
std::string expectedSave(const MorphelObject& m, const Module& module) {
    const SEGPTR run = m.record();
    const int size = std::max<int>(yx::Get(run, rd::patternSize), 0);
    const int count = std::min<int>(yx::Get(run, rd::patternPos), size);
    const WORD text = yx::Get(run, rd::patternText);
    std::string bytes(static_cast<std::size_t>(std::max(count, 0)), '\0');
    if (count > 0 && text != 0) {
        win16::CopyFromFar(bytes.data(), win16::MAKELP(module.instance(), text), 0,
                           static_cast<DWORD>(count));
    }
    std::string file;
    for (const char c : bytes) {
        file += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return file;
}

// What a save left in a regular file, or nothing.
std::optional<std::string> fileBytes(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    PatternFile file = readPatternFile(path);
    if (file.state != PatternFile::State::Read) {
        return std::nullopt;
    }
    return std::move(file.bytes);
}

class Runner {
  public:
    Runner(const Scene& scene, const Module& module, Diagnostics& diagnostics,
           const RunOptions& options)
        : scene_(scene),
          module_(module),
          runtime_(module),
          diagnostics_(diagnostics),
          options_(options) {
        for (const ObjectSpec& given : scene.objects) {
            HostObject& o = runtime_.createObject(given.name, given.x, given.y, given.direction);
            o.setHotSpot(given.hotSpotX, given.hotSpotY);
            o.setFixedValue(given.fixedValue);
            objects_[given.name] = &o;
            records_[given.name] = o.record();
        }
        for (const std::string& name : scene.morphels) {
            MorphelObject& m = runtime_.createMorphel(name);
            morphels_[name] = &m;
            objects_[name] = &m;
            records_[name] = m.record();
        }
        for (const TraceField& f : scene.fields) {
            result_.columns.push_back(f.object + "." + f.field);
        }
        for (const Call& e : scene.expressions) {
            result_.columns.push_back(e.source);
        }
        if (options.keepPictures) {
            for (const ObjectSpec& given : scene.objects) {
                result_.tracks.push_back(ObjectTrack{given.name, given.width, given.height, {}});
            }
        }
        runtime_.setEventLines(
            [this](MorphelObject& m, WORD code, std::int32_t value) { raised(m, code, value); });
    }
    ~Runner() { runtime_.setEventLines(nullptr); }
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    RunResult run(int frames) {
        result_.frames = frames;
        warnOfFramesThatNeverCome(frames);
        for (FrameSink* sink : options_.sinks) {
            sink->begin(result_.columns);
        }
        sampleTracks();
        for (frame_ = 1; frame_ <= frames; ++frame_) {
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
        }
        closePins(frames, [](const PinSpan&) { return true; });
        return std::move(result_);
    }

  private:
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
        } else if (a.morphel == "move") {
            o->setPosition(wrapped(o->x() + n(1), name, "x", a.line),
                           wrapped(o->y() + n(2), name, "y", a.line));
        } else if (a.morphel == "turn") {
            o->setDirection(wrapped(o->direction() + n(1), name, "direction", a.line));
        } else {
            closePins(frame_ - 1, [&](const PinSpan& p) {
                return p.parent == name || p.child == name || p.morphel == name;
            });
            objects_.erase(name);
            morphels_.erase(name);
            runtime_.destroy(*o);
        }
    }

    void moduleAction(const Call& a) {
        MorphelObject* m = morphel(a.morphel);
        if (m == nullptr) {
            return;
        }
        if (!a.arguments.empty() && a.arguments[0].kind == Argument::Kind::Text) {
            const std::string& name = a.arguments[0].text;
            const std::optional<std::string> before =
                a.code == action::SavePattern ? fileBytes(name) : std::nullopt;
            m->actionWithText(a.code, name);
            if (a.code == action::SavePattern) {
                checkSave(*m, a, before);
            } else if (a.code == action::LoadPattern) {
                checkLoad(*m, a);
            }
            return;
        }
        const bool pins = a.code == action::PinChild;
        const DWORD childrenBefore = pins ? m->expression(expression::ChildCount) : 0;
        const DWORD first = a.arguments.size() > 0 ? slot(a.arguments[0]) : 0;
        const DWORD second = a.arguments.size() > 1 ? slot(a.arguments[1]) : 0;
        m->action(a.code, first, second);
        followLinks(*m, a, childrenBefore);
    }

    void checkLoad(MorphelObject& m, const Call& a) {
        const std::string& name = a.arguments[0].text;
        const std::string what = "Load Pattern from " + name + ": ";
        const PatternFile file = readPatternFile(name);
        if (file.state != PatternFile::State::Read) {
            report(Severity::Error, a.line, m.name(),
                   what + file.reason +
                       "; the object is left with no pattern: Run Pattern then stays Running "
                       "with no movement and no end event");
            return;
        }
        const PatternReport pattern = analysePattern(file.bytes);
        if (!pattern.loads) {
            report(Severity::Error, a.line, m.name(), what + pattern.stop);
        } else if (yx::Get(m.record(), rd::patternSize) < 0) {
            report(Severity::Error, a.line, m.name(),
                   what + "the module's heap had no room for its " +
                       std::to_string(file.bytes.size()) +
                       " bytes; the object is left with no "
                       "pattern");
        } else if (!pattern.plays && pattern.groups == 0) {
            report(Severity::Error, a.line, m.name(), what + "not a pattern: " + pattern.stop);
        } else if (!pattern.plays) {
            report(Severity::Warning, a.line, m.name(),
                   what + "the pattern can never end: " + pattern.stop);
        }
    }

    void checkSave(MorphelObject& m, const Call& a, const std::optional<std::string>& before) {
        const std::string& name = a.arguments[0].text;
        const std::string expected = expectedSave(m, module_);
        const std::optional<std::string> after = fileBytes(name);
        if (after == expected) {
            return;
        }
        std::string what = "Save Pattern to " + name + " failed: ";
        std::error_code error;
        if (std::filesystem::is_directory(name, error)) {
            what += "it is a folder, not a file";
        } else if (!after) {
            what += "no file was written";
        } else if (before && after == before) {
            what += "the file was not replaced: it still holds its old " +
                    std::to_string(after->size()) + " bytes";
        } else if (after->size() < expected.size() &&
                   expected.compare(0, after->size(), *after) == 0) {
            what += "the file was cut short: " + std::to_string(after->size()) + " of " +
                    std::to_string(expected.size()) + " bytes reached it (is the disk full?)";
        } else {
            what += "the file does not hold the " + std::to_string(expected.size()) +
                    " bytes of the pattern";
        }
        report(Severity::Error, a.line, m.name(), what);
    }

    // What the host knows of the game's choices, kept to find pins refused for want of room
    // and to draw the pins as they are.
    void followLinks(MorphelObject& m, const Call& a, DWORD childrenBefore) {
        const std::string& me = m.name();
        const auto name = [&](std::size_t i) { return a.arguments[i].text; };
        switch (a.code) {
            case action::SetPatternObject:
                patternObjects_[me] = name(0);
                break;
            case action::SetParent:
                parents_[me] = name(0);
                break;
            case action::SetChild:
                children_[me] = name(0);
                break;
            case action::PinChild:
                pinned(m, a, childrenBefore);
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

    void pinned(MorphelObject& m, const Call& a, DWORD childrenBefore) {
        const std::string& me = m.name();
        if (!parents_.count(me) || !children_.count(me) || !object(parents_[me]) ||
            !object(children_[me])) {
            return;  // nothing chosen, or a chosen object is gone: the module pins nothing
        }
        if (m.expression(expression::ChildCount) == childrenBefore + 1) {
            result_.pins.push_back(PinSpan{me, parents_[me], children_[me], frame_, -1});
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

    void handle(MorphelObject& m) {
        const bool recording = m.condition(condition::PatternRecording) == 1;
        m.handle();
        if (recording && m.condition(condition::PatternRecording) != 1) {
            const int kept = yx::Get(m.record(), rd::patternPos);
            report(Severity::Warning, 0, m.name(),
                   "the recording ended: its text could not grow (a text holds at most " +
                       std::to_string(kLargestPatternFile) +
                       " bytes, and the module's heap must have room for the larger one); the " +
                       std::to_string(kept) + " bytes recorded so far are kept");
        }
    }

    void raised(MorphelObject& m, WORD code, std::int32_t value) {
        TraceEvent e{frame_, m.name(), code, value, traceValues(), 0, 0, false};
        if (HostObject* p =
                patternObjects_.count(m.name()) ? object(patternObjects_[m.name()]) : nullptr) {
            e.x = p->x();
            e.y = p->y();
            e.placed = true;
        }
        eventsOfFrame_.push_back(e);
        ++raiseDepth_;
        for (const EventLine& line : scene_.lines) {
            if (line.trigger.kind == Trigger::Kind::Raised &&
                line.trigger.raised.morphel == m.name() && line.trigger.raised.code == code &&
                holds(line.trigger.raised) && conditionsHold(line)) {
                warnAtDeepestNesting(line, m);
                act(line);
            }
        }
        --raiseDepth_;
    }

    // The module makes no callback from deeper (host/records.h): what this line does raises no
    // event and reads every expression parameter as 0.
    void warnAtDeepestNesting(const EventLine& line, const MorphelObject& m) {
        if (raiseDepth_ == yx::kMostNestedCallbacks) {
            report(Severity::Warning, line.line, m.name(),
                   "events nest " + std::to_string(raiseDepth_) +
                       " deep here, as deep as the module goes: an event this line raises is "
                       "not raised, and its expressions read their parameters as 0",
                   "nesting:" + m.name());
        }
    }

    void endFrame() {
        const TraceRow row{frame_, traceValues()};
        for (FrameSink* sink : options_.sinks) {
            sink->frame(row, eventsOfFrame_);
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
    }

    void sampleTracks() {
        for (ObjectTrack& track : result_.tracks) {
            if (const HostObject* o = object(track.name)) {
                track.states.push_back(ObjectState{frame_, o->x(), o->y(), o->direction(),
                                                   o->hotSpotX(), o->hotSpotY()});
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
        return values;
    }

    const Scene& scene_;
    const Module& module_;
    Runtime runtime_;
    Diagnostics& diagnostics_;
    const RunOptions& options_;
    std::map<std::string, HostObject*> objects_;
    std::map<std::string, MorphelObject*> morphels_;
    // Records stay known after their object is destroyed: the host passes what the game names.
    std::map<std::string, SEGPTR> records_;
    std::map<std::string, std::string> patternObjects_, parents_, children_;
    std::vector<TraceEvent> eventsOfFrame_;
    int raiseDepth_ = 0;  // the raised events whose lines are running now, one inside another
    RunResult result_;
    int frame_ = 0;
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
