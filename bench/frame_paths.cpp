// The cost of each per-frame path of the module, called through its routine tables as the host
// calls it, on both builds of the module in one run (the shared object on the software road, the
// NE file on real 16-bit segments), next to references that do the same work: in C++ on the same
// bytes for the shared object, and hand-written 16-bit code (BENCH16.DLL, references16.S) for the
// NE file; today's bare loops stay beside them where they inform. Every benchmark is timed and,
// once a run, single-stepped for the instructions and taken branches an operation costs, which
// hold on any machine where the times do not. At the end: each benchmark's cost a unit, every
// path's ratio to each of its references (all measured in this one run), then the table of
// goals, in time and in counts, and the NE file's code size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/records.h"
#include "host/run_data.h"
#include "links/links.h"
#include "native/call16.h"
#include "native/real_segments.h"
#include "native/step_count.h"
#include "ne/format.h"
#include "ne/reader.h"
#include "pattern/interpreter.h"
#include "vnhost/codes.h"
#include "vnhost/runtime.h"
#include "win16/debug.h"
#include "win16/farcall.h"
#include "win16/memory.h"

namespace {

namespace act = vnhost::action;
namespace cnd = vnhost::condition;
namespace xpr = vnhost::expression;
namespace oh = yx::object_header;
namespace ln = yx::link_node;
namespace rd = yx::run_data;
using win16::BYTE;
using win16::DWORD;
using win16::SEGPTR;
using win16::WORD;

// The NE side: the NE file, run natively on real segments (the one YX_NE_MODULE names, else the
// copy that the build places beside the run-time library's shared-object stand-in), and the
// hand-written references beside it. Null, with the reason, when this process may not write LDT
// entries or a file does not load.
struct NeSide {
    std::string path;
    std::unique_ptr<vnhost::Module> module;
    std::unique_ptr<vnhost::Module> references;
    std::string missing;
};

NeSide openNeSide() {
    const char* chosen = std::getenv("YX_NE_MODULE");
    NeSide ne;
    ne.path = chosen != nullptr && *chosen != '\0' ? chosen : YXACTIVE_NE_RUN_PATH;
    if (!win16::native::UseRealSegments()) {
        ne.missing = "NE file not run: this process may not write LDT entries";
        return ne;
    }
    for (const std::string& path : {ne.path, std::string(BENCH16_PATH)}) {
        if (!std::filesystem::exists(path)) {
            ne.missing = "NE file not run: " + path + " does not exist";
            return ne;
        }
    }
    try {
        ne.module = std::make_unique<vnhost::Module>(ne.path);
        ne.references = std::make_unique<vnhost::Module>(BENCH16_PATH);
    } catch (const std::exception& e) {
        ne.module.reset();
        ne.missing = std::string("NE file not run: ") + e.what();
    }
    return ne;
}

std::string scratch(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("yx-bench-" + name)).string();
}

