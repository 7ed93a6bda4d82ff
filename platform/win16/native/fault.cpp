// The fault handler of 16-bit code and the decoding of what it caught into the stand-in's own
// fault text, so that a bad far access reads the same on real segments as on the checked road.
#include "fault.h"

#include <asm/prctl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "../src/lifetime.h"
#include "../src/selectors_internal.h"
#include "decode.h"
#include "segments.h"
#include "strict_points.h"

extern "C" {
void win16_native_return64();
extern std::uint64_t win16_native_fs_base;
extern win16::BYTE win16_native_fs_mode;
}

namespace win16::native {
namespace {

constexpr int kTrapSegmentNotPresent = 11;
constexpr int kTrapStackFault = 12;
constexpr int kTrapGeneralProtection = 13;
constexpr std::size_t kMaxInstruction = 15;
constexpr std::size_t kAltStackSize = 64 * 1024;

// What the handler saw, written in the handler and read after the far call has ended.
struct FaultRecord {
    bool pending = false;
    long trap = 0;
    DWORD error = 0;
    SELECTOR cs = 0, ss = 0, ds = 0, es = 0, fs = 0, gs = 0;
    DWORD eip = 0;
    GeneralRegisters regs{};
    BYTE code[kMaxInstruction] = {};
    std::size_t codeSize = 0;
};

struct HandlerState {
    bool installed = false;
    int farCalls = 0;
    SELECTOR hostCs = 0;
    SELECTOR hostSs = 0;
    struct sigaction previousSegv {};
    struct sigaction previousBus {};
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

// 16-bit code that loaded FS left the C library's thread storage unreachable: its base goes back
// before anything here needs it. A raw system call, since errno is thread storage too.
void RestoreHostFsBase() {
    if (win16_native_fs_mode == 0) {
        return;
    }
    long result;
    asm volatile("syscall"
                 : "=a"(result)
                 : "0"(SYS_arch_prctl), "D"(ARCH_SET_FS), "S"(win16_native_fs_base)
                 : "rcx", "r11", "memory");
}

// The handler before ours, for a signal that is not a fault of 16-bit code.
void PassOn(int sig, siginfo_t* info, void* context) {
    const struct sigaction& previous = sig == SIGBUS ? state().previousBus : state().previousSegv;
    if (previous.sa_flags & SA_SIGINFO) {
        previous.sa_sigaction(sig, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
        return;
    }
    // The default action: returning re-runs the instruction, which faults again without us.
    sigaction(sig, &previous, nullptr);
}

void Record(const ucontext_t& uc) {
    const greg_t* g = uc.uc_mcontext.gregs;
    const auto segments = static_cast<std::uint64_t>(g[REG_CSGSFS]);
    FaultRecord& f = state().fault;
    f.trap = g[REG_TRAPNO];
    f.error = static_cast<DWORD>(g[REG_ERR]);
    f.cs = static_cast<SELECTOR>(segments);
    f.ss = static_cast<SELECTOR>(segments >> 48);
    // The signal context has no DS and ES and shows FS and GS as 0: the live registers are still
    // the 16-bit code's.
    f.ds = ReadDs();
    f.es = ReadEs();
    f.fs = ReadFs();
    f.gs = ReadGs();
    f.eip = static_cast<DWORD>(g[REG_RIP]);
    static constexpr int kOrder[8] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX,
                                      REG_RSP, REG_RBP, REG_RSI, REG_RDI};
    for (int i = 0; i < 8; ++i) {
        f.regs.r[i] = static_cast<DWORD>(g[kOrder[i]]);
    }
    const SegmentInfo code = SegmentOf(f.cs);
    f.codeSize = 0;
    if (code.kind == SegmentKind::Code16 && f.eip < code.size) {
        f.codeSize = code.size - f.eip < kMaxInstruction ? code.size - f.eip : kMaxInstruction;
        std::memcpy(f.code, LinearAddress(f.cs, f.eip, f.codeSize), f.codeSize);
    }
    f.pending = true;
}

// Resumes at the return path of the innermost far call, in 64-bit mode on the host's selectors.
void Unwind(ucontext_t& uc) {
    greg_t* g = uc.uc_mcontext.gregs;
    g[REG_RIP] = reinterpret_cast<greg_t>(&win16_native_return64);
    g[REG_CSGSFS] = static_cast<greg_t>(std::uint64_t{state().hostSs} << 48 | state().hostCs);
}

void Handler(int sig, siginfo_t* info, void* context) {
    auto& uc = *static_cast<ucontext_t*>(context);
    RestoreHostFsBase();
    const auto cs = static_cast<SELECTOR>(uc.uc_mcontext.gregs[REG_CSGSFS]);
    const long trap = uc.uc_mcontext.gregs[REG_TRAPNO];
    if (ResumeAfterNotPresent(trap, static_cast<DWORD>(uc.uc_mcontext.gregs[REG_ERR]))) {
        return;
    }
    const bool ours = state().farCalls > 0 && SegmentOf(cs).kind == SegmentKind::Code16 &&
                      (trap == kTrapGeneralProtection || trap == kTrapStackFault ||
                       trap == kTrapSegmentNotPresent);
    if (!ours) {
        PassOn(sig, info, context);
        return;
    }
    Record(uc);
    Unwind(uc);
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

std::string Hex4(DWORD v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(v & 0xFFFF));
    return text;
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

std::string SelectorFaultText(const FaultRecord& f, const DecodedInstruction& d) {
    // The error code is the selector with the table bit; its low bits are not the RPL.
    const auto sel = static_cast<SELECTOR>((f.error & 0xFFFC) | ((f.error & 4) ? 3 : 0));
    std::string what = "use of selector " + Hex4(sel);
    if (d.kind == DecodedInstruction::Kind::SegmentLoad) {
        what = "load of selector " + Hex4(sel) + " into " + SegmentRegisterName(d.loads);
    } else if (d.kind == DecodedInstruction::Kind::FarTransfer) {
        what = "far transfer to selector " + Hex4(sel);
    }
    return what + " at " + Hex4(f.cs) + ":" + Hex4(f.eip) + ": " + DescribeSelector(sel);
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
        return "load of selector 0000 into SS at " + Hex4(f.cs) + ":" + Hex4(f.eip) +
               ": a null selector cannot be the stack";
    }
    if (bad == nullptr) {
        return "instruction at " + Hex4(f.cs) + ":" + Hex4(f.eip) + " faulted (exception " +
               std::to_string(f.trap) + ", error code " + Hex4(f.error) + ")";
    }
    const SELECTOR sel = LiveValue(f, bad->segment);
    // A 32-bit offset past 64 KB cannot be a far pointer's offset: it is told as a distance.
    const bool nearOffset = bad->offset <= 0xFFFF;
    return DescribeBadAccess(MAKELP(sel, nearOffset ? static_cast<WORD>(bad->offset) : 0),
                             nearOffset ? 0 : bad->offset, bad->bytes, bad->access);
}

}  // namespace

void InstallFaultHandler() {
    HandlerState& s = state();
    EnsureAltStack();
    if (s.installed) {
        return;
    }
    s.installed = true;
    s.hostCs = ReadCs();
    s.hostSs = ReadSs();
    struct sigaction action {};
    action.sa_sigaction = &Handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &s.previousSegv);
    sigaction(SIGBUS, &action, &s.previousBus);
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

void EnterFarCall() {
    ++state().farCalls;
}

void LeaveFarCall() {
    --state().farCalls;
}

std::optional<std::string> TakeFault() {
    FaultRecord& f = state().fault;
    if (!f.pending) {
        return std::nullopt;
    }
    f.pending = false;
    const DecodedInstruction d =
        DecodeInstruction(f.code, f.codeSize, f.regs, SegmentOf(f.ss).kind == SegmentKind::Data32);
    return f.error != 0 ? SelectorFaultText(f, d) : AccessFaultText(f, d);
}

SELECTOR HostCodeSelector() {
    return state().hostCs;
}

SELECTOR HostStackSelector() {
    return state().hostSs;
}

}  // namespace win16::native
