// 16-bit code on real segments: far calls in and out, nesting both ways, and processor faults
// reported as the checked road reports them. The routines are in native16/routines16.S.
#include <asm/ldt.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fault_message.h"
#include "native/call16.h"
#include "native/decode.h"
#include "native/fault.h"
#include "native/real_segments.h"
#include "native/segments.h"
#include "native/step_count.h"
#include "native/watchdog.h"
#include "win16/debug.h"
#include "win16/farcall.h"
#include "win16/memory.h"
#include "win16/native_seam.h"
#include "win16/strict.h"

extern const win16::BYTE kRoutines16[];
extern const win16::DWORD kRoutines16Size;

// void StepLoop(void* turns): a loop of `turns` turns (at least one) in host code, written out so
// that its instructions are the same in every build: 2 * turns + 2 with its return, taking
// turns branches, the return one of them.
extern "C" void yx_test_step_loop(void*);
asm(".text\n"
    ".type yx_test_step_loop, @function\n"
    "yx_test_step_loop:\n"
    "\tmovl %edi, %ecx\n"
    "1:\tdecl %ecx\n"
    "\tjnz 1b\n"
    "\tret\n"
    ".size yx_test_step_loop, . - yx_test_step_loop\n");

namespace {

using namespace win16;

// In the order of the offset table at the start of routines16.S; a name ending in Trap is the
// place of the instruction that traps in the routine before it.
enum Routine {
    SubWords,
    MulLong,
    Nest,
    ReadFar,
    WriteFar,
    Unbalanced,
    LoadGs,
    StringCopy,
    LoadSs,
    LoadFs,
    WriteDs,
    WriteEs,
    WriteFs,
    WriteGs,
    WriteFsAfterCall,
    WriteFsAfterCallTrap,
    WriteGsAfterCall,
    WriteGsAfterCallTrap,
    DivideByCx,
    Int3,
    IntN3,
    Overflow,
    OverflowTrap,
    BoundCx,
    Invalid,
    WriteAtSi,
    PushOnCxSi,
    PushOnCxSiTrap,
    LoadDsCx,
    LoadFsThenInvalid,
    LoadFsThenInvalidTrap,
    EntryLeftovers,
    LeftoversAfterCall,
    Interrupt21,
    EsAfterCall,
    DsAfterCall,
    DsAfterCallBack,
    Steps,
    ClobberProbe,
    LoopsForever,
    CallsOutForever,
    LeavesDirectionSet,
    LeavesAlignmentCheckSet,
    IretsWithTrapFlag,
    SetsTrapFlag,
    SetsTrapFlagTrap,
    JumpsTo32BitCode,
    ReadsUnalignedUnderAlignmentCheck,
    ReadsUnalignedUnderAlignmentCheckTrap,
};
// The names the routines are registered under, so that a fault names the routine it lies in (the
// place of a trap has none).
constexpr std::pair<Routine, const char*> kRoutineNames[] = {
    {SubWords, "SubWords"},
    {MulLong, "MulLong"},
    {Nest, "Nest"},
    {ReadFar, "ReadFar"},
    {WriteFar, "WriteFar"},
    {Unbalanced, "Unbalanced"},
    {LoadGs, "LoadGs"},
    {StringCopy, "StringCopy"},
    {LoadSs, "LoadSs"},
    {LoadFs, "LoadFs"},
    {WriteDs, "WriteDs"},
    {WriteEs, "WriteEs"},
    {WriteFs, "WriteFs"},
    {WriteGs, "WriteGs"},
    {WriteFsAfterCall, "WriteFsAfterCall"},
    {WriteGsAfterCall, "WriteGsAfterCall"},
    {DivideByCx, "DivideByCx"},
    {Int3, "Int3"},
    {IntN3, "IntN3"},
    {Overflow, "Overflow"},
    {BoundCx, "BoundCx"},
    {Invalid, "Invalid"},
    {WriteAtSi, "WriteAtSi"},
    {PushOnCxSi, "PushOnCxSi"},
    {LoadDsCx, "LoadDsCx"},
    {LoadFsThenInvalid, "LoadFsThenInvalid"},
    {EntryLeftovers, "EntryLeftovers"},
    {LeftoversAfterCall, "LeftoversAfterCall"},
    {Interrupt21, "Interrupt21"},
    {EsAfterCall, "EsAfterCall"},
    {DsAfterCall, "DsAfterCall"},
    {LoopsForever, "LoopsForever"},
    {CallsOutForever, "CallsOutForever"},
    {LeavesDirectionSet, "LeavesDirectionSet"},
    {LeavesAlignmentCheckSet, "LeavesAlignmentCheckSet"},
    {IretsWithTrapFlag, "IretsWithTrapFlag"},
    {SetsTrapFlag, "SetsTrapFlag"},
    {JumpsTo32BitCode, "JumpsTo32BitCode"},
    {ReadsUnalignedUnderAlignmentCheck, "ReadsUnalignedUnderAlignmentCheck"}};

const char* NameOf(Routine r) {
    for (const auto& [routine, name] : kRoutineNames) {
        if (routine == r) {
            return name;
        }
    }
    return "?";
}

template <std::size_t N>
DWORD Call(FARPROC target, const std::array<BYTE, N>& args) {
    return native::CallFar(target, args.data(), static_cast<WORD>(N), 0, "test call");
}

// The reason of a fault message: what follows the last ": ".
std::string Reason(const std::string& message) {
    const std::size_t colon = message.rfind(": ");
    return colon == std::string::npos ? message : message.substr(colon + 2);
}

class RealSegments : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!native::UseRealSegments()) {
            GTEST_SKIP() << "this process may not write LDT entries (valgrind cannot run them)";
        }
        SetFaultAction(FaultAction::Throw);
        code_ = AllocCodeSegment("the test routines");
        std::copy(kRoutines16, kRoutines16 + kRoutines16Size,
                  native::SlotOf(native::IndexOf(code_)));
        for (const auto& [r, name] : kRoutineNames) {
            RegisterRealProc(code_, OFFSETOF(routine(r)), nullptr, 0, name);
        }
    }
    void TearDown() override {
        if (code_ != 0) {
            FreeCodeSegment(code_);
        }
    }
    FARPROC routine(Routine r) const { return MAKELP(code_, LoadWord(kRoutines16 + 2 * r)); }

    SELECTOR code_ = 0;
};

