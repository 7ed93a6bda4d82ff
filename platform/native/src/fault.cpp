// The fault handler of 16-bit code and the decoding of what it caught into the stand-in's own
// fault text: a bad far access reads the same on real segments as on the checked road, and every
// other trap of 16-bit code (an invalid instruction, a divide error, a page fault, a breakpoint,
// ...) and a hang that the watchdog signals are told with their CS:IP and routine through the
// same fault action.
#include "native/fault.h"

#include <signal.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "native/call16.h"
#include "native/decode.h"
#include "native/segments.h"
#include "native/watchdog.h"
#include "processor.h"
#include "strict_points.h"
#include "win16/native_seam.h"

extern "C" {
void win16_native_return64();
void win16_native_fault_signal(int sig, siginfo_t* info, void* context);
// Read by win16_native_fault_signal (switch.S): the host's 64-bit code selector, and where a
// signal context holds the interrupted CS.
__attribute__((visibility("hidden"))) win16::SELECTOR win16_native_host_cs = 0;
__attribute__((visibility("hidden"))) extern const std::size_t win16_native_context_cs_offset =
    offsetof(ucontext_t, uc_mcontext.gregs) + REG_CSGSFS * sizeof(greg_t);
}

namespace win16::native {
namespace {

// Not the processor's: the watchdog's signal, whose context holds no trap number of its own.
constexpr long kHang = -1;

// A page fault's error code: the page was present (the access broke its protection), the access
// was a write, the access fetched an instruction.
constexpr DWORD kPagePresent = 1;
constexpr DWORD kPageWrite = 2;
constexpr DWORD kPageFetch = 16;
// A general-protection fault's error code with this bit names an interrupt vector (index << 3).
constexpr DWORD kErrorInterrupt = 2;

// The one-byte forms of the trapping instructions (int3, into) and the first byte of `int n`.
constexpr BYTE kInt3 = 0xCC;
constexpr BYTE kInto = 0xCE;
constexpr BYTE kIntN = 0xCD;

// The traps that name no selector and reach no memory that the checked road knows of: told by
// name, at the instruction that raised them.
struct NamedTrap {
    long trap;
    const char* name;
};
constexpr NamedTrap kNamedTraps[] = {
    {trap::kDivide, "divide error"},
    {trap::kDebug, "debug trap"},
    {trap::kBreakpoint, "breakpoint"},
    {trap::kOverflow, "overflow trap"},
    {trap::kBound, "bound range exceeded"},
    {trap::kInvalidOpcode, "invalid instruction"},
    {trap::kNoCoprocessor, "floating-point instruction without a coprocessor"},
    {trap::kFloatingPoint, "floating-point error"},
    {trap::kAlignmentCheck, "alignment check"},
    {trap::kSimdFloatingPoint, "SIMD floating-point error"},
};

// The signals that the processor's exceptions arrive as.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
constexpr std::size_t kFaultSignalCount = std::size(kFaultSignals);

constexpr std::size_t kMaxInstruction = 15;
constexpr std::size_t kAltStackSize = 64 * 1024;

// What the handler saw, written in the handler and read after the far call has ended.
struct FaultRecord {
    bool pending = false;
    long trap = 0;
    DWORD error = 0;
    std::uint64_t linear = 0;  // a page fault's address
    SELECTOR cs = 0, ss = 0, ds = 0, es = 0, fs = 0, gs = 0;
    DWORD eip = 0;  // of the instruction that raised the trap, not the one after it
    GeneralRegisters regs{};
    BYTE code[kMaxInstruction] = {};
    std::size_t codeSize = 0;
};

struct HandlerState {
    bool installed = false;
    SELECTOR hostSs = 0;
    struct sigaction previous[kFaultSignalCount] = {};
    struct sigaction previousHang = {};
    FaultRecord fault;
};

HandlerState& state() {
    return ProcessLifetime<HandlerState>();
}

SELECTOR ReadDs() {
    SELECTOR v;
    asm volatile("mov %%ds, %0" : "=r"(v));
    return v;
}
SELECTOR ReadEs() {
    SELECTOR v;
    asm volatile("mov %%es, %0" : "=r"(v));
    return v;
}
SELECTOR ReadFs() {
    SELECTOR v;
    asm volatile("mov %%fs, %0" : "=r"(v));
    return v;
}
SELECTOR ReadGs() {
    SELECTOR v;
    asm volatile("mov %%gs, %0" : "=r"(v));
    return v;
}
SELECTOR ReadCs() {
    SELECTOR v;
    asm volatile("mov %%cs, %0" : "=r"(v));
    return v;
}
SELECTOR ReadSs() {
    SELECTOR v;
    asm volatile("mov %%ss, %0" : "=r"(v));
    return v;
}

const struct sigaction& PreviousAction(int sig) {
    if (sig == HangSignal()) {
        return state().previousHang;
    }
    std::size_t i = 0;
    while (kFaultSignals[i] != sig) {
        ++i;
    }
    return state().previous[i];
}

// The handler before ours, for a signal that is not a trap of 16-bit code nor the watchdog's.
void PassOn(int sig, siginfo_t* info, void* context) {
    const struct sigaction& previous = PreviousAction(sig);
    if (previous.sa_flags & SA_SIGINFO) {
        previous.sa_sigaction(sig, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
        return;
    }
    sigaction(sig, &previous, nullptr);
    // The default action: returning re-runs a faulting instruction, which faults again without
    // us; a trap has run already, and a signal sent is gone, so they are raised again (they
    // arrive once the handler returns).
    if ((sig == SIGTRAP || sig == HangSignal()) && previous.sa_handler == SIG_DFL) {
        raise(sig);
    }
}

// The process's own 32-bit code selector, which the kernel keeps in every process's global
// descriptor table at privilege 3: 16-bit code can far-jump to it, and Windows has no such thing.
constexpr SELECTOR kProcess32BitCodeSelector = 0x23;

constexpr auto kFlagsOf16BitCode = static_cast<greg_t>(eflags::kLeftBy16BitCode);

SELECTOR CodeSelectorOf(const ucontext_t& uc) {
    return static_cast<SELECTOR>(uc.uc_mcontext.gregs[REG_CSGSFS]);
}

bool FromSixteenBitCode(const ucontext_t& uc) {
    const SELECTOR cs = CodeSelectorOf(uc);
    return InFarCall() &&
           (SegmentOf(cs).kind == SegmentKind::Code16 || cs == kProcess32BitCodeSelector);
}

// A trap flag that 16-bit code set just before it left traps once more, at the landing of the
// host's code, before the switch puts the host's flags back.
bool TrapFlagLeftAtTheLanding(ucontext_t& uc) {
    greg_t* g = uc.uc_mcontext.gregs;
    if (!InFarCall() || g[REG_TRAPNO] != trap::kDebug ||
        CodeSelectorOf(uc) != win16_native_host_cs ||
        !AtLanding(static_cast<std::uint64_t>(g[REG_RIP]))) {
        return false;
    }
    g[REG_EFL] &= ~kFlagsOf16BitCode;
    return true;
}

// A trap reports the address after its instruction: int3 and into are one byte, int n two.
DWORD TrappingInstruction(SELECTOR cs, DWORD next, long trap) {
    if (trap != trap::kBreakpoint && trap != trap::kOverflow) {
        return next;
    }
    const BYTE* one = next >= 1 ? LinearAddress(cs, next - 1, 1) : nullptr;
    if (one != nullptr && (*one == kInt3 || *one == kInto)) {
        return next - 1;
    }
    const BYTE* two = next >= 2 ? LinearAddress(cs, next - 2, 1) : nullptr;
    return two != nullptr && *two == kIntN ? next - 2 : next;
}

void Record(const ucontext_t& uc) {
    const greg_t* g = uc.uc_mcontext.gregs;
    const auto segments = static_cast<std::uint64_t>(g[REG_CSGSFS]);
    FaultRecord& f = state().fault;
    f.trap = g[REG_TRAPNO];
    f.error = static_cast<DWORD>(g[REG_ERR]);
    f.linear = static_cast<std::uint64_t>(g[REG_CR2]);
    f.cs = static_cast<SELECTOR>(segments);
    f.ss = static_cast<SELECTOR>(segments >> 48);
    // The signal context has no DS and ES and shows FS and GS as 0: the live registers are still
    // the 16-bit code's.
    f.ds = ReadDs();
    f.es = ReadEs();
    f.fs = ReadFs();
    f.gs = ReadGs();
    f.eip = TrappingInstruction(f.cs, static_cast<DWORD>(g[REG_RIP]), f.trap);
    static constexpr int kOrder[8] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX,
                                      REG_RSP, REG_RBP, REG_RSI, REG_RDI};
    for (int i = 0; i < 8; ++i) {
        f.regs.r[i] = static_cast<DWORD>(g[kOrder[i]]);
    }
    const SegmentInfo code = SegmentOf(f.cs);
    f.codeSize = 0;
    if (f.eip < code.size) {
        f.codeSize = code.size - f.eip < kMaxInstruction ? code.size - f.eip : kMaxInstruction;
        std::memcpy(f.code, LinearAddress(f.cs, f.eip, f.codeSize), f.codeSize);
    }
    f.pending = true;
}

// Resumes at the return path of the innermost far call, in 64-bit mode on the host's selectors.
void Unwind(ucontext_t& uc) {
    greg_t* g = uc.uc_mcontext.gregs;
    g[REG_EFL] &= ~kFlagsOf16BitCode;
    g[REG_RIP] = reinterpret_cast<greg_t>(&win16_native_return64);
    g[REG_CSGSFS] = static_cast<greg_t>(std::uint64_t{state().hostSs} << 48 | win16_native_host_cs);
}

// The alternate stack this thread was given, if any.
thread_local void* givenAltStack = nullptr;

void EnsureAltStack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) {
        return;
    }
    // One per thread that calls 16-bit code, for the life of the thread.
    stack_t s{};
    s.ss_sp = std::malloc(kAltStackSize);
    s.ss_size = kAltStackSize;
    if (s.ss_sp == nullptr || sigaltstack(&s, nullptr) != 0) {
        std::fprintf(stderr, "win16: no alternate signal stack for 16-bit code\n");
        std::abort();
    }
    givenAltStack = s.ss_sp;
}

