// The data segment's image: all zeros but for the routine tables, whose far pointers the loader
// fills from the export table; the routines stand in code order, as the host calls them by code.
#include "host/data_segment.h"

#include <array>

#include "module_ordinals.h"

namespace yx::dgroup {
namespace {

namespace o = ordinal;

constexpr WORD kConditions[kConditionCount] = {o::CNDPATTERNLOADED, o::CNDPATTERNRUNNING,
                                               o::CNDPATTERNRECORDING, o::CNDPATTERNEVENT,
                                               o::CNDPATTERNEND};

constexpr WORD kActions[kActionCount] = {
    o::ACTSETPARENT,      o::ACTSETCHILD,    o::ACTPINCHILD,        o::ACTLINKDIR,
    o::ACTLINKX,          o::ACTLINKY,       o::ACTUNPINCHILD,      o::ACTUNPINPARENT,
    o::ACTLOADPATTERN,    o::ACTRUNPATTERN,  o::ACTSTOPPATTERN,     o::ACTRECORDPATTERN,
    o::ACTSAVEPATTERN,    o::ACTSETHOTSPOTX, o::ACTSETHOTSPOTY,     o::ACTDISTANCE,
    o::ACTPOINT,          o::ACTSETPATTERN,  o::ACTPATTERNPOSITION, o::ACTPATTERNCOMMAND,
    o::ACTRESTARTPATTERN, o::ACTDIRABS,      o::ACTDIRREL,          o::ACTDIRIGNORE};

constexpr WORD kExpressions[kExpressionCount] = {
    o::EXPGETPARENT,  o::EXPCHILDCOUNT, o::EXPGETCHILD, o::EXPGETHOTSPOTX,   o::EXPGETHOTSPOTY,
    o::EXPGETOFFSETX, o::EXPGETOFFSETY, o::EXPDISTANCE, o::EXPCOUNTCOMMANDS, o::EXPPATTERNPOSITION};

constexpr std::size_t kRelocationCount = kConditionCount + kActionCount + kExpressionCount;

template <std::size_t N>
constexpr void AddTable(std::array<win16::Relocation, kRelocationCount>& out, std::size_t& next,
                        WORD table, const WORD (&ordinals)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        out[next++] = win16::Relocation{static_cast<WORD>(table + 4 * i), ordinals[i]};
    }
}

constexpr std::array<win16::Relocation, kRelocationCount> MakeRelocations() {
    std::array<win16::Relocation, kRelocationCount> out{};
    std::size_t next = 0;
    AddTable(out, next, conditionTable, kConditions);
    AddTable(out, next, actionTable, kActions);
    AddTable(out, next, expressionTable, kExpressions);
    return out;
}

constexpr auto kRelocations = MakeRelocations();
constexpr std::array<win16::BYTE, kImageSize> kImage{};

}  // namespace

const win16::DataImage kDataImage{kImage.data(), kImageSize, kRelocations.data(),
                                  static_cast<WORD>(kRelocations.size())};

}  // namespace yx::dgroup
