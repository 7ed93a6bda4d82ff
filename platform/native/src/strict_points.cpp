// The strict mode's shake points, its not-present fault and its 286.
#include "strict_points.h"

#include <signal.h>
#include <ucontext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "native/call16.h"
#include "native/ne_loader.h"
#include "native/segments.h"
#include "processor.h"
#include "win16/debug.h"
#include "win16/native_seam.h"
#include "win16/strict.h"

namespace win16::native {
namespace {

// The error code of a not-present fault names the selector without its privilege level.
constexpr DWORD kErrorSelectorBits = 0xFFF8;

// At most this many bytes are read at CS:IP for a step; the same bytes are judged and later quoted
// in the fault.
constexpr std::size_t kLookedAt = 4;

// The first instruction a 286 does not have, as the step handler found it.
struct Found386 {
    bool found = false;
    SELECTOR cs = 0;
    DWORD ip = 0;
    BYTE bytes[kLookedAt] = {};
    std::size_t size = 0;
};

// Shared by the step handler, which fills it, and RunAsOnA286, which empties it before tracing
// starts and reads it after tracing ends.
Found386& found() {
    static Found386 first;
    return first;
}

bool IsPrefixOf8086(BYTE b) {
    return b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0xF0 || b == 0xF2 || b == 0xF3;
}

// The 286's two-byte opcodes: the descriptor-table and task instructions, LAR, LSL and CLTS.
bool IsTwoByteOpcodeOf286(BYTE second) {
    return second <= 0x03 || second == 0x06;
}

// Skips the prefixes that an 8086 has too, then judges the opcode; bytes that run out before the
// answer is certain give false. For 8E E0, (E0 >> 3) & 7 is 4, which is FS, so true; for 8E D8 it
// is 3, DS, so false.
bool Is386Only(const BYTE* code, std::size_t size) {
    std::size_t i = 0;
    while (i < size && IsPrefixOf8086(code[i])) {
        ++i;
    }
    if (i >= size) {
        return false;
    }
    const BYTE op = code[i];
    if (op == 0x66 || op == 0x67 || op == 0x64 || op == 0x65) {
        return true;
    }
    if (op == 0x0F) {
        return i + 1 < size && !IsTwoByteOpcodeOf286(code[i + 1]);
    }
    // MOV to or from a segment register: the 286 has ES, CS, SS and DS only.
    return (op == 0x8C || op == 0x8E) && i + 1 < size && ((code[i + 1] >> 3) & 7) >= 4;
}

void OnStep(int, siginfo_t*, void* context) {
    const greg_t* g = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    const auto cs = static_cast<SELECTOR>(g[REG_CSGSFS]);
    const auto ip = static_cast<DWORD>(g[REG_RIP]);
    const SegmentInfo code = SegmentOf(cs);
    Found386& f = found();
    // The trap flag steps the host's own code as well, so that is dropped here. The test of ip
    // also keeps code.size - ip from wrapping below zero.
    if (f.found || code.kind != SegmentKind::Code16 || cs == ThunkSegment() || ip >= code.size) {
        return;
    }
    const std::size_t size = std::min<std::size_t>(kLookedAt, code.size - ip);
    const BYTE* at = LinearAddress(cs, ip, static_cast<DWORD>(size));
    if (at != nullptr && Is386Only(at, size)) {
        // This assignment clears the bytes, so the copy has to follow it.
        f = Found386{true, cs, ip, {}, size};
        std::memcpy(f.bytes, at, size);
    }
}

void SetTrapFlag(bool on) {
    std::uint64_t flags;
    asm volatile("pushfq; popq %0" : "=r"(flags));
    flags = on ? flags | eflags::kTrap : flags & ~eflags::kTrap;
    asm volatile("pushq %0; popfq" : : "r"(flags) : "cc", "memory");
}

std::string Hex(DWORD v, int digits) {
    char text[12];
    std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(v));
    return text;
}

}  // namespace

void RunAsOnA286(const std::string& what, const std::function<void()>& call) {
    struct sigaction step {};
    step.sa_sigaction = &OnStep;
    // SA_ONSTACK lets the handler use the alternate signal stack, where one is set, since a step
    // can arrive while SS:SP is a 16-bit stack.
    step.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&step.sa_mask);
    struct sigaction previous {};
    sigaction(SIGTRAP, &step, &previous);
    found() = Found386{};
    SetTrapFlag(true);
    try {
        call();
    } catch (...) {
        // The flag goes off before the previous handler returns: a step trapped after that would
        // reach a handler not meant for it, or SIGTRAP's default action, which ends the process.
        SetTrapFlag(false);
        sigaction(SIGTRAP, &previous, nullptr);
        throw;
    }
    SetTrapFlag(false);
    sigaction(SIGTRAP, &previous, nullptr);
    const Found386 f = found();
    if (f.found) {
        std::string bytes;
        for (std::size_t i = 0; i < f.size; ++i) {
            bytes += (i == 0 ? "" : " ") + Hex(f.bytes[i], 2);
        }
        RaiseFault(what + " ran an instruction that a 286 does not have at " + Hex(f.cs, 4) + ":" +
                   Hex(f.ip, 4) + " (" + bytes + ")");
    }
}

void ShakePoint() {
    if (!ShakeDue()) {
        return;
    }
    const StrictMode& mode = Strict();
    // One due point may do both, the move before the discard.
    if (mode.move) {
        MoveUnfixedBlocks(0);
    }
    if (mode.discard) {
        DiscardCodeSegments();
    }
}

bool ResumeAfterNotPresent(long trap, DWORD errorCode) {
    if (trap != trap::kSegmentNotPresent) {
        return false;
    }
    // The low three bits of the error code are not the selector's own, so they are replaced by 7:
    // the LDT at privilege level 3. An error code of 0x0124 gives selector 0x0127.
    const auto sel = static_cast<SELECTOR>((errorCode & kErrorSelectorBits) | 7);
    return IsLdtSelector(sel) && ReloadDiscardedSegment(sel);
}

}  // namespace win16::native
