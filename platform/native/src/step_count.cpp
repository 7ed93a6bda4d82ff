// Single-stepping with the trap flag: a SIGTRAP after every instruction, whose handler decodes the
// instruction just run as far as it needs to tell a branch, and whether it went.
//
// Two rules of the processor shape the accounting. A repeated string instruction traps after
// every repetition, at its own address: it counts when it is left. A load of SS holds the trap
// back until the next instruction has run too (so that SS:SP change together): both count then.
#include "native/step_count.h"

#include <signal.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "native/fault.h"
#include "native/segments.h"
#include "native/watchdog.h"
#include "processor.h"
#include "win16/debug.h"

// The routine whose stepping is the frame that every count leaves out: a return and nothing
// else, in any build (a compiled empty function may set up a frame pointer).
extern "C" void win16_native_step_nothing(void*);
// The flags that switch.S gives the host's code on the way back from 16-bit code.
extern "C" __attribute__((visibility("hidden"))) std::uint64_t win16_native_host_flags;
asm(".text\n"
    ".globl win16_native_step_nothing\n"
    ".hidden win16_native_step_nothing\n"
    ".type win16_native_step_nothing, @function\n"
    "win16_native_step_nothing:\n"
    "\tret\n"
    ".size win16_native_step_nothing, . - win16_native_step_nothing\n");

namespace win16::native {
namespace {

constexpr std::size_t kLongestInstruction = 15;

// Reads an instruction's bytes one at a time, never past the end of its segment.
class Cursor {
  public:
    Cursor(const BYTE* p, std::size_t size) : p_(p), size_(size) {}
    BYTE Byte() { return at_ < size_ ? p_[at_++] : 0; }
    BYTE Peek() const { return at_ < size_ ? p_[at_] : 0; }
    std::size_t at() const { return at_; }