// CS:IP of the instruction and the routine it lies in: "0087:0012 (ReadFar + 0x4)".
std::string WhereText(FARPROC at) {
    const std::string routine = RoutineAround(at);
    return FarText(at) + (routine.empty() ? "" : " (" + routine + ")");
}

std::string Where(const FaultRecord& f) {
    return WhereText(MAKELP(f.cs, static_cast<WORD>(f.eip)));
}

SELECTOR LiveValue(const FaultRecord& f, SegmentRegister r) {
    switch (r) {
        case SegmentRegister::ES:
            return f.es;
        case SegmentRegister::CS:
            return f.cs;
        case SegmentRegister::SS:
            return f.ss;
        case SegmentRegister::DS:
            return f.ds;
        case SegmentRegister::FS:
            return f.fs;
        case SegmentRegister::GS:
            return f.gs;
    }
    return 0;
}

bool Faults(const FaultRecord& f, const MemoryAccess& a) {
    return LinearAddress(LiveValue(f, a.segment), a.offset, a.bytes) == nullptr;
}

// A 32-bit offset past 64 KB cannot be a far pointer's offset: it is told as a distance.
SEGPTR AccessBase(const FaultRecord& f, const MemoryAccess& a) {
    return MAKELP(LiveValue(f, a.segment), a.offset <= 0xFFFF ? static_cast<WORD>(a.offset) : 0);
}
DWORD AccessDistance(const MemoryAccess& a) {
    return a.offset <= 0xFFFF ? 0 : a.offset;
}

