// The host's callbacks.
#include "host/objects.h"

#include "win16/farcall.h"

namespace yx {

void raiseEvent(SEGPTR run, WORD conditionCode, std::int32_t parameter) {
    const SEGPTR runHeader = Get(run, object_header::runHeader);
    win16::CallProc<RaiseEventCallback>(Get(runHeader, run_header::raiseEvent), run, conditionCode,
                                        static_cast<DWORD>(parameter));
}

std::int32_t getExpressionParameter(SEGPTR run, DWORD expressionContext) {
    const SEGPTR runHeader = Get(run, object_header::runHeader);
    return static_cast<std::int32_t>(win16::CallProc<GetExpressionParameterCallback>(
        Get(runHeader, run_header::getExpressionParameter), run, WORD{0}, expressionContext));
}

}  // namespace yx
