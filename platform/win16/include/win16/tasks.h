// Tasks as Windows 3.1 schedules them: one runs at a time, until it yields (a message loop, a
// dialog, a message box inside a callback); the others wait where they yielded. Each task has a
// host thread of its own, so its host stack is its own, and on real segments a 16-bit stack of
// its own. The process's first thread is the first task. The global blocks and selectors that a
// task makes are its own, and go when it ends.
// Target win16.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "win16/windows.h"

namespace win16 {

// Makes a task that runs `body` when its turn comes (at the next Yield of the running task);
// returns its handle, which GetCurrentTask gives inside it. The task ends when `body` returns.
HTASK StartTask(const std::string& name, std::function<void()> body);

// Lets every other task run, each until it yields or ends, and returns when the turn comes back;
// returns at once when no other task is there. In a task that KillTask has marked, throws
// TaskKilled instead of returning.
void Yield();

// Yields until `task` has ended. What ended its body, if it was not TaskKilled, is thrown again
// here.
void WaitForTask(HTASK task);

// Ends `task` where it waits: its Yield throws TaskKilled, which unwinds it (through any 16-bit
// frames it is inside of, as a fault does). The task goes when the unwinding reaches the end of
// its body.
void KillTask(HTASK task);

class TaskKilled : public std::exception {
  public:
    const char* what() const noexcept override { return "the task was killed"; }
};

}  // namespace win16
