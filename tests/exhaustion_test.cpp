// The library's heap run dry on purpose: every allocation of every action sequence that
// allocates is failed in turn, and after each run nothing has leaked, nothing is damaged, and the
// behaviour is the chosen one. Then every other platform call that can fail, failed in turn for
// each entry point that makes it; and a load of as many Morphel objects as the heap holds.
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "host/run_data.h"
#include "vnhost/editor.h"

namespace {

namespace rd = yx::run_data;
using win16::DWORD;
using win16::PlatformCall;

// Runs whole scenarios through the simulated host and the editor shell while one platform call at
// a time is made to fail. Both fixtures have a sweep that first runs the scenario undisturbed to
// count its calls, then repeats it with each counted call failing. The scenario is told what fails
// and picks its expected results from that; the undisturbed run comes first, so it can also record
// the values for later runs. A scenario must destroy what it creates, because the sweep compares
// the heap after each failing run. The last test fills the heap for real instead.
class Exhaustion : public ModuleTest {
  protected:
    // Runs `scenario` with nothing failing to count its allocations, then once for each of them
    // failing in turn (`failing` is 0, then 1, 2, ...), checking the heap after every run.
    void sweep(const std::function<void(DWORD failing)>& scenario) {
        const win16::LocalHeapInfo start = heap();
        const DWORD before = win16::LocalAllocCalls();
        scenario(0);
        const DWORD count = win16::LocalAllocCalls() - before;
        // A scenario that allocates nothing would make the sweep pass without testing anything.
        // The ASSERT leaves only this function, not the test that called it.
        ASSERT_GT(count, 0u);
        // Starts at 0 again, so the undisturbed run is repeated and its heap is checked too.
        for (DWORD n = 0; n <= count; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count) +
                         " fails");
            // Only the allocation with this number fails and the following ones succeed, which the
            // tests below rely on when they expect the rest to work; 0 switches the failure off.
            win16::FailLocalAllocAfter(n);
            scenario(n);
            win16::FailLocalAllocAfter(0);
            // Compared with 0 and not with the start, so an Exhaustion test may not keep a library
            // object alive across the sweep.
            EXPECT_EQ(heap().usedBlocks, 0) << "leaked";
            EXPECT_EQ(heap().freeBytes, start.freeBytes);
        }
    }
};

// Every platform call that can fail, failed in turn for each call of it that an entry point
// makes: after every run nothing is left behind (no block of the library's heap, no menu, no
// loaded resource, no open file) and the entry point gives one of its documented results.
class EveryFailure : public ModuleTest {
  protected:
    // Runs `scenario` with nothing failing to count the calls of each kind that it makes, then
    // once for each of them failing in turn (`failed` names it; nullptr for the first run).
    // Returns the kinds of call that it makes.
    std::set<PlatformCall> sweep(const std::function<void(const PlatformCall* failed)>& scenario) {
        // All starting values are taken before the undisturbed run, so anything that run leaves
        // behind also shows up at the first failing run.
        const win16::LocalHeapInfo start = heap();
        const int menus = win16::MenusInUse();
        const int resources = win16::ResourcesInUse();
        // The counters only grow, so the calls of one run are a difference. `before` and `counts`
        // have the same order as kEveryPlatformCall, and the loops below match them by index.
        std::vector<DWORD> before;
        for (const PlatformCall call : win16::kEveryPlatformCall) {
            before.push_back(win16::PlatformCalls(call));
        }
        scenario(nullptr);
        std::vector<DWORD> counts;
        std::set<PlatformCall> made;
        for (std::size_t i = 0; i < before.size(); ++i) {
            const PlatformCall call = win16::kEveryPlatformCall[i];
            counts.push_back(win16::PlatformCalls(call) - before[i]);
            if (counts.back() != 0) {
                made.insert(call);
            }
        }
        for (std::size_t i = 0; i < counts.size(); ++i) {
            const PlatformCall call = win16::kEveryPlatformCall[i];
            const DWORD count = counts[i];
            // Counts from 1, since the undisturbed run has been made already. With a count of 0
            // the body is skipped: a kind of call that the scenario does not make is not failed.
            for (DWORD n = 1; n <= count; ++n) {
                SCOPED_TRACE(std::string(win16::PlatformCallName(call)) + " " + std::to_string(n) +
                             " of " + std::to_string(count) + " fails");
                win16::FailCallAfter(call, n);
                scenario(&call);
                // Cleared before the checks and the next round, so each failure touches one run
                // only.
                win16::ClearCallFailures();
                // Compared with the start, not with 0, because a test may keep an object alive
                // across the sweep, as the save test does.
                EXPECT_EQ(heap().usedBlocks, start.usedBlocks) << "leaked";
                EXPECT_EQ(heap().freeBytes, start.freeBytes);
                EXPECT_EQ(win16::MenusInUse(), menus) << "a menu left behind";
                EXPECT_EQ(win16::ResourcesInUse(), resources) << "a resource left loaded";
                EXPECT_EQ(win16::FilesOpen(), 0) << "a file left open";
            }
        }
        // Lets a test check that the calls it cares about were really made; a sweep over none of
        // them would pass silently.
        return made;
    }
};

