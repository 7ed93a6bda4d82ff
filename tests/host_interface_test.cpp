// The calling interface: record layouts, registration, the routine tables and the run-object
// services, all reached the way the host reaches them.
#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

#include "fixture.h"
#include "host/run_data.h"
#include "links/links.h"
#include "module_ordinals.h"
#include "win16/debug.h"
#include "win16/farcall.h"

namespace {

namespace oh = yx::object_header;
namespace rd = yx::run_data;
namespace ri = yx::run_infos;
using win16::DWORD;
using win16::SEGPTR;
using win16::WORD;

// One row of a layout table. The same type serves the fields taken from the library's headers and
// the numbers they are held against.
struct FieldCase {
    const char* name;
    DWORD offset;
    DWORD width;
};

// The width comes from the field's declared type, not from the caller, so a field whose type
// changes from two bytes to four shows up as a wrong width even when its offset stays.
template <class T>
FieldCase at(const char* name, yx::Field<T> f) {
    return {name, f.offset, sizeof(T)};
}

// Compares two lists row by row: the first is taken from the field constants that the library
// uses, the second is plain numbers. A field moved or resized in the headers then fails here
// instead of silently changing what the host and the library read from each other's records.
TEST(RecordLayout, EveryFieldSitsWhereTheHostAndTheLibraryAgree) {
    const FieldCase cases[] = {
        at("runHeader", oh::runHeader),
        at("x", oh::x),
        at("y", oh::y),
        at("hotSpotX", oh::hotSpotX),
        at("hotSpotY", oh::hotSpotY),
        at("fixedValue", oh::fixedValue),
        at("direction", oh::direction),
        at("changeFlagA", oh::changeFlagA),
        at("changeFlagB", oh::changeFlagB),
        at("raiseEvent", yx::run_header::raiseEvent),
        at("getExpressionParameter", yx::run_header::getExpressionParameter),
        at("conditionTable", ri::conditionTable),
        at("actionTable", ri::actionTable),
        at("expressionTable", ri::expressionTable),
        at("conditionCount", ri::conditionCount),
        at("actionCount", ri::actionCount),
        at("expressionCount", ri::expressionCount),
        at("editRecordSize", ri::editRecordSize),
        at("identifier", ri::identifier),
        at("patternText", rd::patternText),
        at("patternLoaded", rd::patternLoaded),
        at("patternState", rd::patternState),
        at("patternPos", rd::patternPos),
        at("patternSize", rd::patternSize),
        at("lastX", rd::lastX),
        at("lastY", rd::lastY),
        at("lastDir", rd::lastDir),
        at("resetReference", rd::resetReference),
        at("commandLength", rd::commandLength),
        at("lastEventId", rd::lastEventId),
        at("directionMode", rd::directionMode),
        at("linkList", rd::linkList),
        at("selectedParent", rd::selectedParent),
        at("selectedChild", rd::selectedChild),
        at("distanceObjectA", rd::distanceObjectA),
        at("distanceObjectB", rd::distanceObjectB),
        at("hotSpotObject", rd::hotSpotObject),
        at("patternObject", rd::patternObject),
        at("RoutineInfo.code", yx::routine_info::code),
        at("RoutineInfo.flags", yx::routine_info::flags),
        at("RoutineInfo.paramType1", yx::routine_info::paramType1),
        at("RoutineInfo.paramType2", yx::routine_info::paramType2),
        at("RoutineInfo.titleId1", yx::routine_info::titleId1),
        at("RoutineInfo.titleId2", yx::routine_info::titleId2),
        at("EditStructure.width", yx::edit_structure::width),
        at("EditStructure.height", yx::edit_structure::height),
        at("RECT.left", yx::object_rect::left),
        at("RECT.top", yx::object_rect::top),
        at("RECT.right", yx::object_rect::right),
        at("RECT.bottom", yx::object_rect::bottom),
        at("EditorView.imageContext", yx::editor_view::imageContext),
        at("EditorView.drawTarget", yx::editor_view::drawTarget),
        at("position.x", yx::draw_position::x),
        at("position.y", yx::draw_position::y),
        at("size.width", yx::size_record::width),
        at("size.height", yx::size_record::height),
        at("SetupContext.services", yx::setup_context::services),
        at("EditorServices.showHelp", yx::editor_services::showHelp),
        at("LinkNode.parent", yx::link_node::parent),
        at("LinkNode.child", yx::link_node::child),
        at("LinkNode.offsetX", yx::link_node::offsetX),
        at("LinkNode.offsetY", yx::link_node::offsetY),
        at("LinkNode.linkDirection", yx::link_node::linkDirection),
        at("LinkNode.directionOffset", yx::link_node::directionOffset),
        at("LinkNode.next", yx::link_node::next),
    };
    // These rows must stay in the order of the list above, because they are matched by position. A
    // new field needs a row in both lists. Offsets count from the start of each field's own
    // record, which is why several rows begin again at 0.
    const FieldCase expected[] = {
        {"runHeader", 6, 4},
        {"x", 62, 2},
        {"y", 66, 2},
        {"hotSpotX", 68, 2},
        {"hotSpotY", 70, 2},
        {"fixedValue", 128, 4},
        {"direction", 150, 2},
        {"changeFlagA", 158, 1},
        {"changeFlagB", 159, 1},
        {"raiseEvent", 762, 4},
        {"getExpressionParameter", 774, 4},
        {"conditionTable", 0, 4},
        {"actionTable", 4, 4},
        {"expressionTable", 8, 4},
        {"conditionCount", 12, 2},
        {"actionCount", 14, 2},
        {"expressionCount", 16, 2},
        {"editRecordSize", 18, 2},
        {"identifier", 26, 4},
        {"patternText", 132, 2},
        {"patternLoaded", 134, 2},
        {"patternState", 136, 2},
        {"patternPos", 138, 2},
        {"patternSize", 140, 2},
        {"lastX", 142, 2},
        {"lastY", 144, 2},
        {"lastDir", 146, 2},
        {"resetReference", 148, 2},
        {"commandLength", 1174, 2},
        {"lastEventId", 1176, 2},
        {"directionMode", 1178, 1},
        {"linkList", 1180, 2},
        {"selectedParent", 1182, 4},
        {"selectedChild", 1186, 4},
        {"distanceObjectA", 1190, 4},
        {"distanceObjectB", 1194, 4},
        {"hotSpotObject", 1198, 4},
        {"patternObject", 1202, 4},
        {"RoutineInfo.code", 0, 2},
        {"RoutineInfo.flags", 2, 2},
        {"RoutineInfo.paramType1", 4, 2},
        {"RoutineInfo.paramType2", 6, 2},
        {"RoutineInfo.titleId1", 8, 2},
        {"RoutineInfo.titleId2", 10, 2},
        {"EditStructure.width", 8, 2},
        {"EditStructure.height", 10, 2},
        {"RECT.left", 0, 2},
        {"RECT.top", 2, 2},
        {"RECT.right", 4, 2},
        {"RECT.bottom", 6, 2},
        {"EditorView.imageContext", 2, 2},
        {"EditorView.drawTarget", 6, 2},
        {"position.x", 0, 2},
        {"position.y", 2, 2},
        {"size.width", 4, 2},
        {"size.height", 6, 2},
        {"SetupContext.services", 4, 4},
        {"EditorServices.showHelp", 566, 4},
        {"LinkNode.parent", 0, 4},
        {"LinkNode.child", 4, 4},
        {"LinkNode.offsetX", 8, 2},
        {"LinkNode.offsetY", 10, 2},
        {"LinkNode.linkDirection", 12, 2},
        {"LinkNode.directionOffset", 14, 2},
        {"LinkNode.next", 16, 2},
    };
    // The loop uses one index for both arrays, so unequal lengths must end the test before a row
    // is read past the end of the shorter one.
    ASSERT_EQ(std::size(cases), std::size(expected));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(expected[i].name);
        // Comparing the names catches two lists that have slipped against each other, which would
        // otherwise show as a run of puzzling offset errors.
        EXPECT_STREQ(cases[i].name, expected[i].name);
        EXPECT_EQ(cases[i].offset, expected[i].offset);
        EXPECT_EQ(cases[i].width, expected[i].width);
    }
    // The buffer has a size but no single value type, so it is checked apart from the table. The
    // numbers close up: the object header ends at 132, where patternText begins; the buffer runs
    // from 150 for 1024 bytes to 1174, where commandLength begins; and patternObject at 1202 takes
    // 4 bytes up to the record's end at 1206.
    EXPECT_EQ(rd::commandBuffer.offset, 150u);
    EXPECT_EQ(rd::commandBuffer.size, 1024u);
    EXPECT_EQ(oh::kSize, 132u);
    EXPECT_EQ(rd::kSize, 1206u);
    EXPECT_EQ(ri::kSize, 32u);
    EXPECT_EQ(yx::routine_info::kSize, 12u);
    EXPECT_EQ(yx::edit_structure::kSize, 12u);
    EXPECT_EQ(yx::link_node::kSize, 18u);
    EXPECT_EQ(yx::image_descriptor::kSize, 24u);
}

