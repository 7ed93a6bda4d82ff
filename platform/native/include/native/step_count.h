// Counting what a stretch of code costs in instructions and taken branches, host and 16-bit code
// alike, by single-stepping it with the trap flag. Counts are the same on every processor, where
// times are not, and this way needs nothing the process may be refused: the processor's own
// counters are closed to it under many hypervisors and perf_event_paranoid settings.
// Target win16_native, part of libwin16.so.
#pragma once

#include <cstdint>
#include <type_traits>

namespace win16::native {

struct StepCounts {
    // Every instruction run, and every branch taken: each jump, call, return and interrupt, and
    // each conditional branch that goes to its target. A repeated string instruction counts once,
    // however often it repeats.
    std::uint64_t instructions = 0;
    std::uint64_t taken = 0;
    // The part of them run in 16-bit code segments.
    std::uint64_t instructions16 = 0;
    std::uint64_t taken16 = 0;
};

// Runs `run(context)` once, stepping every instruction (a signal for each, some microseconds),
// and returns what it ran, without the instructions of the stepping around it: the call of `run`
// and its return are left out too. Runs on the thread that calls it, one count at a time; `run`
// must not step or catch SIGTRAP itself.
StepCounts CountSteps(void (*run)(void*), void* context);

template <class Run>
StepCounts CountSteps(Run&& run) {
    using R = std::remove_reference_t<Run>;
    return CountSteps([](void* context) { (*static_cast<R*>(context))(); },
                      const_cast<void*>(static_cast<const void*>(&run)));
}

}  // namespace win16::native