std::string SelectorFaultText(const FaultRecord& f, const DecodedInstruction& d) {
    // The error code is the selector with the table bit; its low bits are not the RPL.
    const auto sel = static_cast<SELECTOR>((f.error & 0xFFFC) | ((f.error & 4) ? 3 : 0));
    std::string what = "use of selector " + Hex4(sel);
    if (d.kind == DecodedInstruction::Kind::SegmentLoad) {
        what = "load of selector " + Hex4(sel) + " into " + SegmentRegisterName(d.loads);
    } else if (d.kind == DecodedInstruction::Kind::FarTransfer) {
        what = "far transfer to selector " + Hex4(sel);
    }
    // A selector that names a segment the processor finds not present is told so first: the
    // selector table may know it as live.
    const bool notPresent = f.trap == trap::kSegmentNotPresent || f.trap == trap::kStackFault;
    return what + " at " + Where(f) + ": " + (notPresent ? "the segment is not present (" : "") +
           DescribeSelector(sel) + (notPresent ? ")" : "");
}

std::string AccessFaultText(const FaultRecord& f, const DecodedInstruction& d) {
    const MemoryAccess* bad = nullptr;
    for (int i = 0; i < d.accessCount && bad == nullptr; ++i) {
        if (Faults(f, d.accesses[i])) {
            bad = &d.accesses[i];
        }
    }
    if (bad == nullptr && d.kind == DecodedInstruction::Kind::SegmentLoad &&
        d.loads == SegmentRegister::SS) {
        // The one segment load that faults with error code 0: a null selector into SS.
        return "load of selector 0000 into SS at " + Where(f) +
               ": a null selector cannot be the stack";
    }
    if (bad == nullptr) {
        return "instruction at " + Where(f) + " faulted (exception " + std::to_string(f.trap) +
               ", error code " + Hex4(f.error) + ")";
    }
    if (LiveValue(f, bad->segment) == EmptySelector()) {
        return DescribeAccess(AccessBase(f, *bad), AccessDistance(*bad), bad->bytes, bad->access) +
               " by " + Where(f) + ": " + SegmentRegisterName(bad->segment) +
               " holds the empty selector, which 16-bit code finds in a segment register that "
               "it has not loaded";
    }
    return DescribeBadAccess(AccessBase(f, *bad), AccessDistance(*bad), bad->bytes, bad->access);
}