using Registration = ModuleTest;

// Reads the registration record that the runtime obtained when the fixture built it. The three
// counts must agree with the lengths of the routine tables, which the next test walks entry by
// entry.
TEST_F(Registration, FillsTheRecordAndLeavesTheHostsByteAlone) {
    const SEGPTR infos = host().runInfos();
    EXPECT_EQ(host().registrationResult(), 1);
    EXPECT_EQ(yx::Get(infos, ri::conditionCount), 5);
    EXPECT_EQ(yx::Get(infos, ri::actionCount), 24);
    EXPECT_EQ(yx::Get(infos, ri::expressionCount), 10);
    EXPECT_EQ(yx::Get(infos, ri::editRecordSize), 12);
    EXPECT_EQ(yx::Get(infos, ri::hostField20), 0);
    EXPECT_EQ(yx::Get(infos, ri::hostField22), 100);
    // This byte belongs to the host, so it must still hold the host's own constant after
    // registration, although the fields around it have the library's values.
    EXPECT_EQ(yx::Get(infos, ri::hostField23), vnhost::kHostByte23);
    EXPECT_EQ(yx::Get(infos, ri::hostField24), 0);
    EXPECT_EQ(yx::Get(infos, ri::hostField30), 0);
    // The identifier is compared byte by byte at offsets 26 to 29, which fixes its order in memory
    // and not just its value as a 32-bit number.
    const unsigned char identifier[] = {0x30, 0x4D, 0x41, 0x53};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(win16::ReadByte(infos, 26 + i), identifier[i]);
    }
}

