// Playing a scene through the module, frame by frame, as the host's run-time player does: host
// movements first, then the event lines in order, then each Morphel object's frame handler, with
// the raised conditions' lines run from inside the module's raiseEvent call.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "morphel/host.h"
#include "morphel/scene.h"

namespace morphel {
namespace {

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

class Runner {
  public:
    Runner(const Scene& scene, const Module& module) : scene_(scene), runtime_(module) {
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
        runtime_.setEventLines(
            [this](MorphelObject& m, WORD code, std::int32_t value) { raised(m, code, value); });
    }

    RunResult run(int frames) {
        for (frame_ = 1; frame_ <= frames; ++frame_) {
            moveObjects();
            for (const EventLine& line : scene_.lines) {
                if (triggers(line.trigger) && conditionsHold(line)) {
                    act(line);
                }
            }
            for (const std::string& name : scene_.morphels) {
                if (MorphelObject* m = morphel(name)) {
                    m->handle();
                }
            }
            result_.rows.push_back(TraceRow{frame_, traceValues()});
            for (const ObjectSpec& given : scene_.objects) {
                if (const HostObject* o = object(given.name)) {
                    result_.paths[given.name].emplace_back(o->x(), o->y());
                    result_.directions[given.name].push_back(o->direction());
                }
            }
        }
        runtime_.setEventLines(nullptr);
        return result_;
    }

  private:
    MorphelObject* morphel(const std::string& name) {
        const auto it = morphels_.find(name);
        return it == morphels_.end() ? nullptr : it->second;
    }
    HostObject* object(const std::string& name) {
        const auto it = objects_.find(name);
        return it == objects_.end() ? nullptr : it->second;
    }

    void moveObjects() {
        for (const ObjectSpec& given : scene_.objects) {
            HostObject* o = object(given.name);
            if (o == nullptr) {
                continue;
            }
            o->setPosition(static_cast<std::int16_t>(o->x() + given.dx),
                           static_cast<std::int16_t>(o->y() + given.dy));
            o->setDirection(static_cast<std::int16_t>(o->direction() + given.turn));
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
            throw SceneError(scene_.file, e.line, "'" + e.morphel + "' was destroyed");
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
        HostObject* o = object(a.arguments[0].text);
        if (o == nullptr) {
            return;
        }
        const auto n = [&](std::size_t i) {
            return static_cast<std::int16_t>(a.arguments[i].value);
        };
        if (a.morphel == "set") {
            o->setPosition(n(1), n(2));
        } else if (a.morphel == "move") {
            o->setPosition(static_cast<std::int16_t>(o->x() + n(1)),
                           static_cast<std::int16_t>(o->y() + n(2)));
        } else if (a.morphel == "turn") {
            o->setDirection(static_cast<std::int16_t>(o->direction() + n(1)));
        } else {
            objects_.erase(a.arguments[0].text);
            morphels_.erase(a.arguments[0].text);
            runtime_.destroy(*o);
        }
    }

    void moduleAction(const Call& a) {
        MorphelObject* m = morphel(a.morphel);
        if (m == nullptr) {
            return;
        }
        noteForPictures(a);
        if (!a.arguments.empty() && a.arguments[0].kind == Argument::Kind::Text) {
            m->actionWithText(a.code, a.arguments[0].text);
            return;
        }
        const DWORD first = a.arguments.size() > 0 ? slot(a.arguments[0]) : 0;
        const DWORD second = a.arguments.size() > 1 ? slot(a.arguments[1]) : 0;
        m->action(a.code, first, second);
    }

    // What the host knows of the game's choices, to draw the pins and place the events.
    void noteForPictures(const Call& a) {
        const auto name = [&](std::size_t i) { return a.arguments[i].text; };
        switch (a.code) {
            case action::SetPatternObject:
                patternObjects_[a.morphel] = name(0);
                break;
            case action::SetParent:
                parents_[a.morphel] = name(0);
                break;
            case action::SetChild:
                children_[a.morphel] = name(0);
                break;
            case action::PinChild:
                if (parents_.count(a.morphel) && children_.count(a.morphel)) {
                    result_.pins.push_back(Pin{parents_[a.morphel], children_[a.morphel]});
                }
                break;
            default:
                break;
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
        result_.events.push_back(e);
        for (const EventLine& line : scene_.lines) {
            if (line.trigger.kind == Trigger::Kind::Raised &&
                line.trigger.raised.morphel == m.name() && line.trigger.raised.code == code &&
                holds(line.trigger.raised) && conditionsHold(line)) {
                act(line);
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
    Runtime runtime_;
    std::map<std::string, HostObject*> objects_;
    std::map<std::string, MorphelObject*> morphels_;
    // Records stay known after their object is destroyed: the host passes what the game names.
    std::map<std::string, SEGPTR> records_;
    std::map<std::string, std::string> patternObjects_, parents_, children_;
    RunResult result_;
    int frame_ = 0;
};

}  // namespace

RunResult runScene(const Scene& scene, const Module& module, int frames) {
    const InFolder folder(scene.folder);
    Runner runner(scene, module);
    return runner.run(frames > 0 ? frames : scene.frames);
}

void writeTraceCsv(const RunResult& result, std::FILE* out) {
    std::fprintf(out, "kind,frame,object,code,value");
    for (const std::string& c : result.columns) {
        std::fprintf(out, ",\"%s\"", c.c_str());
    }
    std::fprintf(out, "\n");
    std::size_t next = 0;
    const auto values = [&](const std::vector<std::int32_t>& v) {
        for (const std::int32_t x : v) {
            std::fprintf(out, ",%d", x);
        }
        std::fprintf(out, "\n");
    };
    for (const TraceRow& row : result.rows) {
        for (; next < result.events.size() && result.events[next].frame == row.frame; ++next) {
            const TraceEvent& e = result.events[next];
            std::fprintf(out, "event,%d,%s,%u,%d", e.frame, e.morphel.c_str(), e.code, e.value);
            values(e.values);
        }
        std::fprintf(out, "frame,%d,,,", row.frame);
        values(row.values);
    }
}

void writeTraceTable(const RunResult& result, std::FILE* out) {
    std::fprintf(out, "frame");
    for (const std::string& c : result.columns) {
        std::fprintf(out, "  %s", c.c_str());
    }
    std::fprintf(out, "\n");
    std::size_t next = 0;
    for (const TraceRow& row : result.rows) {
        std::fprintf(out, "%5d", row.frame);
        for (std::size_t i = 0; i < row.values.size(); ++i) {
            std::fprintf(out, "  %*d", static_cast<int>(result.columns[i].size()), row.values[i]);
        }
        std::fprintf(out, "\n");
        for (; next < result.events.size() && result.events[next].frame == row.frame; ++next) {
            const TraceEvent& e = result.events[next];
            if (e.code == condition::PatternEnd) {
                std::fprintf(out, "       ^ %s raised Reached End of Pattern\n", e.morphel.c_str());
            } else {
                std::fprintf(out, "       ^ %s raised Pattern Event with id %d\n",
                             e.morphel.c_str(), e.value);
            }
        }
    }
}

}  // namespace morphel
