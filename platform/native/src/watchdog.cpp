// The watchdog thread of 16-bit code and the limit it holds that code to.
#include "native/watchdog.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "win16/debug.h"
#include "win16/native_seam.h"

namespace win16::native {

namespace detail {
std::atomic<std::uint64_t> stretches{0};
constinit thread_local int farCallDepth = 0;
}  // namespace detail

namespace {

// Set by the watchdog's signal on the thread it finds in the host's code, read by that thread.
thread_local volatile sig_atomic_t hangNoted __attribute__((tls_model("initial-exec"))) = 0;

// A hang is told at most a quarter of the limit late, and the watchdog wakes at most once a
// millisecond and at least four times a second.
constexpr DWORD kLooksPerLimit = 4;
constexpr DWORD kShortestLookMs = 1;
constexpr DWORD kLongestLookMs = 250;
constexpr std::uint64_t kNanosecondsPerMs = 1000000;

struct Watchdog {
    std::atomic<pthread_t> watched{};
    std::atomic<DWORD> limitMs{0};  // 0 until chosen
    pid_t runningIn = 0;            // the process whose watchdog thread runs
};

Watchdog& watchdog() {
    return ProcessLifetime<Watchdog>();
}

DWORD LimitFromTheEnvironment() {
    const char* text = std::getenv(kHangLimitVariable);
    if (text == nullptr || *text == '\0') {
        return kDefaultHangLimitMs;
    }
    if (const std::optional<DWORD> ms = ParseCountFromOne(text, kMostHangLimitMs)) {
        return *ms;
    }
    std::fprintf(stderr, "%s=%s: not a number of milliseconds from 1 to %u\n", kHangLimitVariable,
                 text, static_cast<unsigned>(kMostHangLimitMs));
    std::exit(2);
}

void Pause(DWORD ms) {
    const timespec wait{static_cast<time_t>(ms / 1000),
                        static_cast<long>(ms % 1000 * kNanosecondsPerMs)};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, nullptr);
}

bool ProcessorTime(clockid_t clock, std::uint64_t& ns) {
    timespec t{};
    if (clock_gettime(clock, &t) != 0) {
        return false;
    }
    ns = static_cast<std::uint64_t>(t.tv_sec) * 1000 * kNanosecondsPerMs +
         static_cast<std::uint64_t>(t.tv_nsec);
    return true;
}

// The stretch in sight: the count it began at (0 for none: an odd count is never 0), its thread,
// and that thread's processor time when the watchdog first saw it.
struct Stretch {
    std::uint64_t count = 0;
    pthread_t thread{};
    clockid_t clock{};
    std::uint64_t startNs = 0;
};

Stretch Sighted(std::uint64_t count, pthread_t thread) {
    Stretch s{count, thread, {}, 0};
    if (pthread_getcpuclockid(thread, &s.clock) != 0 || !ProcessorTime(s.clock, s.startNs)) {
        s.count = 0;
    }
    return s;
}

// Signals the far call again at every look for as long as it runs on, in case a signal finds the
// thread where it cannot be taken.
void* Watch(void*) {
    Watchdog& w = watchdog();
    Stretch in;
    for (;;) {
        const DWORD limitMs = w.limitMs.load(std::memory_order_relaxed);
        Pause(std::clamp(limitMs / kLooksPerLimit, kShortestLookMs, kLongestLookMs));
        const std::uint64_t now = detail::stretches.load(std::memory_order_acquire);
        if ((now & 1) == 0) {
            in.count = 0;
        } else if (now != in.count) {
            in = Sighted(now, w.watched.load(std::memory_order_relaxed));
        } else if (std::uint64_t ns = 0;
                   ProcessorTime(in.clock, ns) && ns - in.startNs >= limitMs * kNanosecondsPerMs) {
            sigval value{};
            value.sival_ptr = reinterpret_cast<void*>(now);
            pthread_sigqueue(in.thread, HangSignal(), value);
        }
    }
}

}  // namespace

DWORD HangLimitMs() {
    Watchdog& w = watchdog();
    DWORD ms = w.limitMs.load(std::memory_order_relaxed);
    if (ms == 0) {
        ms = LimitFromTheEnvironment();
        w.limitMs.store(ms, std::memory_order_relaxed);
    }
    return ms;
}

void SetHangLimitMs(DWORD ms) {
    watchdog().limitMs.store(ms, std::memory_order_relaxed);
}

void StartWatchdog() {
    Watchdog& w = watchdog();
    HangLimitMs();
    const pid_t process = getpid();
    if (w.runningIn == process) {
        return;
    }
    // Every signal for the process goes to its own threads, never to the watchdog.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_attr_t detached;
    pthread_attr_init(&detached);
    pthread_attr_setdetachstate(&detached, PTHREAD_CREATE_DETACHED);
    pthread_t thread{};
    const int error = pthread_create(&thread, &detached, &Watch, nullptr);
    pthread_attr_destroy(&detached);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (error != 0) {
        RaiseFault(
            std::string("16-bit code cannot run here: no thread is left for its watchdog (") +
            std::strerror(error) + ")");
    }
    pthread_setname_np(thread, "win16 watchdog");
    w.runningIn = process;
}

void WatchThisThread() {
    watchdog().watched.store(pthread_self(), std::memory_order_relaxed);
}

int HangSignal() {
    return SIGRTMIN + 7;
}

bool FromTheWatchdog(const siginfo_t& info) {
    return info.si_code == SI_QUEUE && info.si_pid == getpid();
}

bool StillRunning(const siginfo_t& info) {
    return reinterpret_cast<std::uint64_t>(info.si_value.sival_ptr) ==
           detail::stretches.load(std::memory_order_relaxed);
}

void NoteHang() {
    hangNoted = 1;
}

bool HangNoted() {
    const bool noted = hangNoted != 0;
    hangNoted = 0;
    return noted;
}

void NoteFarCallEnds() {
    if (--detail::farCallDepth == 0) {
        detail::NoteStretchBoundary();
        hangNoted = 0;
    }
}

void NoteTurnEnds() {
    if (detail::farCallDepth > 0) {
        detail::NoteStretchBoundary();
    }
}

void NoteTurnBegins() {
    WatchThisThread();
    if (detail::farCallDepth > 0) {
        detail::NoteStretchBoundary();
    }
}

}  // namespace win16::native