std::string writeScratch(const std::string& name, const std::string& bytes) {
    const std::string path = scratch(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// A text in host memory, made once so that the loop times the module and not the host's copy.
class HostText {
  public:
    explicit HostText(const std::string& text)
        : memory_(win16::GlobalAlloc(win16::GMEM_FIXED, static_cast<DWORD>(text.size() + 1))) {
        win16::CopyToFar(pointer(), 0, text.c_str(), static_cast<DWORD>(text.size() + 1));
    }
    ~HostText() { win16::GlobalFree(memory_); }
    HostText(const HostText&) = delete;
    HostText& operator=(const HostText&) = delete;
    SEGPTR pointer() const { return win16::GlobalLock(memory_); }

  private:
    win16::HGLOBAL memory_;
};

// ---- timing and counting ---------------------------------------------------------------------

// What one operation costs, averaged over the operations stepped.
struct Cost {
    double instructions = 0;
    double taken = 0;
    double instructions16 = 0;
    double taken16 = 0;
};

// The benchmark that runs now, as registered, and each one's cost, stepped once a run.
std::string runningBenchmark;
std::map<std::string, Cost> costs;

// Operations are stepped until this many instructions have run (one operation at least, and at
// most kMostStepped), so that a path whose operations differ a little is averaged over several.
constexpr double kSteppedInstructions = 20000;
constexpr int kMostStepped = 32;

template <class Op>
Cost stepOperations(Op& op) {
    Cost sum;
    int ops = 0;
    while (ops < kMostStepped && (ops == 0 || sum.instructions < kSteppedInstructions)) {
        const win16::native::StepCounts n = win16::native::CountSteps(op);
        sum.instructions += static_cast<double>(n.instructions);
        sum.taken += static_cast<double>(n.taken);
        sum.instructions16 += static_cast<double>(n.instructions16);
        sum.taken16 += static_cast<double>(n.taken16);
        ++ops;
    }
    return Cost{sum.instructions / ops, sum.taken / ops, sum.instructions16 / ops,
                sum.taken16 / ops};
}

// Times `op` in the benchmark's loop, `units` units of work (nodes, bytes, calls) each, then the
// first time in a run steps it for its counts, which go with the times into the report.
template <class Op>
void measure(benchmark::State& state, double units, Op&& op) {
    for (auto _ : state) {
        op();
    }
    const auto [kept, fresh] = costs.try_emplace(runningBenchmark);
    if (fresh) {
        kept->second = stepOperations(op);
    }
    const Cost& c = kept->second;
    state.counters["units"] = units;
    state.counters["instr"] = c.instructions;
    state.counters["taken"] = c.taken;
    state.counters["instr16"] = c.instructions16;
    state.counters["taken16"] = c.taken16;
}

// A reference that does not do what the module does is not one: the benchmark says so instead.
bool sameEffect(benchmark::State& state, const vnhost::HostObject& module,
                const vnhost::HostObject& reference) {
    if (module.x() == reference.x() && module.y() == reference.y() &&
        module.direction() == reference.direction() && module.changed() == reference.changed()) {
        return true;
    }
    state.SkipWithError("the reference does not move its object as the module moves it");
    return false;
}

// ---- records as bare bytes -------------------------------------------------------------------

// Far memory as bare bytes: the segment's base from the selector table's flat array, no test.
BYTE* bare(SEGPTR p) {
    return win16::SegmentOf(win16::SELECTOROF(p)).base + win16::OFFSETOF(p);
}

// The record at `p` when it is there and reaches `end` bytes, the test that the design makes of
// every record it uses (the flat entry's bound, one comparison, as MapFarIfLive tests); else null.
BYTE* there(SEGPTR p, DWORD end) {
    const win16::SegmentEntry& segment = win16::SegmentOf(win16::SELECTOROF(p));
    return std::uint64_t{win16::OFFSETOF(p)} + end < segment.bound
               ? segment.base + win16::OFFSETOF(p)
               : nullptr;
}

template <class T>
T at(const BYTE* record, yx::Field<T> f) {
    if constexpr (sizeof(T) == 1) {
        return static_cast<T>(record[f.offset]);
    } else if constexpr (sizeof(T) == 2) {
        return static_cast<T>(win16::LoadWord(record + f.offset));
    } else {
        return static_cast<T>(win16::LoadDword(record + f.offset));
    }
}

template <class T>
void put(BYTE* record, yx::Field<T> f, T value) {
    if constexpr (sizeof(T) == 1) {
        record[f.offset] = static_cast<BYTE>(value);
    } else if constexpr (sizeof(T) == 2) {
        win16::StoreWord(record + f.offset, static_cast<WORD>(value));
    } else {
        win16::StoreDword(record + f.offset, static_cast<DWORD>(value));
    }
}

std::int16_t plus(std::int16_t a, int b) {
    return static_cast<std::int16_t>(static_cast<WORD>(a) + static_cast<WORD>(b));
}

void markChanged(BYTE* object) {
    put(object, oh::changeFlagA, std::uint8_t{1});
    put(object, oh::changeFlagB, std::uint8_t{1});
}

// ---- the far call ----------------------------------------------------------------------------

void FarCall(benchmark::State& state, vnhost::Module& module) {
    const win16::FARPROC dataSize = module.proc("GETRUNOBJECTDATASIZE");
    measure(state, 1,
            [&] { benchmark::DoNotOptimize(win16::CallProc<WORD(DWORD, DWORD)>(dataSize, 0, 0)); });
}

[[gnu::noinline]] WORD nativeDataSize(DWORD, DWORD) {
    return static_cast<WORD>(rd::kSize);
}

void FarCall_indirect(benchmark::State& state) {
    WORD (*routine)(DWORD, DWORD) = &nativeDataSize;
    measure(state, 1, [&] {
        benchmark::DoNotOptimize(routine);
        benchmark::DoNotOptimize(routine(0, 0));
    });
}

bool realSegments(benchmark::State& state) {
    if (win16::native::UseRealSegments()) {
        return true;
    }
    state.SkipWithError("this process may not write LDT entries");
    return false;
}

// Today's floor of a far call into 16-bit code: the bare mode switch there and back, with no
// routine in between.
void FarCall_modeSwitchFloor(benchmark::State& state) {
    if (realSegments(state)) {
        measure(state, 1, [] { win16::native::ModeSwitchRoundTrip(); });
    }
}

// The floor of a far call from the host into a routine that does nothing: the bare switch into
// the minimal FAR PASCAL routine, which loads its data segment and returns far.
void FarCall_bareSwitch(benchmark::State& state, const NeSide& ne) {
    const win16::FARPROC minimal = ne.references->proc("MINIMAL");
    measure(state, 1, [&] { win16::native::ModeSwitchRoundTrip(minimal, 8); });
}

// The platform's far call, checks and all, into the same minimal routine.
void FarCall_minimal(benchmark::State& state, const NeSide& ne) {
    const win16::FARPROC minimal = ne.references->proc("MINIMAL");
    measure(state, 1,
            [&] { benchmark::DoNotOptimize(win16::CallProc<WORD(DWORD, DWORD)>(minimal, 0, 0)); });
}

// A far call as a Windows 3.1 host makes it, from 16-bit code with no mode switch: a 16-bit loop
// calling `routine` a hundred times a far call from the host.
constexpr int kCallsFrom16 = 100;

void callFrom16(benchmark::State& state, const NeSide& ne, win16::FARPROC routine) {
    const win16::FARPROC repeat = ne.references->proc("CALLREPEATEDLY");
    measure(state, kCallsFrom16,
            [&] { win16::CallProc<WORD(DWORD, WORD)>(repeat, routine, WORD{kCallsFrom16}); });
}

// An export of the module (the data-size service, which does no more than the minimal routine).
void CallFrom16_neFile(benchmark::State& state, const NeSide& ne) {
    callFrom16(state, ne, ne.module->proc("GETRUNOBJECTDATASIZE"));
}

void CallFrom16_minimal(benchmark::State& state, const NeSide& ne) {
    callFrom16(state, ne, ne.references->proc("MINIMAL"));
}

// ---- the link pass -------------------------------------------------------------------------

struct NativeObject {
    std::int16_t x, y, direction;
    std::uint8_t changeA, changeB;
};
struct NativeLink {
    NativeObject* parent;
    NativeObject* child;
    std::int16_t dx, dy;
};

// 2600 nodes ask for more than the heap holds (2326 of 24 bytes with their headers, on both
// builds), so that the longest list is the heap full.
int nodesFor(const benchmark::State& state) {
    return static_cast<int>(state.range(0));
}

// One Morphel object with a list of links from one parent to one child, as long as asked or as
// the heap holds.
class LinkScene {
  public:
    LinkScene(const vnhost::Module& module, int wanted)
        : module_(module),
          host_(module),
          m_(host_.createMorphel("m")),
          parent_(host_.createObject("p", 1, 2)),
          child_(host_.createObject("c")) {
        m_.action(act::SetParent, parent_.record());
        m_.action(act::SetChild, child_.record());
        // Pinning adds nothing once the heap is full.
        for (WORD blocks = usedBlocks(); nodes_ < wanted; ++nodes_) {
            m_.action(act::PinChild, 3, 4);
            if (usedBlocks() == blocks) {
                break;
            }
            blocks = usedBlocks();
        }
    }
    vnhost::MorphelObject& object() { return m_; }
    int nodes() const { return nodes_; }

  private:
    WORD usedBlocks() const { return win16::GetLocalHeapInfo(module_.instance()).usedBlocks; }

    const vnhost::Module& module_;
    vnhost::Runtime host_;
    vnhost::MorphelObject& m_;
    vnhost::HostObject& parent_;
    vnhost::HostObject& child_;
    int nodes_ = 0;
};

void LinkPass(benchmark::State& state, vnhost::Module& module) {
    LinkScene scene(module, nodesFor(state));
    measure(state, scene.nodes(), [&] { scene.object().handle(); });
}

// Today's bare list: the module's own list in its data segment and its records in theirs, walked
// and applied with little-endian fields at the module's offsets, and no check of any kind.
void LinkPass_bareList(benchmark::State& state, vnhost::Module& sharedObject) {
    LinkScene scene(sharedObject, nodesFor(state));
    const BYTE* run = bare(scene.object().record());
    BYTE* data = bare(win16::MAKELP(sharedObject.instance(), 0));
    const WORD head = at(run, rd::linkList);
    measure(state, scene.nodes(), [&] {
        for (WORD node = head; node != 0;) {
            const BYTE* link = data + node;
            const BYTE* parent = bare(at(link, ln::parent));
            BYTE* child = bare(at(link, ln::child));
            put(child, oh::x, plus(at(parent, oh::x), at(link, ln::offsetX)));
            put(child, oh::y, plus(at(parent, oh::y), at(link, ln::offsetY)));
            if (at(link, ln::linkDirection) == 1) {
                put(child, oh::direction,
                    plus(at(parent, oh::direction), at(link, ln::directionOffset)));
            }
            markChanged(child);
            node = at(link, ln::next);
        }
        benchmark::ClobberMemory();
    });
}

// The link pass as the design must make it, on the shared object's own list and records: the
// run object's head read, each node, its parent and its child tested to be there for what the
// pass reads or writes of them, a node whose record is gone unlinked (with the node before it
// kept for that), and the fields read and written little-endian at the module's offsets with the
// change marks. No frame handler and no far call.
void LinkPass_checkedList(benchmark::State& state, vnhost::Module& sharedObject) {
    LinkScene scene(sharedObject, nodesFor(state));
    const SEGPTR run = scene.object().record();
    const win16::SELECTOR data = sharedObject.instance();
    measure(state, scene.nodes(), [&] {
        BYTE* runBytes = there(run, rd::linkList.offset + 2);
        WORD previous = 0;
        for (WORD node = at(runBytes, rd::linkList); node != 0;) {
            BYTE* link = there(win16::MAKELP(data, node), ln::kSize);
            const bool turns = at(link, ln::linkDirection) == 1;
            const BYTE* parent = there(at(link, ln::parent),
                                       turns ? oh::kPositionAndDirection.end : oh::kPosition.end);
            BYTE* child = there(at(link, ln::child), oh::kMovable.end);
            const WORD next = at(link, ln::next);
            if (parent == nullptr || child == nullptr) {
                put(previous == 0 ? runBytes : there(win16::MAKELP(data, previous), ln::kSize),
                    previous == 0 ? rd::linkList : ln::next, next);
                node = next;
                continue;
            }
            put(child, oh::x, plus(at(parent, oh::x), at(link, ln::offsetX)));
            put(child, oh::y, plus(at(parent, oh::y), at(link, ln::offsetY)));
            if (turns) {
                put(child, oh::direction,
                    plus(at(parent, oh::direction), at(link, ln::directionOffset)));
            }
            markChanged(child);
            previous = node;
            node = next;
        }
        benchmark::ClobberMemory();
    });
}

void LinkPass_vector(benchmark::State& state, vnhost::Module& sharedObject) {
    NativeObject parent{1, 2, 0, 0, 0}, child{};
    std::vector<NativeLink> links(
        static_cast<std::size_t>(LinkScene(sharedObject, nodesFor(state)).nodes()),
        NativeLink{&parent, &child, 3, 4});
    measure(state, static_cast<double>(links.size()), [&] {
        for (NativeLink& l : links) {
            l.child->x = static_cast<std::int16_t>(l.parent->x + l.dx);
            l.child->y = static_cast<std::int16_t>(l.parent->y + l.dy);
            l.child->changeA = l.child->changeB = 1;
        }
        benchmark::DoNotOptimize(child);
    });
}

// The hand-written 16-bit link pass over the NE file's own list of the same scene, each record
// checked once a call by the processor (LAR, LSL) and each use against its limit.
void LinkPass_checked16(benchmark::State& state, const NeSide& ne) {
    LinkScene scene(*ne.module, nodesFor(state));
    const win16::FARPROC pass = ne.references->proc("LINKPASS");
    const SEGPTR run = scene.object().record();
    const WORD data = ne.module->instance();
    if (win16::CallProc<WORD(WORD, DWORD)>(pass, data, run) != scene.nodes()) {
        state.SkipWithError("the 16-bit link pass does not apply every link");
        return;
    }
    measure(state, scene.nodes(), [&] { win16::CallProc<WORD(WORD, DWORD)>(pass, data, run); });
}

// ---- the interpreter -------------------------------------------------------------------------

// Today's bare interpreter: the commands of a pattern text carried out on a native object, digits
// folded into numbers as they come and signs ignored.
void interpretBare(const char* text, std::size_t length, NativeObject& ship) {
    char pending = 0;
    int value = 0;
    bool any = false;
    for (std::size_t i = 0; i <= length; ++i) {
        const char c = i < length ? text[i] : 0;
        if ((c >= '0' && c <= '9') || c == '-' || c == '+') {
            value = c >= '0' ? value * 10 + (c - '0') : value;
            any = true;
            continue;
        }
        const auto n = static_cast<std::int16_t>(any ? value : 1);
        ship.x = static_cast<std::int16_t>(ship.x + (pending == 'r' ? n : 0));
        ship.y = static_cast<std::int16_t>(ship.y + (pending == 'd' ? n : 0));
        ship.direction = pending == 'a'
                             ? n
                             : static_cast<std::int16_t>(ship.direction + (pending == 'b' ? n : 0));
        pending = c;
        value = 0;
        any = false;
    }
}

void moveOrTurn(BYTE* object, char command, std::int16_t n) {
    switch (command) {
        case 'a':
            put(object, oh::direction, n);
            break;
        case 'b':
            put(object, oh::direction, plus(at(object, oh::direction), n));
            break;
        case 'd':
            put(object, oh::y, plus(at(object, oh::y), n));
            break;
        case 'u':
            put(object, oh::y, plus(at(object, oh::y), -n));
            break;
        case 'l':
            put(object, oh::x, plus(at(object, oh::x), -n));
            break;
        case 'r':
            put(object, oh::x, plus(at(object, oh::x), n));
            break;
        default:
            return;
    }
    markChanged(object);
}

// Commands carried out as the module must carry them out: each byte classified, a command's
// number folded as it comes (its sign, then its digits, among its first kNumberCapacity
// characters; 1 when it has none), and each move or turn applied to the object's record in
// memory (the field read and written back little-endian, both change marks set). An "e" raises
// nothing: the texts measured have none.
void interpretInRecord(const BYTE* text, std::size_t length, BYTE* object) {
    char pending = 0;
    int characters = 0;
    WORD value = 0;
    bool negative = false;
    bool digitsEnded = false;
    for (std::size_t i = 0; i <= length; ++i) {
        const char c = i < length ? static_cast<char>(text[i]) : 0;
        if (c >= '0' && c <= '9') {
            if (characters < yx::kNumberCapacity) {
                ++characters;
                value = digitsEnded ? value : static_cast<WORD>(value * 10 + (c - '0'));
            }
            continue;
        }
        if (c == '-' || c == '+') {
            if (characters < yx::kNumberCapacity) {
                negative = characters == 0 ? c == '-' : negative;
                digitsEnded = characters++ != 0;
            }
            continue;
        }
        if (pending >= 'a' && pending <= 'u') {
            const auto n = static_cast<std::int16_t>(characters == 0 ? 1
                                                     : negative      ? 0 - value
                                                                     : value);
            moveOrTurn(object, pending, n);
        }
        pending = c;
        characters = 0;
        value = 0;
        negative = digitsEnded = false;
    }
}

std::string commandText() {
    std::string text;
    while (text.size() < 1000) {
        text += "r12d3a16b-2";
    }
    return text;
}

void Interpret(benchmark::State& state, vnhost::Module& module) {
    vnhost::Runtime host(module);
    vnhost::MorphelObject& m = host.createMorphel("m");
    vnhost::HostObject& ship = host.createObject("ship");
    m.action(act::SetPatternObject, ship.record());
    const std::string text = commandText();
    const HostText parameter(text);
    measure(state, static_cast<double>(text.size()),
            [&] { m.action(act::RunCommand, parameter.pointer()); });
}

void Interpret_bare(benchmark::State& state) {
    const std::string text = commandText();
    NativeObject ship{};
    measure(state, static_cast<double>(text.size()), [&] {
        interpretBare(text.data(), text.size(), ship);
        benchmark::DoNotOptimize(ship);
    });
}

// A Morphel object whose Run Command the module has carried out once on an object of its own,
// and a second object for a reference to move in the same way.
class CommandScene {
  public:
    explicit CommandScene(const vnhost::Module& module)
        : host_(module),
          m_(host_.createMorphel("m")),
          byModule_(host_.createObject("moved by the module")),
          ship_(host_.createObject("ship")),
          text_(commandText()),
          parameter_(text_) {
        m_.action(act::SetPatternObject, byModule_.record());
        m_.action(act::RunCommand, parameter_.pointer());
    }
    vnhost::MorphelObject& object() { return m_; }
    const vnhost::HostObject& ship() const { return ship_; }
    SEGPTR text() const { return parameter_.pointer(); }
    // Runs the reference `once` and measures it when it moved the ship as the module moved its
    // object.
    template <class Once>
    void measureReference(benchmark::State& state, Once once) {
        once();
        if (sameEffect(state, byModule_, ship_)) {
            measure(state, static_cast<double>(text_.size()), once);
        }
    }

  private:
    vnhost::Runtime host_;
    vnhost::MorphelObject& m_;
    vnhost::HostObject& byModule_;
    vnhost::HostObject& ship_;
    std::string text_;
    HostText parameter_;
};

// Run Command as the module must do it, on the shared object's records: the length of the text
// in host memory, the pattern object's record tested to be there, the text interpreted onto it.
void Interpret_inRecord(benchmark::State& state, vnhost::Module& sharedObject) {
    CommandScene scene(sharedObject);
    scene.measureReference(state, [&] {
        const BYTE* bytes = bare(scene.text());
        interpretInRecord(bytes, std::strlen(reinterpret_cast<const char*>(bytes)),
                          there(scene.ship().record(), oh::kMovable.end));
        benchmark::ClobberMemory();
    });
}

// The hand-written 16-bit Run Command on the NE file's records.
void Interpret_loop16(benchmark::State& state, const NeSide& ne) {
    CommandScene scene(*ne.module);
    scene.object().action(act::SetPatternObject, scene.ship().record());
    const win16::FARPROC runCommand = ne.references->proc("RUNCOMMAND");
    scene.measureReference(state, [&] {
        win16::CallProc<WORD(DWORD, DWORD, DWORD)>(runCommand, scene.object().record(),
                                                   scene.text(), 0);
    });
}

// ---- the player ------------------------------------------------------------------------------

std::string groups(int groupLength, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "(" + std::string(static_cast<std::size_t>(groupLength - 1), 'x') + "r)";
    }
    return text;
}

std::string playerText(int groupLength) {
    return groups(groupLength, 30000 / (groupLength + 2));
}

// The work of one frame as the host drives a running pattern: the Pattern Running condition,
// the pattern started again once it has ended, and the frame handler.
void PlayerStep(benchmark::State& state, vnhost::Module& module) {
    const int length = static_cast<int>(state.range(0));
    const std::string file = writeScratch("player.pat", playerText(length));
    vnhost::Runtime host(module);
    vnhost::MorphelObject& m = host.createMorphel("m");
    vnhost::HostObject& ship = host.createObject("ship");
    m.action(act::SetPatternObject, ship.record());
    m.actionWithText(act::LoadPattern, file);
    measure(state, length + 2, [&] {
        if (m.condition(cnd::PatternRunning) == 0) {
            m.action(act::RestartPattern);
        }
        m.handle();
    });
}

// What today's references of a player step do to reach a group: find the group after `pos`
// (from the start again after the last), copy its commands to `buffer` and move `pos` past it;
// the count.
inline std::size_t copyNextGroup(const std::string& text, std::size_t& pos, char* buffer) {
    if (pos >= text.size()) {
        pos = 0;
    }
    const char* close =
        static_cast<const char*>(std::memchr(text.data() + pos + 1, ')', text.size() - pos - 1));
    const std::size_t n = static_cast<std::size_t>(close - text.data()) - pos - 1;
    std::memcpy(buffer, text.data() + pos + 1, n);
    pos += n + 2;
    return n;
}

// Finds the next group, copies it out and only counts its moves.
void PlayerStep_scan(benchmark::State& state) {
    const int length = static_cast<int>(state.range(0));
    const std::string text = playerText(length);
    std::size_t pos = 0;
    int x = 0;
    char buffer[1024];
    measure(state, length + 2, [&] {
        const std::size_t n = copyNextGroup(text, pos, buffer);
        for (std::size_t i = 0; i < n; ++i) {
            x += buffer[i] == 'r' ? 1 : 0;
        }
        benchmark::DoNotOptimize(x);
    });
}

// Finds the next group, copies it out and runs the bare interpreter over it on a native object.
void PlayerStep_copyInterpret(benchmark::State& state) {
    const int length = static_cast<int>(state.range(0));
    const std::string text = playerText(length);
    std::size_t pos = 0;
    NativeObject ship{};
    char buffer[1024];
    measure(state, length + 2, [&] {
        const std::size_t n = copyNextGroup(text, pos, buffer);
        interpretBare(buffer, n, ship);
        benchmark::DoNotOptimize(ship);
    });
}

// One frame of a running pattern as the module must play it, on the shared object's run object
// and its text in the module's data segment: the frame handler's fields, the group at the
// position copied to the run object's command buffer and interpreted onto the pattern object's
// record (tested to be there), the position moved past it; at the end of the text the pattern
// goes idle and the host starts it again.
void playFrameAsModule(BYTE* run, const BYTE* data) {
    if (at(run, rd::patternState) != yx::kRunning) {
        put(run, rd::patternState, WORD{yx::kRunning});
        put(run, rd::resetReference, WORD{1});
        put(run, rd::patternPos, std::int16_t{0});
    }
    put(run, rd::lastEventId, std::int16_t{0});
    const std::int16_t pos = at(run, rd::patternPos);
    const std::int16_t size = at(run, rd::patternSize);
    if (pos == size) {
        put(run, rd::patternState, WORD{yx::kIdle});
        return;
    }
    const BYTE* text = data + at(run, rd::patternText);
    if (pos < 0 || pos > size || text[pos] != '(') {
        return;
    }
    const auto first = static_cast<std::size_t>(pos + 1);
    const std::size_t rest = static_cast<std::size_t>(size) - first;
    const void* close = std::memchr(text + first, ')', rest);
    const std::size_t length =
        close == nullptr ? rest
                         : static_cast<std::size_t>(static_cast<const BYTE*>(close) - text) - first;
    const std::size_t kept = std::min(length, static_cast<std::size_t>(rd::kCommandCapacity));
    BYTE* buffer = run + rd::commandBuffer.offset;
    std::memcpy(buffer, text + first, kept);
    buffer[kept] = 0;
    put(run, rd::commandLength, static_cast<std::int16_t>(kept));
    if (BYTE* object = there(at(run, rd::patternObject), oh::kMovable.end)) {
        interpretInRecord(buffer, kept, object);
    }
    put(run, rd::patternPos, static_cast<std::int16_t>(first + length + 1));
}

// A Morphel object with a pattern, played first by the module and then, from the start again,
// by a reference, each moving an object of its own.
class PlayerScene {
  public:
    PlayerScene(const vnhost::Module& module, int groupLength)
        : file_(writeScratch("player.pat", playerText(groupLength))),
          host_(module),
          m_(host_.createMorphel("m")),
          moved_(host_.createObject("moved by the module")),
          ship_(host_.createObject("ship")) {
        m_.actionWithText(act::LoadPattern, file_);
    }
    vnhost::MorphelObject& object() { return m_; }
    // Plays `frames` frames with the module and then as many with `frame` from the start, and
    // compares the two objects; the pattern object is the reference's from then on.
    template <class Frame>
    bool playsAsTheModule(benchmark::State& state, int frames, Frame frame) {
        for (vnhost::HostObject* moved : {&moved_, &ship_}) {
            m_.action(act::SetPatternObject, moved->record());
            m_.action(act::RestartPattern);
            for (int i = 0; i < frames; ++i) {
                if (moved == &moved_) {
                    m_.handle();
                } else {
                    frame();
                }
            }
        }
        return sameEffect(state, moved_, ship_);
    }

  private:
    std::string file_;
    vnhost::Runtime host_;
    vnhost::MorphelObject& m_;
    vnhost::HostObject& moved_;
    vnhost::HostObject& ship_;
};

constexpr int kComparedFrames = 20;

void PlayerStep_asModule(benchmark::State& state, vnhost::Module& sharedObject) {
    const int length = static_cast<int>(state.range(0));
    PlayerScene scene(sharedObject, length);
    BYTE* run = there(scene.object().record(), rd::kSize);
    const BYTE* data = bare(win16::MAKELP(sharedObject.instance(), 0));
    const auto frame = [&] {
        playFrameAsModule(run, data);
        benchmark::ClobberMemory();
    };
    if (scene.playsAsTheModule(state, kComparedFrames, frame)) {
        measure(state, length + 2, frame);
    }
}

// The hand-written 16-bit frame on the NE file's records: the Pattern Running condition and the
// frame handler's work, each a far call as the module's are.
void PlayerStep_loop16(benchmark::State& state, const NeSide& ne) {
    const int length = static_cast<int>(state.range(0));
    PlayerScene scene(*ne.module, length);
    const win16::FARPROC running = ne.references->proc("PATTERNRUNNING");
    const win16::FARPROC step = ne.references->proc("PLAYERSTEP");
    const SEGPTR run = scene.object().record();
    const WORD data = ne.module->instance();
    const auto frame = [&] {
        benchmark::DoNotOptimize(win16::CallProc<DWORD(DWORD, DWORD, DWORD)>(running, run, 0, 0));
        win16::CallProc<WORD(WORD, DWORD)>(step, data, run);
    };
    if (scene.playsAsTheModule(state, kComparedFrames, frame)) {
        measure(state, length + 2, frame);
    }
}

// ---- the recorder ----------------------------------------------------------------------------

// Recording starts again after this many frames: its text has grown four times by then.
constexpr int kFramesARecording = 2000;

void RecorderStep(benchmark::State& state, vnhost::Module& module) {
    vnhost::Runtime host(module);
    vnhost::MorphelObject& m = host.createMorphel("m");
    vnhost::HostObject& ship = host.createObject("ship");
    m.action(act::SetPatternObject, ship.record());
    m.action(act::RecordPattern);
    std::int16_t x = 0;
    int frames = 0;
    measure(state, 1, [&] {
        ship.setPosition(x += 3, 0);
        m.handle();
        if (++frames == kFramesARecording) {
            m.action(act::RecordPattern);
            frames = 0;
        }
    });
}

// A text that starts at 512 bytes and grows by 1024, copied, as the module's does.
class GrowingText {
  public:
    void append(const char* bytes, std::size_t n) {
        if (pos_ + n > text_.size()) {
            std::vector<char> grown(text_.size() + 1024);
            std::memcpy(grown.data(), text_.data(), pos_);
            text_.swap(grown);
        }
        std::memcpy(text_.data() + pos_, bytes, n);
        pos_ += n;
    }
    const char* data() const { return text_.data(); }

  private:
    std::vector<char> text_ = std::vector<char>(512);
    std::size_t pos_ = 0;
};

// Today's reference: the same group, formatted by snprintf.
void RecorderStep_snprintf(benchmark::State& state) {
    GrowingText text;
    int frames = 0;
    measure(state, 1, [&] {
        char group[24];
        const int n = std::snprintf(group, sizeof group, "(r%d)", 3);
        text.append(group, static_cast<std::size_t>(n));
        if (++frames == kFramesARecording) {
            text = GrowingText();
            frames = 0;
        }
        benchmark::DoNotOptimize(text.data());
    });
}

// One frame's group, formatted by hand: a number digit by digit from the highest power of ten.
class Group {
  public:
    void append(char c) { text_[size_++] = c; }
    void appendNumber(std::int16_t value) {
        if (value < 0) {
            append('-');
        }
        unsigned rest =
            value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
        bool leading = true;
        for (const unsigned power : {10000u, 1000u, 100u, 10u, 1u}) {
            const unsigned digit = rest / power;
            rest -= digit * power;
            leading = leading && digit == 0 && power != 1;
            if (!leading) {
                append(static_cast<char>('0' + digit));
            }
        }
    }
    // A move on one axis: nothing for none, the letter alone for 1, else the letter and the
    // distance; -32768 has no positive form and stays as it is.
    void appendMove(std::int16_t difference, char less, char more) {
        if (difference != 0) {
            append(difference < 0 ? less : more);
        }
        if (difference != 0 && difference != 1) {
            appendNumber(difference < 0 ? static_cast<std::int16_t>(0 - difference) : difference);
        }
    }
    const char* data() const { return text_; }
    std::size_t size() const { return size_; }

  private:
    char text_[23] = {};
    std::size_t size_ = 0;
};

// What a recording keeps from frame to frame.
struct Recording {
    GrowingText text;
    std::int16_t lastX = 0, lastY = 0, lastDirection = 0;
    bool reset = true;
    char command[1024] = {};
};

// One frame recorded as the module must record it: the object's position and direction read
// from its record, the differences from the last frame formatted by hand into a group (a move on
// each axis, a turn in absolute mode), the group kept as the last command and appended to the
// text.
void recordFrame(Recording& r, const BYTE* object) {
    const std::int16_t x = at(object, oh::x);
    const std::int16_t y = at(object, oh::y);
    const std::int16_t direction = at(object, oh::direction);
    if (r.reset) {
        r.lastX = x;
        r.lastY = y;
        r.lastDirection = direction;
        r.reset = false;
    }
    Group group;
    group.append('(');
    group.appendMove(plus(y, -r.lastY), 'u', 'd');
    group.appendMove(plus(x, -r.lastX), 'l', 'r');
    if (direction % 32 != r.lastDirection % 32) {
        group.append('a');
        group.appendNumber(direction);
        r.lastDirection = direction;
    }
    group.append(')');
    std::memcpy(r.command, group.data(), group.size());
    r.command[group.size()] = 0;
    r.text.append(group.data(), group.size());
    r.lastX = x;
    r.lastY = y;
}

void RecorderStep_handFormat(benchmark::State& state, vnhost::Module& sharedObject) {
    vnhost::Runtime host(sharedObject);
    vnhost::HostObject& ship = host.createObject("ship");
    auto recording = std::make_unique<Recording>();
    std::int16_t x = 0;
    int frames = 0;
    measure(state, 1, [&] {
        ship.setPosition(x += 3, 0);
        if (const BYTE* object = there(ship.record(), oh::kMovable.end)) {
            recordFrame(*recording, object);
        }
        if (++frames == kFramesARecording) {
            *recording = Recording();
            frames = 0;
        }
        benchmark::DoNotOptimize(recording->text.data());
    });
}

// ---- the scans -------------------------------------------------------------------------------

std::string largestText() {
    return groups(20, 32767 / 22) + std::string(32767 % 22, 'x');
}

void Scan(benchmark::State& state, vnhost::Module& module) {
    const std::string file = writeScratch("scan.pat", largestText());
    vnhost::Runtime host(module);
    vnhost::MorphelObject& m = host.createMorphel("m");
    m.actionWithText(act::LoadPattern, file);
    measure(state, 32767, [&] { benchmark::DoNotOptimize(m.expression(xpr::CountCommands)); });
}

void Scan_memchr(benchmark::State& state) {
    const std::string text = largestText();
    measure(state, 32767, [&] {
        int closed = 0;
        const char* at = text.data();
        const char* end = text.data() + text.size();
        while ((at = static_cast<const char*>(std::memchr(at, '(', end - at))) != nullptr) {
            at = static_cast<const char*>(std::memchr(at, ')', end - at));
            if (at == nullptr) {
                break;
            }
            ++closed;
        }
        benchmark::DoNotOptimize(closed);
    });
}

// The hand-written 16-bit Count Commands over the NE file's own text, by the routine `name`.
void scan16(benchmark::State& state, const NeSide& ne, const char* name) {
    const std::string file = writeScratch("scan.pat", largestText());
    vnhost::Runtime host(*ne.module);
    vnhost::MorphelObject& m = host.createMorphel("m");
    m.actionWithText(act::LoadPattern, file);
    const win16::FARPROC count = ne.references->proc(name);
    const WORD data = ne.module->instance();
    if (win16::CallProc<WORD(WORD, DWORD)>(count, data, m.record()) !=
        m.expression(xpr::CountCommands)) {
        state.SkipWithError("the 16-bit scan counts other groups than the module");
        return;
    }
    measure(state, 32767, [&] {
        benchmark::DoNotOptimize(win16::CallProc<WORD(WORD, DWORD)>(count, data, m.record()));
    });
}

// By `repne scasb`, a search for each "(" and each ")".
void Scan_scasb16(benchmark::State& state, const NeSide& ne) {
    scan16(state, ne, "COUNTGROUPS");
}

// By a byte loop.
void Scan_loop16(benchmark::State& state, const NeSide& ne) {
    scan16(state, ne, "COUNTBYLOOP");
}

// ---- files -----------------------------------------------------------------------------------

void LoadSave(benchmark::State& state, vnhost::Module& module) {
    const std::string in = writeScratch("load.pat", largestText());
    const std::string out = scratch("save.pat");
    const HostText inName(in);
    const HostText outName(out);
    vnhost::Runtime host(module);
    vnhost::MorphelObject& m = host.createMorphel("m");
    measure(state, 2 * 32767, [&] {
        m.action(act::LoadPattern, inName.pointer());
        m.action(act::SetPosition, 32767 / 22);  // near the end, so that Save writes it all
        m.action(act::SavePattern, outName.pointer());
    });
}

// Only the system calls: one open, read or write and close each way.
void LoadSave_copy(benchmark::State& state) {
    const std::string in = writeScratch("load.pat", largestText());
    const std::string out = scratch("save.pat");
    std::vector<char> buffer(32767);
    measure(state, 2 * 32767, [&] {
        int fd = open(in.c_str(), O_RDONLY);
        benchmark::DoNotOptimize(read(fd, buffer.data(), buffer.size()));
        close(fd);
        fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        benchmark::DoNotOptimize(write(fd, buffer.data(), buffer.size()));
        close(fd);
    });
}

// The platform's text mode on reading, in place: a CR right before an LF is dropped, up to the
// first Ctrl-Z. Returns the length kept.
std::size_t fromTextMode(std::vector<char>& bytes, std::size_t length) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < length && bytes[i] != 26; ++i) {
        if (bytes[i] == '\r' && i + 1 < length && bytes[i + 1] == '\n') {
            continue;
        }
        bytes[kept++] = bytes[i];
    }
    return kept;
}