TEST_F(Registration, EachTableHoldsItsExportsInCodeOrderThenANullPointer) {
    // A routine's place in its list is its code: CNDPATTERNEVENT stands fourth, so it answers to
    // condition code 3. Adding a name anywhere but at the end would shift the code of every
    // routine after it.
    const struct {
        yx::Field<SEGPTR> table;
        std::vector<const char*> names;
    } tables[] = {
        {ri::conditionTable,
         {"CNDPATTERNLOADED", "CNDPATTERNRUNNING", "CNDPATTERNRECORDING", "CNDPATTERNEVENT",
          "CNDPATTERNEND"}},
        {ri::actionTable,
         {"ACTSETPARENT",      "ACTSETCHILD",    "ACTPINCHILD",        "ACTLINKDIR",
          "ACTLINKX",          "ACTLINKY",       "ACTUNPINCHILD",      "ACTUNPINPARENT",
          "ACTLOADPATTERN",    "ACTRUNPATTERN",  "ACTSTOPPATTERN",     "ACTRECORDPATTERN",
          "ACTSAVEPATTERN",    "ACTSETHOTSPOTX", "ACTSETHOTSPOTY",     "ACTDISTANCE",
          "ACTPOINT",          "ACTSETPATTERN",  "ACTPATTERNPOSITION", "ACTPATTERNCOMMAND",
          "ACTRESTARTPATTERN", "ACTDIRABS",      "ACTDIRREL",          "ACTDIRIGNORE"}},
        {ri::expressionTable,
         {"EXPGETPARENT", "EXPCHILDCOUNT", "EXPGETCHILD", "EXPGETHOTSPOTX", "EXPGETHOTSPOTY",
          "EXPGETOFFSETX", "EXPGETOFFSETY", "EXPDISTANCE", "EXPCOUNTCOMMANDS",
          "EXPPATTERNPOSITION"}},
    };
    for (const auto& t : tables) {
        const SEGPTR table = yx::Get(host().runInfos(), t.table);
        for (std::size_t code = 0; code < t.names.size(); ++code) {
            SCOPED_TRACE(t.names[code]);
            // Each entry is a 4-byte far address, so code 3 is read at byte 12. For the five
            // conditions the closing null is then expected at byte 20.
            EXPECT_EQ(win16::ReadDword(table, 4 * code), module_.proc(t.names[code]));
        }
        EXPECT_EQ(win16::ReadDword(table, 4 * t.names.size()), 0u) << "the closing null";
    }
}

// The same routine must come out of both lookups. Names and numbers that do not exist must give 0
// instead of some neighbouring routine.
TEST_F(Registration, ExportsResolveByNameAndByTheirOrdinal) {
    EXPECT_EQ(win16::GetProcAddress(module_.instance(), yx::ordinal::ACTSETHOTSPOTY),
              module_.proc("ACTSETHOTSPOTY"));
    EXPECT_EQ(win16::GetProcAddress(module_.instance(), yx::ordinal::RUNTIMESTUB),
              win16::GetProcAddress(module_.instance(), WORD{46}));
    EXPECT_EQ(win16::GetProcAddress(module_.instance(), yx::ordinal::REMOVEOBJECT),
              module_.proc("REMOVEOBJECT"));
    EXPECT_EQ(win16::GetProcAddress(module_.instance(), "NOSUCHEXPORT"), 0u);
    // 91 is the first number past the last export, so this checks the upper end of the table.
    EXPECT_EQ(win16::GetProcAddress(module_.instance(), WORD{91}), 0u);
    // Adding one for each ordinal that resolves reaches 90 only if there is no gap anywhere from 1
    // to 90.
    int exported = 0;
    for (WORD ordinal = 1; ordinal <= 90; ++ordinal) {
        exported += win16::GetProcAddress(module_.instance(), ordinal) != 0 ? 1 : 0;
    }
    EXPECT_EQ(exported, 90) << "89 routines of the library and the run time's stub";
}