TEST_F(RealSegments, ArgumentsGoInPascalOrderAndTheResultComesBackInDxAx) {
    EXPECT_EQ(LOWORD(Call(routine(SubWords), PascalArgs<WORD, WORD>(10, 3))), 7u);
    EXPECT_EQ(Call(routine(MulLong), PascalArgs<WORD, WORD>(0x1234, 0x100)), 0x123400u);
}

// The callback nests a far call back into the routine until the depth runs out; the routine
// keeps its depth in SI across the service call, so a dispatcher that loses SI gives a wrong sum.
struct NestProbe {
    FARPROC nest = 0;
    FARPROC callback = 0;
    DWORD topAt[8] = {};
    const void* hostStackAt[8] = {};
};
NestProbe probe;

WORD NestBack(WORD depth) {
    const int marker = depth;
    probe.topAt[depth] = native::StackTopOffset();
    probe.hostStackAt[depth] = &marker;
    if (depth == 0) {
        return 0;
    }
    const auto args = PascalArgs<WORD, DWORD>(static_cast<WORD>(depth - 1), probe.callback);
    return static_cast<WORD>(Call(probe.nest, args));
}

WORD RunNest(WORD depth) {
    return static_cast<WORD>(Call(probe.nest, PascalArgs<WORD, DWORD>(depth, probe.callback)));
}

TEST_F(RealSegments, CallsNestFiveDeepBothWaysWithBothStacksBalanced) {
    probe.nest = routine(Nest);
    probe.callback = native::AddService("NestBack", &NestBack);
    const DWORD top = native::StackTopOffset();
    EXPECT_EQ(RunNest(5), 5 + 4 + 3 + 2 + 1);
    const NestProbe first = probe;
    EXPECT_EQ(RunNest(5), 15);
    EXPECT_EQ(native::StackTopOffset(), top);
    for (int depth = 0; depth <= 5; ++depth) {
        EXPECT_EQ(probe.topAt[depth], first.topAt[depth]) << depth;
        EXPECT_EQ(probe.hostStackAt[depth], first.hostStackAt[depth]) << depth;
        if (depth < 5) {
            EXPECT_LT(probe.topAt[depth], probe.topAt[depth + 1]) << depth;
        }
    }
}

TEST_F(RealSegments, CallProcReachesSixteenBitCodeWithTheSameWidthCheck) {
    const FARPROC sub =
        RegisterRealProc(code_, OFFSETOF(routine(SubWords)), "W(WW)", 0, "SubWords");
    EXPECT_EQ((CallProc<WORD(WORD, WORD)>(sub, 10, 3)), 7);
    const FARPROC mul = RegisterRealProc(code_, OFFSETOF(routine(MulLong)), "L(WW)", 0, "MulLong");
    EXPECT_EQ((CallProc<DWORD(WORD, WORD)>(mul, 0x1234, 0x100)), 0x123400u);
    EXPECT_NE(FaultOf([&] { CallProc<WORD(WORD)>(sub, 1); }).find("SubWords is W(WW)"),
              std::string::npos);
}

SELECTOR dataSegmentSeen = 0;
WORD RecordDataSegment(WORD) {
    dataSegmentSeen = CurrentDataSegment();
    return 0;
}

TEST_F(RealSegments, AServiceRunsWithTheCallersDataSegment) {
    const HGLOBAL block = GlobalAlloc(GMEM_FIXED, 16);
    const FARPROC probeService = native::AddService("RecordDataSegment", &RecordDataSegment);
    const auto args = PascalArgs<WORD, DWORD>(0, probeService);
    native::CallFar(routine(Nest), args.data(), static_cast<WORD>(args.size()), block, "nest");
    EXPECT_EQ(dataSegmentSeen, block);
    native::CallFar(routine(Nest), args.data(), static_cast<WORD>(args.size()), 0, "nest");
    EXPECT_EQ(dataSegmentSeen, 0) << "a caller that never loaded DS has none";
    GlobalFree(block);
}

TEST_F(RealSegments, AHostRoutineRegisteredUnderACodeSegmentIsCalledFromSixteenBitCode) {
    const SELECTOR host = AllocCodeSegment("the host's callbacks");
    const HGLOBAL hostData = GlobalAlloc(GMEM_FIXED, 16);
    const FARPROC callback =
        RegisterProc<WORD(WORD)>(host, 0x10, &RecordDataSegment, hostData, "RecordDataSegment");
    const auto args = PascalArgs<WORD, DWORD>(0, callback);
    dataSegmentSeen = 0;
    native::CallFar(routine(Nest), args.data(), static_cast<WORD>(args.size()), 0, "nest");
    EXPECT_EQ(dataSegmentSeen, hostData);
    EXPECT_NE(FaultOf([&] {
                  RegisterProc<WORD(WORD)>(host, 0x18, &RecordDataSegment, 0, "TooClose");
              }).find("not free"),
              std::string::npos);
    FreeCodeSegment(host);
    GlobalFree(hostData);
}