// The platform's text mode on writing: every LF goes out as CR LF.
std::string toTextMode(const std::vector<char>& text) {
    std::string file;
    file.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        if (c == '\n') {
            file += '\r';
        }
        file += c;
    }
    return file;
}

// Reads a file whole, at the length that the file system gives, in text mode.
void loadTranslated(const std::string& path, std::vector<char>& buffer) {
    const int fd = open(path.c_str(), O_RDONLY);
    struct stat info {};
    fstat(fd, &info);
    buffer.assign(static_cast<std::size_t>(info.st_size), 0);
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    fromTextMode(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
    close(fd);
}

// The same files and the same text mode as the module's, each file opened, read or written, and
// closed; the text copied out before it is written.
void LoadSave_translating(benchmark::State& state) {
    const std::string in = writeScratch("load.pat", largestText());
    const std::string out = scratch("save.pat");
    std::vector<char> buffer;
    measure(state, 2 * 32767, [&] {
        loadTranslated(in, buffer);
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string file = toTextMode(std::vector<char>(buffer.begin(), buffer.end()));
        benchmark::DoNotOptimize(write(fd, file.data(), file.size()));
        close(fd);
    });
}

// As the translating reference, but the file saved is written beside its target and renamed
// over it, as the platform's file calls replace a file only when it is written whole.
void LoadSave_replacing(benchmark::State& state) {
    const std::string in = writeScratch("load.pat", largestText());
    const std::string out = scratch("save.pat");
    std::vector<char> buffer;
    measure(state, 2 * 32767, [&] {
        loadTranslated(in, buffer);
        struct stat info {};
        stat(out.c_str(), &info);
        char target[PATH_MAX];
        benchmark::DoNotOptimize(access(out.c_str(), W_OK));
        benchmark::DoNotOptimize(realpath(out.c_str(), target));
        std::string temporary = out + ".XXXXXX";
        const int fd = mkostemp(temporary.data(), O_CLOEXEC);
        fchmod(fd, info.st_mode & 07777);
        const std::string file = toTextMode(std::vector<char>(buffer.begin(), buffer.end()));
        benchmark::DoNotOptimize(write(fd, file.data(), file.size()));
        close(fd);
        rename(temporary.c_str(), target);
    });
}

// ---- registration ----------------------------------------------------------------------------

// The I/O-bound paths are timed by the clock on the wall, the others by processor time.
bool timedByWall(const std::string& name) {
    return name.rfind("LoadSave_", 0) == 0;
}

// Each module path is measured on both builds: "<family>_module" on the shared object and
// "<family>_neFile" on the NE file, with the same arguments as its references.
constexpr const char* kOnSharedObject = "_module";
constexpr const char* kOnNeFile = "_neFile";

// Benchmarks by what they run on: a module (a module path by its family, or a reference on the
// shared object's own data by its name), the NE side, or nothing of either.
template <class Measure>
struct Listed {
    const char* name;
    Measure measure;
    std::vector<std::int64_t> args;
};
using OnModule = Listed<void (*)(benchmark::State&, vnhost::Module&)>;
using OnNeSide = Listed<void (*)(benchmark::State&, const NeSide&)>;
using OnItsOwn = Listed<void (*)(benchmark::State&)>;

const std::vector<std::int64_t> kLinkLengths = {1, 100, 2600};
const std::vector<std::int64_t> kGroupLengths = {4, 1000};

const OnModule kModulePaths[] = {
    {"FarCall", FarCall, {}},
    {"LinkPass", LinkPass, kLinkLengths},
    {"PlayerStep", PlayerStep, kGroupLengths},
    {"RecorderStep", RecorderStep, {}},
    {"Scan", Scan, {}},
    {"Interpret", Interpret, {}},
    {"LoadSave", LoadSave, {}},
};

const OnModule kSharedObjectReferences[] = {
    {"LinkPass_bareList", LinkPass_bareList, kLinkLengths},
    {"LinkPass_checkedList", LinkPass_checkedList, kLinkLengths},
    {"LinkPass_vector", LinkPass_vector, kLinkLengths},
    {"Interpret_inRecord", Interpret_inRecord, {}},
    {"PlayerStep_asModule", PlayerStep_asModule, kGroupLengths},
    {"RecorderStep_handFormat", RecorderStep_handFormat, {}},
};

const OnNeSide kNeSideBenchmarks[] = {
    {"FarCall_bareSwitch", FarCall_bareSwitch, {}},
    {"FarCall_minimal", FarCall_minimal, {}},
    {"CallFrom16_neFile", CallFrom16_neFile, {}},
    {"CallFrom16_minimal", CallFrom16_minimal, {}},
    {"LinkPass_checked16", LinkPass_checked16, kLinkLengths},
    {"PlayerStep_loop16", PlayerStep_loop16, kGroupLengths},
    {"Interpret_loop16", Interpret_loop16, {}},
    {"Scan_scasb16", Scan_scasb16, {}},
    {"Scan_loop16", Scan_loop16, {}},
};

const OnItsOwn kOnTheirOwn[] = {
    {"FarCall_indirect", FarCall_indirect, {}},
    {"FarCall_modeSwitchFloor", FarCall_modeSwitchFloor, {}},
    {"PlayerStep_scan", PlayerStep_scan, kGroupLengths},
    {"PlayerStep_copyInterpret", PlayerStep_copyInterpret, kGroupLengths},
    {"RecorderStep_snprintf", RecorderStep_snprintf, {}},
    {"Scan_memchr", Scan_memchr, {}},
    {"Interpret_bare", Interpret_bare, {}},
    {"LoadSave_copy", LoadSave_copy, {}},
    {"LoadSave_translating", LoadSave_translating, {}},
    {"LoadSave_replacing", LoadSave_replacing, {}},
};

// Registers `run` under `name` with `args`; while it runs, runningBenchmark names it as the
// report does ("name/arg").
template <class Run>
void registerOne(const std::string& name, const std::vector<std::int64_t>& args, Run run) {
    const bool withArg = !args.empty();
    benchmark::internal::Benchmark* b =
        benchmark::RegisterBenchmark(name.c_str(), [name, withArg, run](benchmark::State& state) {
            runningBenchmark = withArg ? name + "/" + std::to_string(state.range(0)) : name;
            run(state);
        });
    for (const std::int64_t arg : args) {
        b->Arg(arg);
    }
    if (timedByWall(name)) {
        b->UseRealTime();
    }
}

// `sharedObject` and `ne` must outlive the run.
void registerAll(vnhost::Module& sharedObject, const NeSide& ne) {
    const auto onNe = [&ne](auto measure) {
        return [&ne, measure](benchmark::State& state) {
            if (ne.module == nullptr) {
                state.SkipWithError(ne.missing.c_str());
                return;
            }
            measure(state);
        };
    };
    for (const OnModule& path : kModulePaths) {
        const auto measure = path.measure;
        registerOne(
            std::string(path.name) + kOnSharedObject, path.args,
            [measure, &sharedObject](benchmark::State& state) { measure(state, sharedObject); });
        registerOne(std::string(path.name) + kOnNeFile, path.args,
                    onNe([measure, &ne](benchmark::State& state) { measure(state, *ne.module); }));
    }
    for (const OnModule& reference : kSharedObjectReferences) {
        const auto measure = reference.measure;
        registerOne(
            reference.name, reference.args,
            [measure, &sharedObject](benchmark::State& state) { measure(state, sharedObject); });
    }
    for (const OnNeSide& reference : kNeSideBenchmarks) {
        const auto measure = reference.measure;
        registerOne(reference.name, reference.args,
                    onNe([measure, &ne](benchmark::State& state) { measure(state, ne); }));
    }
    for (const OnItsOwn& reference : kOnTheirOwn) {
        registerOne(reference.name, reference.args, reference.measure);
    }
}

// ---- the report ------------------------------------------------------------------------------

// A goal: the module path's cost per unit at most `limit` times its reference's (or the sum of
// two references' costs per unit, with `plus`), in time and in counts.
struct Goal {
    const char* path;
    const char* module;
    const char* reference;
    double limit;
    const char* plus = nullptr;
};

constexpr Goal kGoals[] = {
    {"far call, host to module", "FarCall_module", "FarCall_indirect", 3},
    {"link pass, 1 node", "LinkPass_module/1", "LinkPass_checkedList/1", 2},
    {"link pass, 100 nodes", "LinkPass_module/100", "LinkPass_checkedList/100", 2},
    {"link pass, heap full", "LinkPass_module/2600", "LinkPass_checkedList/2600", 2},
    {"player step, 4-byte groups", "PlayerStep_module/4", "PlayerStep_asModule/4", 1.5},
    {"player step, 1000-byte groups", "PlayerStep_module/1000", "PlayerStep_asModule/1000", 1.5},
    {"Run Command, 1000 bytes", "Interpret_module", "Interpret_inRecord", 2},
    {"Count Commands, 32767 bytes", "Scan_module", "Scan_memchr", 2},
    {"recorder step", "RecorderStep_module", "RecorderStep_handFormat", 1.5},
    {"load and save of 32 KB (wall)", "LoadSave_module", "LoadSave_replacing", 1.5},
    {"NE: the platform's far call", "FarCall_minimal", "FarCall_bareSwitch", 1.25},
    {"NE: an export called from 16-bit", "CallFrom16_neFile", "CallFrom16_minimal", 1.25},
    {"NE: link pass, 1 node", "LinkPass_neFile/1", "LinkPass_checked16/1", 1.5},
    {"NE: link pass, 100 nodes", "LinkPass_neFile/100", "LinkPass_checked16/100", 1.5},
    {"NE: link pass, heap full", "LinkPass_neFile/2600", "LinkPass_checked16/2600", 1.5},
    {"NE: player step, 4-byte groups", "PlayerStep_neFile/4", "PlayerStep_loop16/4", 2},
    {"NE: player step, 1000-byte groups", "PlayerStep_neFile/1000", "PlayerStep_loop16/1000", 2},
    {"NE: Run Command, 1000 bytes", "Interpret_neFile", "Interpret_loop16", 2},
    {"NE: Count Commands, 32767 bytes", "Scan_neFile", "Scan_scasb16", 1.5},
    {"NE: Count Commands, by a byte loop", "Scan_neFile", "Scan_loop16", 1.5},
    {"NE: recorder step", "RecorderStep_neFile", "RecorderStep_module", 1.5, "FarCall_minimal"},
    {"NE: load and save of 32 KB (wall)", "LoadSave_neFile", "LoadSave_module", 1.5},
};

// The most code the NE file's one code segment may hold, of the 64 KB a segment can: room left
// for what the module may still need.
constexpr DWORD kCodeSegmentLimit = 40 * 1024;

// A time for the tables: three significant figures or so, in the unit that suits it.
std::string duration(double ns) {
    char text[32];
    if (ns < 100) {
        std::snprintf(text, sizeof text, "%.1f ns", ns);
    } else if (ns < 10000) {
        std::snprintf(text, sizeof text, "%.0f ns", ns);
    } else if (ns < 10000000) {
        std::snprintf(text, sizeof text, "%.0f us", ns / 1000);
    } else {
        std::snprintf(text, sizeof text, "%.0f ms", ns / 1000000);
    }
    return text;
}

// A count or a ratio of counts for the tables; "-" where there is none.
std::string figure(double value, const char* format) {
    if (!(value >= 0) || value > 1e12) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Keeps each repetition's time per iteration, units per iteration and the counts of an
// operation, to print the costs, the ratios and the goals after the usual report.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    using ConsoleReporter::ConsoleReporter;

    // Shows each benchmark's median when there are repetitions, and every run otherwise.
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& r : runs) {
            if (r.repetitions <= 1 || r.aggregate_name == "median") {
                shown.push_back(r);
            }
        }
        if (!shown.empty()) {
            ConsoleReporter::ReportRuns(shown);
        }
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration) {
                continue;
            }
            std::string name = r.run_name.function_name;
            if (!r.run_name.args.empty()) {
                name += "/" + r.run_name.args;
            }
            if (r.error_occurred) {
                skipped_[name] = r.error_message;
                continue;
            }
            Result& result = results_[name];
            result.times.push_back(timedByWall(name) ? r.GetAdjustedRealTime()
                                                     : r.GetAdjustedCPUTime());
            const auto counter = [&r](const char* key) {
                const auto found = r.counters.find(key);
                return found != r.counters.end() ? found->second.value : 0.0;
            };
            result.units = std::max(counter("units"), 1.0);
            result.cost =
                Cost{counter("instr"), counter("taken"), counter("instr16"), counter("taken16")};
        }
    }

    // Every benchmark's time, instructions and taken branches a unit of work, and those of them
    // in 16-bit code.
    void printCosts() const {
        std::printf("\n%-30s %6s %10s %11s %11s %12s %12s\n", "benchmark", "units", "time/unit",
                    "instr/unit", "taken/unit", "16-bit instr", "16-bit taken");
        for (const auto& [name, r] : results_) {
            const double u = r.units;
            std::printf("%-30s %6.0f %10s %11s %11s %12s %12s\n", name.c_str(), u,
                        duration(median(r.times) / u).c_str(),
                        figure(r.cost.instructions / u, "%.1f").c_str(),
                        figure(r.cost.taken / u, "%.2f").c_str(),
                        figure(r.cost.instructions16 / u, "%.1f").c_str(),
                        figure(r.cost.taken16 / u, "%.2f").c_str());
        }
    }

    // Every path of the module on the shared object ("X_module/A", or a goal's) against each
    // reference of its family ("X_other/A"), leaving out a reference that a goal gives another
    // path; every path on the NE file ("X_neFile/A") against the same path on the shared object
    // and its goals' references. Time, instructions and taken branches, each a unit.
    void printRatios() const {
        std::printf("\n%-26s %-17s %10s %10s %7s %7s %7s\n", "path", "reference", "path",
                    "reference", "time", "instr", "taken");
        for (const auto& [name, module] : results_) {
            if (!isSubject(name)) {
                continue;
            }
            for (const auto& [other, reference] : results_) {
                if (!isReferenceOf(name, other)) {
                    continue;
                }
                const Ratios r = ratios(module, {&reference});
                std::printf("%-26s %-17s %10s %10s %6.2fx %7s %7s\n", name.c_str(),
                            kind(other).c_str(), duration(median(module.times)).c_str(),
                            duration(median(reference.times)).c_str(), r.time,
                            figure(r.instructions, "%.2fx").c_str(),
                            figure(r.taken, "%.2fx").c_str());
            }
        }
    }

    // Each goal in time and in counts (met in counts when both the instructions and the taken
    // branches keep to the limit). A goal whose path or reference was skipped says why; one that
    // was filtered out is left out.
    void printGoals() const {
        std::printf("\n%-34s %9s %9s %7s %7s %7s %6s  %s\n", "goal", "path", "reference", "time",
                    "instr", "taken", "goal", "time / counts");
        for (const Goal& g : kGoals) {
            const std::string why = skipReason(g);
            if (!why.empty()) {
                std::printf("%-34s skipped: %s\n", g.path, why.c_str());
                continue;
            }
            std::vector<const Result*> references;
            for (const char* name : {g.reference, g.plus}) {
                const auto found = name != nullptr ? results_.find(name) : results_.end();
                if (found != results_.end()) {
                    references.push_back(&found->second);
                }
            }
            const auto module = results_.find(g.module);
            if (module == results_.end() || references.size() != (g.plus != nullptr ? 2u : 1u)) {
                continue;
            }
            const Ratios r = ratios(module->second, references);
            double referenceTime = 0;
            for (const Result* reference : references) {
                referenceTime += median(reference->times) / reference->units;
            }
            const bool countsMet = r.instructions <= g.limit && r.taken <= g.limit;
            std::printf("%-34s %9s %9s %6.2fx %7s %7s %5.2fx  %s / %s\n", g.path,
                        duration(median(module->second.times) / module->second.units).c_str(),
                        duration(referenceTime).c_str(), r.time,
                        figure(r.instructions, "%.2fx").c_str(), figure(r.taken, "%.2fx").c_str(),
                        g.limit, r.time <= g.limit ? "met" : "MISSED",
                        countsMet ? "met" : "MISSED");
        }
    }

  private:
    struct Result {
        std::vector<double> times;  // one a repetition, in order
        double units = 1;
        Cost cost;  // an operation's
    };

    struct Ratios {
        double time;
        double instructions;
        double taken;
    };

    std::string skipReason(const Goal& g) const {
        for (const char* name : {g.module, g.reference, g.plus}) {
            const auto skipped = name != nullptr ? skipped_.find(name) : skipped_.end();
            if (skipped != skipped_.end()) {
                return skipped->second;
            }
        }
        return {};
    }

    static bool onNeFile(const std::string& name) {
        return name.find(kOnNeFile) != std::string::npos;
    }

    static bool isSubject(const std::string& name) {
        return name.find(kOnSharedObject) != std::string::npos || onNeFile(name) ||
               std::any_of(std::begin(kGoals), std::end(kGoals),
                           [&](const Goal& g) { return name == g.module; });
    }

    static bool pairedByGoal(const std::string& subject, const std::string& reference) {
        return std::any_of(std::begin(kGoals), std::end(kGoals), [&](const Goal& g) {
            return subject == g.module &&
                   (reference == g.reference || (g.plus != nullptr && reference == g.plus));
        });
    }

    static bool isOthersReference(const std::string& subject, const std::string& reference) {
        return std::any_of(std::begin(kGoals), std::end(kGoals), [&](const Goal& g) {
            return reference == g.reference && subject != g.module;
        });
    }

    // "X_neFile/A" to "X_module/A".
    static std::string onSharedObject(const std::string& name) {
        const std::size_t at = name.find(kOnNeFile);
        return name.substr(0, at) + kOnSharedObject + name.substr(at + std::strlen(kOnNeFile));
    }

    static bool isReferenceOf(const std::string& subject, const std::string& other) {
        if (pairedByGoal(subject, other)) {
            return true;
        }
        if (onNeFile(subject)) {
            return other == onSharedObject(subject);
        }
        return sameFamily(subject, other) && !isSubject(other) &&
               !isOthersReference(subject, other);
    }

    // The family is the name up to its first '_'; the args, after the first '/', must be the same.
    static bool sameFamily(const std::string& a, const std::string& b) {
        const auto family = [](const std::string& name) { return name.substr(0, name.find('_')); };
        const auto args = [](const std::string& name) {
            const std::size_t slash = name.find('/');
            return slash == std::string::npos ? std::string() : name.substr(slash);
        };
        return family(a) == family(b) && args(a) == args(b);
    }

    static std::string kind(const std::string& name) {
        const std::size_t start = name.find('_') + 1;
        return name.substr(start, name.find('/') - start);
    }

    // The time ratio is the median over the repetitions of each repetition's ratio a unit of
    // work; the counts' are those of one operation a unit. Several references add up.
    static Ratios ratios(const Result& module, const std::vector<const Result*>& references) {
        std::vector<double> times;
        for (std::size_t i = 0; i < module.times.size(); ++i) {
            double reference = 0;
            for (const Result* r : references) {
                reference += i < r->times.size() ? r->times[i] / r->units : 0;
            }
            times.push_back((module.times[i] / module.units) / reference);
        }
        Cost reference;
        for (const Result* r : references) {
            reference.instructions += r->cost.instructions / r->units;
            reference.taken += r->cost.taken / r->units;
        }
        return Ratios{median(times),
                      module.cost.instructions / module.units / reference.instructions,
                      module.cost.taken / module.units / reference.taken};
    }

    std::map<std::string, Result> results_;
    std::map<std::string, std::string> skipped_;  // the reason, by name
};