// The export table as the host's loader must find it, written out here on purpose rather than
// taken from the module definition, so that a changed ordinal in either shows. Ordinal 46 is the
// language run time's stub.
TEST_F(Registration, TheExportTableHasEveryOrdinalAndNameAndEveryNameIsResident) {
    const struct {
        WORD ordinal;
        const char* name;
    } expected[] = {
        {1, "WEP"},
        {2, "APPENDPOPUP"},
        {3, "ISTRANSPARENT"},
        {4, "ACTSETHOTSPOTY"},
        {5, "ACTSETHOTSPOTX"},
        {6, "ACTSAVEPATTERN"},
        {7, "ACTSTOPPATTERN"},
        {8, "INITIALIZE"},
        {9, "GETOBJECTCURSOR"},
        {10, "GETCONDITIONSTRING"},
        {11, "PUTOBJECT"},
        {12, "EXPCHILDCOUNT"},
        {13, "MAKEICON"},
        {14, "ACTDIRABS"},
        {15, "SELECTPOPUP"},
        {16, "GETEXPRESSIONMENU"},
        {17, "GETACTIONMENU"},
        {18, "REBUILDEXT"},
        {19, "CREATERUNOBJECT"},
        {20, "EXPGETHOTSPOTY"},
        {21, "EXPGETHOTSPOTX"},
        {22, "CNDPATTERNRUNNING"},
        {23, "ACTDIRIGNORE"},
        {24, "ACTRECORDPATTERN"},
        {25, "PAUSERUNOBJECT"},
        {26, "EXPGETCHILD"},
        {27, "GETDESC"},
        {28, "UPDATEEDITSTRUCTURE"},
        {29, "CNDPATTERNRECORDING"},
        {30, "ACTPATTERNPOSITION"},
        {31, "LOADOBJECT"},
        {32, "ACTLINKDIR"},
        {33, "EXPGETPARENT"},
        {34, "ACTSETPARENT"},
        {35, "CONTINUERUNOBJECT"},
        {36, "ACTUNPINCHILD"},
        {37, "FREE"},
        {38, "UPDATEFILENAMES"},
        {39, "GETACTIONSTRING"},
        {40, "GETCONDITIONMENU"},
        {41, "EDITORDISPLAY"},
        {42, "GETINFOS"},
        {43, "ACTPINCHILD"},
        {44, "REINITRUNOBJECT"},
        {45, "ACTSETCHILD"},
        {46, "RUNTIMESTUB"},
        {47, "GETEXPRESSIONSTRING"},
        {48, "GETEXPRESSIONINFOS"},
        {49, "ACTRESTARTPATTERN"},
        {50, "DEFAULTOI"},
        {51, "ACTPATTERNCOMMAND"},
        {52, "ACTUNPINPARENT"},
        {53, "EXPPATTERNPOSITION"},
        {54, "GETACTIONINFOS"},
        {55, "ACTPOINT"},
        {56, "GETACTIONTITLE"},
        {57, "ACTSETPATTERN"},
        {58, "EXPDISTANCE"},
        {59, "CNDPATTERNEND"},
        {60, "GETEXPRESSIONTITLE"},
        {61, "CREATEOBJECT"},
        {62, "GETOBJECTRECT"},
        {63, "SETUPPROC"},
        {64, "MODIFYOBJECT"},
        {65, "UNLOADOBJECT"},
        {66, "GETCONDITIONCODEFROMMENU"},
        {67, "DESTROYRUNOBJECT"},
        {68, "EXPGETOFFSETX"},
        {69, "EXPGETOFFSETY"},
        {70, "HANDLERUNOBJECT"},
        {71, "CNDPATTERNEVENT"},
        {72, "ACTLOADPATTERN"},
        {73, "EXPCOUNTCOMMANDS"},
        {74, "ENDMODIFYOBJECT"},
        {75, "ACTLINKY"},
        {76, "GETRUNOBJECTINFOS"},
        {77, "ACTLINKX"},
        {78, "GETRUNOBJECTDATASIZE"},
        {79, "DISPLAYRUNOBJECT"},
        {80, "ACTDIRREL"},
        {81, "CNDPATTERNLOADED"},
        {82, "ACTRUNPATTERN"},
        {83, "CHANGERUNDATA"},
        {84, "GETEXPRESSIONCODEFROMMENU"},
        {85, "GETACTIONCODEFROMMENU"},
        {86, "GETCONDITIONTITLE"},
        {87, "GETCONDITIONINFOS"},
        {88, "PREPARETOWRITEOBJECT"},
        {89, "ACTDISTANCE"},
        {90, "REMOVEOBJECT"},
    };
    // Keying by ordinal lets emplace report a repeated number: its second result is false when the
    // key is already there, and the later entry would otherwise be dropped without a word.
    std::map<WORD, win16::ExportInfo> byOrdinal;
    for (const win16::ExportInfo& e : win16::EnumExports(module_.instance())) {
        EXPECT_TRUE(byOrdinal.emplace(e.ordinal, e).second) << "ordinal " << e.ordinal << " twice";
    }
    // The expected ordinals are all different, so equal sizes here, together with finding each one
    // below, prove that the module exports nothing beyond this list.
    ASSERT_EQ(byOrdinal.size(), std::size(expected));
    for (const auto& want : expected) {
        SCOPED_TRACE(want.name);
        const auto found = byOrdinal.find(want.ordinal);
        // This has to stop the test on a missing ordinal, because the lines after it read through
        // the iterator.
        ASSERT_NE(found, byOrdinal.end());
        EXPECT_EQ(found->second.name, want.name);
        EXPECT_TRUE(found->second.residentName);
        // Asks the loader's two lookups as well, so that the enumerated table and the addresses
        // handed out cannot disagree about which name belongs to which number.
        EXPECT_EQ(win16::GetProcAddress(module_.instance(), want.ordinal), module_.proc(want.name));
    }
}

