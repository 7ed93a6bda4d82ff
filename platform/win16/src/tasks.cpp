// The task scheduler: a host thread for each task and a turn that passes between them, so that
// exactly one task runs at any moment and every switch happens where a task yields.
#include "win16/tasks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "selectors_internal.h"
#include "win16/farcall.h"
#include "win16/memory.h"
#include "win16/native_seam.h"

namespace win16 {
namespace {

// Task handles are never used again, so that a task that has ended stays unknown to IsTask.
constexpr HTASK kFirstTask = 0x0100;
constexpr HTASK kTaskStep = 8;

struct Task {
    HTASK handle = 0;
    std::string name;
    std::function<void()> body;
    std::thread thread;
    bool ended = false;
    bool killed = false;
    std::exception_ptr failure;
    SELECTOR dataSegment = 0;  // the current data segment while it waits
};

// How long a task that hands the turn on watches for it to come back before it sleeps: most
// turns come back within microseconds, and waking a sleeping thread costs far more.
constexpr auto kWatchForTurn = std::chrono::microseconds(50);

struct Scheduler {
    std::mutex mutex;
    std::condition_variable turn;
    // In the order they were made, the first thread first.
    std::vector<std::unique_ptr<Task>> tasks;
    std::atomic<Task*> running = nullptr;
    HTASK nextHandle = kFirstTask;
    std::vector<TaskListener*> listeners;
};

Scheduler& scheduler() {
    return ProcessLifetime<Scheduler>();
}

Task& NewTask(Scheduler& s, const std::string& name) {
    auto task = std::make_unique<Task>();
    task->handle = s.nextHandle;
    task->name = name;
    s.nextHandle = static_cast<HTASK>(s.nextHandle + kTaskStep);
    s.tasks.push_back(std::move(task));
    return *s.tasks.back();
}

// The task that runs now; the first thread becomes the first task at the first question.
Task& Running() {
    Scheduler& s = scheduler();
    if (s.running.load(std::memory_order_relaxed) == nullptr) {
        s.running = &NewTask(s, "the first task");
    }
    return *s.running.load(std::memory_order_relaxed);
}

Task* Find(HTASK handle) {
    for (const auto& t : scheduler().tasks) {
        if (t->handle == handle) {
            return t.get();
        }
    }
    return nullptr;
}

// The task after `from` in round-robin order that has not ended; null when there is none.
Task* NextAfter(const Task& from) {
    const auto& tasks = scheduler().tasks;
    const auto at =
        std::find_if(tasks.begin(), tasks.end(), [&](const auto& t) { return t.get() == &from; });
    const std::size_t start = static_cast<std::size_t>(at - tasks.begin());
    for (std::size_t step = 1; step < tasks.size(); ++step) {
        Task* t = tasks[(start + step) % tasks.size()].get();
        if (!t->ended) {
            return t;
        }
    }
    return nullptr;
}

void HandTurn(Task* to) {
    Scheduler& s = scheduler();
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.running.store(to, std::memory_order_release);
    s.turn.notify_all();
}

void AwaitTurn(const Task& me) {
    Scheduler& s = scheduler();
    const auto until = std::chrono::steady_clock::now() + kWatchForTurn;
    while (std::chrono::steady_clock::now() < until) {
        if (s.running.load(std::memory_order_acquire) == &me) {
            return;
        }
        std::this_thread::yield();
    }
    std::unique_lock<std::mutex> lock(s.mutex);
    s.turn.wait(lock, [&] { return s.running.load(std::memory_order_acquire) == &me; });
}

void Suspend(Task& me) {
    for (TaskListener* l : scheduler().listeners) {
        l->Suspending(me.handle);
    }
    me.dataSegment = CurrentDataSegment();
}

void Resume(Task& me) {
    detail::currentDataSegment = me.dataSegment;
    for (TaskListener* l : scheduler().listeners) {
        l->Resuming(me.handle);
    }
}

void RunTask(Task* me) {
    AwaitTurn(*me);
    Resume(*me);
    try {
        if (!me->killed) {
            me->body();
        }
    } catch (const TaskKilled&) {
    } catch (...) {
        me->failure = std::current_exception();
    }
    FreeTaskBlocks(me->handle);
    for (TaskListener* l : scheduler().listeners) {
        l->Ended(me->handle);
    }
    me->ended = true;
    // The first task waits for this one or yields at some point, so a task is always there.
    HandTurn(NextAfter(*me));
}

}  // namespace

HTASK GetCurrentTask() {
    return Running().handle;
}

BOOL IsTask(HTASK task) {
    const Task* t = Find(task);
    return t != nullptr && !t->ended ? 1 : 0;
}

HTASK StartTask(const std::string& name, std::function<void()> body) {
    Running();
    Task& task = NewTask(scheduler(), name);
    task.body = std::move(body);
    task.thread = std::thread(&RunTask, &task);
    return task.handle;
}

void Yield() {
    Task& me = Running();
    Task* next = NextAfter(me);
    if (next == nullptr) {
        return;
    }
    Suspend(me);
    HandTurn(next);
    AwaitTurn(me);
    Resume(me);
    if (me.killed) {
        me.killed = false;
        throw TaskKilled();
    }
}

void WaitForTask(HTASK task) {
    Task* t = Find(task);
    if (t == nullptr) {
        return;
    }
    while (!t->ended) {
        Yield();
    }
    if (t->thread.joinable()) {
        t->thread.join();
    }
    if (t->failure) {
        std::rethrow_exception(std::exchange(t->failure, nullptr));
    }
}

void KillTask(HTASK task) {
    if (Task* t = Find(task); t != nullptr && !t->ended) {
        t->killed = true;
    }
}

void AddTaskListener(TaskListener* listener) {
    scheduler().listeners.push_back(listener);
}

}  // namespace win16