// With nullptr, the undisturbed run, the answer is false, so scenarios need no separate case for
// it.
bool failedOneOf(const PlatformCall* failed, std::initializer_list<PlatformCall> calls) {
    return failed != nullptr && std::find(calls.begin(), calls.end(), *failed) != calls.end();
}

TEST_F(EveryFailure, ACatalogueMenuIsWholeOrNotThere) {
    const vnhost::EditorShell shell(module_);
    for (const vnhost::Family family :
         {vnhost::Family::Conditions, vnhost::Family::Actions, vnhost::Family::Expressions}) {
        SCOPED_TRACE(static_cast<int>(family));
        std::size_t whole = 0;
        const std::set<PlatformCall> made = sweep([&](const PlatformCall* failed) {
            const win16::HMENU menu = shell.menu(family);
            if (failed == nullptr) {
                // Set in the first run and compared in the later ones, should a menu come back in
                // spite of a failure.
                whole = vnhost::EditorShell::walk(menu).size();
            }
            EXPECT_EQ(menu != 0, failed == nullptr) << "no failure goes unnoticed";
            if (menu != 0) {
                EXPECT_EQ(vnhost::EditorShell::walk(menu).size(), whole);
                // The caller owns the menu; left undestroyed, it would be counted as left behind
                // by the sweep.
                win16::DestroyMenu(menu);
            }
        });
        EXPECT_GT(whole, 0u);
        // Each of these must have been made at least once, or its failure was never tried. The
        // count in a set is 0 or 1.
        for (const PlatformCall call :
             {PlatformCall::LoadMenu, PlatformCall::CreatePopupMenu, PlatformCall::AppendMenu,
              PlatformCall::LocalAlloc, PlatformCall::FindResource, PlatformCall::LoadResource,
              PlatformCall::LockResource}) {
            EXPECT_EQ(made.count(call), 1u) << win16::PlatformCallName(call);
        }
    }
}

TEST_F(EveryFailure, ATitleOrADisplayStringIsWholeOrEmpty) {
    const vnhost::EditorShell shell(module_);
    for (const vnhost::Family family :
         {vnhost::Family::Conditions, vnhost::Family::Actions, vnhost::Family::Expressions}) {
        SCOPED_TRACE(static_cast<int>(family));
        std::string title, display;
        // The first run records the text and the others expect an empty one, so a failure may not
        // leave half a text behind.
        const std::set<PlatformCall> titleCalls = sweep([&](const PlatformCall* failed) {
            const std::string got = shell.title(family, 1, 0);
            if (failed == nullptr) {
                title = got;
            }
            EXPECT_EQ(got, failed == nullptr ? title : "");
        });
        // Were the full title empty too, success and failure would look the same and the sweep
        // would prove nothing.
        EXPECT_FALSE(title.empty());
        EXPECT_EQ(titleCalls.count(PlatformCall::LoadMenu), 1u);
        const std::set<PlatformCall> stringCalls = sweep([&](const PlatformCall* failed) {
            const std::string got = shell.displayString(family, 1);
            if (failed == nullptr) {
                display = got;
            }
            EXPECT_EQ(got, failed == nullptr ? display : "");
        });
        EXPECT_FALSE(display.empty());
        EXPECT_EQ(stringCalls.count(PlatformCall::LoadString), 1u);
    }
}