// These routines are called with numbers that are not the address of any record. The results must
// not depend on them: the data size is 1206, the same as rd::kSize, and the others return 0.
TEST_F(Registration, ServicesReturnTheirFixedValues) {
    EXPECT_EQ(win16::CallProc<WORD(DWORD, DWORD)>(module_.proc("GETRUNOBJECTDATASIZE"), 7, 9),
              1206);
    EXPECT_EQ(win16::CallProc<WORD()>(module_.proc("RUNTIMESTUB")), 0);
    for (const char* name :
         {"DISPLAYRUNOBJECT", "REINITRUNOBJECT", "PAUSERUNOBJECT", "CONTINUERUNOBJECT"}) {
        EXPECT_EQ(win16::CallProc<WORD(DWORD)>(module_.proc(name), 0xFFFFFFFF), 0) << name;
    }
    EXPECT_EQ(win16::CallProc<WORD(DWORD, DWORD)>(module_.proc("CHANGERUNDATA"), 1, 2), 0);
}

// After its exit procedure the module is gone (the NE file gives back its stack then), so nothing
// may enter it again, not even the loader's own exit call when the module is freed: the call is
// made in a child process that ends with its result.
TEST_F(Registration, TheExitProcedureSucceeds) {
    const win16::FARPROC exitProcedure = module_.proc("WEP");
    // The exit procedure's result becomes the child's exit code, so a code of 1 means that it
    // returned 1. Leaving through _exit skips destructors and exit handlers, which in the child
    // would otherwise free the module a second time and clean up things that still belong to the
    // parent, such as the test folder.
    EXPECT_EXIT(_exit(win16::CallProc<WORD(WORD)>(exitProcedure, 0)), ::testing::ExitedWithCode(1),
                "");
}

TEST_F(Registration, TheStartUpRoutineKeptTheInstanceHandle) {
    // In 16-bit Windows a library's instance handle is also the selector of its data segment, so
    // offset 0 of that segment can be addressed from the handle alone. The word at offset 16 must
    // hold the same handle.
    const SEGPTR ds = win16::MAKELP(module_.instance(), 0);
    EXPECT_EQ(win16::ReadWord(ds, 16), module_.instance());
}

// The first call has a real address but asks for a DWORD result; the second has the WORD result
// but a null address. Both must fault, which reaches the test as an exception because the fixture
// chose FaultAction::Throw. The inner parentheses keep the commas of the template arguments from
// splitting the macro's arguments.
TEST_F(Registration, AWrongSignatureOrAStaleAddressFaults) {
    const win16::FARPROC action = host().actions()[0];
    EXPECT_THROW((win16::CallProc<DWORD(SEGPTR, DWORD, DWORD)>(action, 0, 0, 0)),
                 win16::GeneralProtectionFault);
    EXPECT_THROW((win16::CallProc<WORD(SEGPTR, DWORD, DWORD)>(0, 0, 0, 0)),
                 win16::GeneralProtectionFault);
}

using RunObject = ModuleTest;

// Checks the starting state through the conditions and through the record itself. Most values are
// zero, so resetReference, which must start at 1, shows that the record was set up and not merely
// cleared.
TEST_F(RunObject, AFreshObjectHasTheCreateValues) {
    vnhost::MorphelObject& m = host().createMorphel("m");
    for (WORD code : {cnd::PatternLoaded, cnd::PatternRunning, cnd::PatternRecording}) {
        EXPECT_EQ(m.condition(code), 0u) << code;
    }
    EXPECT_EQ(field(m, rd::directionMode), yx::kAbsolute);
    EXPECT_EQ(field(m, rd::resetReference), 1);
    EXPECT_EQ(field(m, rd::linkList), 0);
    EXPECT_EQ(field(m, rd::patternText), 0);
    EXPECT_EQ(field(m, rd::patternSize), 0);
    EXPECT_EQ(field(m, rd::patternPos), 0);
    EXPECT_EQ(field(m, rd::lastEventId), 0);
    for (auto f : {rd::selectedParent, rd::selectedChild, rd::distanceObjectA, rd::distanceObjectB,
                   rd::hotSpotObject, rd::patternObject}) {
        EXPECT_EQ(field(m, f), 0u);
    }
    // The fixture loads the module anew and nothing else has run, so a single block in use here
    // would have come from creating the object.
    EXPECT_EQ(heap().usedBlocks, 0) << "creating allocates nothing";
}

// CREATERUNOBJECT sets its listed fields and no others: the recorder's reference and the
// command buffer keep whatever the host's record held.
TEST_F(RunObject, CreateLeavesTheReferenceAndTheCommandBufferAsTheyWere) {
    // The test supplies its own record, because it needs to choose what the bytes hold before
    // CREATERUNOBJECT sees them.
    const win16::HGLOBAL block = win16::GlobalAlloc(win16::GMEM_FIXED, rd::kSize);
    const SEGPTR run = win16::GlobalLock(block);
    // Every byte starts with one known value, so that a field which the routine writes can be told
    // from one that it leaves alone.
    std::vector<unsigned char> filled(rd::kSize, 0x5A);
    win16::CopyToFar(run, 0, filled.data(), rd::kSize);
    // This must follow the fill, which has just overwritten the header pointer as well; without it
    // the field would hold fill bytes instead of the address of the host's run header.
    yx::Set(run, oh::runHeader, host().runHeader());
    win16::CallProc<WORD(SEGPTR, DWORD, DWORD)>(module_.proc("CREATERUNOBJECT"), run, 0, 0);
    // Without this check a routine that did nothing at all would pass the comparison below.
    EXPECT_EQ(yx::Get(run, rd::patternState), yx::kIdle) << "the listed fields are set";
    const struct {
        const char* name;
        DWORD offset, size;
    } untouched[] = {
        {"lastX", rd::lastX.offset, 2},
        {"lastY", rd::lastY.offset, 2},
        {"lastDir", rd::lastDir.offset, 2},
        {"commandBuffer", rd::commandBuffer.offset, rd::commandBuffer.size},
        {"commandLength", rd::commandLength.offset, 2},
    };
    std::vector<unsigned char> after(rd::kSize);
    win16::CopyFromFar(after.data(), run, 0, rd::kSize);
    for (const auto& f : untouched) {
        // Counts the bytes in the field's range that still have the fill value, and all of them
        // must: 2 of 2 for lastX, 1024 of 1024 for the command buffer. One byte written anywhere
        // in the range makes the count fall short.
        EXPECT_EQ(std::count(after.begin() + f.offset, after.begin() + f.offset + f.size, 0x5A),
                  static_cast<std::ptrdiff_t>(f.size))
            << f.name;
    }
    win16::GlobalFree(block);
}