TEST_F(RealSegments, ARemovedServiceFaultsAndItsPlaceIsUsedAgain) {
    const FARPROC gone = native::AddService("RecordDataSegment", &RecordDataSegment);
    native::RemoveService(gone);
    const auto args = PascalArgs<WORD, DWORD>(0, gone);
    EXPECT_NE(FaultOf([&] {
                  native::CallFar(routine(Nest), args.data(), static_cast<WORD>(args.size()), 0,
                                  "nest");
              }).find("faulted"),
              std::string::npos);
    EXPECT_EQ(native::AddService("RecordDataSegment", &RecordDataSegment), gone);
}

TEST_F(RealSegments, ALimitFaultReadsAsTheCheckedRoadsFault) {
    const HGLOBAL block = GlobalAlloc(GMEM_FIXED, 4096);
    const SEGPTR last = MAKELP(block, 0x0FFE);
    const std::string native = FaultOf([&] { Call(routine(ReadFar), PascalArgs(last)); });
    EXPECT_EQ(native, FaultOf([&] { ReadDword(last, 0); }));
    EXPECT_NE(native.find("past the limit"), std::string::npos) << native;
    const SEGPTR end = MAKELP(block, 0x0FFF);
    EXPECT_EQ(FaultOf([&] { Call(routine(WriteFar), PascalArgs<DWORD, WORD>(end, 1)); }),
              FaultOf([&] { WriteWord(end, 0, 1); }));
    GlobalFree(block);
}

TEST_F(RealSegments, AFreedSelectorFaultsWhereItIsLoadedWithTheCheckedRoadsReason) {
    const HGLOBAL block = GlobalAlloc(GMEM_FIXED, 64);
    GlobalFree(block);
    const std::string native =
        FaultOf([&] { Call(routine(ReadFar), PascalArgs(MAKELP(block, 0))); });
    EXPECT_EQ(Reason(native), Reason(FaultOf([&] { ReadDword(MAKELP(block, 0), 0); })));
    EXPECT_NE(native.find("into GS"), std::string::npos) << native;
}

TEST_F(RealSegments, ANullPointerFaultsAsOnTheCheckedRoad) {
    EXPECT_EQ(FaultOf([&] { Call(routine(ReadFar), PascalArgs(DWORD{0})); }),
              FaultOf([&] { ReadDword(0, 0); }));
}

TEST_F(RealSegments, AStringMoveFaultsOnTheSideThatRunsOut) {
    const HGLOBAL from = GlobalAlloc(GMEM_FIXED, 64);
    const HGLOBAL to = GlobalAlloc(GMEM_FIXED, 32);
    const auto args = PascalArgs<DWORD, DWORD, WORD>(MAKELP(to, 0), MAKELP(from, 0), 40);
    EXPECT_EQ(FaultOf([&] { Call(routine(StringCopy), args); }),
              FaultOf([&] { WriteByte(MAKELP(to, 32), 0, 0); }));
    GlobalFree(from);
    GlobalFree(to);
}

TEST_F(RealSegments, AFaultDeepInANestEndsEveryLevelAndTheNextCallRunsClean) {
    probe.nest = routine(Nest);
    const HGLOBAL block = GlobalAlloc(GMEM_FIXED, 16);
    GlobalFree(block);
    static SEGPTR stale;
    stale = MAKELP(block, 0);
    static FARPROC reader;
    reader = routine(ReadFar);
    probe.callback = native::AddService(
        "FaultAtTheBottom", +[](WORD depth) -> WORD {
            if (depth == 0) {
                return static_cast<WORD>(Call(reader, PascalArgs(stale)));
            }
            return static_cast<WORD>(Call(
                probe.nest, PascalArgs<WORD, DWORD>(static_cast<WORD>(depth - 1), probe.callback)));
        });
    const DWORD top = native::StackTopOffset();
    EXPECT_NE(FaultOf([] { RunNest(4); }).find("is freed"), std::string::npos);
    EXPECT_EQ(native::StackTopOffset(), top);
    probe.callback = native::AddService("NestBack", &NestBack);
    EXPECT_EQ(RunNest(3), 6);
    EXPECT_EQ(LOWORD(Call(routine(SubWords), PascalArgs<WORD, WORD>(1, 2))), 0xFFFFu);
}

TEST_F(RealSegments, ANullStackSegmentIsNamedAsSuch) {
    EXPECT_NE(FaultOf([&] {
                  Call(routine(LoadSs), PascalArgs<WORD>(0));
              }).find("load of selector 0000 into SS"),
              std::string::npos);
    EXPECT_EQ(LOWORD(Call(routine(SubWords), PascalArgs<WORD, WORD>(5, 2))), 3u)
        << "the host's stack is back";
}

SELECTOR SegmentRegister(int which) {
    SELECTOR v = 0;
    switch (which) {
        case 0:
            asm volatile("mov %%ds, %0" : "=r"(v));
            break;
        case 1:
            asm volatile("mov %%es, %0" : "=r"(v));
            break;
        case 2:
            asm volatile("mov %%fs, %0" : "=r"(v));
            break;
        default:
            asm volatile("mov %%gs, %0" : "=r"(v));
            break;
    }
    return v;
}