  private:
    const BYTE* p_;
    std::size_t size_;
    std::size_t at_ = 0;
};

struct Instruction {
    enum class Flow { Straight, Jump, Conditional };
    Flow flow = Flow::Straight;
    std::size_t length = 0;  // known for conditional branches and SS loads only
    bool repeats = false;    // a string instruction with a repeat prefix
    bool loadsStack = false;
};

// The bytes of a ModR/M operand after its ModR/M byte (SIB and displacement), reading both.
std::size_t OperandBytes(Cursor& c, bool address16) {
    const BYTE m = c.Byte();
    const int mod = m >> 6, rm = m & 7;
    if (mod == 3) {
        return 0;
    }
    if (address16) {
        return mod == 1 ? 1 : mod == 2 || (mod == 0 && rm == 6) ? 2 : 0;
    }
    std::size_t bytes = 0;
    if (rm == 4) {
        bytes = 1;
        if ((c.Byte() & 7) == 5 && mod == 0) {
            bytes += 4;
        }
    } else if (rm == 5 && mod == 0) {
        bytes = 4;
    }
    return bytes + (mod == 1 ? 1 : mod == 2 ? 4 : 0);
}

bool IsString(BYTE op) {
    return (op >= 0xA4 && op <= 0xA7) || (op >= 0xAA && op <= 0xAF) || (op >= 0x6C && op <= 0x6F);
}

Instruction Decode(const BYTE* code, std::size_t size, bool code16) {
    Cursor c(code, size);
    bool operand16 = code16, address16 = code16, repeat = false;
    BYTE op = c.Byte();
    for (;; op = c.Byte()) {
        if (op == 0x66) {
            operand16 = !code16;
        } else if (op == 0x67) {
            address16 = !code16;
        } else if (op == 0xF2 || op == 0xF3) {
            repeat = true;
        } else if (op != 0x26 && op != 0x2E && op != 0x36 && op != 0x3E && op != 0x64 &&
                   op != 0x65 && op != 0xF0 && (code16 || (op & 0xF0) != 0x40)) {
            break;
        }
    }
    Instruction in;
    in.repeats = repeat && IsString(op);
    if ((op >= 0x70 && op <= 0x7F) || (op >= 0xE0 && op <= 0xE3)) {
        in.flow = Instruction::Flow::Conditional;
        in.length = c.at() + 1;
    } else if (op == 0xE8 || op == 0xE9 || op == 0xEB || op == 0x9A || op == 0xEA || op == 0xC2 ||
               op == 0xC3 || op == 0xCA || op == 0xCB || op == 0xCC || op == 0xCD || op == 0xCF) {
        in.flow = Instruction::Flow::Jump;
    } else if (op == 0xFF) {
        const BYTE m = c.Byte();
        const int reg = m >> 3 & 7;
        in.flow = reg >= 2 && reg <= 5 ? Instruction::Flow::Jump : Instruction::Flow::Straight;
    } else if (op == 0x0F) {
        const BYTE second = c.Byte();
        if (second >= 0x80 && second <= 0x8F) {
            in.flow = Instruction::Flow::Conditional;
            in.length = c.at() + (code16 && operand16 ? 2 : 4);
        }
    } else if (op == 0x8E) {
        const std::size_t modRm = c.at();
        in.loadsStack = (c.Peek() >> 3 & 7) == 2;
        in.length = modRm + 1 + OperandBytes(c, address16);
    } else if (op == 0x17 && code16) {
        in.loadsStack = true;
        in.length = c.at();
    }
    return in;
}

struct Place {
    SELECTOR cs = 0;
    std::uint64_t ip = 0;
    bool operator==(const Place&) const = default;
};

struct Stepper {
    SELECTOR hostCs = 0;
    bool started = false;
    Place last;  // the instruction that runs when the next trap comes
    StepCounts counts;
};

Stepper stepper;

// The instruction at `at` and the bytes of its segment from there on.
Instruction DecodeAt(const Place& at) {
    if (at.cs == stepper.hostCs) {
        return Decode(reinterpret_cast<const BYTE*>(at.ip), kLongestInstruction, false);
    }
    const SegmentInfo segment = SegmentOf(at.cs);
    const BYTE* code = LinearAddress(at.cs, static_cast<DWORD>(at.ip), 1);
    if (code == nullptr) {
        return Instruction{};
    }
    const std::size_t left = segment.size - static_cast<std::size_t>(at.ip);
    return Decode(code, left < kLongestInstruction ? left : kLongestInstruction, true);
}

void Count(const Place& at, const Instruction& in, const Place& next) {
    const bool code16 = at.cs != stepper.hostCs;
    const bool taken =
        in.flow == Instruction::Flow::Jump ||
        (in.flow == Instruction::Flow::Conditional && !(next == Place{at.cs, at.ip + in.length}));
    StepCounts& n = stepper.counts;
    ++n.instructions;
    n.taken += taken ? 1 : 0;
    if (code16) {
        ++n.instructions16;
        n.taken16 += taken ? 1 : 0;
    }
}

// The instruction at `at` has run (or one repetition of it), and the next to run is at `now`.
void Account(const Place& at, const Place& now) {
    const Instruction in = DecodeAt(at);
    if (in.repeats && now == at) {
        return;
    }
    if (!in.loadsStack) {
        Count(at, in, now);
        return;
    }
    Count(at, in, Place{at.cs, at.ip + in.length});
    const Place held{at.cs, at.ip + in.length};
    const Instruction after = DecodeAt(held);
    if (!(after.repeats && now == held)) {
        Count(held, after, now);
    }
}

void OnTrap(int, siginfo_t*, void* context) {
    const auto& uc = *static_cast<const ucontext_t*>(context);
    const Place now{static_cast<SELECTOR>(uc.uc_mcontext.gregs[REG_CSGSFS] & 0xFFFF),
                    static_cast<std::uint64_t>(uc.uc_mcontext.gregs[REG_RIP])};
    if (stepper.started) {
        Account(stepper.last, now);
    }
    stepper.started = true;
    stepper.last = now;
}

SELECTOR CurrentCodeSelector() {
    SELECTOR cs;
    asm("movw %%cs, %0" : "=r"(cs));
    return cs;
}

// The trap flag is set and cleared on the stack below the red zone, which compiled code may hold.
[[gnu::noinline]] void Step(void (*run)(void*), void* context) {
    asm volatile("subq $128, %%rsp\n\tpushfq\n\torq %0, (%%rsp)\n\tpopfq\n\taddq $128, %%rsp"
                 :
                 : "i"(eflags::kTrap)
                 : "cc", "memory");
    run(context);
    asm volatile("subq $128, %%rsp\n\tpushfq\n\tandq %0, (%%rsp)\n\tpopfq\n\taddq $128, %%rsp"
                 :
                 : "i"(~eflags::kTrap)
                 : "cc", "memory");
}

StepCounts StepOnce(void (*run)(void*), void* context) {
    stepper = Stepper{};
    stepper.hostCs = CurrentCodeSelector();
    Step(run, context);
    return stepper.counts;
}

StepCounts Less(StepCounts a, const StepCounts& b) {
    a.instructions -= b.instructions;
    a.taken -= b.taken;
    a.instructions16 -= b.instructions16;
    a.taken16 -= b.taken16;
    return a;
}

}  // namespace

StepCounts CountSteps(void (*run)(void*), void* context) {
    // A trap may come while a 16-bit stack is live: the handler needs the alternate stack.
    InstallFaultHandler();
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_sigaction = &OnTrap;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGTRAP, &action, &previous) != 0) {
        RaiseFault("instructions cannot be counted here: SIGTRAP cannot be handled");
    }
    // Stepped code runs thousands of times slower than it would: no hang. And the switch back
    // from 16-bit code, which puts the host's flags back, keeps the trap flag meanwhile.
    const DWORD hangLimit = HangLimitMs();
    SetHangLimitMs(kMostHangLimitMs);
    const std::uint64_t hostFlags = win16_native_host_flags;
    win16_native_host_flags = hostFlags | eflags::kTrap;
    const StepCounts frame = StepOnce(&win16_native_step_nothing, nullptr);
    const StepCounts counts = StepOnce(run, context);
    win16_native_host_flags = hostFlags;
    SetHangLimitMs(hangLimit);
    sigaction(SIGTRAP, &previous, nullptr);
    return Less(counts, frame);
}

}  // namespace win16::native
