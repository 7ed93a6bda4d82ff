// The data segment's image: the RoutineInfo arrays from the catalogue's table, and zeros where
// the loader fixes up far addresses: the routine tables from the export table, in code order as
// the host calls them by code, and the imported drawing routines.
#include "host/data_segment.h"

#include <array>

#include "editor/catalogue.h"
#include "module_ordinals.h"

namespace yx::dgroup {
namespace {

namespace c = catalogue;

// The ordinal that the module definition gives `routine`; 0 when it does not export it.
constexpr WORD ordinalOf(const char* routine) {
    for (const ordinal::Export& e : ordinal::kAll) {
        if (c::SameText(e.name, routine)) {
            return e.ordinal;
        }
    }
    return 0;
}

constexpr bool everyRoutineIsExported() {
    for (const c::Row& r : c::kRows) {
        if (!r.separator && ordinalOf(r.routine) == 0) {
            return false;
        }
    }
    return true;
}
static_assert(everyRoutineIsExported(),
              "YXACTIVE.def exports every condition, action and expression of the catalogue");

constexpr std::size_t kImportCount = 4;
constexpr std::size_t kRelocationCount =
    kConditionCount + kActionCount + kExpressionCount + kImportCount;

constexpr void AddTable(std::array<win16::Relocation, kRelocationCount>& out, std::size_t& next,
                        WORD table, c::Family family) {
    for (WORD code = 0; code < c::CountOf(family); ++code) {
        out[next++] = win16::Relocation{static_cast<WORD>(table + 4 * code),
                                        ordinalOf(c::RowOf(family, code).routine)};
    }
}

constexpr std::array<win16::Relocation, kRelocationCount> MakeRelocations() {
    std::array<win16::Relocation, kRelocationCount> out{};
    std::size_t next = 0;
    AddTable(out, next, conditionTable, c::Family::Condition);
    AddTable(out, next, actionTable, c::Family::Action);
    AddTable(out, next, expressionTable, c::Family::Expression);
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

constexpr void putInfos(Image& image, WORD at, c::Family family) {
    namespace ri = routine_info;
    for (WORD code = 0; code < c::CountOf(family); ++code) {
        const c::Row& item = c::RowOf(family, code);
        const DWORD record = at + ri::kSize * code;
        putWord(image, record + ri::code.offset, code);
        putWord(image, record + ri::flags.offset, item.flags);
        putWord(image, record + ri::paramType1.offset, item.param1);
        putWord(image, record + ri::paramType2.offset, item.param2);
        // Every title comes from the menus: both title ids stay 0.
    }
}

constexpr Image MakeImage() {
    Image image{};
    putInfos(image, conditionInfos, c::Family::Condition);
    putInfos(image, actionInfos, c::Family::Action);
    putInfos(image, expressionInfos, c::Family::Expression);
    return image;
}

constexpr auto kRelocations = MakeRelocations();
constexpr Image kImage = MakeImage();

}  // namespace

const win16::DataImage kDataImage{kImage.data(), kImageSize, kRelocations.data(),
                                  static_cast<WORD>(kRelocations.size())};

}  // namespace yx::dgroup
