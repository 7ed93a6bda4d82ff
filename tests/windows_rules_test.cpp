// The module's NE file under Windows 3.1's own rules, as the strict mode plays them: tasks that
// yield inside the module while another enters, the task that loaded it first ending, memory that
// moves, code that is discarded, registers that services scramble, a 286. Each case runs in a
// process of its own, since a module that breaks a rule may take its process down.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/run_data.h"
#include "native/real_segments.h"
#include "vnhost/codes.h"
#include "vnhost/runtime.h"
#include "win16/debug.h"
#include "win16/memory.h"
#include "win16/private_stack.h"
#include "win16/strict.h"
#include "win16/tasks.h"

namespace {

using namespace win16;
using vnhost::MorphelObject;
using vnhost::Runtime;
namespace act = vnhost::action;

// A broken expectation inside the child process: what it says goes to stderr, which the parent
// shows, and the child ends with status 1.
void Require(bool holds, const std::string& what) {
    if (!holds) {
        std::fprintf(stderr, "expected: %s\n", what.c_str());
        std::exit(1);
    }
}

// Runs `body` in a process of its own under `mode`: it passes when the body returns; a broken
// Require, a fault or a crash fails the test with what the child printed.
void UnderRules(const StrictMode& mode, const std::function<void()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!native::UseRealSegments()) {
                std::exit(0);
            }
            SetStrictMode(mode);
            SetFaultAction(FaultAction::Throw);
            try {
                body();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
                std::exit(1);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The NE file beside the run-time library's shared-object stand-in, so that its own start-up is
// the only 16-bit one.
constexpr const char* kModule = YXACTIVE_NE_RUN_PATH;

StrictMode Rules(bool StrictMode::*rule) {
    StrictMode mode;
    mode.*rule = true;
    return mode;
}

// Host event lines that yield, as an event action that shows a message box does.
void YieldInsideEvents(Runtime& runtime) {
    runtime.setEventLines([](MorphelObject&, WORD, std::int32_t) { Yield(); });
}

// The same, noting the task that each event was raised in.
void YieldInsideEvents(Runtime& runtime, std::vector<HTASK>& raisedIn) {
    runtime.setEventLines([&raisedIn](MorphelObject&, WORD, std::int32_t) {
        raisedIn.push_back(GetCurrentTask());
        Yield();
    });
}

std::vector<std::int32_t> RaisedValues(const Runtime& runtime) {
    std::vector<std::int32_t> values;
    for (const vnhost::RaisedEvent& e : runtime.events()) {
        values.push_back(e.parameter);
    }
    return values;
}

std::int16_t LastEventId(const MorphelObject& object) {
    return yx::Get(object.record(), yx::run_data::lastEventId);
}

TEST(WindowsRules, TwoTasksThatYieldInsideTheModuleEachGoOnWhereTheyWere) {
    UnderRules(StrictMode{}, [] {
        const vnhost::Module module(kModule);
        Runtime first(module);
        MorphelObject& a = first.createMorphel("a");
        std::vector<HTASK> firstRaisedIn;
        YieldInsideEvents(first, firstRaisedIn);
        std::vector<std::int32_t> secondRaised;
        std::vector<HTASK> secondRaisedIn;
        std::int16_t secondLast = 0;
        const HTASK second = StartTask("the second task", [&] {
            Runtime runtime(module);
            MorphelObject& b = runtime.createMorphel("b");
            YieldInsideEvents(runtime, secondRaisedIn);
            b.actionWithText(act::RunCommand, "(e7)(e8)");
            secondRaised = RaisedValues(runtime);
            secondLast = LastEventId(b);
        });
        // The second task enters and yields inside its first event; this one enters, and the
        // second's event returns while this one is inside its own.
        Yield();
        a.actionWithText(act::RunCommand, "(e3)(e4)");
        WaitForTask(second);
        Require(RaisedValues(first) == std::vector<std::int32_t>{3, 4},
                "the first task raised 3, 4");
        Require(LastEventId(a) == 4, "the first task's object last raised 4");
        Require(secondRaised == std::vector<std::int32_t>{7, 8}, "the second task raised 7, 8");
        Require(secondLast == 8, "the second task's object last raised 8");
        const HTASK me = GetCurrentTask();
        Require(firstRaisedIn == std::vector<HTASK>{me, me}, "the first task's events came in it");
        Require(secondRaisedIn == std::vector<HTASK>{second, second},
                "the second task's events came in it");
    });
}

// What the start-up routine made in the task that loaded the module first (its stack alias) goes
// when that task ends, here while the running task is inside the module.
TEST(WindowsRules, TheModuleGoesOnWhenTheTaskThatLoadedItFirstEnds) {
    UnderRules(StrictMode{}, [] {
        HINSTANCE firstLoad = 0;
        const HTASK loader = StartTask("the task that loads the module first", [&] {
            firstLoad = LoadLibrary(kModule);
            Yield();
            FreeLibrary(firstLoad);
        });
        Yield();
        Require(firstLoad >= 32, "the first task loaded the module");
        const vnhost::Module module(kModule);
        Runtime runtime(module);
        MorphelObject& m = runtime.createMorphel("m");
        YieldInsideEvents(runtime);
        m.actionWithText(act::RunCommand, "(e1)(e2)");
        Require(!IsTask(loader), "the first task has ended");
        WaitForTask(loader);
        m.actionWithText(act::RunCommand, "(e5)");
        Require(RaisedValues(runtime) == std::vector<std::int32_t>{1, 2, 5}, "1, 2, 5 raised");
    });
}

// Every stack of the module is in use by a task that yields inside it: one more task is refused
// at its first entry (the registration returns 0) until one of them is killed where it waits.
TEST(WindowsRules, ATaskFindsNoStackWhileEveryOneIsInUseAndTakesAKilledTasksStack) {
    UnderRules(StrictMode{}, [] {
        const vnhost::Module module(kModule);
        Runtime host(module);
        std::vector<HTASK> inside;
        for (WORD n = 1; n < private_stack::kTasks; ++n) {
            inside.push_back(StartTask("a task inside the module", [&module] {
                Runtime runtime(module);
                MorphelObject& m = runtime.createMorphel("m");
                YieldInsideEvents(runtime);
                for (;;) {
                    m.actionWithText(act::RunCommand, "(e1)");
                }
            }));
        }
        Yield();
        WORD refused = 1;
        WORD welcome = 0;
        const HTASK late = StartTask("one task too many", [&] {
            refused = Runtime(module).registrationResult();
            Yield();
            welcome = Runtime(module).registrationResult();
        });
        Yield();
        Require(refused == 0, "the task that finds no stack is refused");
        KillTask(inside.front());
        WaitForTask(inside.front());
        WaitForTask(late);
        Require(welcome == 1, "the task takes the stack of the one that was killed");
        for (std::size_t i = 1; i < inside.size(); ++i) {
            KillTask(inside[i]);
            WaitForTask(inside[i]);
        }
        host.destroyAll();
    });
}

// The offset in the module's data segment of the run time's table of stacks, from the NE
// linker's map beside the NE file.
WORD StacksInUse() {
    std::ifstream map(std::string(YXACTIVE_NE_PATH) + ".map");
    for (std::string line; std::getline(map, line);) {
        const std::size_t at = line.find("DGROUP:0x");
        if (at != std::string::npos && line.find(" __m16_stacks_in_use") != std::string::npos) {
            return static_cast<WORD>(std::stoul(line.substr(at + 9, 4), nullptr, 16));
        }
    }
    return 0;
}

// The runtime's last guard, below the callbacks' own bound: an entry that finds less room on its
// task's stack than an entry needs does nothing and returns 0.
TEST(WindowsRules, AnEntryWithTooLittleRoomOnItsStackDoesNothing) {
    const WORD table = StacksInUse();
    ASSERT_NE(table, 0) << "no __m16_stacks_in_use in the map";
    UnderRules(StrictMode{}, [table] {
        const vnhost::Module module(kModule);
        Runtime runtime(module);
        MorphelObject& m = runtime.createMorphel("m");
        namespace record = private_stack::record;
        SEGPTR mine = 0;
        for (WORD n = 0; n < private_stack::kTasks; ++n) {
            const SEGPTR r = MAKELP(module.instance(), table + n * record::kSize);
            mine = ReadWord(r, record::kTask) == GetCurrentTask() ? r : mine;
        }
        Require(mine != 0, "the running task has a stack");
        const DWORD floor = ReadWord(mine, record::kFloor);
        WriteDword(mine, record::kTop, floor + private_stack::kEntryRoom - 1);
        m.actionWithText(act::RunCommand, "(e1)");
        Require(runtime.events().empty(), "the entry did nothing");
        WriteDword(mine, record::kTop, floor + private_stack::kEntryRoom);
        m.actionWithText(act::RunCommand, "(e2)");
        Require(RaisedValues(runtime) == std::vector<std::int32_t>{2}, "with the room it runs");
        WriteDword(mine, record::kTop, floor + private_stack::kStackBytes);
    });
}

// On a 286 the start-up routine runs only instructions that a 286 has (the platform looks at
// each one before it runs) until it refuses the load.
TEST(WindowsRules, OnA286TheModuleRunsOnly286InstructionsAndRefusesToLoad) {
    UnderRules(Rules(&StrictMode::cpu286), [] {
        Require(LoadLibrary(kModule) == 11, "the load fails");
        Require(LastLoadError().find(") failed: it returned 0") != std::string::npos,
                "the start-up routine said no: " + LastLoadError());
    });
}

// WEP runs after a start-up that failed before the stack alias was made.
TEST(WindowsRules, AStartUpThatFailsLeavesAnExitProcedureThatIsSafeToCall) {
    UnderRules(StrictMode{}, [] {
        FailCallAfter(PlatformCall::AllocSelector, 1);
        Require(LoadLibrary(kModule) == 11, "the load fails");
        Require(LastLoadError().find(") failed: it returned 0") != std::string::npos,
                "the start-up routine said no: " + LastLoadError());
        ClearCallFailures();
        const HINSTANCE again = LoadLibrary(kModule);
        Require(again >= 32, "the module loads once a selector can be had");
        FreeLibrary(again);
    });
}

// Pins take blocks of the module's heap, and LocalAlloc lets the data segment move meanwhile
// unless it is fixed: the stack alias would be left naming its old place.
TEST(WindowsRules, TheDataSegmentStaysWhereItsAliasSaysWhileTheHeapGrows) {
    UnderRules(Rules(&StrictMode::move), [] {
        const vnhost::Module module(kModule);
        Runtime runtime(module);
        MorphelObject& m = runtime.createMorphel("m");
        vnhost::HostObject& parent = runtime.createObject("parent", 10, 20);
        vnhost::HostObject& child = runtime.createObject("child");
        m.action(act::SetParent, parent.record());
        m.action(act::SetChild, child.record());
        m.action(act::PinChild);
        parent.setPosition(40, 50);
        m.handle();
        Require(child.x() == 40 && child.y() == 50, "the pinned child followed its parent");
    });
}

}  // namespace