TEST_F(EveryFailure, TheEditorsPicturesAndTextsGiveTheirDocumentedFailures) {
    const vnhost::EditorShell shell(module_);
    const std::set<PlatformCall> displayCalls = sweep([&](const PlatformCall* failed) {
        // A value that is neither 0 nor 1, so either answer has to come from the call.
        win16::WORD result = 0xEEEE;
        const vnhost::Picture picture = shell.display(2, 2, 40, 40, result);
        // Only a bitmap that cannot be had stops the drawing; if any other call fails, the result
        // must still be 1.
        const bool drawn = !failedOneOf(
            failed,
            {PlatformCall::FindResource, PlatformCall::LoadResource, PlatformCall::LockResource});
        EXPECT_EQ(result, drawn ? 1 : 0);
    });
    for (const PlatformCall call :
         {PlatformCall::FindResource, PlatformCall::LoadResource, PlatformCall::LockResource}) {
        EXPECT_EQ(displayCalls.count(call), 1u) << win16::PlatformCallName(call);
    }
    // A refusal by the run-time library has its own switch and is tried here outside the sweep. It
    // is switched off again before the check.
    shell.vnrtFailImages(true);
    win16::WORD refused = 0xEEEE;
    shell.display(2, 2, 40, 40, refused);
    shell.vnrtFailImages(false);
    EXPECT_EQ(refused, 0) << "no image made, nothing drawn or released";

    const std::set<PlatformCall> iconCalls = sweep([&](const PlatformCall* failed) {
        win16::WORD result = 0;
        shell.icon(result);
        EXPECT_EQ(result, failed == nullptr ? 0 : 0xFFFF);
    });
    EXPECT_EQ(iconCalls.count(PlatformCall::LockResource), 1u);

    const std::set<PlatformCall> describeCalls = sweep([&](const PlatformCall* failed) {
        // Without its buffer or its format the description is empty.
        EXPECT_EQ(shell.describe("x"), failed == nullptr ? " x : yx morphel object" : "");
    });
    EXPECT_EQ(describeCalls.count(PlatformCall::LoadString), 1u);
    EXPECT_EQ(describeCalls.count(PlatformCall::LocalAlloc), 1u);

    // Command 20100 asks for help and 1 closes the dialog. Whichever call fails, no help is
    // requested, and the dialog must still come to its end.
    sweep([&](const PlatformCall* failed) {
        EXPECT_EQ(shell.setup({20100, 1}).helpFiles.size(), failed != nullptr ? 0u : 1u);
    });
}

TEST_F(EveryFailure, ALoadThatFailsLeavesNoTextOrTheFilesLength) {
    // Two groups of 4 characters and the line end of 2 make the length of 10 expected below.
    const std::string file = writeTestFile("in.pat", "(r1)\r\n(d1)");
    const std::set<PlatformCall> made = sweep([&](const PlatformCall* failed) {
        vnhost::MorphelObject& m = host().createMorphel("m");
        m.actionWithText(act::LoadPattern, file);
        const std::int16_t size = field(m, rd::patternSize);
        // Failing to open, to find the length or to get the buffer gives -1. A failed read comes
        // after these steps, so the length stays 10 but no group is counted. A failed close
        // changes nothing: 10 and two groups.
        if (failedOneOf(failed,
                        {PlatformCall::Lopen, PlatformCall::Llseek, PlatformCall::LocalAlloc})) {
            EXPECT_EQ(size, -1);
        } else {
            EXPECT_EQ(size, 10) << "the file's length, whatever the read delivered";
            EXPECT_EQ(m.expression(xpr::CountCommands),
                      failedOneOf(failed, {PlatformCall::Lread}) ? 0u : 2u);
        }
        // Holds in every run, failed ones included, so patternSize is what tells a failed load
        // from a good one.
        EXPECT_EQ(m.condition(cnd::PatternLoaded), 1u);
        host().destroy(m);
    });
    // The set must match exactly: a load that starts to use another kind of call needs its
    // expected failure stated above first.
    EXPECT_EQ(made, (std::set<PlatformCall>{PlatformCall::LocalAlloc, PlatformCall::Lopen,
                                            PlatformCall::Llseek, PlatformCall::Lread,
                                            PlatformCall::Lclose}));
}

TEST_F(EveryFailure, ASaveThatFailsKeepsTheOldFileWhole) {
    // The line feed inside becomes a carriage return and a line feed when saved, so the 603 bytes
    // loaded come out as 604.
    const std::string pattern = std::string(300, 'u') + "\n" + std::string(300, 'd');
    const std::string text = "(" + pattern + ")";
    const std::string saved = "(" + std::string(300, 'u') + "\r\n" + std::string(300, 'd') + ")";
    const std::string target = testFile("out.pat");
    vnhost::MorphelObject& m = host().createMorphel("m");
    // Loaded before the sweep, so the calls that read the file are neither counted nor failed
    // below.
    m.actionWithText(act::LoadPattern, writeTestFile("in.pat", text));
    const std::set<PlatformCall> made = sweep([&](const PlatformCall* failed) {
        // Written afresh for each run, because the undisturbed run replaces the contents and the
        // failing ones must find the old file.
        writeTestFile("out.pat", "old");
        m.action(act::RestartPattern);
        m.handle();
        m.actionWithText(act::SavePattern, target);
        const bool replaced = failed == nullptr;
        EXPECT_TRUE(readTestFile(target) == (replaced ? saved : "old"));
        // The pattern ends up idle whether or not the save succeeded.
        EXPECT_EQ(field(m, rd::patternState), yx::kIdle);
        // The two entries are in.pat and out.pat; any file left over from the save would be a
        // third.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(
                                    std::filesystem::path(target).parent_path()),
                                {}),
                  2)
            << "nothing left beside the target";
    });
    host().destroy(m);
    EXPECT_EQ(made, (std::set<PlatformCall>{PlatformCall::Lcreat, PlatformCall::Lwrite,
                                            PlatformCall::Lclose}));
    EXPECT_GE(win16::PlatformCalls(PlatformCall::Lwrite), 2u)
        << "a text longer than the translation buffer goes out in pieces";
}