// How a fault names the place `trap` of routine `r`: "Name", or "Name + 0x1A" inside it.
std::string RoutineText(FARPROC r, FARPROC trap, Routine named) {
    char distance[16] = "";
    if (trap != r) {
        std::snprintf(distance, sizeof distance, " + 0x%X", OFFSETOF(trap) - OFFSETOF(r));
    }
    return std::string(NameOf(named)) + distance;
}

std::uint64_t FsBase() {
    std::uint64_t base;
    asm volatile("rdfsbase %0" : "=r"(base));
    return base;
}

// A selector that the 16-bit code left in a segment register must not stay there, where a later
// reload would find it freed, nor may the C library lose its FS: DS, ES, FS and GS take the empty
// selector on the way back, and FS the C library's base.
TEST_F(RealSegments, SegmentRegistersTakeTheEmptySelectorOnTheWayBack) {
    const HGLOBAL block = GlobalAlloc(GMEM_FIXED, 16);
    const std::uint64_t base = FsBase();
    EXPECT_EQ(LOWORD(Call(routine(LoadGs), PascalArgs<WORD>(block))), block);
    EXPECT_EQ(LOWORD(Call(routine(LoadFs), PascalArgs<WORD>(block))), block);
    EXPECT_EQ(FsBase(), base);
    for (int which = 0; which < 4; ++which) {
        EXPECT_EQ(SegmentRegister(which), native::EmptySelector()) << which;
    }
    SELECTOR ss = 0;
    asm volatile("mov %%ss, %0" : "=r"(ss));
    EXPECT_EQ(ss, native::HostStackSelector());
    GlobalFree(block);
}

WORD DoNothing(WORD) {
    return 0;
}

// A hang limit short enough for a test to wait for, in force for one scope.
constexpr DWORD kShortHangLimitMs = 50;
class HangLimit {
  public:
    explicit HangLimit(DWORD ms) : before_(native::HangLimitMs()) { native::SetHangLimitMs(ms); }
    ~HangLimit() { native::SetHangLimitMs(before_); }
    HangLimit(const HangLimit&) = delete;
    HangLimit& operator=(const HangLimit&) = delete;

  private:
    DWORD before_;
};

std::uint64_t ThreadProcessorNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(t.tv_nsec);
}

// Keeps the processor busy in the host's code for `ms` of this thread's processor time.
void SpinFor(DWORD ms) {
    const std::uint64_t end = ThreadProcessorNs() + std::uint64_t{ms} * 1000000u;
    while (ThreadProcessorNs() < end) {
    }
}

WORD Again() {
    SpinFor(1);
    return 0;
}

WORD WaitsForTwiceTheLimit() {
    const timespec wait{0, static_cast<long>(2 * kShortHangLimitMs) * 1000000};
    nanosleep(&wait, nullptr);
    return 0;
}

WORD BusyForHalfTheLimit() {
    SpinFor(kShortHangLimitMs / 2);
    return 0;
}

// 16-bit code that writes through a segment register before loading it, on entry or after a
// service returned to it, finds the empty selector there: a fault, never a write to host memory.
TEST_F(RealSegments, ASegmentRegisterNotLoadedHoldsTheEmptySelectorAndFaults) {
    const HGLOBAL block = GlobalAlloc(GMEM_FIXED, 16);
    const FARPROC service = native::AddService("DoNothing", &DoNothing);
    const auto afterCall = PascalArgs<DWORD, WORD>(service, block);
    const struct {
        Routine routine;
        Routine trap;  // where it writes
        const char* reg;
        std::vector<BYTE> args;
    } cases[] = {
        {WriteDs, WriteDs, "DS", {}},
        {WriteEs, WriteEs, "ES", {}},
        {WriteFs, WriteFs, "FS", {}},
        {WriteGs, WriteGs, "GS", {}},
        {WriteFsAfterCall, WriteFsAfterCallTrap, "FS", {afterCall.begin(), afterCall.end()}},
        {WriteGsAfterCall, WriteGsAfterCallTrap, "GS", {afterCall.begin(), afterCall.end()}},
    };
    const std::string target = native::FarText(MAKELP(native::EmptySelector(), 1));
    for (const auto& c : cases) {
        const FARPROC at = routine(c.trap);
        const std::string expected =
            "general-protection fault: write of 1 byte at " + target + " by " +
            native::FarText(at) + " (" + RoutineText(routine(c.routine), at, c.routine) +
            "): " + c.reg +
            " holds the empty selector, which 16-bit code finds in a segment register that it has "
            "not loaded";
        EXPECT_EQ(FaultOf([&] {
                      native::CallFar(routine(c.routine), c.args.data(),
                                      static_cast<WORD>(c.args.size()), 0, "test call");
                  }),
                  expected)
            << NameOf(c.routine);
    }
    EXPECT_EQ(LOWORD(Call(routine(SubWords), PascalArgs<WORD, WORD>(5, 2))), 3u);
    native::RemoveService(service);
    GlobalFree(block);
}

// Nor does a general register bring a host value into 16-bit code, where a selector such as the
// host's own data selector could be loaded from it: those that carry no argument start at 0, and
// those that carry no result are 0 after a service.
TEST_F(RealSegments, NoGeneralRegisterBringsAHostValueIn) {
    EXPECT_EQ(Call(routine(EntryLeftovers), std::array<BYTE, 0>{}), 0u);
    const FARPROC service = native::AddService("DoNothing", &DoNothing);
    EXPECT_EQ(Call(routine(LeftoversAfterCall), PascalArgs<DWORD>(service)), 0u);
    native::RemoveService(service);
}

WORD FreeSelector(WORD selector) {
    GlobalFree(selector);
    return 0;
}
SELECTOR testCode = 0;
WORD FreeTestCode(WORD) {
    FreeCodeSegment(testCode);
    return 0;
}

