// The library's heap has the same room on both builds: the shared object and the NE file, run on
// real segments, loaded side by side in this process. Whatever fills the heap stops at the same
// place on both, so that a scene that fills it plays the same on both.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "native/real_segments.h"
#include "vnhost/codes.h"
#include "vnhost/runtime.h"
#include "win16/debug.h"

namespace {

namespace act = vnhost::action;
namespace cnd = vnhost::condition;
namespace xpr = vnhost::expression;

// A file of this many bytes for each Morphel object to load: a few dozen fill the heap.
constexpr std::size_t kPatternBytes = 1000;

std::string patternFile() {
    const std::string path = std::string(TEST_WORK_DIR) + "/heap_room.pat";
    std::string text;
    while (text.size() + 4 <= kPatternBytes) {
        text += "(r1)";
    }
    text.resize(kPatternBytes, ' ');
    FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    return path;
}

// Pins a child to its parent until the heap holds no more; returns the pins made.
int pinsHeld(vnhost::Runtime& host) {
    vnhost::MorphelObject& m = host.createMorphel("m");
    vnhost::HostObject& parent = host.createObject("parent");
    vnhost::HostObject& child = host.createObject("child");
    m.action(act::SetParent, parent.record());
    m.action(act::SetChild, child.record());
    for (win16::DWORD pins = 0;; ++pins) {
        m.action(act::PinChild, 1, 2);
        if (m.expression(xpr::ChildCount) == pins) {
            return static_cast<int>(pins);
        }
    }
}

// Gives Morphel objects one pattern file each until a load finds no room; returns the loads.
int patternsHeld(vnhost::Runtime& host) {
    const std::string file = patternFile();
    for (int loaded = 0;; ++loaded) {
        vnhost::MorphelObject& m = host.createMorphel("m" + std::to_string(loaded));
        m.actionWithText(act::LoadPattern, file);
        if (m.expression(xpr::CountCommands) == 0) {
            return loaded;
        }
    }
}

struct Filler {
    const char* name;
    std::function<int(vnhost::Runtime&)> fill;
};

class HeapRoom : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!win16::native::UseRealSegments()) {
            GTEST_SKIP() << "this process may not write LDT entries (valgrind cannot run them)";
        }
        win16::SetFaultAction(win16::FaultAction::Throw);
        sharedObject_.emplace(YXACTIVE_MODULE_PATH);
        neFile_.emplace(YXACTIVE_NE_RUN_PATH);
    }
    win16::LocalHeapInfo heap(const vnhost::Module& module) const {
        return win16::GetLocalHeapInfo(module.instance());
    }

    std::optional<vnhost::Module> sharedObject_, neFile_;
};

TEST_F(HeapRoom, TheHeapIsAsLargeOnBothBuilds) {
    const win16::LocalHeapInfo so = heap(*sharedObject_), ne = heap(*neFile_);
    EXPECT_EQ(so.freeBytes, ne.freeBytes);
    EXPECT_EQ(so.largestFree, ne.largestFree);
    EXPECT_EQ(so.usedBlocks, ne.usedBlocks);
}

TEST_F(HeapRoom, EveryWayOfFillingTheHeapStopsAtTheSamePlaceOnBothBuilds) {
    const Filler fillers[] = {{"pins", &pinsHeld}, {"pattern files", &patternsHeld}};
    for (const Filler& f : fillers) {
        SCOPED_TRACE(f.name);
        int held[2] = {};
        vnhost::Module* modules[2] = {&*sharedObject_, &*neFile_};
        for (int i = 0; i < 2; ++i) {
            const win16::LocalHeapInfo before = heap(*modules[i]);
            {
                vnhost::Runtime host(*modules[i]);
                held[i] = f.fill(host);
            }
            EXPECT_EQ(heap(*modules[i]).freeBytes, before.freeBytes) << "the heap given back";
        }
        EXPECT_GT(held[0], 10) << "the heap filled up, not the first try failing";
        EXPECT_EQ(held[0], held[1]) << "shared object, NE file";
    }
}

}  // namespace