// The size of the NE file's code segment against its limit.
void printCodeSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    try {
        const ne::Image image = ne::ReadImage(bytes).image;
        for (const ne::Segment& s : image.segments) {
            if ((s.flags & ne::segment::kFlagData) == 0) {
                std::printf("\n%-34s %7zu bytes, goal at most %u: %s\n", "NE: code segment",
                            s.data.size(), kCodeSegmentLimit,
                            s.data.size() <= kCodeSegmentLimit ? "met" : "MISSED");
                return;
            }
        }
    } catch (const std::exception& e) {
        std::printf("\nNE: code segment: %s cannot be read: %s\n", path.c_str(), e.what());
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Both builds are loaded before the first measurement: loading the NE file puts the selector
    // table on real descriptors, and every path is measured on the same table. They are unloaded
    // before main returns: the platform keeps its state for real segments in statics, which may
    // be gone when statics are destroyed at exit.
    vnhost::Module sharedObject(YXACTIVE_MODULE_PATH);
    const NeSide ne = openNeSide();
    registerAll(sharedObject, ne);
    // Colours only on a terminal, so that a run kept in a file reads as text.
    RatioReporter reporter(isatty(STDOUT_FILENO) ? RatioReporter::OO_Defaults
                                                 : RatioReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printCosts();
    reporter.printRatios();
    reporter.printGoals();
    printCodeSize(ne.path);
    benchmark::Shutdown();
    return 0;
}
