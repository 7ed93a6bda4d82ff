// The cost of each per-frame path of the module, called through its routine tables as the host
// calls it, on both builds of the module in one run (the shared object on the software road, the
// NE file on real 16-bit segments), next to reference loops in plain C++: a bare one on native
// structs, and where that is not a fair comparison one that does the same work on the same bytes
// without the checks. At the end every module path's ratio to each of its references (all
// measured in this one run; an NE path's reference is also the same path on the shared object),
// then the table of goals, each the median of the repetitions.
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
#include "vnhost/codes.h"
#include "vnhost/runtime.h"
#include "win16/debug.h"
#include "win16/farcall.h"
#include "win16/memory.h"

namespace {

namespace act = vnhost::action;
namespace xpr = vnhost::expression;
namespace oh = yx::object_header;
namespace ln = yx::link_node;
using win16::BYTE;
using win16::DWORD;
using win16::SEGPTR;
using win16::WORD;

// The NE file, run natively on real segments: the one YX_NE_MODULE names, else the copy that the
// build places beside the run-time library's shared-object stand-in. Null, with the reason, when
// this process may not write LDT entries or the file does not load.
struct NeFile {
    std::unique_ptr<vnhost::Module> module;
    std::string missing;
};

NeFile openNeFile() {
    const char* chosen = std::getenv("YX_NE_MODULE");
    const std::string path = chosen != nullptr && *chosen != '\0' ? chosen : YXACTIVE_NE_RUN_PATH;
    NeFile ne;
    if (!win16::native::UseRealSegments()) {
        ne.missing = "NE file not run: this process may not write LDT entries";
    } else if (!std::filesystem::exists(path)) {
        ne.missing = "NE file not run: " + path + " does not exist";
    } else {
        try {
            ne.module = std::make_unique<vnhost::Module>(path);
        } catch (const std::exception& e) {
            ne.missing = std::string("NE file not run: ") + e.what();
        }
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

// The units of work one iteration does (nodes, bytes), for the cost per unit.
void setUnits(benchmark::State& state, double units) {
    state.counters["units"] = units;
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

// ---- the far call ----------------------------------------------------------------------------

void FarCall(benchmark::State& state, vnhost::Module& module) {
    const win16::FARPROC dataSize = module.proc("GETRUNOBJECTDATASIZE");
    for (auto _ : state) {
        benchmark::DoNotOptimize(win16::CallProc<WORD(DWORD, DWORD)>(dataSize, 0, 0));
    }
    setUnits(state, 1);
}

[[gnu::noinline]] WORD nativeDataSize(DWORD, DWORD) {
    return static_cast<WORD>(yx::run_data::kSize);
}

void FarCall_indirect(benchmark::State& state) {
    WORD (*routine)(DWORD, DWORD) = &nativeDataSize;
    for (auto _ : state) {
        benchmark::DoNotOptimize(routine);
        benchmark::DoNotOptimize(routine(0, 0));
    }
    setUnits(state, 1);
}

// The floor of a far call into the NE file: the bare mode switch into 16-bit code and back.
void FarCall_modeSwitchFloor(benchmark::State& state) {
    if (!win16::native::UseRealSegments()) {
        state.SkipWithError("this process may not write LDT entries");
        return;
    }
    for (auto _ : state) {
        win16::native::ModeSwitchRoundTrip();
    }
    setUnits(state, 1);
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
    LinkScene(vnhost::Module& module, int wanted)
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

    vnhost::Module& module_;
    vnhost::Runtime host_;
    vnhost::MorphelObject& m_;
    vnhost::HostObject& parent_;
    vnhost::HostObject& child_;
    int nodes_ = 0;
};

void LinkPass(benchmark::State& state, vnhost::Module& module) {
    LinkScene scene(module, nodesFor(state));
    for (auto _ : state) {
        scene.object().handle();
    }
    setUnits(state, scene.nodes());
}

// Far memory as bare bytes: the segment's base from the selector table's flat array, no test.
BYTE* bare(SEGPTR p) {
    return win16::SegmentOf(win16::SELECTOROF(p)).base + win16::OFFSETOF(p);
}

template <class T>
T at(const BYTE* record, yx::Field<T> f) {
    return static_cast<T>(sizeof(T) == 2 ? win16::LoadWord(record + f.offset)
                                         : win16::LoadDword(record + f.offset));
}

void store16(BYTE* record, yx::Field<std::int16_t> f, int value) {
    win16::StoreWord(record + f.offset, static_cast<WORD>(value));
}

// The module's own list in its data segment and its records in theirs, walked and applied with
// little-endian fields at the module's offsets, and no check of any kind: no frame handler, no
// far call, no limit or liveness test. The shared object's list: the NE heap holds fewer nodes,
// so the NE file's pass is compared a node.
void LinkPass_bareList(benchmark::State& state, vnhost::Module& sharedObject) {
    LinkScene scene(sharedObject, nodesFor(state));
    const BYTE* run = bare(scene.object().record());
    BYTE* data = bare(win16::MAKELP(sharedObject.instance(), 0));
    const WORD head = at(run, yx::run_data::linkList);
    for (auto _ : state) {
        for (WORD node = head; node != 0;) {
            const BYTE* link = data + node;
            const BYTE* parent = bare(at(link, ln::parent));
            BYTE* child = bare(at(link, ln::child));
            store16(child, oh::x, at(parent, oh::x) + at(link, ln::offsetX));
            store16(child, oh::y, at(parent, oh::y) + at(link, ln::offsetY));
            if (at(link, ln::linkDirection) == 1) {
                store16(child, oh::direction,
                        at(parent, oh::direction) + at(link, ln::directionOffset));
            }
            child[oh::changeFlagA.offset] = 1;
            child[oh::changeFlagB.offset] = 1;
            node = at(link, ln::next);
        }
        benchmark::ClobberMemory();
    }
    setUnits(state, scene.nodes());
}

void LinkPass_vector(benchmark::State& state, vnhost::Module& sharedObject) {
    NativeObject parent{1, 2, 0, 0, 0}, child{};
    std::vector<NativeLink> links(
        static_cast<std::size_t>(LinkScene(sharedObject, nodesFor(state)).nodes()),
        NativeLink{&parent, &child, 3, 4});
    for (auto _ : state) {
        for (NativeLink& l : links) {
            l.child->x = static_cast<std::int16_t>(l.parent->x + l.dx);
            l.child->y = static_cast<std::int16_t>(l.parent->y + l.dy);
            l.child->changeA = l.child->changeB = 1;
        }
        benchmark::DoNotOptimize(child);
    }
    setUnits(state, static_cast<double>(links.size()));
}

// ---- the interpreter -------------------------------------------------------------------------

// The commands of a pattern text carried out on a native object, digits folded into numbers as
// they come: the bare interpreter that every interpreting reference uses.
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
    for (auto _ : state) {
        m.action(act::RunCommand, parameter.pointer());
    }
    setUnits(state, static_cast<double>(text.size()));
}

void Interpret_reference(benchmark::State& state) {
    const std::string text = commandText();
    NativeObject ship{};
    for (auto _ : state) {
        interpretBare(text.data(), text.size(), ship);
        benchmark::DoNotOptimize(ship);
    }
    setUnits(state, static_cast<double>(text.size()));
}

// ---- the player ------------------------------------------------------------------------------

std::string groups(int groupLength, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "(" + std::string(static_cast<std::size_t>(groupLength - 1), 'x') + "r)";
    }
    return text;
}

void PlayerStep(benchmark::State& state, vnhost::Module& module) {
    const int length = static_cast<int>(state.range(0));
    const std::string file = writeScratch("player.pat", groups(length, 30000 / (length + 2)));
    vnhost::Runtime host(module);
    vnhost::MorphelObject& m = host.createMorphel("m");
    vnhost::HostObject& ship = host.createObject("ship");
    m.action(act::SetPatternObject, ship.record());
    m.actionWithText(act::LoadPattern, file);
    for (auto _ : state) {
        if (m.condition(vnhost::condition::PatternRunning) == 0) {
            m.action(act::RestartPattern);
        }
        m.handle();
    }
    setUnits(state, length + 2);
}

// What the references of a player step do to reach a group: find the group after `pos` (from the
// start again after the last), copy its commands to `buffer` and move `pos` past it; the count.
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
    const std::string text = groups(length, 30000 / (length + 2));
    std::size_t pos = 0;
    int x = 0;
    char buffer[1024];
    for (auto _ : state) {
        const std::size_t n = copyNextGroup(text, pos, buffer);
        for (std::size_t i = 0; i < n; ++i) {
            x += buffer[i] == 'r' ? 1 : 0;
        }
        benchmark::DoNotOptimize(x);
    }
    setUnits(state, length + 2);
}

// Finds the next group, copies it out and interprets it on a native object, as a player step
// does.
void PlayerStep_copyInterpret(benchmark::State& state) {
    const int length = static_cast<int>(state.range(0));
    const std::string text = groups(length, 30000 / (length + 2));
    std::size_t pos = 0;
    NativeObject ship{};
    char buffer[1024];
    for (auto _ : state) {
        const std::size_t n = copyNextGroup(text, pos, buffer);
        interpretBare(buffer, n, ship);
        benchmark::DoNotOptimize(ship);
    }
    setUnits(state, length + 2);
}

// ---- the recorder ----------------------------------------------------------------------------

void RecorderStep(benchmark::State& state, vnhost::Module& module) {
    vnhost::Runtime host(module);
    vnhost::MorphelObject& m = host.createMorphel("m");
    vnhost::HostObject& ship = host.createObject("ship");
    m.action(act::SetPatternObject, ship.record());
    m.action(act::RecordPattern);
    std::int16_t x = 0;
    int frames = 0;
    for (auto _ : state) {
        ship.setPosition(x += 3, 0);
        m.handle();
        if (++frames == 2000) {  // grown four times by now; start again
            state.PauseTiming();
            m.action(act::RecordPattern);
            frames = 0;
            state.ResumeTiming();
        }
    }
    setUnits(state, 1);
}

void RecorderStep_reference(benchmark::State& state) {
    std::vector<char> text(512);
    std::size_t pos = 0;
    int frames = 0;
    for (auto _ : state) {
        char group[24];
        const int n = std::snprintf(group, sizeof group, "(r%d)", 3);
        if (pos + static_cast<std::size_t>(n) > text.size()) {
            std::vector<char> grown(text.size() + 1024);
            std::memcpy(grown.data(), text.data(), pos);
            text.swap(grown);
        }
        std::memcpy(text.data() + pos, group, static_cast<std::size_t>(n));
        pos += static_cast<std::size_t>(n);
        if (++frames == 2000) {
            text.assign(512, 0);
            pos = 0;
            frames = 0;
        }
        benchmark::DoNotOptimize(text.data());
    }
    setUnits(state, 1);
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
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.expression(xpr::CountCommands));
    }
    setUnits(state, 32767);
}

