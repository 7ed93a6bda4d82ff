// The watchdog of 16-bit code: a thread of the platform's own that looks a few times a limit at
// how long the 16-bit code now running has run without returning or calling out, counted in its
// thread's processor time, and past the limit signals that thread; the fault handler then ends
// the far call and reports a hang as it reports a trap. A switch between the host's code and
// 16-bit code costs one increment of a counter, all that the watchdog adds to a far call.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstdint>

#include "win16/windows.h"

namespace win16::native {

namespace detail {
// The switches between the host's code and 16-bit code so far, odd while 16-bit code runs. One
// thread runs 16-bit code at a time (tasks take turns in 64-bit code), so one count serves all.
extern std::atomic<std::uint64_t> switches __attribute__((visibility("hidden")));
}  // namespace detail

// One switch into 16-bit code or out of it: a far call's entry and exit, a service's entry and
// exit.
inline void NoteSwitch() {
    std::atomic<std::uint64_t>& n = detail::switches;
    n.store(n.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

// How long, in milliseconds of its thread's processor time, 16-bit code may run without returning
// or calling out: YX_WIN16_HANG_MS, read at the first far call, else (unset or empty)
// kDefaultHangLimitMs. Time that the thread waits (another task's turn, a debugger's stop, a busy
// machine) does not count. A value that is not a number from 1 to kMostHangLimitMs ends the
// process with status 2 and the reason, naming the variable.
inline constexpr char kHangLimitVariable[] = "YX_WIN16_HANG_MS";
inline constexpr DWORD kDefaultHangLimitMs = 1000;
inline constexpr DWORD kMostHangLimitMs = 3600000;
DWORD HangLimitMs();
// Puts `ms` (1 to kMostHangLimitMs) in force from now on, for tests.
void SetHangLimitMs(DWORD ms);

// Starts the watchdog in this process, unless it runs already: a child of fork has none until
// the platform starts one at its first far call.
void StartWatchdog();
// Makes the calling thread the one whose 16-bit code the watchdog watches: each task's thread
// when its turn comes.
void WatchThisThread();

// The signal that the watchdog sends, one of the real-time signals.
int HangSignal();
// For the handler of HangSignal(): whether the watchdog sent it, and whether the 16-bit code that
// it was sent about runs still, without a switch since (else it came too late and means nothing).
bool FromTheWatchdog(const siginfo_t& info);
bool StillRunning(const siginfo_t& info);

}  // namespace win16::native