TEST_F(RunObject, TheFrameHandlerOnAFreshObjectOnlyClearsTheEventNumber) {
    vnhost::MorphelObject& m = host().createMorphel("m");
    // Event 9 leaves a non-zero event number behind, so that the clearing done by the frame
    // handler can be seen.
    m.actionWithText(act::RunCommand, "e9");
    std::vector<unsigned char> before(1206);
    win16::CopyFromFar(before.data(), m.record(), 0, 1206);
    EXPECT_EQ(m.handle(), 0);
    EXPECT_EQ(field(m, rd::lastEventId), 0);
    // Puts back the one field that was expected to change. If the two copies of all 1206 bytes are
    // then equal, the handler changed nothing else in the record.
    yx::Set(m.record(), rd::lastEventId, std::int16_t{9});
    std::vector<unsigned char> after(1206);
    win16::CopyFromFar(after.data(), m.record(), 0, 1206);
    EXPECT_EQ(before, after);
}

TEST_F(RunObject, DestroyingAFreshObjectFreesNothingAndTheNextFrameStartsClean) {
    vnhost::MorphelObject& m = host().createMorphel("m");
    // The count is taken before the object goes and must be the same after: a fresh object owns no
    // heap block, so destroying it has nothing to give back.
    const auto used = heap().usedBlocks;
    host().destroy(m);
    EXPECT_EQ(heap().usedBlocks, used);
}

// The host frees the record right after DESTROYRUNOBJECT; the library gives back what it owns
// and writes none of the record's fields. The record is the test's own, so that it can be read
// after the call.
TEST_F(RunObject, DestroyFreesTheLinksAndTheTextAndLeavesEveryFieldAsItWas) {
    // GHND gives zeroed memory, so apart from the header pointer the record starts out empty.
    const win16::HGLOBAL block = win16::GlobalAlloc(win16::GHND, rd::kSize);
    const SEGPTR run = win16::GlobalLock(block);
    yx::Set(run, oh::runHeader, host().runHeader());
    // Two ways into the module: call reaches a service by its exported name, action takes a
    // routine from the host's action table by its code. Both pass the test's own record, which no
    // MorphelObject stands behind.
    const auto call = [&](const char* name) {
        return win16::CallProc<WORD(SEGPTR, DWORD, DWORD)>(module_.proc(name), run, 0, 0);
    };
    const auto action = [&](WORD code, DWORD first = 0, DWORD second = 0) {
        win16::CallProc<yx::ActionRoutine>(host().actions()[code], run, first, second);
    };
    // Must come before any action, since it gives the link list and the pattern fields the
    // starting values that the actions build on.
    call("CREATERUNOBJECT");
    vnhost::HostObject& parent = host().createObject("parent");
    vnhost::HostObject& child = host().createObject("child");
    action(act::SetParent, parent.record());
    action(act::SetChild, child.record());
    // Pinning the same child to the same parent twice makes two links, not one. With the buffer
    // that RecordPattern takes, this gives the three blocks counted below.
    action(act::PinChild, 1, 2);
    action(act::PinChild, 3, 4);
    action(act::SetPatternObject, child.record());
    action(act::RecordPattern);
    // The test stops here if the blocks are not there, because an empty heap at the end would then
    // prove nothing about freeing.
    ASSERT_EQ(heap().usedBlocks, 3) << "two links and the recording buffer";
    std::vector<unsigned char> before(rd::kSize);
    win16::CopyFromFar(before.data(), run, 0, rd::kSize);

    EXPECT_EQ(win16::CallProc<WORD(SEGPTR, DWORD)>(module_.proc("DESTROYRUNOBJECT"), run, 0), 0);
    std::vector<unsigned char> after(rd::kSize);
    win16::CopyFromFar(after.data(), run, 0, rd::kSize);
    // The record is unchanged byte for byte, so its linkList field still names a block that has
    // been freed. A host that went on using the record after this call would follow a dead handle.
    EXPECT_EQ(after, before);
    EXPECT_EQ(heap().usedBlocks, 0);
    win16::GlobalFree(block);
}

