// Far calls into 16-bit code and services out of it: the thunk segment, the host's 16-bit stack,
// the landing stubs below 4 GB, and the C++ half of the service dispatch.
#include "native/call16.h"

#include <asm/hwcap2.h>
#include <pthread.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <exception>
#include <map>
#include <vector>

#include "native/fault.h"
#include "native/segments.h"
#include "native/watchdog.h"
#include "strict_points.h"
#include "switch_frames.h"
#include "win16/debug.h"
#include "win16/native_seam.h"
#include "win16/strict.h"

namespace win16::native {
namespace {

// The platform's own segments, below the indexes that the stand-in's selector table hands out:
// the first task's 16-bit host stack, and each further task's at one of the indexes from
// kFirstTaskStackIndex on.
constexpr WORD kLandingSlot = 0;  // 64-bit code, no descriptor
constexpr WORD kThunkIndex = 1;
constexpr WORD kHostStackIndex = 2;
constexpr WORD kEmptyIndex = 3;
constexpr WORD kFirstTaskStackIndex = 4;

// In the landing slot: an indirect jump on to each 64-bit routine.
constexpr DWORD kReturnLanding = 0;
constexpr DWORD kDispatchLanding = 16;
constexpr DWORD kLandingBytes = 32;

// In the thunk segment: the far-call return thunk first, GetCurrentTask and the word it reads,
// then one stub per service.
constexpr WORD kReturnThunk = 0;
constexpr WORD kCurrentTaskRoutine = 8;
constexpr WORD kCurrentTaskWord = 14;
constexpr WORD kFirstStub = 16;
constexpr WORD kStubSize = 16;
constexpr WORD kMaxServices = (ne::segment::kMaxSize - kFirstStub) / kStubSize;

constexpr DWORD kHostStackTop = 0xFFF0;
// What a far call leaves free below its frame, for the routine's own use of the stack.
constexpr DWORD kStackReserve = 1024;

constexpr std::uint64_t kUnwind = std::uint64_t{1} << 32;

// Shared with switch.S, which reads the entry and writes the frame at the offsets of
// switch_frames.h.
struct Entry {
    DWORD eip;
    SELECTOR cs;
    WORD pad0;
    DWORD esp;
    SELECTOR ss;
    SELECTOR ds;
    SELECTOR es;
    WORD pad1;
    DWORD ecx;
    DWORD esi;
    DWORD edi;
};
static_assert(offsetof(Entry, eip) == WIN16_SWITCH_ENTRY_EIP &&
              offsetof(Entry, cs) == WIN16_SWITCH_ENTRY_CS &&
              offsetof(Entry, esp) == WIN16_SWITCH_ENTRY_ESP &&
              offsetof(Entry, ss) == WIN16_SWITCH_ENTRY_SS &&
              offsetof(Entry, ds) == WIN16_SWITCH_ENTRY_DS &&
              offsetof(Entry, es) == WIN16_SWITCH_ENTRY_ES &&
              offsetof(Entry, ecx) == WIN16_SWITCH_ENTRY_ECX &&
              offsetof(Entry, esi) == WIN16_SWITCH_ENTRY_ESI &&
              offsetof(Entry, edi) == WIN16_SWITCH_ENTRY_EDI &&
              sizeof(Entry) == WIN16_SWITCH_ENTRY_SIZE);

struct ServiceFrame {
    DWORD esp;
    SELECTOR ss;
    SELECTOR ds;
    SELECTOR es;
    WORD pad0;
    DWORD eip;
    SELECTOR cs;
    WORD pad1;
    DWORD esi;
    DWORD edi;
    DWORD ebp;
    DWORD service;
    DWORD junk;  // nonzero: what the strict mode's clobber leaves in the registers
};
static_assert(offsetof(ServiceFrame, esp) == WIN16_SWITCH_FRAME_ESP &&
              offsetof(ServiceFrame, ss) == WIN16_SWITCH_FRAME_SS &&
              offsetof(ServiceFrame, ds) == WIN16_SWITCH_FRAME_DS &&
              offsetof(ServiceFrame, es) == WIN16_SWITCH_FRAME_ES &&
              offsetof(ServiceFrame, eip) == WIN16_SWITCH_FRAME_EIP &&
              offsetof(ServiceFrame, cs) == WIN16_SWITCH_FRAME_CS &&
              offsetof(ServiceFrame, esi) == WIN16_SWITCH_FRAME_ESI &&
              offsetof(ServiceFrame, edi) == WIN16_SWITCH_FRAME_EDI &&
              offsetof(ServiceFrame, ebp) == WIN16_SWITCH_FRAME_EBP &&
              offsetof(ServiceFrame, service) == WIN16_SWITCH_FRAME_SERVICE &&
              offsetof(ServiceFrame, junk) == WIN16_SWITCH_FRAME_JUNK &&
              sizeof(ServiceFrame) == WIN16_SWITCH_FRAME_SIZE &&
              sizeof(ServiceFrame) <= WIN16_SWITCH_FRAME_ROOM &&
              (WIN16_SWITCH_FRAME_ROOM + 8) % 16 == 0);

struct Service {
    std::string name;
    RawCode code;
    PascalInvoker invoke;
    WORD argBytes;
    bool callersDataSegment;  // else `dataSegment`
    SELECTOR dataSegment;
    SELECTOR home;  // the code segment that holds its stub
    bool live = true;
};

// The free top of the 16-bit stack that the next far call pushes below.
struct StackTop {
    SELECTOR ss = 0;
    DWORD esp = 0;
};

struct State {
    bool prepared = false;
    bool ready = false;  // prepared, and the watchdog runs in this process
    std::vector<Service> services;
    std::vector<DWORD> deadServices;  // numbers to use again
    DWORD nextStub = 0;
    std::vector<WORD> freeStubs;  // offsets in the thunk segment to use again
    StackTop top;
    WORD stackIndex = 0;  // the running task's 16-bit stack
    std::exception_ptr pending;
    DWORD junkSeed = 0;
};

State& state() {
    return ProcessLifetime<State>();
}

extern "C" {
std::uint64_t win16_native_enter16(const Entry* entry);
void win16_native_return64();
void win16_native_dispatch64();
void win16_native_take_empty_selectors();
extern DWORD win16_native_return_esp;
extern std::uint64_t win16_native_host_fs_base;
extern SELECTOR win16_native_empty_selector;
extern std::uint64_t win16_native_saved_rsp;
}

// The running host thread's FS base, which every way back from 16-bit code gives FS (switch.S).
void NoteThreadFsBase() {
    asm volatile("rdfsbase %0" : "=r"(win16_native_host_fs_base));
}

// mov ax, cs:[kCurrentTaskWord]; retf: GetCurrentTask as KERNEL has it, a read of memory, with
// no switch out of 16-bit code.
void WriteCurrentTaskRoutine(BYTE* thunks) {
    const BYTE routine[] = {0x2E, 0xA1, static_cast<BYTE>(kCurrentTaskWord), 0, 0xCB};
    std::memcpy(thunks + kCurrentTaskRoutine, routine, sizeof routine);
}

void NoteRunningTask(HTASK task) {
    StoreWord(SlotOf(kThunkIndex) + kCurrentTaskWord, task);
}

// What is each task's own on real segments: the host stack pointer of its innermost far call and
// its 16-bit stack, put back when the turn comes back to it.
class TaskStacks : public TaskListener {
  public:
    void Suspending(HTASK task) override {
        NoteTurnEnds();
        const State& s = state();
        saved_[task] = Saved{win16_native_saved_rsp, s.top, s.stackIndex};
    }
    void Resuming(HTASK task) override {
        State& s = state();
        InstallFaultHandler();
        NoteTurnBegins();
        NoteRunningTask(task);
        NoteThreadFsBase();
        auto it = saved_.find(task);
        if (it == saved_.end()) {
            const WORD index = FreeStackIndex();
            if (index == 0 || !SetSegment(index, ne::segment::kMaxSize, SegmentKind::Data32)) {
                RaiseFault("no 16-bit stack is left for another task");
            }
            it = saved_.emplace(task, Saved{0, StackTop{LdtSelector(index), kHostStackTop}, index})
                     .first;
        }
        win16_native_saved_rsp = it->second.savedRsp;
        s.top = it->second.top;
        s.stackIndex = it->second.stackIndex;
    }
    void Ended(HTASK task) override {
        if (const auto it = saved_.find(task); it != saved_.end()) {
            ClearSegment(it->second.stackIndex);
            saved_.erase(it);
        }
        ReleaseAltStack();
    }

