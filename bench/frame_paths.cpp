// The cost of each per-frame path of the module, called through its routine tables as the host
// calls it, next to a bare loop in plain C++ that does the same memory work on native structs.
// The table at the end gives each pair's ratio and the cost per unit of work.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "vnhost/codes.h"
#include "vnhost/runtime.h"
#include "win16/debug.h"

namespace {

namespace act = vnhost::action;
namespace xpr = vnhost::expression;

vnhost::Module& module() {
    static vnhost::Module m(YXACTIVE_MODULE_PATH);
    return m;
}

std::string scratch(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("yx-bench-" + name)).string();
}

std::string writeScratch(const std::string& name, const std::string& bytes) {
    const std::string path = scratch(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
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

// 2600 nodes is about as many as the heap holds: each takes 24 bytes with its header.
int nodesFor(const benchmark::State& state) {
    return static_cast<int>(state.range(0));
}

void LinkPass_module(benchmark::State& state) {
    vnhost::Runtime host(module());
    vnhost::MorphelObject& m = host.createMorphel("m");
    vnhost::HostObject& parent = host.createObject("p", 1, 2);
    vnhost::HostObject& child = host.createObject("c");
    m.action(act::SetParent, parent.record());
    m.action(act::SetChild, child.record());
    int nodes = 0;
    for (; nodes < nodesFor(state) && win16::GetLocalHeapInfo(module().instance()).largestFree > 24;
         ++nodes) {
        m.action(act::PinChild, 3, 4);
    }
    for (auto _ : state) {
        m.handle();
    }
    state.counters["nodes"] = nodes;
    state.SetItemsProcessed(state.iterations() * nodes);
}

void LinkPass_reference(benchmark::State& state) {
    NativeObject parent{1, 2, 0, 0, 0}, child{};
    std::vector<NativeLink> links(static_cast<std::size_t>(nodesFor(state)),
                                  NativeLink{&parent, &child, 3, 4});
    for (auto _ : state) {
        for (NativeLink& l : links) {
            l.child->x = static_cast<std::int16_t>(l.parent->x + l.dx);
            l.child->y = static_cast<std::int16_t>(l.parent->y + l.dy);
            l.child->changeA = l.child->changeB = 1;
        }
        benchmark::DoNotOptimize(child);
    }
    state.counters["nodes"] = static_cast<double>(links.size());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(links.size()));
}

// ---- the player ------------------------------------------------------------------------------

std::string groups(int groupLength, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "(" + std::string(static_cast<std::size_t>(groupLength - 1), 'x') + "r)";
    }
    return text;
}

void PlayerStep_module(benchmark::State& state) {
    const int length = static_cast<int>(state.range(0));
    const std::string file = writeScratch("player.pat", groups(length, 30000 / (length + 2)));
    vnhost::Runtime host(module());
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
    state.SetBytesProcessed(state.iterations() * (length + 2));
}

void PlayerStep_reference(benchmark::State& state) {
    const int length = static_cast<int>(state.range(0));
    const std::string text = groups(length, 30000 / (length + 2));
    std::size_t pos = 0;
    int x = 0;
    char buffer[1024];
    for (auto _ : state) {
        if (pos >= text.size()) {
            pos = 0;
        }
        const char* close = static_cast<const char*>(
            std::memchr(text.data() + pos + 1, ')', text.size() - pos - 1));
        const std::size_t n = static_cast<std::size_t>(close - text.data()) - pos - 1;
        std::memcpy(buffer, text.data() + pos + 1, n);
        for (std::size_t i = 0; i < n; ++i) {
            x += buffer[i] == 'r' ? 1 : 0;
        }
        pos += n + 2;
        benchmark::DoNotOptimize(x);
    }
    state.SetBytesProcessed(state.iterations() * (length + 2));
}

// ---- the recorder ----------------------------------------------------------------------------

void RecorderStep_module(benchmark::State& state) {
    vnhost::Runtime host(module());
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
    state.SetItemsProcessed(state.iterations());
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
    state.SetItemsProcessed(state.iterations());
}

// ---- the scans -------------------------------------------------------------------------------

std::string largestText() {
    return groups(20, 32767 / 22) + std::string(32767 % 22, 'x');
}