// The caller's segment registers are loaded again after a service: one that the service freed
// cannot be, so ES (which a callee may change) gets the empty selector, and a freed data or code
// segment of the caller is reported as the service's doing.
TEST_F(RealSegments, AServiceThatFreesItsCallersSegmentIsTold) {
    const FARPROC freeSelector = native::AddService("FreeSelector", &FreeSelector);
    const HGLOBAL forEs = GlobalAlloc(GMEM_FIXED, 16);
    EXPECT_EQ(LOWORD(Call(routine(EsAfterCall), PascalArgs<DWORD, WORD>(freeSelector, forEs))),
              native::EmptySelector());
    const HGLOBAL forDs = GlobalAlloc(GMEM_FIXED, 16);
    const std::string returnTo = native::FarText(routine(DsAfterCallBack));
    EXPECT_EQ(
        FaultOf([&] { Call(routine(DsAfterCall), PascalArgs<DWORD, WORD>(freeSelector, forDs)); }),
        "general-protection fault: return from FreeSelector to " + returnTo +
            ": its caller's data segment was freed during the call");
    testCode = code_;
    const FARPROC freeCode = native::AddService("FreeTestCode", &FreeTestCode);
    const HGLOBAL block = GlobalAlloc(GMEM_FIXED, 16);
    EXPECT_NE(FaultOf([&] {
                  Call(routine(EsAfterCall), PascalArgs<DWORD, WORD>(freeCode, block));
              }).find("its caller's code segment was freed during the call"),
              std::string::npos);
    GlobalFree(block);
    native::RemoveService(freeCode);
    native::RemoveService(freeSelector);
}

// A data segment's descriptor marked not present, written straight to the LDT at index 15,
// below the selector table's first and unused by the platform.
SELECTOR NotPresentSegment() {
    constexpr WORD kSpareIndex = 15;
    constexpr int kWriteLdt = 0x11;
    user_desc d{};
    d.entry_number = kSpareIndex;
    d.base_addr =
        static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(native::SlotOf(kSpareIndex)));
    d.limit = 0xFF;
    d.contents = MODIFY_LDT_CONTENTS_DATA;
    d.seg_not_present = 1;
    EXPECT_EQ(syscall(SYS_modify_ldt, kWriteLdt, &d, sizeof d), 0);
    return native::LdtSelector(kSpareIndex);
}

// Every trap of 16-bit code ends the far call with the fault action of a general-protection
// fault, naming the trap, the instruction's CS:IP and the routine it lies in.
TEST_F(RealSegments, EveryTrapIsReportedWithItsInstructionAndRoutine) {
    const HGLOBAL bounds = GlobalAlloc(GMEM_FIXED, 16);
    WriteWord(MAKELP(bounds, 0), 0, 1);
    WriteWord(MAKELP(bounds, 0), 2, 2);
    const HGLOBAL small = GlobalAlloc(GMEM_FIXED, 16);
    const HGLOBAL guarded = GlobalAlloc(GMEM_FIXED, 4096);
    BYTE* page = native::SlotOf(native::IndexOf(guarded));
    ASSERT_EQ(mprotect(page, 4096, PROT_READ), 0);
    const SELECTOR absent = NotPresentSegment();
    const std::string stackFault = "write of 2 bytes at " + native::FarText(MAKELP(small, 0xFFFE));
    const struct {
        Routine routine;
        Routine trap;
        native::EntryRegisters regs;
        std::string before;  // the message up to the trap's place
        std::string after;   // and after it: the rest, or how the rest starts
        bool whole = true;
    } cases[] = {
        {DivideByCx, DivideByCx, {0, 0, 0, 0, 0}, "divide error at ", ""},
        {Int3, Int3, {}, "breakpoint at ", ""},
        {IntN3, IntN3, {}, "breakpoint at ", ""},
        {Overflow, OverflowTrap, {}, "overflow trap at ", ""},
        {BoundCx, BoundCx, {bounds, 0, 5, 0, 0}, "bound range exceeded at ", ""},
        {Invalid, Invalid, {}, "invalid instruction at ", ""},
        {WriteAtSi,
         WriteAtSi,
         {guarded, 0, 0, 1, 0},
         "page fault at ",
         ": write of 1 byte at " + native::FarText(MAKELP(guarded, 1)) +
             " reaches linear address 0x",
         false},
        {PushOnCxSi,
         PushOnCxSiTrap,
         {0, 0, small, 0, 0},
         "stack fault at ",
         ": " + stackFault,
         false},
        {LoadDsCx,
         LoadDsCx,
         {0, 0, absent, 0, 0},
         "load of selector " + native::FarText(MAKELP(absent, 0)).substr(0, 4) + " into DS at ",
         ": the segment is not present (selector ",
         false},
        {LoadFsThenInvalid,
         LoadFsThenInvalidTrap,
         {0, 0, guarded, 0, 0},
         "invalid instruction at ",
         ""},
        {Interrupt21,
         Interrupt21,
         {},
         "interrupt 0x21 at ",
         ", which 16-bit code may not call here"},
        {ReadsUnalignedUnderAlignmentCheck,
         ReadsUnalignedUnderAlignmentCheckTrap,
         {},
         "alignment check at ",
         ""},
        {LoopsForever,
         LoopsForever,
         {},
         "hang at ",
         ": the far call ran for " + std::to_string(kShortHangLimitMs) +
             " ms of processor time without returning to the host's code (" +
             native::kHangLimitVariable + " sets the limit)"},
    };
    const HangLimit shortLimit(kShortHangLimitMs);
    const std::uint64_t base = FsBase();
    for (const auto& c : cases) {
        const FARPROC at = routine(c.trap);
        const std::string message =
            FaultOf([&] { native::CallFar(routine(c.routine), nullptr, 0, c.regs, "test call"); });
        const std::string expected = "general-protection fault: " + c.before + native::FarText(at) +
                                     " (" + RoutineText(routine(c.routine), at, c.routine) + ")" +
                                     c.after;
        EXPECT_EQ(message.substr(0, expected.size()), expected) << NameOf(c.routine);
        EXPECT_EQ(message.size() == expected.size(), c.whole) << message;
        EXPECT_EQ(FsBase(), base) << NameOf(c.routine);
    }
    EXPECT_EQ(LOWORD(Call(routine(SubWords), PascalArgs<WORD, WORD>(5, 2))), 3u);
    mprotect(page, 4096, PROT_READ | PROT_WRITE | PROT_EXEC);
    GlobalFree(guarded);
    GlobalFree(small);
    GlobalFree(bounds);
}