  private:
    struct Saved {
        std::uint64_t savedRsp;
        StackTop top;
        WORD stackIndex;
    };
    WORD FreeStackIndex() const {
        for (WORD index = kFirstTaskStackIndex; index < kFirstSharedIndex; ++index) {
            if (SegmentOf(LdtSelector(index)).kind == SegmentKind::None) {
                return index;
            }
        }
        return 0;
    }
    std::map<HTASK, Saved> saved_;
};

DWORD Linear(const void* p) {
    return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(p));
}

// movabs $target, %r11; jmp *%r11: no memory is read before the switch code has put the host's
// flags back, so an alignment check that 16-bit code left on cannot trap here.
void WriteLanding(BYTE* at, void (*target)()) {
    static constexpr BYTE kLoadR11[] = {0x49, 0xBB};
    static constexpr BYTE kJumpR11[] = {0x41, 0xFF, 0xE3};
    const auto address = reinterpret_cast<std::uint64_t>(target);
    std::memcpy(at, kLoadR11, sizeof kLoadR11);
    std::memcpy(at + sizeof kLoadR11, &address, sizeof address);
    std::memcpy(at + sizeof kLoadR11 + sizeof address, kJumpR11, sizeof kJumpR11);
}

// 16-bit code: jmp far 32-bit offset:selector (66 EA imm32 imm16).
void WriteFarJump(BYTE* at, DWORD offset, SELECTOR sel) {
    at[0] = 0x66;
    at[1] = 0xEA;
    StoreDword(at + 2, offset);
    StoreWord(at + 6, sel);
}

void Prepare(State& s) {
    if (!NativeSegmentsAvailable() ||
        !SetSegment(kThunkIndex, ne::segment::kMaxSize, SegmentKind::Code16) ||
        !SetSegment(kHostStackIndex, ne::segment::kMaxSize, SegmentKind::Data32) ||
        !SetEmptySegment(kEmptyIndex)) {
        RaiseFault(
            "16-bit code cannot run here: this process may not write LDT entries or set FS's "
            "base");
    }
    NoteThreadFsBase();
    win16_native_empty_selector = LdtSelector(kEmptyIndex);
    win16_native_take_empty_selectors();
    InstallFaultHandler();
    BYTE* landing = SlotOf(kLandingSlot);
    WriteLanding(landing + kReturnLanding, &win16_native_return64);
    WriteLanding(landing + kDispatchLanding, &win16_native_dispatch64);
    WriteFarJump(SlotOf(kThunkIndex) + kReturnThunk, Linear(landing + kReturnLanding),
                 HostCodeSelector());
    WriteCurrentTaskRoutine(SlotOf(kThunkIndex));
    NoteRunningTask(GetCurrentTask());
    s.top = StackTop{LdtSelector(kHostStackIndex), kHostStackTop};
    s.stackIndex = kHostStackIndex;
    AddTaskListener(&ProcessLifetime<TaskStacks>());
    // A child of fork has no watchdog thread until the next far call starts one.
    pthread_atfork(nullptr, nullptr, [] { state().ready = false; });
    s.prepared = true;
}

// Out of the way of every far call but the first one in a process.
[[gnu::noinline]] State& Start(State& s) {
    if (!s.prepared) {
        Prepare(s);
    } else {
        // A child of fork, whose one thread runs 16-bit code from now on.
        InstallFaultHandler();
    }
    s.ready = true;
    return s;
}

State& Ready() {
    State& s = state();
    return s.ready ? s : Start(s);
}

// The registers' junk for one return from a service under clobber, never 0 (which means none).
DWORD NextJunk(State& s) {
    s.junkSeed = s.junkSeed * 1103515245u + 12345u;
    return s.junkSeed | 0x80008000u;
}

bool Stack32(SELECTOR ss) {
    return SegmentOf(ss).kind == SegmentKind::Data32;
}

DWORD StackOffset(SELECTOR ss, DWORD esp) {
    return Stack32(ss) ? esp : esp & 0xFFFF;
}

bool IsDataSelector(SELECTOR sel) {
    const SegmentKind k = SegmentOf(sel).kind;
    return sel == 0 || k == SegmentKind::Data16 || k == SegmentKind::Data32;
}

// Sets the free top of the 16-bit stack for the length of a scope.
class TopScope {
  public:
    TopScope(SELECTOR ss, DWORD esp) : saved_(state().top) { state().top = StackTop{ss, esp}; }
    ~TopScope() { state().top = saved_; }
    TopScope(const TopScope&) = delete;
    TopScope& operator=(const TopScope&) = delete;