std::string PageFaultText(const FaultRecord& f, const DecodedInstruction& d) {
    char linear[32];
    std::snprintf(linear, sizeof linear, "0x%llX", static_cast<unsigned long long>(f.linear));
    const std::string access =
        d.accessCount > 0
            ? DescribeAccess(AccessBase(f, d.accesses[0]), AccessDistance(d.accesses[0]),
                             d.accesses[0].bytes, d.accesses[0].access) +
                  " reaches"
            : "the instruction reaches";
    const char* refusal = (f.error & kPagePresent) == 0 ? "no page is mapped there"
                          : (f.error & kPageFetch) != 0 ? "its page may not be run"
                          : (f.error & kPageWrite) != 0 ? "its page may not be written"
                                                        : "its page may not be read";
    return "page fault at " + Where(f) + ": " + access + " linear address " + linear + ", but " +
           refusal;
}

std::string TrapText(const FaultRecord& f, const DecodedInstruction& d) {
    if (f.cs == kProcess32BitCodeSelector) {
        char offset[16];
        std::snprintf(offset, sizeof offset, "%08X", static_cast<unsigned>(f.eip));
        return "escape from 16-bit code: it jumped into the process's own 32-bit code selector " +
               Hex4(f.cs) + " and ran until it faulted at offset " + offset;
    }
    if (f.trap == kHang) {
        return HangText(MAKELP(f.cs, static_cast<WORD>(f.eip)));
    }
    for (const NamedTrap& t : kNamedTraps) {
        if (t.trap == f.trap) {
            return std::string(t.name) + " at " + Where(f);
        }
    }
    if (f.trap == trap::kPageFault) {
        return PageFaultText(f, d);
    }
    if (f.trap == trap::kGeneralProtection && (f.error & kErrorInterrupt) != 0) {
        char vector[16];
        std::snprintf(vector, sizeof vector, "0x%02X", static_cast<unsigned>(f.error >> 3));
        return std::string("interrupt ") + vector + " at " + Where(f) +
               ", which 16-bit code may not call here";
    }
    if (f.error != 0) {
        return SelectorFaultText(f, d);
    }
    // The checked road has no stack segment to compare with: told as the trap it is.
    if (f.trap == trap::kStackFault) {
        return "stack fault at " + Where(f) + ": " + AccessFaultText(f, d);
    }
    return AccessFaultText(f, d);
}