// A far call's processor time counts the services that its 16-bit code calls: one that calls out
// for ever is a hang too, told at a place of its own code. Time that the thread waits does not
// count, and each far call from the host's code has a limit of its own.
TEST_F(RealSegments, TheWatchdogTimesEachFarCallWithItsServicesButNotItsWaits) {
    const HangLimit shortLimit(kShortHangLimitMs);
    const FARPROC again = native::AddService("Again", &Again);
    const std::string hang =
        FaultOf([&] { Call(routine(CallsOutForever), PascalArgs<DWORD>(again)); });
    const std::string lead = "general-protection fault: hang at ";
    EXPECT_EQ(hang.substr(0, lead.size()), lead) << hang;
    EXPECT_NE(hang.find(" (CallsOutForever + 0x"), std::string::npos) << hang;
    const FARPROC waits = native::AddService("Waits", &WaitsForTwiceTheLimit);
    EXPECT_EQ(FaultOf([&] { Call(routine(ClobberProbe), PascalArgs<DWORD>(waits)); }), "");
    const FARPROC busy = native::AddService("Busy", &BusyForHalfTheLimit);
    for (int call = 0; call < 4; ++call) {
        EXPECT_EQ(FaultOf([&] { Call(routine(ClobberProbe), PascalArgs<DWORD>(busy)); }), "");
    }
    for (const FARPROC service : {again, waits, busy}) {
        native::RemoveService(service);
    }
}

std::uint64_t HostFlags() {
    std::uint64_t flags = 0;
    asm volatile("pushfq; pop %0" : "=r"(flags));
    return flags;
}

// The flags that 16-bit code may set and the host's code must find clear: trap, direction,
// nested task and alignment check, whether the routine returns or faults.
TEST_F(RealSegments, NoFlagThat16BitCodeSetsReachesTheHost) {
    constexpr std::uint64_t kFlagsOf16BitCode = 0x100 | 0x400 | 0x4000 | 0x40000;
    for (const Routine r : {LeavesDirectionSet, LeavesAlignmentCheckSet, IretsWithTrapFlag}) {
        EXPECT_EQ(FaultOf([&] { EXPECT_EQ(Call(routine(r), std::array<BYTE, 0>{}), 0u); }), "")
            << NameOf(r);
        EXPECT_EQ(HostFlags() & kFlagsOf16BitCode, 0u) << NameOf(r);
    }
    const FARPROC at = routine(SetsTrapFlagTrap);
    EXPECT_EQ(FaultOf([&] { Call(routine(SetsTrapFlag), std::array<BYTE, 0>{}); }),
              "general-protection fault: debug trap at " + native::FarText(at) + " (" +
                  RoutineText(routine(SetsTrapFlag), at, SetsTrapFlag) + ")");
    EXPECT_EQ(HostFlags() & kFlagsOf16BitCode, 0u);
}

// The kernel's own 32-bit code selector is reachable by a far jump; what runs there is told as
// an escape, never as a fault of the host's code.
TEST_F(RealSegments, AJumpIntoTheProcesss32BitCodeSelectorIsReportedAsAnEscape) {
    EXPECT_EQ(FaultOf([&] { Call(routine(JumpsTo32BitCode), std::array<BYTE, 0>{}); }),
              "general-protection fault: escape from 16-bit code: it jumped into the process's "
              "own 32-bit code selector 0023 and ran until it faulted at offset 00000000");
}

TEST_F(RealSegments, ATrapTakesTheDefaultFaultActionToo) {
    EXPECT_DEATH(
        {
            SetFaultAction(FaultAction::Terminate);
            Call(routine(Invalid), std::array<BYTE, 0>{});
        },
        "general-protection fault: invalid instruction at [0-9A-F]{4}:[0-9A-F]{4} \\(Invalid\\)");
}

TEST_F(RealSegments, ARoutineThatPopsTheWrongArgumentsIsReported) {
    EXPECT_NE(FaultOf([&] {
                  Call(routine(Unbalanced), PascalArgs<WORD>(1));
              }).find("popped 0 bytes of arguments, not 2"),
              std::string::npos);
}

TEST_F(RealSegments, AFarCallToAFreedCodeSegmentIsRefusedBeforeItRuns) {
    const SELECTOR code = AllocCodeSegment("a gone segment");
    FreeCodeSegment(code);
    EXPECT_NE(FaultOf([&] {
                  Call(MAKELP(code, 0x10), PascalArgs<WORD>(1));
              }).find("not a 16-bit code segment"),
              std::string::npos);
}