  private:
    StackTop saved_;
};

class FarCallScope {
  public:
    FarCallScope() { NoteFarCallBegins(); }
    ~FarCallScope() { NoteFarCallEnds(); }
    FarCallScope(const FarCallScope&) = delete;
    FarCallScope& operator=(const FarCallScope&) = delete;
};

DWORD NewService(Service service) {
    State& s = state();
    if (!s.deadServices.empty()) {
        const DWORD number = s.deadServices.back();
        s.deadServices.pop_back();
        s.services[number] = std::move(service);
        return number;
    }
    s.services.push_back(std::move(service));
    return static_cast<DWORD>(s.services.size() - 1);
}

void KillService(DWORD number) {
    State& s = state();
    if (number < s.services.size() && s.services[number].live) {
        s.services[number].live = false;
        s.deadServices.push_back(number);
    }
}

// mov ebx, service; jmp far to the dispatch landing.
void WriteStub(BYTE* at, DWORD service) {
    at[0] = 0x66;
    at[1] = 0xBB;
    StoreDword(at + 2, service);
    WriteFarJump(at + 6, Linear(SlotOf(kLandingSlot) + kDispatchLanding), HostCodeSelector());
}

// Free for a stub: still the HLT filling of a stand-in code segment, or a stub already (a
// routine registered again at the same offset).
bool StubRoomAt(const BYTE* at) {
    if (at[0] == 0x66 && at[1] == 0xBB) {
        return true;
    }
    for (WORD i = 0; i < kStubSize; ++i) {
        if (at[i] != kHaltInstruction) {
            return false;
        }
    }
    return true;
}

std::uint64_t Enter(const Entry& e) {
    FarCallScope scope;
    return win16_native_enter16(&e);
}

// What a data segment register may be loaded with again: a live segment, the empty selector or
// the null one.
bool Loadable(SELECTOR sel) {
    return sel == 0 || sel == LdtSelector(kEmptyIndex) || SegmentOf(sel).kind != SegmentKind::None;
}

// The caller's selectors are loaded again on the way back, in 64-bit code, where a fault would go
// unreported: which of its code, stack and data segment a service freed, if one. (ES, which a
// callee may change, gets the empty selector instead.)
const char* GoneDuringTheCall(const ServiceFrame& f, SELECTOR cs) {
    if (SegmentOf(cs).kind != SegmentKind::Code16) {
        return "code segment";
    }
    if (!IsDataSelector(f.ss) || f.ss == 0) {
        return "stack segment";
    }
    return Loadable(f.ds) ? nullptr : "data segment";
}

DWORD ServiceCall(ServiceFrame& f) {
    State& s = state();
    if (f.service >= s.services.size()) {
        RaiseFault("far call to service " + std::to_string(f.service) + ": no such service");
    }
    const Service& service = s.services[f.service];
    if (!service.live) {
        RaiseFault("far call to the removed routine " + service.name);
    }
    const DWORD sp = StackOffset(f.ss, f.esp);
    const BYTE* frame = LinearAddress(f.ss, sp, 4u + service.argBytes);
    if (frame == nullptr) {
        RaiseFault("far call to " + service.name + ": its arguments run past the stack segment " +
                   Hex4(f.ss));
    }
    const WORD ip = LoadWord(frame);
    const SELECTOR cs = LoadWord(frame + 2);
    if (SegmentOf(cs).kind != SegmentKind::Code16) {
        RaiseFault("return from " + service.name + " to " + FarText(MAKELP(cs, ip)) +
                   ": not a 16-bit code segment");
    }
    DWORD result = 0;
    {
        TopScope top(f.ss, sp);
        // A caller that never loaded DS has no data segment.
        const SELECTOR callers = f.ds == LdtSelector(kEmptyIndex) ? 0 : f.ds;
        DataSegmentScope ds(service.callersDataSegment ? callers : service.dataSegment);
        result = service.invoke(service.code, frame + 4);
    }
    if (const char* gone = GoneDuringTheCall(f, cs)) {
        RaiseFault("return from " + service.name + " to " + FarText(MAKELP(cs, ip)) +
                   ": its caller's " + gone + " was freed during the call");
    }
    if (!Loadable(f.es)) {
        f.es = LdtSelector(kEmptyIndex);
    }
    const DWORD popped = sp + 4 + service.argBytes;
    f.esp = Stack32(f.ss) ? popped : (f.esp & 0xFFFF0000) | (popped & 0xFFFF);
    f.eip = ip;
    f.cs = cs;
    f.junk = Strict().clobber ? NextJunk(s) : 0;
    ShakePoint();
    if (HangNoted()) {
        RaiseFault(HangText(MAKELP(cs, ip)));
    }
    return result;
}

}  // namespace

