// Prints, as a C header for the Wine check (a Win32 program in C), the facts it checks the NE
// file against: record offsets and counts from the library's own headers, the ordinals of the
// routine tables in code order from the data segment's image, the routine codes, and what the
// stand-in's loader reads from the Linux build's resources (strings and menus), so that the
// check compares Wine's reading of the NE file with the stand-in's reading of the same script.
//
// wine_facts MODULE.VNX SCRIPT.rc OUTPUT.h
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "cpp_literal.h"
#include "host/data_segment.h"
#include "host/run_data.h"
#include "module_ordinals.h"
#include "resource_ids.h"
#include "vnhost/codes.h"
#include "win16/farcall.h"
#include "win16/memory.h"
#include "win16/windows.h"

namespace {

using win16::WORD;

// The ordinals that the loader writes into one routine table, in code order.
std::string tableOrdinals(WORD table, WORD count) {
    const win16::DataImage& image = yx::dgroup::kDataImage;
    std::string list = "{";
    for (WORD code = 0; code < count; ++code) {
        for (WORD i = 0; i < image.relocationCount; ++i) {
            if (image.relocations[i].offset == table + 4 * code) {
                list += std::to_string(image.relocations[i].ordinal) + ", ";
            }
        }
    }
    return list + "}";
}

class FarBuffer {
  public:
    FarBuffer() : memory_(win16::GlobalAlloc(win16::GHND, kSize)) {}
    ~FarBuffer() { win16::GlobalFree(memory_); }
    FarBuffer(const FarBuffer&) = delete;
    FarBuffer& operator=(const FarBuffer&) = delete;
    win16::SEGPTR pointer() const { return win16::GlobalLock(memory_); }
    std::string text() const { return win16::ReadFarString(pointer()); }
    static constexpr int kSize = 256;