void Scan_reference(benchmark::State& state) {
    const std::string text = largestText();
    for (auto _ : state) {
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
    }
    setUnits(state, 32767);
}

// ---- files -----------------------------------------------------------------------------------

void LoadSave(benchmark::State& state, vnhost::Module& module) {
    const std::string in = writeScratch("load.pat", largestText());
    const std::string out = scratch("save.pat");
    const HostText inName(in);
    const HostText outName(out);
    vnhost::Runtime host(module);
    vnhost::MorphelObject& m = host.createMorphel("m");
    for (auto _ : state) {
        m.action(act::LoadPattern, inName.pointer());
        m.action(act::SetPosition, 32767 / 22);  // near the end, so that Save writes it all
        m.action(act::SavePattern, outName.pointer());
    }
    setUnits(state, 2 * 32767);
}

// Only the system calls: one open, read or write and close each way.
void LoadSave_copy(benchmark::State& state) {
    const std::string in = writeScratch("load.pat", largestText());
    const std::string out = scratch("save.pat");
    std::vector<char> buffer(32767);
    for (auto _ : state) {
        int fd = open(in.c_str(), O_RDONLY);
        benchmark::DoNotOptimize(read(fd, buffer.data(), buffer.size()));
        close(fd);
        fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        benchmark::DoNotOptimize(write(fd, buffer.data(), buffer.size()));
        close(fd);
    }
    setUnits(state, 2 * 32767);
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
    for (auto _ : state) {
        loadTranslated(in, buffer);
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string file = toTextMode(std::vector<char>(buffer.begin(), buffer.end()));
        benchmark::DoNotOptimize(write(fd, file.data(), file.size()));
        close(fd);
    }
    setUnits(state, 2 * 32767);
}