// Called by win16_native_dispatch64 on the host stack; an exception never leaves it, since the
// frames between here and the far call that it unwinds to are not C++ frames.
extern "C" __attribute__((visibility("hidden"))) std::uint64_t win16_native_service(
    ServiceFrame* frame) {
    try {
        return ServiceCall(*frame);
    } catch (...) {
        state().pending = std::current_exception();
        return kUnwind;
    }
}

DWORD StackTopOffset() {
    return Ready().top.esp;
}

void ModeSwitchRoundTrip() {
    const State& s = Ready();
    Enter(Entry{kReturnThunk, LdtSelector(kThunkIndex), 0, s.top.esp, s.top.ss, s.top.ss, s.top.ss,
                0, 0, 0, 0});
}

void ModeSwitchRoundTrip(FARPROC routine, WORD argBytes) {
    const State& s = Ready();
    const DWORD sp = s.top.esp - 4u - argBytes;
    BYTE* frame = LinearAddress(s.top.ss, sp, 4u + argBytes);
    StoreWord(frame, kReturnThunk);
    StoreWord(frame + 2, LdtSelector(kThunkIndex));
    std::memset(frame + 4, 0, argBytes);
    Enter(Entry{OFFSETOF(routine), SELECTOROF(routine), 0, sp, s.top.ss, s.top.ss, s.top.ss, 0, 0,
                0, 0});
}

