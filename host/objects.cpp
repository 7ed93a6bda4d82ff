// The host's callbacks, and how deep they nest in each task.
#include "host/objects.h"

#include <cstdint>

#include "host/run_data.h"
#include "win16/farcall.h"
#include "win16/private_stack.h"

namespace yx {
namespace {

// The callbacks in progress in one task, by where each one's frame is on the task's stack. A
// frame below the one that runs now was left without returning (a fault, or the task's end,
// unwound it): it is dropped, so that no count stays up after an unwinding.
struct Nesting {
    win16::HTASK task = 0;
    int depth = 0;
    std::uintptr_t frames[kMostNestedCallbacks] = {};
};

// One for each task that can be inside the library at once; the library's data is one copy for
// them all.
Nesting nestings[win16::private_stack::kTasks];

void dropFramesBelow(Nesting& n, std::uintptr_t here) {
    while (n.depth > 0 && n.frames[n.depth - 1] < here) {
        --n.depth;
    }
}

// The running task's callbacks in progress; a task with none takes a free record, or that of a
// task that has ended. Null when every record belongs to a live task inside the library.
Nesting* nestingOf(win16::HTASK task, std::uintptr_t here) {
    Nesting* free = nullptr;
    for (Nesting& n : nestings) {
        if (n.task == task) {
            dropFramesBelow(n, here);
            return &n;
        }
        if (free == nullptr && (n.depth == 0 || !win16::IsTask(n.task))) {
            free = &n;
        }
    }
    if (free != nullptr) {
        *free = Nesting{task, 0, {}};
    }
    return free;
}

// Makes the callback `call` unless it would nest deeper than kMostNestedCallbacks in the running
// task; false when it is not made.
template <class Call>
bool callBack(Call call) {
    const char frame = 0;
    const auto here = reinterpret_cast<std::uintptr_t>(&frame);
    Nesting* n = nestingOf(win16::GetCurrentTask(), here);
    if (n == nullptr || n->depth >= kMostNestedCallbacks) {
        return false;
    }
    n->frames[n->depth++] = here;
    call();
    dropFramesBelow(*n, here + 1);
    return true;
}

// The whole run object, the host's header and the library's fields, as the host allocated it.
constexpr RecordRange kWholeRunObject{0, run_data::kSize};

bool stillThere(SEGPTR run) {
    return objectRecord(run, kWholeRunObject, win16::Access::Write).live();
}

}  // namespace

bool raiseEvent(SEGPTR run, WORD conditionCode, std::int32_t parameter) {
    const SEGPTR runHeader = Get(run, object_header::runHeader);
    callBack([&] {
        win16::CallProc<RaiseEventCallback>(Get(runHeader, run_header::raiseEvent), run,
                                            conditionCode, static_cast<DWORD>(parameter));
    });
    return stillThere(run);
}

std::optional<std::int32_t> getExpressionParameter(SEGPTR run, DWORD expressionContext) {
    const SEGPTR runHeader = Get(run, object_header::runHeader);
    DWORD value = 0;
    callBack([&] {
        value = win16::CallProc<GetExpressionParameterCallback>(
            Get(runHeader, run_header::getExpressionParameter), run, WORD{0}, expressionContext);
    });
    if (!stillThere(run)) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace yx