// As the translating reference, but the file saved is written beside its target and renamed
// over it, as the platform's file calls replace a file only when it is written whole.
void LoadSave_replacing(benchmark::State& state) {
    const std::string in = writeScratch("load.pat", largestText());
    const std::string out = scratch("save.pat");
    std::vector<char> buffer;
    for (auto _ : state) {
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
    }
    setUnits(state, 2 * 32767);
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

// A benchmark that runs on a module: a module path by its family, or a reference on the shared
// object's own data by its name.
struct OnModule {
    const char* name;
    void (*measure)(benchmark::State&, vnhost::Module&);
    std::vector<std::int64_t> args;
};

const OnModule kModulePaths[] = {
    {"FarCall", FarCall, {}},
    {"LinkPass", LinkPass, {1, 100, 2600}},
    {"PlayerStep", PlayerStep, {4, 1000}},
    {"RecorderStep", RecorderStep, {}},
    {"Scan", Scan, {}},
    {"Interpret", Interpret, {}},
    {"LoadSave", LoadSave, {}},
};

const OnModule kSharedObjectReferences[] = {
    {"LinkPass_bareList", LinkPass_bareList, {1, 100, 2600}},
    {"LinkPass_vector", LinkPass_vector, {1, 100, 2600}},
};

template <class Measure>
void registerOne(const std::string& name, const std::vector<std::int64_t>& args, Measure measure) {
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name.c_str(), measure);
    for (const std::int64_t arg : args) {
        b->Arg(arg);
    }
    if (timedByWall(name)) {
        b->UseRealTime();
    }
}