void Scan_module(benchmark::State& state) {
    const std::string file = writeScratch("scan.pat", largestText());
    vnhost::Runtime host(module());
    vnhost::MorphelObject& m = host.createMorphel("m");
    m.actionWithText(act::LoadPattern, file);
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.expression(xpr::CountCommands));
    }
    state.SetBytesProcessed(state.iterations() * 32767);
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
    state.SetBytesProcessed(state.iterations() * 32767);
}

// ---- the interpreter -------------------------------------------------------------------------

std::string commandText() {
    std::string text;
    while (text.size() < 1000) {
        text += "r12d3a16b-2";
    }
    return text;
}

void Interpret_module(benchmark::State& state) {
    vnhost::Runtime host(module());
    vnhost::MorphelObject& m = host.createMorphel("m");
    vnhost::HostObject& ship = host.createObject("ship");
    m.action(act::SetPatternObject, ship.record());
    const std::string text = commandText();
    for (auto _ : state) {
        m.actionWithText(act::RunCommand, text);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void Interpret_reference(benchmark::State& state) {
    const std::string text = commandText();
    NativeObject ship{};
    for (auto _ : state) {
        char pending = 0;
        int value = 0;
        bool any = false;
        for (std::size_t i = 0; i <= text.size(); ++i) {
            const char c = i < text.size() ? text[i] : 0;
            if ((c >= '0' && c <= '9') || c == '-' || c == '+') {
                value = c >= '0' ? value * 10 + (c - '0') : value;
                any = true;
                continue;
            }
            const auto n = static_cast<std::int16_t>(any ? value : 1);
            ship.x = static_cast<std::int16_t>(ship.x + (pending == 'r' ? n : 0));
            ship.y = static_cast<std::int16_t>(ship.y + (pending == 'd' ? n : 0));
            ship.direction =
                pending == 'a'
                    ? n
                    : static_cast<std::int16_t>(ship.direction + (pending == 'b' ? n : 0));
            pending = c;
            value = 0;
            any = false;
        }
        benchmark::DoNotOptimize(ship);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// ---- files -----------------------------------------------------------------------------------

void LoadSave_module(benchmark::State& state) {
    const std::string in = writeScratch("load.pat", largestText());
    const std::string out = scratch("save.pat");
    vnhost::Runtime host(module());
    vnhost::MorphelObject& m = host.createMorphel("m");
    for (auto _ : state) {
        m.actionWithText(act::LoadPattern, in);
        m.action(act::SetPosition, 32767 / 22);  // near the end, so that Save writes it all
        m.actionWithText(act::SavePattern, out);
    }
    state.SetBytesProcessed(state.iterations() * 2 * 32767);
}

void LoadSave_reference(benchmark::State& state) {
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
    state.SetBytesProcessed(state.iterations() * 2 * 32767);
}

BENCHMARK(LinkPass_module)->Arg(1)->Arg(100)->Arg(2600);
BENCHMARK(LinkPass_reference)->Arg(1)->Arg(100)->Arg(2600);
BENCHMARK(PlayerStep_module)->Arg(4)->Arg(1000);
BENCHMARK(PlayerStep_reference)->Arg(4)->Arg(1000);
BENCHMARK(RecorderStep_module);
BENCHMARK(RecorderStep_reference);
BENCHMARK(Scan_module);
BENCHMARK(Scan_reference);
BENCHMARK(Interpret_module);
BENCHMARK(Interpret_reference);
BENCHMARK(LoadSave_module);
BENCHMARK(LoadSave_reference);

// Collects each run's time per iteration, to print the ratios after the usual report.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            times_[r.benchmark_name()] = r.GetAdjustedCPUTime();
        }
    }
    void printRatios() const {
        std::printf("\n%-34s %12s %12s %8s\n", "path", "module", "reference", "ratio");
        for (const auto& [name, time] : times_) {
            const std::size_t at = name.find("_module");
            if (at == std::string::npos) {
                continue;
            }
            std::string reference = name;
            reference.replace(at, 7, "_reference");
            const auto it = times_.find(reference);
            if (it != times_.end()) {
                std::printf("%-34s %10.0fns %10.0fns %7.1fx\n", name.c_str(), time, it->second,
                            time / it->second);
            }
        }
    }

  private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