SELECTOR ThunkSegment() {
    Ready();
    return LdtSelector(kThunkIndex);
}

bool AtLanding(std::uint64_t address) {
    const auto landing = reinterpret_cast<std::uint64_t>(SlotOf(kLandingSlot));
    return address >= landing && address < landing + kLandingBytes;
}

SELECTOR EmptySelector() {
    Ready();
    return LdtSelector(kEmptyIndex);
}

FARPROC CurrentTaskRoutine() {
    Ready();
    return MAKELP(LdtSelector(kThunkIndex), kCurrentTaskRoutine);
}

DWORD CallFar(FARPROC target, const BYTE* pascalArgs, WORD argBytes, SELECTOR dataSegment,
              const std::string& what) {
    return CallFar(target, pascalArgs, argBytes, EntryRegisters{dataSegment, dataSegment}, what);
}

namespace {

// A far call's name in messages, made only when one is needed: the caller's text, or the
// routine's far address and registered name.
class CallName {
  public:
    CallName(const std::string* text, FARPROC target) : text_(text), target_(target) {}
    std::string operator()() const {
        return text_ != nullptr
                   ? *text_
                   : "far call to " + FarText(target_) + " (" + ProcName(target_) + ")";
    }

  private:
    const std::string* text_;
    FARPROC target_;
};

DWORD Call(FARPROC target, const BYTE* pascalArgs, WORD argBytes, const EntryRegisters& regs,
           const CallName& what) {
    State& s = Ready();
    if (SegmentOf(SELECTOROF(target)).kind != SegmentKind::Code16) {
        RaiseFault(what() + ": " + Hex4(SELECTOROF(target)) + " is not a 16-bit code segment");
    }
    if (!IsDataSelector(regs.ds) || !IsDataSelector(regs.es)) {
        RaiseFault(what() + ": " + Hex4(IsDataSelector(regs.ds) ? regs.es : regs.ds) +
                   " is not a data segment");
    }
    const StackTop top = s.top;
    const DWORD frameBytes = 4u + argBytes;
    if (top.esp < frameBytes + kStackReserve) {
        RaiseFault(what() + ": the 16-bit stack is full");
    }
    const DWORD sp = top.esp - frameBytes;
    BYTE* frame = LinearAddress(top.ss, sp, frameBytes);
    if (frame == nullptr) {
        RaiseFault(what() + ": the 16-bit stack " + Hex4(top.ss) + " is gone");
    }
    StoreWord(frame, kReturnThunk);
    StoreWord(frame + 2, LdtSelector(kThunkIndex));
    if (argBytes != 0) {
        std::memcpy(frame + 4, pascalArgs, argBytes);
    }
    // A register that the call gives no selector gets the empty one.
    const SELECTOR ds = regs.ds != 0 ? regs.ds : LdtSelector(kEmptyIndex);
    const SELECTOR es = regs.es != 0 ? regs.es : LdtSelector(kEmptyIndex);
    ShakePoint();
    const Entry entry{
        OFFSETOF(target), SELECTOROF(target), 0, sp, top.ss, ds, es, 0, regs.cx, regs.si, regs.di};
    const std::uint64_t result = Enter(entry);
    if (std::optional<std::string> fault = TakeFault()) {
        RaiseFault(*fault);
    }
    if (s.pending) {
        std::rethrow_exception(std::exchange(s.pending, nullptr));
    }
    const DWORD popped = StackOffset(top.ss, win16_native_return_esp) - (sp + 4);
    if (popped != argBytes) {
        RaiseFault(what() + ": the routine popped " + std::to_string(static_cast<int>(popped)) +
                   " bytes of arguments, not " + std::to_string(argBytes));
    }
    return MAKELONG(static_cast<WORD>(result), static_cast<WORD>(result >> 32));
}

}  // namespace