// Each pin takes one allocation, so failure n hits the child with index n - 1. With the second
// failing, children 0 and 2 are placed at 100 and 102, while child 1 stays at 0 and the count is
// 2.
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
        // The children are expected at their places only after this frame.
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
        // Each frame adds one group of two characters, so 300 frames need 600. The first buffer is
        // used up at 512, after 256 frames, and the loop runs past that point to force the growth.
        for (int frame = 0; frame < 300; ++frame) {
            m.handle();
        }
        const DWORD groups = m.expression(xpr::CountCommands);
        switch (failing) {
            // The first allocation is the recording buffer itself and the second its growth. The
            // undisturbed run, 0, goes to the default.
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

// Allocation 1 belongs to the first load and allocation 2 to the second. The files are 8 and 4
// characters long, so the size tells which text is there.
TEST_F(Exhaustion, ALoadWithoutItsBufferLeavesNoTextAndTheNextLoadWorks) {
    const std::string first = writeTestFile("first.pat", "(r1)(r1)");
    const std::string second = writeTestFile("second.pat", "(d1)");
    sweep([&](DWORD failing) {
        vnhost::MorphelObject& m = host().createMorphel("m");
        m.actionWithText(act::LoadPattern, first);
        EXPECT_EQ(field(m, rd::patternSize), failing == 1 ? -1 : 8);
        m.actionWithText(act::LoadPattern, second);
        // When the second load fails the size is -1 and not 8: the first text is gone, not kept as
        // a fallback.
        EXPECT_EQ(field(m, rd::patternSize), failing == 2 ? -1 : 4);
        EXPECT_EQ(m.expression(xpr::CountCommands), failing == 2 ? 0u : 1u);
        host().destroy(m);
    });
}

TEST_F(Exhaustion, TheEditorsBuffersGiveTheirDocumentedFailures) {
    const vnhost::EditorShell shell(module_);
    sweep([&](DWORD failing) {
        // This fixture's sweep looks at the heap only, so the scenario compares the number of
        // menus itself.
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
    // Unlike the sweep over all platform calls, this one fails the local allocations only.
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
    // Adds objects until one no longer gets everything it needs. That one stays in the list
    // without being started here, so the heap is really full while the others run.
    for (;;) {
        vnhost::MorphelObject& m = host().createMorphel("m" + std::to_string(morphels.size()));
        vnhost::HostObject& leader = host().createObject("leader", 0, 0);
        vnhost::HostObject& follower = host().createObject("follower", 0, 0);
        objects.push_back(&leader);
        objects.push_back(&follower);
        // The leader is both the object the pattern moves and the parent of the follower, so the
        // follower's place depends on where the pattern has taken the leader.
        m.action(act::SetPatternObject, leader.record());
        m.actionWithText(act::LoadPattern, pattern);
        m.action(act::SetParent, leader.record());
        m.action(act::SetChild, follower.record());
        // The same child is pinned twice, which makes two links; the second, with offset 6,
        // decides its final place.
        m.action(act::PinChild, 5, 5);
        m.action(act::PinChild, 6, 6);
        morphels.push_back(&m);
        // The pattern text has 6 + 4 + 4 + 6 = 20 characters and there are two pins, so any other
        // numbers mean that an allocation failed.
        if (field(m, rd::patternSize) != 20 || m.expression(xpr::ChildCount) != 2) {
            break;  // the heap is full
        }
        m.action(act::RunPattern);
    }
    EXPECT_GT(morphels.size(), 100u) << "the one heap serves them all";
    for (int frame = 0; frame < 2000; ++frame) {
        for (vnhost::MorphelObject* m : morphels) {
            m->handle();
            // Restarted in the same frame that it ended, so the next frame makes the first move
            // again and each round takes five frames. The object that ran short is handled as well
            // and must do no harm.
            if (m->condition(cnd::PatternLoaded) == 1 && m->condition(cnd::PatternRunning) == 0) {
                m->action(act::RestartPattern);
            }
        }
    }
    EXPECT_EQ(objects[0]->x(), 0) << "a square walked in four frames, then the end: 2000 = 400 x 5";
    EXPECT_EQ(objects[1]->x(), 6) << "placed by its second link";
    // Only the Morphel objects are destroyed here. The leaders and followers still exist, and the
    // library's heap must be empty all the same.
    for (vnhost::MorphelObject* m : morphels) {
        host().destroy(*m);
    }
    EXPECT_EQ(heap().usedBlocks, 0);
    EXPECT_EQ(heap().freeBytes, start.freeBytes);
}

}  // namespace
