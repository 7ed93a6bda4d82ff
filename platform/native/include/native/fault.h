// The processor's traps in 16-bit code: a handler of the signals they arrive as (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGTRAP), and of the watchdog's signal of a hang, on an alternate stack that,
// for a signal inside a 16-bit code segment during a far call, records what the processor saw and
// unwinds the innermost far call; the message is built afterwards, outside the handler.
// Target win16_native, part of libwin16.so.
#pragma once

#include <optional>
#include <string>

#include "win16/windows.h"

namespace win16::native {

// Installs the handlers (once), gives the calling thread an alternate signal stack when it has
// none, starts the watchdog in this process unless it runs already, and makes the calling thread
// the one that it watches. Signals that are not such faults go on
// to the handlers installed before.
void InstallFaultHandler();
// Takes back the alternate signal stack that InstallFaultHandler gave this thread, as it ends.
void ReleaseAltStack();

// The words of a hang that the watchdog found, told at `at`.
std::string HangText(FARPROC at);

// After a far call ended: the trap that ended it, as the general-protection-fault message's
// text (without its "general-protection fault: " lead), or none. A bad access that the checked
// road would refuse reads as it does there; every other trap names itself, its CS:IP and the
// registered routine it lies in.
std::optional<std::string> TakeFault();

// The 64-bit code and stack selectors of the host, as the process started with them.
SELECTOR HostCodeSelector();
SELECTOR HostStackSelector();

}  // namespace win16::native