DWORD CallFar(FARPROC target, const BYTE* pascalArgs, WORD argBytes, const EntryRegisters& regs,
              const std::string& what) {
    return Call(target, pascalArgs, argBytes, regs, CallName(&what, target));
}

DWORD CallRealRoutine(FARPROC proc, const BYTE* pascalArgs, WORD argBytes, SELECTOR dataSegment) {
    return Call(proc, pascalArgs, argBytes, EntryRegisters{dataSegment, dataSegment},
                CallName(nullptr, proc));
}

namespace {

FARPROC AddStub(Service service) {
    State& s = Ready();
    WORD offset = 0;
    if (!s.freeStubs.empty()) {
        offset = s.freeStubs.back();
        s.freeStubs.pop_back();
    } else if (s.nextStub < kMaxServices) {
        offset = static_cast<WORD>(kFirstStub + s.nextStub++ * kStubSize);
    } else {
        return 0;
    }
    service.home = LdtSelector(kThunkIndex);
    WriteStub(SlotOf(kThunkIndex) + offset, NewService(std::move(service)));
    return MAKELP(LdtSelector(kThunkIndex), offset);
}

}  // namespace

FARPROC AddService(const char* name, RawCode code, PascalInvoker invoke, WORD argBytes) {
    return AddStub(Service{name, code, invoke, argBytes, true, 0, 0, true});
}

FARPROC AddService(const char* name, RawCode code, PascalInvoker invoke, WORD argBytes,
                   SELECTOR dataSegment) {
    return AddStub(Service{name, code, invoke, argBytes, false, dataSegment, 0, true});
}

WORD PascalArgumentBytes(const char* signature) {
    WORD bytes = 0;
    for (const char* at = signature + 2; *at != '\0' && *at != ')'; ++at) {
        bytes = static_cast<WORD>(bytes + (*at == 'L' ? 4 : 2));
    }
    return bytes;
}

bool PlaceServiceStub(SELECTOR code, WORD offset, const char* name, RawCode fn,
                      PascalInvoker invoke, WORD argBytes, SELECTOR dataSegment) {
    Ready();
    BYTE* stub = LinearAddress(code, offset, kStubSize);
    if (SegmentOf(code).kind != SegmentKind::Code16 || stub == nullptr || !StubRoomAt(stub)) {
        return false;
    }
    WriteStub(stub,
              NewService(Service{name, fn, invoke, argBytes, false, dataSegment, code, true}));
    return true;
}

void RemoveService(FARPROC stub) {
    State& s = Ready();
    const WORD offset = OFFSETOF(stub);
    if (SELECTOROF(stub) != LdtSelector(kThunkIndex) || offset < kFirstStub ||
        (offset - kFirstStub) % kStubSize != 0 || offset >= kFirstStub + s.nextStub * kStubSize) {
        return;
    }
    BYTE* at = SlotOf(kThunkIndex) + offset;
    KillService(LoadDword(at + 2));
    std::memset(at, kHaltInstruction, kStubSize);
    s.freeStubs.push_back(offset);
}

void ForgetServicesIn(SELECTOR code) {
    State& s = state();
    for (DWORD number = 0; number < s.services.size(); ++number) {
        if (s.services[number].home == code) {
            KillService(number);
        }
    }
}

}  // namespace win16::native

namespace win16 {

DWORD CallRealProc(FARPROC proc, const BYTE* pascalArgs, WORD argBytes, SELECTOR dataSegment) {
    return native::CallRealRoutine(proc, pascalArgs, argBytes, dataSegment);
}

}  // namespace win16
