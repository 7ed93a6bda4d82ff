// GETRUNOBJECTINFOS: fills the host's registration record with the three routine tables, the
// family counts and the object type's identifier.
#include "host/data_segment.h"
#include "host/exports.h"

namespace {

constexpr yx::DWORD kIdentifier = 0x53414D30;  // the letters S A M 0, high byte first

}  // namespace

extern "C" win16::WORD GETRUNOBJECTINFOS(yx::DWORD, yx::SEGPTR runInfos) {
    using namespace yx;
    namespace ri = run_infos;
    const WORD ds = win16::CurrentDataSegment();
    Set(runInfos, ri::conditionTable, win16::MAKELP(ds, dgroup::conditionTable));
    Set(runInfos, ri::actionTable, win16::MAKELP(ds, dgroup::actionTable));
    Set(runInfos, ri::expressionTable, win16::MAKELP(ds, dgroup::expressionTable));
    Set(runInfos, ri::conditionCount, kConditionCount);
    Set(runInfos, ri::actionCount, kActionCount);
    Set(runInfos, ri::expressionCount, kExpressionCount);
    Set(runInfos, ri::editRecordSize, static_cast<WORD>(edit_structure::kSize));
    Set(runInfos, ri::hostField20, WORD{0});
    Set(runInfos, ri::hostField22, std::uint8_t{100});
    Set(runInfos, ri::hostField24, WORD{0});
    Set(runInfos, ri::identifier, kIdentifier);
    Set(runInfos, ri::hostField30, WORD{0});
    return 1;
}
