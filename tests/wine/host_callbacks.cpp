// The Wine check's host-callback module: the two callbacks keep every event and count the
// parameter requests in the module's data segment, for the check to read back.
#include "host_callbacks.h"

namespace {

constexpr win16::WORD kKeptEvents = 64;

struct Event {
    win16::WORD code;
    win16::DWORD parameter;
    win16::DWORD run;
};

Event events[kKeptEvents];
win16::WORD eventCount = 0;
win16::DWORD parameter = 0;
win16::WORD parameterCalls = 0;

// Both bounds are needed. eventCount runs on past the array, so after 70 events index 65 is below
// the count but has no entry; after one event, index 2 names a slot that was not filled. Either
// gives null, which the readers below turn into 0.
const Event* eventAt(win16::WORD index) {
    return index < eventCount && index < kKeptEvents ? &events[index] : nullptr;
}

}  // namespace

// A nonzero result lets the load go on; 0 would make it fail.
extern "C" win16::WORD LibMain(win16::HINSTANCE, win16::WORD, win16::WORD, win16::DWORD) {
    return 1;
}
extern "C" win16::WORD WEP(win16::WORD) {
    return 1;
}

extern "C" void RAISEEVENT(yx::SEGPTR run, win16::WORD code, win16::DWORD value) {
    if (eventCount < kKeptEvents) {
        events[eventCount] = Event{code, value, run};
    }
    // Counted even when the array is full, so the total goes on past 64; being 16 bits wide, it
    // wraps to 0 at the 65536th event.
    ++eventCount;
}

extern "C" win16::DWORD GETEXPRESSIONPARAMETER(yx::SEGPTR, win16::WORD, win16::DWORD) {
    ++parameterCalls;
    return parameter;
}

extern "C" win16::WORD EVENTCOUNT() {
    return eventCount;
}
extern "C" win16::WORD EVENTCODE(win16::WORD index) {
    const Event* e = eventAt(index);
    return e == nullptr ? 0 : e->code;
}
extern "C" win16::DWORD EVENTPARAMETER(win16::WORD index) {
    const Event* e = eventAt(index);
    return e == nullptr ? 0 : e->parameter;
}
extern "C" win16::DWORD EVENTRUN(win16::WORD index) {
    const Event* e = eventAt(index);
    return e == nullptr ? 0 : e->run;
}
extern "C" win16::WORD SETPARAMETER(win16::DWORD value) {
    parameter = value;
    return 1;
}
extern "C" win16::WORD PARAMETERCALLS() {
    return parameterCalls;
}
