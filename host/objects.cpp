// The host's callbacks.
#include "host/objects.h"

#include "host/run_data.h"
#include "win16/farcall.h"

namespace yx {
namespace {

// The whole run object, the host's header and the library's fields, as the host allocated it.
constexpr RecordRange kWholeRunObject{0, run_data::kSize};

bool stillThere(SEGPTR run) {
    return objectRecord(run, kWholeRunObject, win16::Access::Write).live();
}

}  // namespace

bool raiseEvent(SEGPTR run, WORD conditionCode, std::int32_t parameter) {
    const SEGPTR runHeader = Get(run, object_header::runHeader);
    win16::CallProc<RaiseEventCallback>(Get(runHeader, run_header::raiseEvent), run, conditionCode,
                                        static_cast<DWORD>(parameter));
    return stillThere(run);
}

std::optional<std::int32_t> getExpressionParameter(SEGPTR run, DWORD expressionContext) {
    const SEGPTR runHeader = Get(run, object_header::runHeader);
    const auto value = static_cast<std::int32_t>(win16::CallProc<GetExpressionParameterCallback>(
        Get(runHeader, run_header::getExpressionParameter), run, WORD{0}, expressionContext));
    if (!stillThere(run)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace yx
