// The data segment's image: the RoutineInfo arrays, and zeros where the loader fixes up far
// addresses: the routine tables from the export table, in code order as the host calls them by
// code, and the imported drawing routines.
#include "host/data_segment.h"

#include <array>

#include "editor/catalogue.h"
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

constexpr std::size_t kImportCount = 4;
constexpr std::size_t kRelocationCount =
    kConditionCount + kActionCount + kExpressionCount + kImportCount;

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
    const auto import = [&](Field<FARPROC> slot, imported::Import from) {
        out[next++] = win16::Relocation{static_cast<WORD>(slot.offset), from.ordinal, from.module};
    };
    import(vnrtMakeImage, imported::vnrtMakeImage);
    import(vnrtPrepareBitmap, imported::vnrtPrepareBitmap);
    import(vnrtReleaseImage, imported::vnrtReleaseImage);
    import(vnrtDrawImage, imported::vnrtDrawImage);
    return out;
}

using Image = std::array<win16::BYTE, kImageSize>;

constexpr void putWord(Image& image, DWORD at, WORD value) {
    image[at] = static_cast<win16::BYTE>(value);
    image[at + 1] = static_cast<win16::BYTE>(value >> 8);
}

template <std::size_t N>
constexpr void putInfos(Image& image, WORD at, const catalogue::Item (&items)[N]) {
    namespace ri = routine_info;
    for (std::size_t code = 0; code < N; ++code) {
        const DWORD record = at + ri::kSize * code;
        putWord(image, record + ri::code.offset, static_cast<WORD>(code));
        putWord(image, record + ri::flags.offset, items[code].flags);
        putWord(image, record + ri::paramType1.offset, items[code].param1);
        putWord(image, record + ri::paramType2.offset, items[code].param2);
        // Every title comes from the menus: both title ids stay 0.
    }
}

constexpr Image MakeImage() {
    Image image{};
    putInfos(image, conditionInfos, catalogue::kConditions);
    putInfos(image, actionInfos, catalogue::kActions);
    putInfos(image, expressionInfos, catalogue::kExpressions);
    return image;
}

constexpr auto kRelocations = MakeRelocations();
constexpr Image kImage = MakeImage();

}  // namespace

const win16::DataImage kDataImage{kImage.data(), kImageSize, kRelocations.data(),
                                  static_cast<WORD>(kRelocations.size())};

}  // namespace yx::dgroup
