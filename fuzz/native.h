// What the fuzz targets that run the NE file natively, on LDT segments, share: the check that this
// process may run 16-bit code at all, and the fuzzer's signal handlers moved to where a signal
// that comes during 16-bit code can run them.
#pragma once

#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "native/real_segments.h"

namespace fuzz {

// The exit status of a replay where this process may not run 16-bit code (ctest: skipped).
constexpr int kCannotRunHere = 77;

inline void requireRealSegments() {
    if (!win16::native::UseRealSegments()) {
        std::fprintf(stderr,
                     "16-bit code cannot run here: this process may not write LDT "
                     "entries\n");
        std::exit(kCannotRunHere);
    }
}

// The fuzzer's signal handlers (its timer, the signals that stop a run) run on the stack that the
// signal finds. While 16-bit code runs that is the module's 16-bit stack, whose offset is no
// address of the host's flat memory, and the handler would die there: every handler installed so
// far is moved to the thread's alternate stack, which the platform gives each thread that runs
// 16-bit code (its own fault handler runs there already). Called once the fuzzer has installed
// its handlers, from the first input.
inline void handleSignalsOnTheAlternateStack() {
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        if (signal == SIGKILL || signal == SIGSTOP || sigaction(signal, nullptr, &action) != 0) {
            continue;
        }
        const bool installed = (action.sa_flags & SA_SIGINFO) != 0
                                   ? action.sa_sigaction != nullptr
                                   : action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
        if (installed && (action.sa_flags & SA_ONSTACK) == 0) {
            action.sa_flags |= SA_ONSTACK;
            sigaction(signal, &action, nullptr);
        }
    }
}

}  // namespace fuzz
