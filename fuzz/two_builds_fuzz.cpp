// The two builds of the module side by side in this process: the shared object, and the NE file on
// real 16-bit segments. Each input is a little game played on both: Run Command texts, pattern
// files loaded, played, recorded and saved, pins made, changed and unpinned, the host moving and
// destroying objects, and event lines that answer the module's events by running routines of the
// same objects again (Run Command, Restart, Set Position, destroying the Morphel object itself), up
// to two levels deep and at most kReentries times an input.
// Property: after every step the two builds agree on everything the host can see: where every
// object stands and points, its hot spot and its change marks; every condition and expression of
// both Morphel objects, and which of them are still there; the events raised, in order; the
// library's heap (free bytes, blocks, largest block); the bytes of every saved file. At the end
// both give the heap back whole. YX_MODULE and YX_NE_MODULE name other builds of either form.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "host/records.h"
#include "native.h"
#include "win16/farcall.h"
#include "win16/memory.h"

namespace {

namespace act = vnhost::action;
namespace cnd = vnhost::condition;
namespace xpr = vnhost::expression;

constexpr int kObjects = 4;
constexpr int kMorphels = 2;
constexpr int kDeepest = 2;
constexpr int kReentries = 16;
// Pattern files are one chunk of the input repeated to their size, so that a short input can
// load a file past the largest text that a pattern holds.
constexpr int kLargestFile = 40000;
constexpr int kLongestChunk = 64;
constexpr int kLongestCommand = 96;
// Pins made by one step, at most: the heap holds a few thousand.
constexpr int kLargestPinBurst = 256;
// Room for the text parameters of the calls in progress, one block for each level of nesting.
constexpr win16::DWORD kTextRoom = 1024;

// ---- one step of an input, decoded once and played on each build -----------------------------

enum class Kind {
    RunCommand,
    LoadPattern,
    SavePattern,
    Frames,
    Action,
    ObjectAction,
    HostMove,
    HostDestroy,
    HostCreate,
    PinBurst,
    Reactions,
    Count
};

constexpr win16::WORD kPlainActions[] = {
    act::RunPattern,         act::StopPattern,      act::RestartPattern,
    act::RecordPattern,      act::SetPosition,      act::DirectionsAbsolute,
    act::DirectionsRelative, act::DirectionsIgnore, act::PinChild,
    act::LinkDirection,      act::ChangeX,          act::ChangeY,
    act::UnpinChild,         act::UnpinParent,      act::SetHotSpotX,
    act::SetHotSpotY};
constexpr win16::WORD kObjectActions[] = {act::SetParent, act::SetChild, act::SetPatternObject,
                                          act::SetHotSpotObject, act::SetDistanceObjects};

struct Step {
    Kind kind = Kind::Frames;
    int morphel = 0;
    int object = 0, other = 0;  // object slots; kObjects means "no object"
    win16::WORD code = 0;
    std::int32_t first = 0, second = 0;
    std::string text;  // a command, or a pattern file's bytes
    int count = 0;     // frames, pins
};

// Reads an input front to back; past its end every byte reads as 0.
class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::int32_t small() { return static_cast<std::int8_t>(byte()); }
    int word() { return byte() | byte() << 8; }
    std::string bytes(std::size_t n) {
        std::string out;
        while (n-- > 0 && !done()) {
            out += static_cast<char>(byte());
        }
        return out;
    }
    // The input from `from` on, as the host hands a text over: up to its first zero.
    std::string textFrom(std::size_t from, std::size_t longest) const {
        std::string out;
        for (std::size_t i = from % size_; i < size_ && data_[i] != 0 && out.size() < longest;
             ++i) {
            out += static_cast<char>(data_[i]);
        }
        return out;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

Step decode(Input& in) {
    Step s;
    s.kind = static_cast<Kind>(in.byte() % static_cast<int>(Kind::Count));
    s.morphel = in.byte() % kMorphels;
    switch (s.kind) {
        case Kind::RunCommand: {
            const std::string text = in.bytes(in.byte() % kLongestCommand);
            s.text = text.substr(0, text.find('\0'));
            break;
        }
        case Kind::LoadPattern: {
            const int size = in.word() % kLargestFile;
            const std::string chunk = in.bytes(in.byte() % kLongestChunk + 1);
            while (!chunk.empty() && static_cast<int>(s.text.size()) < size) {
                s.text += chunk;
            }
            s.text.resize(chunk.empty() ? 0 : static_cast<std::size_t>(size));
            break;
        }
        case Kind::Frames:
            s.count = in.byte() % 8 + 1;
            break;
        case Kind::Action:
            s.code = kPlainActions[in.byte() % std::size(kPlainActions)];
            s.first = in.small();
            s.second = in.small();
            break;
        case Kind::ObjectAction:
            s.code = kObjectActions[in.byte() % std::size(kObjectActions)];
            s.object = in.byte() % (kObjects + 1);
            s.other = in.byte() % (kObjects + 1);
            break;
        case Kind::HostMove:
            s.object = in.byte() % kObjects;
            s.first = in.small();
            s.second = in.small();
            s.count = in.small();  // the turn
            break;
        case Kind::HostDestroy:
        case Kind::HostCreate:
            s.object = in.byte() % kObjects;
            break;
        case Kind::PinBurst:
            s.count = (in.byte() % (kLargestPinBurst / 16) + 1) * 16;
            break;
        case Kind::Reactions:
            s.first = in.byte();
            break;
        default:
            break;
    }
    return s;
}

// ---- one build -------------------------------------------------------------------------------

// What the host sees of one build after a step.
struct Seen {
    struct Object {
        bool there = false;
        fuzz::Pose pose;
        std::int16_t hotSpotX = 0, hotSpotY = 0;
        bool changed = false;
        bool operator==(const Object&) const = default;
    };
    struct Morphel {
        bool there = false;
        std::vector<win16::DWORD> answers;  // conditions, then expressions
        bool operator==(const Morphel&) const = default;
    };
    Object objects[kObjects];
    Morphel morphels[kMorphels];
    std::vector<std::string> events;
    win16::LocalHeapInfo heap;
    std::optional<std::string> saved;
};

bool sameHeap(const win16::LocalHeapInfo& a, const win16::LocalHeapInfo& b) {
    return a.freeBytes == b.freeBytes && a.usedBlocks == b.usedBlocks &&
           a.largestFree == b.largestFree;
}

// One form of the module with its own run-time player and cast. The cast stays from one input to
// the next, set back at the start of each, as a host gives a new object the record of one it
// ended: on real segments every global allocation and free writes the process's descriptor
// table, which costs more than the rest of an input. The objects that an input destroys are made
// anew for the next.
class Build {
  public:
    Build(const char* file, const fuzz::ScratchFile& saveFile)
        : module_(file),
          host_(*new vnhost::Runtime(module_)),
          saveFile_(saveFile),
          create_(module_.proc("CREATERUNOBJECT")),
          destroy_(module_.proc("DESTROYRUNOBJECT")),
          runObjectSize_(win16::CallProc<win16::WORD(win16::DWORD, win16::DWORD)>(
              module_.proc("GETRUNOBJECTDATASIZE"), 0, 0)) {
        for (win16::HGLOBAL& block : texts_) {
            block = win16::GlobalAlloc(win16::GMEM_FIXED, kTextRoom);
        }
        host_.setEventLines([this](vnhost::MorphelObject& m, win16::WORD code, std::int32_t v) {
            react(m, code, v);
        });
    }

    // The cast of one input: the objects where they start, fresh Morphel objects (end() leaves
    // them fresh for the next input).
    void begin(const Input& input) {
        input_ = &input;
        host_.clearLogs();
        for (int i = 0; i < kObjects; ++i) {
            if (objects_[i] == nullptr) {
                objects_[i] = &host_.createObject("o" + std::to_string(i));
            }
            stale_[i] = objects_[i]->record();
            objects_[i]->setPosition(static_cast<std::int16_t>(10 * i), 0);
            objects_[i]->setDirection(0);
            objects_[i]->setHotSpot(static_cast<std::int16_t>(i), 0);
            objects_[i]->setFixedValue(i + 1);
            objects_[i]->clearChanged();
        }
        start_ = heap();
        for (int i = 0; i < kMorphels; ++i) {
            if (morphels_[i] == nullptr) {
                morphels_[i] = &host_.createMorphel("m" + std::to_string(i));
            }
        }
        reactions_ = 0;
        depth_ = reentries_ = 0;
        std::remove(saveFile_.path().c_str());
    }
    // Ends the Morphel objects' run objects and makes them fresh again; true when the heap was as
    // it was before begin() once they had ended.
    bool end() {
        for (vnhost::MorphelObject* m : morphels_) {
            if (m != nullptr) {
                win16::CallProc<win16::WORD(win16::SEGPTR, win16::DWORD)>(destroy_, m->record(), 0);
            }
        }
        const bool whole = sameHeap(heap(), start_);
        for (vnhost::MorphelObject* m : morphels_) {
            if (m != nullptr) {
                create(*m);
            }
        }
        return whole;
    }

    void play(const Step& s, const std::string& loadFile) {
        host_.clearLogs();
        saved_.reset();
        vnhost::MorphelObject* m = morphels_[s.morphel];
        switch (s.kind) {
            case Kind::RunCommand:
                if (m != nullptr) {
                    withText(*m, act::RunCommand, s.text);
                }
                break;
            case Kind::LoadPattern:
                if (m != nullptr) {
                    withText(*m, act::LoadPattern, loadFile);
                }
                break;
            case Kind::SavePattern:
                if (m != nullptr) {
                    withText(*m, act::SavePattern, saveFile_.path());
                    saved_ = fileBytes(saveFile_.path());
                }
                break;
            case Kind::Frames:
                for (int f = 0; f < s.count; ++f) {
                    for (vnhost::MorphelObject* each : morphels_) {
                        if (each != nullptr) {
                            each->handle();
                        }
                    }
                }
                break;
            case Kind::Action:
                if (m != nullptr) {
                    m->action(s.code, static_cast<win16::DWORD>(s.first),
                              static_cast<win16::DWORD>(s.second));
                }
                break;
            case Kind::ObjectAction:
                if (m != nullptr) {
                    m->action(s.code, reference(s.object), reference(s.other));
                }
                break;
            case Kind::HostMove:
                if (vnhost::HostObject* o = objects_[s.object]) {
                    o->setPosition(fuzz::wrap16(o->x() + s.first), fuzz::wrap16(o->y() + s.second));
                    o->setDirection(fuzz::wrap16(o->direction() + s.count));
                }
                break;
            case Kind::HostDestroy:
                if (objects_[s.object] != nullptr) {
                    host_.destroy(*objects_[s.object]);
                    objects_[s.object] = nullptr;
                }
                break;
            case Kind::HostCreate:
                if (objects_[s.object] == nullptr) {
                    vnhost::HostObject& o = host_.createObject("o" + std::to_string(s.object));
                    o.setFixedValue(s.object + 1);
                    objects_[s.object] = &o;
                    stale_[s.object] = o.record();
                }
                break;
            case Kind::PinBurst:
                for (int i = 0; m != nullptr && i < s.count; ++i) {
                    m->action(act::PinChild, static_cast<win16::DWORD>(i), 1);
                    m = morphels_[s.morphel];
                }
                break;
            case Kind::Reactions:
                reactions_ = s.first;
                break;
            default:
                break;
        }
    }

    Seen seen() {
        Seen out;
        for (int i = 0; i < kObjects; ++i) {
            if (vnhost::HostObject* o = objects_[i]) {
                out.objects[i] = {true, fuzz::poseOf(*o), o->hotSpotX(), o->hotSpotY(),
                                  o->changed()};
                o->clearChanged();
            }
        }
        for (const vnhost::RaisedEvent& e : host_.events()) {
            out.events.push_back(e.object + " " + std::to_string(e.code) + " " +
                                 std::to_string(e.parameter));
        }
        for (int i = 0; i < kMorphels; ++i) {
            if (vnhost::MorphelObject* m = morphels_[i]) {
                out.morphels[i] = {true, answers(*m)};
            }
        }
        out.heap = heap();
        out.saved = saved_;
        return out;
    }

  private:
    win16::LocalHeapInfo heap() const { return win16::GetLocalHeapInfo(module_.instance()); }

    // A run object made again in its record: the record as a fresh allocation holds it (the
    // platform fills one with 0xCC), the host's header filled, CREATERUNOBJECT.
    void create(vnhost::MorphelObject& m) {
        const std::vector<win16::BYTE> filled(runObjectSize_, 0xCC);
        const std::vector<win16::BYTE> header(yx::object_header::kSize, 0);
        win16::CopyToFar(m.record(), 0, filled.data(), runObjectSize_);
        win16::CopyToFar(m.record(), 0, header.data(), yx::object_header::kSize);
        yx::Set(m.record(), yx::object_header::runHeader, host_.runHeader());
        win16::CallProc<win16::WORD(win16::SEGPTR, win16::DWORD, win16::DWORD)>(create_, m.record(),
                                                                                0, 0);
    }

    // A text parameter in the block of this level of nesting: an outer call's text stays as it
    // was while an event runs another call.
    void withText(vnhost::MorphelObject& m, win16::WORD code, const std::string& text) {
        const win16::SEGPTR block = win16::GlobalLock(texts_[static_cast<std::size_t>(depth_)]);
        const std::string kept = text.substr(0, kTextRoom - 1);
        win16::CopyToFar(block, 0, kept.c_str(), static_cast<win16::DWORD>(kept.size() + 1));
        m.action(code, block, 0);
    }

    // What the host passes for an object slot: the record it last had, gone or not, or null.
    win16::DWORD reference(int slot) const { return slot < kObjects ? stale_[slot] : 0; }

    std::vector<win16::DWORD> answers(vnhost::MorphelObject& m) {
        std::vector<win16::DWORD> a;
        for (win16::WORD code : {cnd::PatternLoaded, cnd::PatternRunning, cnd::PatternRecording}) {
            a.push_back(m.condition(code));
        }
        // Through the routine table as the host calls them; only Get Child asks for a parameter,
        // and only it needs the host's side of one.
        for (win16::WORD code = 0; code <= xpr::Position; ++code) {
            a.push_back(code == xpr::GetChild ? m.expression(code, {1})
                                              : win16::CallProc<yx::ExpressionRoutine>(
                                                    host_.expressions()[code], m.record(), 0));
        }
        a.push_back(m.expression(xpr::GetChild, {2}));
        for (std::int32_t id : {0, 1, -1, 7}) {
            a.push_back(m.condition(cnd::PatternEvent, static_cast<win16::DWORD>(id)));
        }
        return a;
    }

    // The event lines: what answers an event is the input's reaction number plus the event's
    // value, so that different events do different things.
    void react(vnhost::MorphelObject& m, win16::WORD code, std::int32_t value) {
        if (depth_ >= kDeepest || reentries_ >= kReentries) {
            return;
        }
        ++depth_;
        ++reentries_;
        const int me = m.name()[1] - '0';
        switch ((reactions_ + value + code) % 8) {
            case 1:
                withText(
                    m, act::RunCommand,
                    input_->textFrom(static_cast<std::size_t>(value & 0x7FFF), kLongestCommand));
                break;
            case 2:
                morphels_[me] = nullptr;
                host_.destroy(m);
                break;
            case 3:
                m.action(act::RestartPattern);
                break;
            case 4:
                m.action(act::SetPosition, static_cast<win16::DWORD>(value));
                break;
            case 5:
                m.action(act::StopPattern);
                break;
            case 6:
                if (vnhost::MorphelObject* other = morphels_[1 - me]) {
                    withText(*other, act::RunCommand,
                             input_->textFrom(static_cast<std::size_t>(value & 0x7FFF),
                                              kLongestCommand));
                }
                break;
            default:
                break;
        }
        --depth_;
    }

    static std::optional<std::string> fileBytes(const std::string& path) {
        FILE* in = std::fopen(path.c_str(), "rb");
        if (in == nullptr) {
            return std::nullopt;
        }
        std::string bytes;
        char block[4096];
        for (std::size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;) {
            bytes.append(block, n);
        }
        std::fclose(in);
        return bytes;
    }

    vnhost::Module module_;
    // Never destroyed, as fuzz::player(): a run ends by exit().
    vnhost::Runtime& host_;
    const fuzz::ScratchFile& saveFile_;
    win16::FARPROC create_, destroy_;
    win16::WORD runObjectSize_;
    std::array<win16::HGLOBAL, kDeepest + 1> texts_{};
    const Input* input_ = nullptr;
    win16::LocalHeapInfo start_;
    std::array<vnhost::HostObject*, kObjects> objects_{};
    std::array<win16::SEGPTR, kObjects> stale_{};
    std::array<vnhost::MorphelObject*, kMorphels> morphels_{};
    std::optional<std::string> saved_;
    int reactions_ = 0;
    int depth_ = 0, reentries_ = 0;
};

const char* chosen(const char* variable, const char* otherwise) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0' ? value : otherwise;
}

struct Builds {
    const fuzz::ScratchFile& loadFile;
    Build sharedObject, neFile;
};

Builds& builds() {
    fuzz::requireRealSegments();
    // The files go at the end of the run; the builds and their players stay (fuzz::player says
    // why).
    static const fuzz::ScratchFile load("load"), savedBySo("save-so"), savedByNe("save-ne");
    static Builds& both =
        *new Builds{load, Build(chosen("YX_MODULE", YXACTIVE_MODULE_PATH), savedBySo),
                    Build(chosen("YX_NE_MODULE", YXACTIVE_NE_RUN_PATH), savedByNe)};
    fuzz::handleSignalsOnTheAlternateStack();
    return both;
}

void compare(const Seen& a, const Seen& b) {
    bool objects = true, morphels = true;
    for (int i = 0; i < kObjects; ++i) {
        objects = objects && a.objects[i] == b.objects[i];
    }
    for (int i = 0; i < kMorphels; ++i) {
        morphels = morphels && a.morphels[i] == b.morphels[i];
    }
    fuzz::require(sameHeap(a.heap, b.heap), "the heap holds the same on both builds");
    fuzz::require(objects, "every object stands, points and is marked alike on both builds");
    fuzz::require(a.events == b.events, "both builds raise the same events in the same order");
    fuzz::require(morphels, "every condition and expression answers alike on both builds");
    fuzz::require(a.saved == b.saved, "a saved pattern file holds the same bytes on both builds");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    Builds& both = builds();
    const Input whole(data, size);
    Input in(data, size);
    Build* const each[] = {&both.sharedObject, &both.neFile};
    for (Build* b : each) {
        b->begin(whole);
    }
    compare(both.sharedObject.seen(), both.neFile.seen());
    while (!in.done()) {
        const Step step = decode(in);
        if (step.kind == Kind::LoadPattern) {
            both.loadFile.write(reinterpret_cast<const std::uint8_t*>(step.text.data()),
                                step.text.size());
        }
        for (Build* b : each) {
            b->play(step, both.loadFile.path());
        }
        compare(both.sharedObject.seen(), both.neFile.seen());
    }
    for (Build* b : each) {
        fuzz::require(b->end(), "each build gives the heap back whole");
    }
    return 0;
}
