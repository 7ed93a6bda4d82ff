// Calls between the 64-bit host and 16-bit code on real segments: far calls from the host into
// a 16-bit routine (FAR PASCAL: arguments pushed first to last, the callee pops them, the
// result in DX:AX), and services, host routines that 16-bit code reaches by a far call to a
// stub. A far call made while a service runs continues the 16-bit stack below the service's
// caller, so calls nest in both directions. The state is the process's own: one thread.
// Target win16_native, part of libwin16.so.
#pragma once

#include <cstdint>
#include <string>

#include "win16/farcall.h"
#include "win16/memory.h"
#include "win16/native_seam.h"
#include "win16/windows.h"

namespace win16::native {

// A far address as messages write it, SSSS:OOOO.
using win16::FarText;

// The selector of the platform's 16-bit thunk segment, where every far call returns to and
// every service stub lives.
SELECTOR ThunkSegment();

// The empty selector: a present segment that holds no byte, what DS, ES, FS and GS hold in 16-bit
// code until it loads them (and in 64-bit code between calls), so that none of them reaches host
// memory.
SELECTOR EmptySelector();
// Whether `address` lies in the 64-bit landings where 16-bit code's far jumps back to the host's
// code arrive, before the switch code puts the host's flags back.
bool AtLanding(std::uint64_t address);

// KERNEL's GetCurrentTask for 16-bit code: a 16-bit routine in the thunk segment that returns
// the running task in AX from memory the platform keeps in step, without leaving 16-bit code.
FARPROC CurrentTaskRoutine();

// The offset of the free top of the 16-bit stack that the next far call pushes below: the host
// stack's top, or below the 16-bit caller of the service that runs now.
DWORD StackTopOffset();

// Calls the routine at `target` with the `argBytes` bytes at `pascalArgs` as its arguments, laid
// out as on its stack (the last argument first), with DS and ES set to `dataSegment` (0 gives
// them the empty selector; FS and GS always hold it). Returns DX:AX. `what` names the call in
// messages. A processor fault inside the 16-bit code ends the call (and every 16-bit frame above
// the innermost host frame) and is raised here as a general-protection fault (win16/debug.h); so is
// a target that is not a live 16-bit code segment, a full stack, or a routine that leaves the stack
// unbalanced.
DWORD CallFar(FARPROC target, const BYTE* pascalArgs, WORD argBytes, SELECTOR dataSegment,
              const std::string& what);

// CallFar for a routine registered with RegisterRealProc, named in messages by its far address
// and registered name (built only for a message).
DWORD CallRealRoutine(FARPROC proc, const BYTE* pascalArgs, WORD argBytes, SELECTOR dataSegment);

// One switch into 16-bit code and straight back (the far-call return thunk as the target), with
// none of CallFar's work around it: the floor that a far call's cost is measured against. DS and
// ES take the stack's selector, the cheapest load there is: a null selector costs several times
// a live one on some processors.
void ModeSwitchRoundTrip();

// The same switch into `routine`, a 16-bit routine called FAR PASCAL with `argBytes` bytes of
// zeros as its arguments, back through its own far return: the floor of a far call into a
// routine that does nothing, with none of CallFar's checks and set-up.
void ModeSwitchRoundTrip(FARPROC routine, WORD argBytes);

// The registers a far call starts with besides SS:SP, for routines such as a module's start-up
// code that take arguments in them.
struct EntryRegisters {
    SELECTOR ds = 0;
    SELECTOR es = 0;
    WORD cx = 0;
    WORD si = 0;
    WORD di = 0;
};
DWORD CallFar(FARPROC target, const BYTE* pascalArgs, WORD argBytes, const EntryRegisters& regs,
              const std::string& what);

// Makes a 16-bit stub in the thunk segment that, called FAR PASCAL with `argBytes` bytes of
// arguments, runs `invoke` on `code` on the host with the caller's DS as the current data segment
// and returns its DX:AX, popping the arguments. Returns the stub's far address, valid for the
// life of the process; 0 when no stub is left.
FARPROC AddService(const char* name, RawCode code, PascalInvoker invoke, WORD argBytes);

// The same for a routine of a module of the host, which runs with `dataSegment` as the current
// data segment (the module's own, as a far call to it loads).
FARPROC AddService(const char* name, RawCode code, PascalInvoker invoke, WORD argBytes,
                   SELECTOR dataSegment);

// Removes a stub that AddService made: a call to it faults from now on, and its place and number
// are used again.
void RemoveService(FARPROC stub);
// Forgets the services whose stubs PlaceServiceStub put in `code`, a code segment being freed.
void ForgetServicesIn(SELECTOR code);

// The bytes of arguments that a signature as ProcSignature writes it takes.
WORD PascalArgumentBytes(const char* signature);

template <class R, class... A>
FARPROC AddService(const char* name, R (*fn)(A...)) {
    return AddService(name, reinterpret_cast<RawCode>(fn), &PascalCall<R(A...)>::Invoke,
                      PascalCall<R(A...)>::argBytes);
}

// The same stub at `code`:`offset` of a code segment of the selector table, for a routine
// registered there; the call runs with `dataSegment` as the current data segment. False when
// the 16 bytes there are not free.
bool PlaceServiceStub(SELECTOR code, WORD offset, const char* name, RawCode fn,
                      PascalInvoker invoke, WORD argBytes, SELECTOR dataSegment);

}  // namespace win16::native