// `sharedObject` and `ne` must outlive the run.
void registerOnModules(vnhost::Module& sharedObject, const NeFile& ne) {
    for (const OnModule& path : kModulePaths) {
        const auto onShared = [&path, &sharedObject](benchmark::State& state) {
            path.measure(state, sharedObject);
        };
        const auto onNe = [&path, &ne](benchmark::State& state) {
            if (ne.module == nullptr) {
                state.SkipWithError(ne.missing.c_str());
                return;
            }
            path.measure(state, *ne.module);
        };
        registerOne(std::string(path.name) + kOnSharedObject, path.args, onShared);
        registerOne(std::string(path.name) + kOnNeFile, path.args, onNe);
    }
    for (const OnModule& reference : kSharedObjectReferences) {
        registerOne(reference.name, reference.args,
                    [&reference, &sharedObject](benchmark::State& state) {
                        reference.measure(state, sharedObject);
                    });
    }
}

BENCHMARK(FarCall_indirect);
BENCHMARK(FarCall_modeSwitchFloor);
BENCHMARK(PlayerStep_scan)->Arg(4)->Arg(1000);
BENCHMARK(PlayerStep_copyInterpret)->Arg(4)->Arg(1000);
BENCHMARK(RecorderStep_reference);
BENCHMARK(Scan_reference);
BENCHMARK(Interpret_reference);
BENCHMARK(LoadSave_copy)->UseRealTime();
BENCHMARK(LoadSave_translating)->UseRealTime();
BENCHMARK(LoadSave_replacing)->UseRealTime();

// ---- the report ------------------------------------------------------------------------------

// A goal: the module path's cost per unit at most `limit` times its reference's, or, without a
// reference, at most `limit` nanoseconds an iteration.
struct Goal {
    const char* path;
    const char* module;
    const char* reference;
    double limit;
};