  private:
    win16::HGLOBAL memory_;
};

// Each item of a menu, depth first: its level, its id (kPopupItemId for a popup) and its text.
void listMenu(std::ostream& out, win16::HMENU menu, int level) {
    const int count = win16::GetMenuItemCount(menu);
    for (int position = 0; position < count; ++position) {
        FarBuffer text;
        win16::GetMenuString(menu, static_cast<WORD>(position), text.pointer(), FarBuffer::kSize,
                             win16::MF_BYPOSITION);
        out << "    {" << level << ", " << win16::GetMenuItemID(menu, position) << ", "
            << tools::CppStringLiteral(text.text()) << "},\n";
        if (const win16::HMENU popup = win16::GetSubMenu(menu, position)) {
            listMenu(out, popup, level + 1);
        }
    }
}

void printResources(std::ostream& out, win16::HINSTANCE instance) {
    out << "static const struct { unsigned id; const char* text; } kStrings[] = {\n";
    for (const WORD id : {IDS_TYPE_TAG, IDS_OBJECT_NAME, IDS_OBJECT_HINT, IDS_DESCRIPTION}) {
        FarBuffer text;
        win16::LoadString(instance, id, text.pointer(), FarBuffer::kSize);
        out << "    {" << id << ", " << tools::CppStringLiteral(text.text()) << "},\n";
    }
    out << "};\n";
    for (const auto& [name, id] :
         {std::pair{"kActionMenu", IDM_ACTIONS}, std::pair{"kConditionMenu", IDM_CONDITIONS},
          std::pair{"kExpressionMenu", IDM_EXPRESSIONS}}) {
        out << "static const MenuLine " << name << "[] = {\n";
        const win16::HMENU menu = win16::LoadMenu(instance, static_cast<WORD>(id));
        listMenu(out, menu, 0);
        win16::DestroyMenu(menu);
        out << "};\n";
    }
    // The menus that the catalogue queries build from them.
    for (const auto& [name, query] : {std::pair{"kConditionQueryMenu", "GETCONDITIONMENU"},
                                      std::pair{"kActionQueryMenu", "GETACTIONMENU"},
                                      std::pair{"kExpressionQueryMenu", "GETEXPRESSIONMENU"}}) {
        out << "static const MenuLine " << name << "[] = {\n";
        const auto menu = win16::CallProc<WORD(win16::DWORD, win16::DWORD, win16::DWORD)>(
            win16::GetProcAddress(instance, query), 0, 0, 0);
        listMenu(out, menu, 0);
        win16::DestroyMenu(menu);
        out << "};\n";
    }
}

void printRecords(std::ostream& out) {
    namespace ri = yx::run_infos;
    namespace oh = yx::object_header;
    namespace rh = yx::run_header;
    namespace o = yx::ordinal;
    namespace d = yx::dgroup;
    out << "#define RUN_INFOS_SIZE " << ri::kSize << "\n"
        << "#define RI_CONDITION_TABLE " << ri::conditionTable.offset << "\n"
        << "#define RI_ACTION_TABLE " << ri::actionTable.offset << "\n"
        << "#define RI_EXPRESSION_TABLE " << ri::expressionTable.offset << "\n"
        << "#define RI_CONDITION_COUNT " << ri::conditionCount.offset << "\n"
        << "#define RI_ACTION_COUNT " << ri::actionCount.offset << "\n"
        << "#define RI_EXPRESSION_COUNT " << ri::expressionCount.offset << "\n"
        << "#define CONDITION_COUNT " << yx::kConditionCount << "\n"
        << "#define ACTION_COUNT " << yx::kActionCount << "\n"
        << "#define EXPRESSION_COUNT " << yx::kExpressionCount << "\n"
        << "#define OH_SIZE " << oh::kSize << "\n"
        << "#define OH_RUN_HEADER " << oh::runHeader.offset << "\n"
        << "#define OH_X " << oh::x.offset << "\n"
        << "#define OH_Y " << oh::y.offset << "\n"
        << "#define OH_MOVABLE_EXTENT " << oh::kMovableExtent << "\n"
        << "#define RH_EXTENT " << rh::kUsedExtent << "\n"
        << "#define RH_RAISE_EVENT " << rh::raiseEvent.offset << "\n"
        << "#define RH_GET_PARAMETER " << rh::getExpressionParameter.offset << "\n"
        << "#define RUN_DATA_SIZE " << yx::run_data::kSize << "\n"
        << "#define EV_IMAGE_CONTEXT " << yx::editor_view::imageContext.offset << "\n"
        << "#define EV_DRAW_TARGET " << yx::editor_view::drawTarget.offset << "\n"
        << "#define EV_EXTENT " << yx::editor_view::kUsedExtent << "\n"
        << "#define DRAW_POSITION_SIZE " << yx::draw_position::kSize << "\n"
        << "#define PATTERN_EVENT_CODE " << yx::kPatternEventCode << "\n"
        << "#define PATTERN_END_CODE " << yx::kPatternEndCode << "\n"
        << "#define DGROUP_LIBRARY_INSTANCE " << d::libraryInstance.offset << "\n"
        << "#define ORDINAL_GETRUNOBJECTINFOS " << o::GETRUNOBJECTINFOS << "\n"
        << "#define ORDINAL_RUNTIMESTUB " << o::RUNTIMESTUB << "\n"
        << "#ifndef __ASSEMBLER__\n"
        << "static const unsigned kConditionOrdinals[] = "
        << tableOrdinals(d::conditionTable, yx::kConditionCount) << ";\n"
        << "static const unsigned kActionOrdinals[] = "
        << tableOrdinals(d::actionTable, yx::kActionCount) << ";\n"
        << "static const unsigned kExpressionOrdinals[] = "
        << tableOrdinals(d::expressionTable, yx::kExpressionCount) << ";\n"
        << "#endif\n";
    namespace a = vnhost::action;
    namespace x = vnhost::expression;
    out << "#define ACT_SET_PARENT " << a::SetParent << "\n"
        << "#define ACT_SET_CHILD " << a::SetChild << "\n"
        << "#define ACT_PIN_CHILD " << a::PinChild << "\n"
        << "#define ACT_LOAD_PATTERN " << a::LoadPattern << "\n"
        << "#define ACT_RUN_PATTERN " << a::RunPattern << "\n"
        << "#define ACT_SET_DISTANCE_OBJECTS " << a::SetDistanceObjects << "\n"
        << "#define ACT_SET_PATTERN_OBJECT " << a::SetPatternObject << "\n"
        << "#define ACT_RUN_COMMAND " << a::RunCommand << "\n"
        << "#define XPR_DISTANCE " << x::Distance << "\n"
        << "#define XPR_CHILD_COUNT " << x::ChildCount << "\n";
}

// The quoted text starting at or after `from` in `line` (no escapes but a closing \0), and
// where it ends; npos when there is none.
std::size_t quotedText(const std::string& line, std::size_t from, std::string& text) {
    const std::size_t open = line.find('"', from);
    const std::size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    if (close == std::string::npos) {
        return std::string::npos;
    }
    text = line.substr(open + 1, close - open - 1);
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\\0") == 0) {
        text.resize(text.size() - 2);
    }
    return close + 1;
}

// The version block's strings, as the resource script writes them: VALUE "Key", "Text\0".
void printVersionStrings(std::ostream& out, const char* script) {
    std::ifstream in(script);
    out << "static const struct { const char* key; const char* text; } kVersionStrings[] = {\n";
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t value = line.find("VALUE ");
        std::string key;
        std::string text;
        if (value == std::string::npos) {
            continue;
        }
        const std::size_t after = quotedText(line, value, key);
        if (after != std::string::npos && quotedText(line, after, text) != std::string::npos) {
            out << "    {" << tools::CppStringLiteral(key) << ", " << tools::CppStringLiteral(text)
                << "},\n";
        }
    }
    out << "};\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: wine_facts MODULE.VNX SCRIPT.rc OUTPUT.h\n";
        return 2;
    }
    const win16::HINSTANCE instance = win16::LoadLibrary(argv[1]);
    if (instance < 32) {
        std::cerr << "wine_facts: cannot load " << argv[1] << "\n";
        return 1;
    }
    std::ostringstream out;
    // The numbers serve the assembler's programs too; the rest is C only.
    out << "/* Generated by wine_facts from the library's headers and the stand-in's reading of "
           "its resources: do not edit. */\n";
    printRecords(out);
    out << "#ifndef __ASSEMBLER__\n"
        << "typedef struct { int level; unsigned id; const char* text; } MenuLine;\n";
    printResources(out, instance);
    printVersionStrings(out, argv[2]);
    out << "#endif\n";
    win16::FreeLibrary(instance);
    std::ofstream file(argv[3]);
    file << out.str();
    return file.flush() ? 0 : 1;
}
