// Failures made on purpose: a count of the calls made to each platform call that can fail, and
// the one call of each that is told to fail next.
#include <array>
#include <iterator>

#include "failures_internal.h"
#include "win16/native_seam.h"

namespace win16 {
namespace {

constexpr std::size_t kCallKinds = static_cast<std::size_t>(PlatformCall::AllocSelector) + 1;

struct Counter {
    DWORD calls = 0;
    DWORD failAfter = 0;
};

std::array<Counter, kCallKinds>& counters() {
    return ProcessLifetime<std::array<Counter, kCallKinds>>();
}

Counter& counterOf(PlatformCall call) {
    return counters()[static_cast<std::size_t>(call)];
}

constexpr const char* kNames[kCallKinds] = {
    "LocalAlloc",   "LoadMenu",     "CreatePopupMenu", "AppendMenu", "LoadString",
    "FindResource", "LoadResource", "LockResource",    "_lopen",     "_lcreat",
    "_lread",       "_lwrite",      "_llseek",         "_lclose",    "AllocSelector"};
static_assert(std::size(kEveryPlatformCall) == kCallKinds, "every call is listed once");

}  // namespace

const char* PlatformCallName(PlatformCall call) {
    return kNames[static_cast<std::size_t>(call)];
}

bool CallFails(PlatformCall call) {
    Counter& c = counterOf(call);
    ++c.calls;
    return c.failAfter != 0 && --c.failAfter == 0;
}

void FailCallAfter(PlatformCall call, DWORD n) {
    counterOf(call).failAfter = n;
}

DWORD PlatformCalls(PlatformCall call) {
    return counterOf(call).calls;
}

void ClearCallFailures() {
    for (Counter& c : counters()) {
        c.failAfter = 0;
    }
}

void FailLocalAllocAfter(DWORD n) {
    FailCallAfter(PlatformCall::LocalAlloc, n);
}

DWORD LocalAllocCalls() {
    return PlatformCalls(PlatformCall::LocalAlloc);
}

}  // namespace win16