// The watchdog's signal ends the far call that it was sent about where it finds 16-bit code, and
// is noted for the next return from a service where it finds the host's; one that came too late,
// after the far call ended, is dropped.
void OnHangSignal(int sig, siginfo_t* info, ucontext_t& uc) {
    if (!FromTheWatchdog(*info)) {
        PassOn(sig, info, &uc);
        return;
    }
    if (!StillRunning(*info) || !InFarCall()) {
        return;
    }
    if (FromSixteenBitCode(uc)) {
        Record(uc);
        state().fault.trap = kHang;
        Unwind(uc);
    } else {
        NoteHang();
    }
}

}  // namespace

// Called by win16_native_fault_signal (switch.S) with the C library's FS in place.
extern "C" __attribute__((visibility("hidden"))) void win16_native_fault_handler(int sig,
                                                                                 siginfo_t* info,
                                                                                 void* context) {
    auto& uc = *static_cast<ucontext_t*>(context);
    if (sig == HangSignal()) {
        OnHangSignal(sig, info, uc);
        return;
    }
    // A discarded code segment is loaded again and the instruction resumed, whoever reached it
    // (a far call from the host lands on it too).
    if (ResumeAfterNotPresent(uc.uc_mcontext.gregs[REG_TRAPNO],
                              static_cast<DWORD>(uc.uc_mcontext.gregs[REG_ERR]))) {
        return;
    }
    if (TrapFlagLeftAtTheLanding(uc)) {
        return;
    }
    if (!FromSixteenBitCode(uc)) {
        PassOn(sig, info, context);
        return;
    }
    Record(uc);
    Unwind(uc);
}

void InstallFaultHandler() {
    HandlerState& s = state();
    EnsureAltStack();
    // Here, before any 16-bit code runs (stepped code among it: a thread made under the trap
    // flag would trap at its first instruction).
    StartWatchdog();
    WatchThisThread();
    if (s.installed) {
        return;
    }
    s.installed = true;
    win16_native_host_cs = ReadCs();
    s.hostSs = ReadSs();
    struct sigaction action {};
    action.sa_sigaction = &win16_native_fault_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kFaultSignalCount; ++i) {
        sigaction(kFaultSignals[i], &action, &s.previous[i]);
    }
    // The watchdog's signal may come late, into a system call of the host's code.
    action.sa_flags |= SA_RESTART;
    sigaction(HangSignal(), &action, &s.previousHang);
}

void ReleaseAltStack() {
    if (givenAltStack == nullptr) {
        return;
    }
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    std::free(std::exchange(givenAltStack, nullptr));
}

std::string HangText(FARPROC at) {
    return "hang at " + WhereText(at) + ": the far call ran for " + std::to_string(HangLimitMs()) +
           " ms of processor time without returning to the host's code (" + kHangLimitVariable +
           " sets the limit)";
}

std::optional<std::string> TakeFault() {
    FaultRecord& f = state().fault;
    if (!f.pending) {
        return std::nullopt;
    }
    f.pending = false;
    const DecodedInstruction d =
        DecodeInstruction(f.code, f.codeSize, f.regs, SegmentOf(f.ss).kind == SegmentKind::Data32);
    return TrapText(f, d);
}

SELECTOR HostCodeSelector() {
    return win16_native_host_cs;
}

SELECTOR HostStackSelector() {
    return state().hostSs;
}

}  // namespace win16::native