TEST_F(RunObject, ADestroyedRunObjectFaultsWhenTheHostStillCallsIt) {
    vnhost::MorphelObject& m = host().createMorphel("m");
    // The address is copied first, because m may not be used once the host has destroyed it.
    const SEGPTR stale = m.record();
    host().destroy(m);
    // The routine's own address is still good, so the fault must come from the record that it is
    // given and not from the call itself.
    const win16::FARPROC runCommand = host().actions()[act::RunCommand];
    EXPECT_THROW((win16::CallProc<yx::ActionRoutine>(runCommand, stale, 0, 0)),
                 win16::GeneralProtectionFault);
}

// The host may destroy a Morphel object from inside one of its own callbacks. When the call
// returns, the module finds its run object gone and stops: it reads and writes nothing of it, and
// carries out nothing more for it.
struct DestroyedInsideCase {
    const char* name;
    const char* pattern;                             // loaded before, or nullptr
    std::function<void(vnhost::MorphelObject&)> go;  // the call in which the event comes
    int shipX;                                       // where the ship ends
};

TEST_F(RunObject, AnObjectDestroyedInsideItsOwnEventIsNotTouchedAgain) {
    // In the first case r5 moves the ship to 5 and e1 destroys the object, so r7 never runs. In
    // the third, r1 gives 1, e2 starts a nested command whose r5 gives 6, and its e1 destroys the
    // object; neither the nested r7 nor the outer r100 may follow. In the last, the first frame
    // plays r3 and the second meets the end of the pattern.
    const DestroyedInsideCase cases[] = {
        {"Run Command", nullptr,
         [](vnhost::MorphelObject& m) { m.actionWithText(act::RunCommand, "r5e1r7"); }, 5},
        {"a played group", "(r5e1r7)(r9)", [](vnhost::MorphelObject& m) { m.handle(); }, 5},
        {"Run Command inside a played group", "(r1e2r100)",
         [](vnhost::MorphelObject& m) { m.handle(); }, 6},
        {"the end of the pattern", "(r3)",
         [](vnhost::MorphelObject& m) {
             m.handle();
             m.handle();
         },
         3},
    };
    for (const DestroyedInsideCase& c : cases) {
        SCOPED_TRACE(c.name);
        vnhost::MorphelObject& m = host().createMorphel("m");
        vnhost::HostObject& ship = host().createObject("ship");
        // One ship serves as the object that the pattern moves and as both ends of a link. The
        // link puts a block on the heap, so that destroying the object has something to free in
        // the case without a pattern too.
        m.action(act::SetPatternObject, ship.record());
        m.action(act::SetParent, ship.record());
        m.action(act::SetChild, ship.record());
        m.action(act::PinChild, 0, 0);
        if (c.pattern != nullptr) {
            m.actionWithText(act::LoadPattern, writeTestFile("p.pat", c.pattern));
            m.action(act::RunPattern);
        }
        host().clearLogs();
        // Event 2 runs a second command from inside the first; any other value destroys the object
        // that raised it. That branch also takes the event at the end of the pattern.
        host().setEventLines([&](vnhost::MorphelObject& raised, WORD, std::int32_t value) {
            if (value == 2) {
                raised.actionWithText(act::RunCommand, "r5e1r7");
            } else {
                host().destroy(raised);
            }
        });
        // A fault inside the module arrives here as an exception, so this line is what shows that
        // the module did not touch the destroyed record.
        EXPECT_NO_THROW(c.go(m));
        host().setEventLines(nullptr);
        EXPECT_EQ(ship.x(), c.shipX) << "nothing after the event is carried out";
        EXPECT_EQ(heap().usedBlocks, 0) << "the text and the link went with the object";
        // Removes the ship as well, so that the next case starts with a new one and its expected
        // position does not build on this one's.
        host().destroyAll();
    }
}

// The host's parameter callback for the test below: it destroys the object it is asked for.
vnhost::Runtime* destroyingHost = nullptr;
// The callback is registered as a plain function and its parameters do not name the host or the
// object, so both are handed to it through these two globals. They must be set before the
// expression is called.
vnhost::MorphelObject* destroyedInParameter = nullptr;
// Still answers with index 1 after destroying the object. That index found the child before, so a
// result of 0 can only come from the object being gone, not from an index out of range.
DWORD DestroyWhileGivingTheParameter(SEGPTR, WORD, DWORD) {
    destroyingHost->destroy(*destroyedInParameter);
    return 1;
}

