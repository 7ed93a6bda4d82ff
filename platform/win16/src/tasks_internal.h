// What the platform's own parts learn of task switches: the state that is a task's own (the 16-bit
// code's host stack pointer and 16-bit stack, on real segments) is saved and put back here.
#pragma once

#include "win16/windows.h"

namespace win16 {

class TaskListener {
  public:
    virtual ~TaskListener() = default;
    // In the task's own thread: before it hands the turn to another task, and when the turn
    // comes back to it (the first time, before its body runs).
    virtual void Suspending(HTASK task) = 0;
    virtual void Resuming(HTASK task) = 0;
    // In the ending task's thread, after its blocks have been freed.
    virtual void Ended(HTASK task) = 0;
};

// Adds a listener for the rest of the process.
void AddTaskListener(TaskListener* listener);

}  // namespace win16