TEST_F(RealSegments, TheDefaultFaultActionReportsAndStops) {
    const HGLOBAL block = GlobalAlloc(GMEM_FIXED, 4096);
    const SEGPTR past = MAKELP(block, 0x0FFE);
    EXPECT_DEATH(
        {
            SetFaultAction(FaultAction::Terminate);
            Call(routine(ReadFar), PascalArgs(past));
        },
        "general-protection fault: read of 4 bytes at [0-9A-F]{4}:0FFE: past the limit");
    GlobalFree(block);
}

// The decoder on its own, on instructions whose registers are known.
struct DecodeCase {
    const char* name;
    std::vector<BYTE> code;
    bool stack32;
    native::SegmentRegister segment;
    DWORD offset;
    WORD bytes;
    Access access;
};

TEST(FaultDecoder, NamesTheSegmentOffsetSizeAndDirectionOfEachForm) {
    native::GeneralRegisters regs{};
    // EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI
    const DWORD values[8] = {0x11, 0x22, 0x33, 0x1000, 0x12345FF0, 0x200, 0x30, 0x40};
    std::copy(values, values + 8, regs.r);
    using native::SegmentRegister;
    const DecodeCase cases[] = {
        {"mov ax,[bx+si]", {0x8B, 0x00}, false, SegmentRegister::DS, 0x1030, 2, Access::Read},
        {"mov [bp+di-2],al",
         {0x88, 0x43, 0xFE},
         false,
         SegmentRegister::SS,
         0x23E,
         1,
         Access::Write},
        {"mov eax,gs:[bx]",
         {0x65, 0x66, 0x8B, 0x07},
         false,
         SegmentRegister::GS,
         0x1000,
         4,
         Access::Read},
        {"mov es:[0x1234],ax",
         {0x26, 0xA3, 0x34, 0x12},
         false,
         SegmentRegister::ES,
         0x1234,
         2,
         Access::Write},
        {"mov ecx,[ebx+esi*4+8]",
         {0x67, 0x66, 0x8B, 0x4C, 0xB3, 0x08},
         false,
         SegmentRegister::DS,
         0x10C8,
         4,
         Access::Read},
        {"movzx ax,byte [di]",
         {0x0F, 0xB6, 0x05},
         false,
         SegmentRegister::DS,
         0x40,
         1,
         Access::Read},
        {"push ax (16-bit stack)", {0x50}, false, SegmentRegister::SS, 0x5FEE, 2, Access::Write},
        {"push eax (32-bit stack)",
         {0x66, 0x50},
         true,
         SegmentRegister::SS,
         0x12345FEC,
         4,
         Access::Write},
        {"stosw", {0xAB}, false, SegmentRegister::ES, 0x40, 2, Access::Write},
        {"lodsb with fs:", {0x64, 0xAC}, false, SegmentRegister::FS, 0x30, 1, Access::Read},
        {"inc word [bp+0x100]",
         {0xFF, 0x86, 0x00, 0x01},
         false,
         SegmentRegister::SS,
         0x300,
         2,
         Access::Read},
    };
    for (const DecodeCase& c : cases) {
        const native::DecodedInstruction d =
            native::DecodeInstruction(c.code.data(), c.code.size(), regs, c.stack32);
        ASSERT_EQ(d.kind, native::DecodedInstruction::Kind::Memory) << c.name;
        ASSERT_GE(d.accessCount, 1) << c.name;
        EXPECT_EQ(d.accesses[0].segment, c.segment) << c.name;
        EXPECT_EQ(d.accesses[0].offset, c.offset) << c.name;
        EXPECT_EQ(d.accesses[0].bytes, c.bytes) << c.name;
        EXPECT_EQ(d.accesses[0].access, c.access) << c.name;
    }
}

TEST(FaultDecoder, TellsSegmentLoadsAndGivesUpOnTruncatedCode) {
    const native::GeneralRegisters regs{};
    const BYTE lgs[] = {0x0F, 0xB5, 0x5E, 0x06};
    const native::DecodedInstruction load = native::DecodeInstruction(lgs, sizeof lgs, regs, false);
    EXPECT_EQ(load.kind, native::DecodedInstruction::Kind::SegmentLoad);
    EXPECT_EQ(load.loads, native::SegmentRegister::GS);
    EXPECT_EQ(native::DecodeInstruction(lgs, 3, regs, false).kind,
              native::DecodedInstruction::Kind::Unknown);
}

// The counter's figures for 16-bit code are exact: the routine's own, and the one far jump of the
// return thunk that its far return lands on.
TEST_F(RealSegments, SteppingCountsEachInstructionOnceAndEachBranchThatWent) {
    struct Case {
        WORD turns;
        std::uint64_t instructions;
        std::uint64_t taken;
    };
    for (const Case& c : {Case{1, 23, 3}, Case{2, 25, 4}, Case{100, 221, 102}}) {
        const FARPROC steps = routine(Steps);
        const auto run = [&] { Call(steps, PascalArgs<WORD>(c.turns)); };
        const native::StepCounts n = native::CountSteps(run);
        EXPECT_EQ(n.instructions16, c.instructions) << c.turns << " turns";
        EXPECT_EQ(n.taken16, c.taken) << c.turns << " turns";
        EXPECT_GT(n.instructions, n.instructions16) << "the host's half of the far call";
    }
}

int callsLeft = 0;

WORD CountsDown() {
    return --callsLeft == 0 ? 1 : 0;
}