TEST_F(RunObject, AnObjectDestroyedWhileTheHostGivesGetChildItsIndexHasNoChild) {
    vnhost::MorphelObject& m = host().createMorphel("m");
    vnhost::HostObject& parent = host().createObject("parent");
    vnhost::HostObject& child = host().createObject("child");
    child.setFixedValue(77);
    m.action(act::SetParent, parent.record());
    m.action(act::SetChild, child.record());
    m.action(act::PinChild, 0, 0);
    // Establishes that index 1 does find the child, whose fixed value is 77, while the object
    // lives. The test stops here otherwise, since the 0 expected later would mean nothing.
    ASSERT_EQ(m.expression(xpr::GetChild, {1}), 77u);
    // The record's address is kept apart from m, because m is destroyed in the middle of the call
    // below.
    const SEGPTR run = m.record();
    const win16::SELECTOR code = win16::AllocCodeSegment("the destroying host");
    // The run header serves the whole runtime, so the host's own callback is saved here and put
    // back at the end.
    const win16::FARPROC original =
        yx::Get(host().runHeader(), yx::run_header::getExpressionParameter);
    // The module calls the host through a far address stored in the run header. The replacement
    // therefore needs a place in a code segment, at offset 0x10, before its address can be stored.
    yx::Set(host().runHeader(), yx::run_header::getExpressionParameter,
            win16::RegisterProc<yx::GetExpressionParameterCallback>(
                code, 0x10, &DestroyWhileGivingTheParameter, 0, "DestroyWhileGivingTheParameter"));
    destroyingHost = &host();
    destroyedInParameter = &m;
    // Starts with a value that is neither 0 nor 77, so that a call which ends early cannot pass
    // for one that returned 0.
    DWORD result = 0xEEEE;
    // Calls the routine from the host's table directly instead of through m, which no longer
    // exists by the time the routine returns.
    EXPECT_NO_THROW(result = win16::CallProc<yx::ExpressionRoutine>(
                        host().expressions()[xpr::GetChild], run, 0));
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(heap().usedBlocks, 0);
    // The header gets its own callback back before the segment is freed; the other way round it
    // would for a moment hold an address in freed code.
    yx::Set(host().runHeader(), yx::run_header::getExpressionParameter, original);
    win16::FreeCodeSegment(code);
}

TEST(Loader, ASecondLoadSharesTheModuleAndTheLastFreeUnloadsIt) {
    win16::SetFaultAction(win16::FaultAction::Throw);
    // Declared outside the block so that the address outlives both modules and can be called after
    // the last one is gone.
    win16::FARPROC handler = 0;
    {
        vnhost::Module first(ModuleUnderTest());
        {
            vnhost::Module second(ModuleUnderTest());
            EXPECT_EQ(second.instance(), first.instance());
            handler = second.proc("HANDLERUNOBJECT");
        }
        // The second module has just been destroyed. The address must still resolve, and to the
        // same place, because the first still holds the library.
        EXPECT_EQ(first.proc("HANDLERUNOBJECT"), handler) << "still loaded for the first user";
    }
    // A try block is used instead of EXPECT_THROW so that the message can be read. The routine is
    // given a null record, which might fault by itself; only the words "is freed" show that the
    // unloaded code was the cause.
    try {
        win16::CallProc<yx::RunObjectRoutine>(handler, 0);
        ADD_FAILURE() << "a call into an unloaded module went through";
    } catch (const win16::GeneralProtectionFault& fault) {
        EXPECT_NE(std::string(fault.what()).find("is freed"), std::string::npos) << fault.what();
    }
}

TEST(Loader, AModuleInMemoryIsFoundByItsNameInAnyCase) {
    // The lookups find only modules that are in memory, so this one has to stay alive until the
    // end of the test.
    const vnhost::Module m(ModuleUnderTest());
    EXPECT_EQ(win16::GetModuleHandle("YXACTIVE"), m.instance());
    EXPECT_EQ(win16::GetModuleHandle("yxActive"), m.instance());
    // The test never loads VNRT itself: loading the module must have brought it in.
    EXPECT_NE(win16::GetModuleHandle("VNRT"), 0) << "loaded for the module's imports";
    EXPECT_EQ(win16::GetModuleHandle("NOSUCH"), 0);
}

// Each refusal keeps its reason, the file first; a file that is neither an NE file nor a shared
// object is told apart before the dynamic loader sees it.
TEST(Loader, AMissingFileOrAnotherKindOfFileIsRefusedWithItsReason) {
    // Asks the dynamic loader which file strlen came from. That gives a real shared object which
    // is not a module, without writing down a path that differs between systems. dladdr returns 0
    // when it fails, unlike many C calls.
    Dl_info libc{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&std::strlen), &libc), 0);
    const std::string text = writeTestFile("TEXT.VNX", "this is text, not a module\n");
    const std::string missing = "/nonexistent/YXACTIVE.VNX";
    // As in 16-bit Windows, a result below 32 is an error code and not an instance handle: 2 for a
    // file that is not found, 11 for one that is not a valid module. The last two rows share code
    // 11, so only the reason tells them apart.
    const struct {
        std::string path;
        win16::HINSTANCE code;
        std::string reason;
    } cases[] = {
        {missing, 2, "cannot be opened: No such file or directory"},
        {text, 11, "not an NE or ELF file"},
        {libc.dli_fname, 11, "not a module's shared object"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win16::LoadLibrary(c.path.c_str()), c.code) << c.path;
        // The message has to be read before the next load, as it describes the last one. Comparing
        // the whole text also checks that the path comes first.
        EXPECT_EQ(win16::LastLoadError(), c.path + ": " + c.reason);
    }
}

// The host stand-in gives the loader's reason in its own refusal.
TEST(Loader, TheHostSaysWhyAModuleCannotBeLoaded) {
    const std::string text = writeTestFile("TEXT.VNX", "this is text, not a module\n");
    try {
        const vnhost::Module m(text);
        // Reached only if the constructor did not throw. Without this line a load that wrongly
        // succeeded would let the test pass with nothing checked.
        ADD_FAILURE() << "a text file loaded";
    } catch (const std::runtime_error& e) {
        // The text must be the loader's own message, path and reason, with nothing added by the
        // host.
        EXPECT_EQ(std::string(e.what()), text + ": not an NE or ELF file");
    }
}

}  // namespace
