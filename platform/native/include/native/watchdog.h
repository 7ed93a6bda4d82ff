// The watchdog of 16-bit code: a thread of the platform's own that looks a few times a limit at
// how long the far call from the host's code now in progress has run, counted in its thread's
// processor time with the services that the 16-bit code calls (time that the thread waits does
// not count), and past the limit signals that thread; the fault handler then ends the far call
// and reports a hang as it reports a trap. A far call from the host's code costs two increments
// of a counter and of a depth, all that the watchdog adds to it.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstdint>

#include "win16/windows.h"

namespace win16::native {

namespace detail {
// The stretches that the watchdog has times for, begun and ended so far: odd while one runs. A
// stretch is one far call from the host's code of the task whose turn it is (the calls that nest
// inside it, through services, are part of it), from its beginning or from the task's turn,
// whichever is later, to its end or the end of the turn. One thread runs 16-bit code at a time
// (tasks take turns in 64-bit code), so one count serves all.
extern std::atomic<std::uint64_t> stretches __attribute__((visibility("hidden")));
// The far calls in progress on this thread.
extern constinit thread_local int farCallDepth
    __attribute__((visibility("hidden"), tls_model("initial-exec")));

inline void NoteStretchBoundary() {
    std::atomic<std::uint64_t>& n = stretches;
    n.store(n.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}
}  // namespace detail

// A far call begins or ends on this thread (every far call into 16-bit code notes both).
inline void NoteFarCallBegins() {
    if (detail::farCallDepth++ == 0) {
        detail::NoteStretchBoundary();
    }
}
void NoteFarCallEnds();
// Whether a far call is in progress on this thread: the fault handler takes faults only then,
// and the watchdog times the outermost one.
inline bool InFarCall() {
    return detail::farCallDepth > 0;
}
// This thread's task ends its turn, or begins one, where a far call of its own may be in
// progress.
void NoteTurnEnds();
void NoteTurnBegins();

// How long, in milliseconds of its thread's processor time, a far call from the host's code may
// run, with the services that its 16-bit code calls: YX_WIN16_HANG_MS, read at the first far call,
// else (unset or empty) kDefaultHangLimitMs. Time that the thread waits (another task's turn, a
// debugger's stop, a busy machine) does not count. A value that is not a number from 1 to
// kMostHangLimitMs ends the process with status 2 and the reason, naming the variable.
inline constexpr char kHangLimitVariable[] = "YX_WIN16_HANG_MS";
inline constexpr DWORD kDefaultHangLimitMs = 1000;
inline constexpr DWORD kMostHangLimitMs = 3600000;
DWORD HangLimitMs();
// Puts `ms` (1 to kMostHangLimitMs) in force from now on, for tests.
void SetHangLimitMs(DWORD ms);

// Starts the watchdog in this process, unless it runs already: a child of fork has none until
// the platform starts one at its first far call.
void StartWatchdog();
// Makes the calling thread the one whose 16-bit code the watchdog watches.
void WatchThisThread();

// The signal that the watchdog sends, one of the real-time signals.
int HangSignal();
// For the handler of HangSignal(): whether the watchdog sent it, and whether the far call that it
// was sent about runs still (else it came too late and means nothing).
bool FromTheWatchdog(const siginfo_t& info);
bool StillRunning(const siginfo_t& info);

// A hang that the watchdog's signal found in the host's code (a service that 16-bit code called
// for ever): noted on its thread, it is told at the service's return. HangNoted() says whether one
// is, and forgets it.
void NoteHang();
bool HangNoted();

}  // namespace win16::native
