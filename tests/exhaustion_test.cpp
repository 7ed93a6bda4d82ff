// The library's heap run dry on purpose: every allocation of every action sequence that
// allocates is failed in turn, and after each run nothing has leaked, nothing is damaged, and the
// behaviour is the chosen one. Then a load of as many Morphel objects as the heap holds.
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "host/run_data.h"
#include "vnhost/editor.h"

namespace {

namespace rd = yx::run_data;
using win16::DWORD;

class Exhaustion : public ModuleTest {
  protected:
    // Runs `scenario` with nothing failing to count its allocations, then once for each of them
    // failing in turn (`failing` is 0, then 1, 2, ...), checking the heap after every run.
    void sweep(const std::function<void(DWORD failing)>& scenario) {
        const win16::LocalHeapInfo start = heap();
        const DWORD before = win16::LocalAllocCalls();
        scenario(0);
        const DWORD count = win16::LocalAllocCalls() - before;
        ASSERT_GT(count, 0u);
        for (DWORD n = 0; n <= count; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count) +
                         " fails");
            win16::FailLocalAllocAfter(n);
            scenario(n);
            win16::FailLocalAllocAfter(0);
            EXPECT_EQ(heap().usedBlocks, 0) << "leaked";
            EXPECT_EQ(heap().freeBytes, start.freeBytes);
        }
    }
};

TEST_F(Exhaustion, APinWithoutRoomIsLeftOutAndTheOthersWork) {
    sweep([&](DWORD failing) {
        vnhost::MorphelObject& m = host().createMorphel("m");
        vnhost::HostObject& parent = host().createObject("parent", 100, 100);
        std::vector<vnhost::HostObject*> children;
        m.action(act::SetParent, parent.record());
        for (int i = 0; i < 3; ++i) {
            children.push_back(&host().createObject("child", 0, 0));
            m.action(act::SetChild, children.back()->record());
            m.action(act::PinChild, slot(i), 0);
        }
        EXPECT_EQ(m.expression(xpr::ChildCount), failing == 0 ? 3u : 2u);
        m.handle();
        for (int i = 0; i < 3; ++i) {
            const bool pinned = failing != static_cast<DWORD>(i + 1);
            EXPECT_EQ(children[i]->x(), pinned ? 100 + i : 0) << "child " << i;
        }
        host().destroy(m);
        for (vnhost::HostObject* c : children) {
            host().destroy(*c);
        }
        host().destroy(parent);
    });
}

TEST_F(Exhaustion, ARecordingWithoutItsBufferOrItsGrowthEndsWhole) {
    sweep([&](DWORD failing) {
        vnhost::MorphelObject& m = host().createMorphel("m");
        vnhost::HostObject& ship = host().createObject("ship");
        m.action(act::SetPatternObject, ship.record());
        m.action(act::RecordPattern);
        for (int frame = 0; frame < 300; ++frame) {
            m.handle();
        }
        const DWORD groups = m.expression(xpr::CountCommands);
        switch (failing) {
            case 1:
                EXPECT_EQ(field(m, rd::patternSize), 0) << "no recording, no text";
                EXPECT_EQ(groups, 0u);
                break;
            case 2:
                EXPECT_EQ(m.condition(cnd::PatternRecording), 0u);
                EXPECT_EQ(field(m, rd::patternPos), 512) << "stopped when it could not grow";
                EXPECT_EQ(groups, 256u);
                break;
            default:
                EXPECT_EQ(m.condition(cnd::PatternRecording), 1u);
                EXPECT_EQ(groups, 300u);
                break;
        }
        host().destroy(m);
        host().destroy(ship);
    });
}

TEST_F(Exhaustion, ALoadWithoutItsBufferLeavesNoTextAndTheNextLoadWorks) {
    const std::string first = writeTestFile("first.pat", "(r1)(r1)");
    const std::string second = writeTestFile("second.pat", "(d1)");
    sweep([&](DWORD failing) {
        vnhost::MorphelObject& m = host().createMorphel("m");
        m.actionWithText(act::LoadPattern, first);
        EXPECT_EQ(field(m, rd::patternSize), failing == 1 ? -1 : 8);
        m.actionWithText(act::LoadPattern, second);
        EXPECT_EQ(field(m, rd::patternSize), failing == 2 ? -1 : 4);
        EXPECT_EQ(m.expression(xpr::CountCommands), failing == 2 ? 0u : 1u);
        host().destroy(m);
    });
}

TEST_F(Exhaustion, TheEditorsBuffersGiveTheirDocumentedFailures) {
    const vnhost::EditorShell shell(module_);
    sweep([&](DWORD failing) {
        const int menus = win16::MenusInUse();
        const win16::HMENU menu = shell.menu(vnhost::Family::Actions);
        EXPECT_EQ(menu != 0, failing == 0) << "a menu is whole or not there";
        if (menu != 0) {
            // 3 popups; 10 entries under Object Linking, 14 under Path Movement, 6 under
            // Advanced Position.
            EXPECT_EQ(vnhost::EditorShell::walk(menu).size(), 33u);
            win16::DestroyMenu(menu);
        }
        EXPECT_EQ(win16::MenusInUse(), menus);
    });
    sweep([&](DWORD failing) {
        EXPECT_EQ(shell.describe("x"), failing ? "" : " x : yx morphel object");
    });
    sweep([&](DWORD failing) {
        EXPECT_EQ(shell.setup({20100, 1}).helpFiles.size(), failing ? 0u : 1u);
    });
}

TEST_F(Exhaustion, AsManyObjectsAsTheHeapHoldsRunForThousandsOfFramesAndGoWithoutATrace) {
    const win16::LocalHeapInfo start = heap();
    const std::string pattern = writeTestFile("loop.pat", "(r1e1)(d1)(l1)(u1e2)");
    std::vector<vnhost::MorphelObject*> morphels;
    std::vector<vnhost::HostObject*> objects;
    for (;;) {
        vnhost::MorphelObject& m = host().createMorphel("m" + std::to_string(morphels.size()));
        vnhost::HostObject& leader = host().createObject("leader", 0, 0);
        vnhost::HostObject& follower = host().createObject("follower", 0, 0);
        objects.push_back(&leader);
        objects.push_back(&follower);
        m.action(act::SetPatternObject, leader.record());
        m.actionWithText(act::LoadPattern, pattern);
        m.action(act::SetParent, leader.record());
        m.action(act::SetChild, follower.record());
        m.action(act::PinChild, 5, 5);
        m.action(act::PinChild, 6, 6);
        morphels.push_back(&m);
        if (field(m, rd::patternSize) != 20 || m.expression(xpr::ChildCount) != 2) {
            break;  // the heap is full
        }
        m.action(act::RunPattern);
    }
    EXPECT_GT(morphels.size(), 100u) << "the one heap serves them all";
    for (int frame = 0; frame < 2000; ++frame) {
        for (vnhost::MorphelObject* m : morphels) {
            m->handle();
            if (m->condition(cnd::PatternLoaded) == 1 && m->condition(cnd::PatternRunning) == 0) {
                m->action(act::RestartPattern);
            }
        }
    }
    EXPECT_EQ(objects[0]->x(), 0) << "a square walked in four frames, then the end: 2000 = 400 x 5";
    EXPECT_EQ(objects[1]->x(), 6) << "placed by its second link";
    for (vnhost::MorphelObject* m : morphels) {
        host().destroy(*m);
    }
    EXPECT_EQ(heap().usedBlocks, 0);
    EXPECT_EQ(heap().freeBytes, start.freeBytes);
}

}  // namespace