constexpr Goal kGoals[] = {
    {"far call, host to module", "FarCall_module", "FarCall_indirect", 3},
    {"link pass, 1 node", "LinkPass_module/1", "LinkPass_bareList/1", 2.5},
    {"link pass, 100 nodes", "LinkPass_module/100", "LinkPass_bareList/100", 2.5},
    {"link pass, heap full", "LinkPass_module/2600", "LinkPass_bareList/2600", 2.5},
    {"player step, 4-byte groups", "PlayerStep_module/4", nullptr, 100},
    {"player step, 1000-byte groups", "PlayerStep_module/1000", "PlayerStep_copyInterpret/1000", 2},
    {"Run Command, 1000 bytes", "Interpret_module", "Interpret_reference", 2},
    {"Count Commands, 32767 bytes", "Scan_module", "Scan_reference", 2},
    {"recorder step", "RecorderStep_module", "RecorderStep_reference", 2},
    {"load and save of 32 KB (wall)", "LoadSave_module", "LoadSave_translating", 1.5},
    {"NE: far call into the file", "FarCall_neFile", "FarCall_modeSwitchFloor", 1.5},
    {"NE: link pass, 1 node", "LinkPass_neFile/1", "LinkPass_bareList/1", 2},
    {"NE: link pass, 100 nodes", "LinkPass_neFile/100", "LinkPass_bareList/100", 2},
    {"NE: link pass, heap full", "LinkPass_neFile/2600", "LinkPass_bareList/2600", 2},
    {"NE: player step, 4-byte groups", "PlayerStep_neFile/4", "PlayerStep_module/4", 1.5},
    {"NE: player step, 1000-byte groups", "PlayerStep_neFile/1000", "PlayerStep_module/1000", 1.5},
    {"NE: Run Command, 1000 bytes", "Interpret_neFile", "Interpret_module", 1.5},
    {"NE: Count Commands, 32767 bytes", "Scan_neFile", "Scan_module", 1.5},
    {"NE: recorder step", "RecorderStep_neFile", "RecorderStep_module", 1.5},
    {"NE: load and save of 32 KB (wall)", "LoadSave_neFile", "LoadSave_module", 1.5},
};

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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Keeps each repetition's time per iteration and units per iteration, to print the ratios and
// the goals after the usual report.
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
            const auto units = r.counters.find("units");
            result.units = units != r.counters.end() ? units->second.value : 1;
        }
    }

    // Every path of the module on the shared object ("X_module/A", or a goal's) against each
    // reference of its family ("X_other/A"), leaving out a reference that a goal gives another
    // path; every path on the NE file ("X_neFile/A") against the same path on the shared object
    // and its goals' references.
    void printRatios() const {
        std::printf("\n%-26s %-17s %10s %10s %7s %12s\n", "path", "reference", "path", "reference",
                    "ratio", "path/unit");
        for (const auto& [name, module] : results_) {
            if (!isSubject(name)) {
                continue;
            }
            for (const auto& [other, reference] : results_) {
                if (!isReferenceOf(name, other)) {
                    continue;
                }
                std::printf("%-26s %-17s %10s %10s %6.1fx %12s\n", name.c_str(),
                            kind(other).c_str(), duration(median(module.times)).c_str(),
                            duration(median(reference.times)).c_str(), ratio(module, reference),
                            duration(median(module.times) / module.units).c_str());
            }
        }
    }

    // A goal whose path or reference was skipped says why; one that was filtered out is left out.
    void printGoals() const {
        std::printf("\n%-34s %10s %10s %7s %8s\n", "goal", "path", "reference", "ratio", "goal");
        for (const Goal& g : kGoals) {
            const std::string why = skipReason(g);
            if (!why.empty()) {
                std::printf("%-34s skipped: %s\n", g.path, why.c_str());
                continue;
            }
            const auto module = results_.find(g.module);
            const auto reference = g.reference ? results_.find(g.reference) : results_.end();
            if (module == results_.end() || (g.reference && reference == results_.end())) {
                continue;
            }
            const double moduleTime = median(module->second.times);
            if (g.reference == nullptr) {
                std::printf("%-34s %10s %10s %7s %8s %s\n", g.path, duration(moduleTime).c_str(),
                            "-", "-", duration(g.limit).c_str(),
                            moduleTime <= g.limit ? "met" : "MISSED");
                continue;
            }
            const double r = ratio(module->second, reference->second);
            std::printf("%-34s %10s %10s %6.2fx %7.1fx %s\n", g.path, duration(moduleTime).c_str(),
                        duration(median(reference->second.times)).c_str(), r, g.limit,
                        r <= g.limit ? "met" : "MISSED");
        }
    }

  private:
    struct Result {
        std::vector<double> times;  // one a repetition, in order
        double units = 1;
    };

    std::string skipReason(const Goal& g) const {
        for (const char* name : {g.module, g.reference}) {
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
            return g.reference != nullptr && subject == g.module && reference == g.reference;
        });
    }

    static bool isOthersReference(const std::string& subject, const std::string& reference) {
        return std::any_of(std::begin(kGoals), std::end(kGoals), [&](const Goal& g) {
            return g.reference != nullptr && reference == g.reference && subject != g.module;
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

    // The median over the repetitions of each repetition's ratio, per unit of work.
    static double ratio(const Result& module, const Result& reference) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < module.times.size() && i < reference.times.size(); ++i) {
            ratios.push_back((module.times[i] / module.units) /
                             (reference.times[i] / reference.units));
        }
        return median(ratios);
    }

    std::map<std::string, Result> results_;
    std::map<std::string, std::string> skipped_;  // the reason, by name
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Both builds are loaded before the first measurement: loading the NE file puts the selector
    // table on real descriptors, and every path is measured on the same table. They are unloaded
    // before main returns: the platform keeps its state for real segments in statics, which may
    // be gone when statics are destroyed at exit.
    vnhost::Module sharedObject(YXACTIVE_MODULE_PATH);
    const NeFile ne = openNeFile();
    registerOnModules(sharedObject, ne);
    // Colours only on a terminal, so that a run kept in a file reads as text.
    RatioReporter reporter(isatty(STDOUT_FILENO) ? RatioReporter::OO_Defaults
                                                 : RatioReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    reporter.printGoals();
    benchmark::Shutdown();
    return 0;
}