// Stepping goes on through the services that 16-bit code calls and back into it: each call more
// costs the same instructions, in 16-bit code and in all.
TEST_F(RealSegments, SteppingGoesOnThroughTheServicesThat16BitCodeCalls) {
    const FARPROC service = native::AddService("CountsDown", &CountsDown);
    std::vector<native::StepCounts> counts;
    for (const int calls : {1, 2, 3}) {
        callsLeft = calls;
        counts.push_back(native::CountSteps(
            [&] { Call(routine(CallsOutForever), PascalArgs<DWORD>(service)); }));
    }
    const std::uint64_t each16 = counts[1].instructions16 - counts[0].instructions16;
    EXPECT_GT(each16, 4u) << "the routine's loop and the service's stub";
    EXPECT_EQ(counts[2].instructions16 - counts[1].instructions16, each16);
    EXPECT_GT(counts[1].instructions - counts[0].instructions, 2 * each16) << "the service";
    native::RemoveService(service);
}

// The counts leave out the stepping's own instructions and the call of the routine counted with
// its return, exactly.
TEST(StepCounter, CountsHostCodeAndNothingOfItsOwn) {
    for (const std::uintptr_t turns : {1u, 10u, 1000u}) {
        const native::StepCounts n =
            native::CountSteps(&yx_test_step_loop, reinterpret_cast<void*>(turns));
        EXPECT_EQ(n.instructions, 2 * turns + 1) << turns << " turns";
        EXPECT_EQ(n.taken, turns - 1) << turns << " turns";
        EXPECT_EQ(n.instructions16, 0u);
    }
}

void Nothing() {}

// Windows' routines keep only the 16 bits of SI, DI and BP (and DS): under the strict mode's
// clobber every return from a service leaves the rest scrambled and ES, FS and GS null.
TEST_F(RealSegments, UnderClobberAServiceLeavesTheHighHalvesScrambledAndEsNull) {
    const FARPROC service = native::AddService("Nothing", &Nothing);
    const auto args = PascalArgs<DWORD>(service);
    const DWORD kept = Call(routine(ClobberProbe), args);
    EXPECT_EQ(LOWORD(kept), 0x5A5A) << "without clobber ESI comes back whole";
    EXPECT_NE(HIWORD(kept), 0);
    StrictMode clobber;
    clobber.clobber = true;
    SetStrictMode(clobber);
    const DWORD left = Call(routine(ClobberProbe), args);
    SetStrictMode(StrictMode{});
    EXPECT_NE(LOWORD(left), 0x5A5A);
    EXPECT_EQ(HIWORD(left), 0) << "ES";
    native::RemoveService(service);
}

// A block that moves in linear memory takes its own descriptor along and leaves the copies of it
// behind, naming a place that cannot be reached any more.
TEST_F(RealSegments, AMovedBlockLeavesItsAliasesBehindAtAnUnreachablePlace) {
    const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 64);
    WriteDword(MAKELP(block, 0), 0, 0x12345678);
    const SELECTOR alias = AllocSelector(block);
    BYTE* const before = native::SegmentOf(block).base;
    MoveUnfixedBlocks(0);
    EXPECT_NE(native::SegmentOf(block).base, before);
    EXPECT_EQ(native::SegmentOf(alias).base, before) << "the alias's descriptor is left as it was";
    EXPECT_EQ(Call(routine(ReadFar), PascalArgs(MAKELP(block, 0))), 0x12345678u);
    EXPECT_NE(FaultOf([&] { ReadDword(MAKELP(alias, 0), 0); }), "");
    const FARPROC read = routine(ReadFar);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SetFaultAction(FaultAction::Throw);
            try {
                native::CallFar(read, PascalArgs(MAKELP(alias, 0)).data(), 4, 0, "read");
            } catch (const GeneralProtectionFault&) {
                std::exit(1);
            }
            std::exit(0);
        },
        [](int status) { return !WIFEXITED(status) || WEXITSTATUS(status) != 0; }, "");
    GlobalFree(block);
}

// A moveable block that GlobalFix holds, or a discardable one that GlobalLock holds, stays.
TEST_F(RealSegments, FixedAndLockedBlocksStayWhileTheOthersMove) {
    const HGLOBAL fixed = GlobalAlloc(GMEM_MOVEABLE, 64);
    const HGLOBAL locked = GlobalAlloc(GMEM_MOVEABLE | GMEM_DISCARDABLE, 64);
    const HGLOBAL free = GlobalAlloc(GMEM_MOVEABLE, 64);
    GlobalFix(fixed);
    GlobalLock(locked);
    struct Place {
        HGLOBAL block;
        BYTE* base;
    };
    const std::vector<Place> places = {{fixed, native::SegmentOf(fixed).base},
                                       {locked, native::SegmentOf(locked).base},
                                       {free, native::SegmentOf(free).base}};
    MoveUnfixedBlocks(0);
    EXPECT_EQ(native::SegmentOf(fixed).base, places[0].base);
    EXPECT_EQ(native::SegmentOf(locked).base, places[1].base);
    EXPECT_NE(native::SegmentOf(free).base, places[2].base);
    EXPECT_EQ(GlobalUnfix(fixed), 0) << "no fix left";
    EXPECT_EQ(GlobalUnlock(locked), 0) << "no lock left";
    MoveUnfixedBlocks(0);
    EXPECT_NE(native::SegmentOf(fixed).base, places[0].base);
    EXPECT_NE(native::SegmentOf(locked).base, places[1].base);
    for (const HGLOBAL b : {fixed, locked, free}) {
        GlobalFree(b);
    }
}

}  // namespace
