// The routine catalogue, item by item, as the authoring editor sees it through the module's
// exports: menus, commands, titles, display strings, parameter descriptions, and the failures of
// the menu builders; held against a table of its own here, and against the catalogue's table
// from which the build makes the module's resources, records and routine tables.
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "editor/catalogue.h"
#include "fixture.h"
#include "resources/resource_ids.h"
#include "vnhost/editor.h"

namespace {

using vnhost::Family;
using win16::UINT;
using win16::WORD;

// Drives the module's editor exports through a shell and compares the answers with two sources: a
// hand-written list of items and the rows the build itself uses. Menus are flattened by a
// depth-first walk into entries with depth, id and text, from which the helpers rebuild paths
// before comparing. Later tests cover the edges: commands out of range, short buffers, injected
// failures in the menu builders, and titles redirected by patching the module's routine records in
// place. Those patches and injected failures are state shared with the module, so the tests that
// loop or ask again undo them before the next question.
class Catalogue : public ModuleTest {
  protected:
    // GoogleTest builds a new fixture object for each test, so a shell is not carried over from
    // one test to the next.
    vnhost::EditorShell shell{module_};

    // The menu path of the item with `command`, popups first, the item's text last.
    static std::vector<std::string> pathTo(const std::vector<vnhost::MenuEntry>& entries,
                                           UINT command) {
        // Holds the popups that lead to the current entry, with that entry's own text at the end.
        std::vector<std::string> path;
        for (const vnhost::MenuEntry& e : entries) {
            // Cutting to the entry's depth drops what earlier siblings left behind. After Object
            // Linking, Child, Unpin at depths 0, 1 and 2, the popup Parent at depth 1 cuts the
            // path to Object Linking alone and is then added to it.
            path.resize(static_cast<std::size_t>(e.depth));
            path.push_back(e.text);
            if (e.id == command) {
                return path;
            }
        }
        // An unknown command gives an empty path, which equals no expected path in the list, so a
        // missing item shows up as a failed comparison rather than a crash.
        return {};
    }
};

// One expected catalogue entry, written out by hand so that a mistake in the build's own table
// cannot hide by appearing on both sides of the comparison.
struct CatalogueItem {
    Family family;
    WORD code;
    // The menu id, which is the family's base plus the code: action 7 has 25000 + 7 = 25007.
    WORD command;
    std::vector<std::string> path;
    // The string as the export returns it, including the two leading digits of conditions and
    // actions and the open parenthesis that ends an expression's name.
    const char* display;
    // Expected in the words right after the code in the item's info record, in this order.
    WORD flags, param1, param2;
};

// The list is built at the first call and shared by later ones. Within a family the codes run from
// 0 without gaps, so a new routine is added at the end of its family with the next code and
// command.
const std::vector<CatalogueItem>& allItems() {
    static const std::vector<CatalogueItem> items = {
        {Family::Conditions,
         0,
         26000,
         {"Path Movement", "Pattern Loaded"},
         "00Pattern Loaded",
         0x220,
         0,
         0},
        {Family::Conditions,
         1,
         26001,
         {"Path Movement", "Pattern Running"},
         "00Pattern Running",
         0x220,
         0,
         0},
        {Family::Conditions,
         2,
         26002,
         {"Path Movement", "Pattern Recording"},
         "00Pattern Recording",
         0x220,
         0,
         0},
        {Family::Conditions,
         3,
         26003,
         {"Path Movement", "Pattern Event"},
         "01Pattern Event with id %s",
         0,
         22,
         0},
        {Family::Conditions,
         4,
         26004,
         {"Path Movement", "Reached Pattern End"},
         "00Reached End of Pattern",
         0,
         0,
         0},
        {Family::Actions,
         0,
         25000,
         {"Object Linking", "Set Parent"},
         "01Set Parent to %s",
         0,
         1,
         0},
        {Family::Actions, 1, 25001, {"Object Linking", "Set Child"}, "01Set Child to %s", 0, 1, 0},
        {Family::Actions,
         2,
         25002,
         {"Object Linking", "Pin Child to Parent"},
         "01Pin Child to Parent at offset (%s, %s)",
         0,
         22,
         22},
        {Family::Actions,
         3,
         25003,
         {"Object Linking", "Child", "Link Direction from Parent"},
         "00Link Direction from Parent",
         0,
         0,
         0},
        {Family::Actions,
         4,
         25004,
         {"Object Linking", "Child", "Change X Offset"},
         "01Change X Offset to %s",
         0,
         22,
         0},
        {Family::Actions,
         5,
         25005,
         {"Object Linking", "Child", "Change Y Offset"},
         "01Change Y Offset to %s",
         0,
         22,
         0},
        {Family::Actions,
         6,
         25006,
         {"Object Linking", "Child", "Unpin"},
         "00Unpin from Parent",
         0,
         0,
         0},
        {Family::Actions,
         7,
         25007,
         {"Object Linking", "Parent", "Unpin"},
         "00Unpin all Childs",
         0,
         0,
         0},
        {Family::Actions,
         8,
         25008,
         {"Path Movement", "Load Pattern"},
         "01Load Pattern from %s",
         0,
         45,
         0},
        {Family::Actions, 9, 25009, {"Path Movement", "Run Pattern"}, "00Run Pattern", 0, 0, 0},
        {Family::Actions, 10, 25010, {"Path Movement", "Stop Pattern"}, "00Stop Pattern", 0, 0, 0},
        {Family::Actions,
         11,
         25011,
         {"Path Movement", "Record Pattern"},
         "00 Record Pattern",
         0,
         0,
         0},
        {Family::Actions,
         12,
         25012,
         {"Path Movement", "Save Pattern"},
         "01Save Pattern to %s",
         0,
         45,
         0},
        {Family::Actions,
         13,
         25013,
         {"Advanced Position", "Hot Spot", "Set X"},
         "01Set Hot Spot X to %s",
         0,
         22,
         0},
        {Family::Actions,
         14,
         25014,
         {"Advanced Position", "Hot Spot", "Set Y"},
         "01Set Hot Spot Y to %s",
         0,
         22,
         0},
        {Family::Actions,
         15,
         25015,
         {"Advanced Position", "Set Distance Objects"},
         "01Set Distance Objects to %s and %s",
         0,
         1,
         1},
        {Family::Actions,
         16,
         25016,
         {"Advanced Position", "Set Hot Spot Object"},
         "01Set Hot Spot Object to %s",
         0,
         1,
         0},
        {Family::Actions,
         17,
         25017,
         {"Path Movement", "Set Pattern Object"},
         "01Set Pattern Object to %s",
         0,
         1,
         0},
        {Family::Actions,
         18,
         25018,
         {"Path Movement", "Set Position"},
         "01Set Pattern Position to %s",
         0,
         22,
         0},
        {Family::Actions,
         19,
         25019,
         {"Path Movement", "Run Command"},
         "01Run Command %s",
         0,
         45,
         0},
        {Family::Actions,
         20,
         25020,
         {"Path Movement", "Restart Pattern"},
         "00Restart Pattern",
         0,
         0,
         0},
        {Family::Actions,
         21,
         25021,
         {"Path Movement", "Recording Directions", "Absolute"},
         "00Record: Absolute Directions",
         0,
         0,
         0},
        {Family::Actions,
         22,
         25022,
         {"Path Movement", "Recording Directions", "Relative"},
         "00Record: Relative Directions",
         0,
         0,
         0},
        {Family::Actions,
         23,
         25023,
         {"Path Movement", "Recording Directions", "Ignore"},
         "00Record: Ignore Directions",
         0,
         0,
         0},
        {Family::Expressions,
         0,
         27000,
         {"Object Linking", "Child", "Get Parent"},
         "ParentFixed(",
         0,
         0,
         0},
        {Family::Expressions,
         1,
         27001,
         {"Object Linking", "Parent", "Get Child Count"},
         "ChildCount(",
         0,
         0,
         0},
        {Family::Expressions,
         2,
         27002,
         {"Object Linking", "Parent", "Get Child"},
         "ChildFixed(",
         0,
         1,
         0},
        {Family::Expressions,
         3,
         27003,
         {"Advanced Position", "Hot Spot", "Get X"},
         "HotSpotX(",
         0,
         0,
         0},
        {Family::Expressions,
         4,
         27004,
         {"Advanced Position", "Hot Spot", "Get Y"},
         "HotSpotY(",
         0,
         0,
         0},
        {Family::Expressions,
         5,
         27005,
         {"Object Linking", "Child", "Get X Offset"},
         "PinOffsetX(",
         0,
         0,
         0},
        {Family::Expressions,
         6,
         27006,
         {"Object Linking", "Child", "Get Y Offset"},
         "PinOffsetY(",
         0,
         0,
         0},
        {Family::Expressions,
         7,
         27007,
         {"Advanced Position", "Distance Between Objects"},
         "Distance(",
         0,
         0,
         0},
        {Family::Expressions, 8, 27008, {"Path Movement", "Count Commands"}, "Cmds(", 0, 0, 0},
        {Family::Expressions, 9, 27009, {"Path Movement", "Get Position"}, "Pos(", 0, 0, 0},
    };
    return items;
}

TEST_F(Catalogue, EveryItemHasItsMenuPlaceCommandTitleStringAndParameters) {
    // 5 conditions, 24 actions and 10 expressions make 39. An assertion that stops the test is
    // used because a shortened list would otherwise pass while checking less.
    ASSERT_EQ(allItems().size(), 39u);
    // Indexed by the numeric value of the family, so this relies on the three families having the
    // values 0 to 2.
    std::vector<vnhost::MenuEntry> menus[3];
    for (const Family f : {Family::Conditions, Family::Actions, Family::Expressions}) {
        const win16::HMENU menu = shell.menu(f);
        // The walk yields entries that own their text, so the menu can be destroyed at once and
        // the entries searched afterwards for all the items.
        menus[static_cast<int>(f)] = vnhost::EditorShell::walk(menu);
        win16::DestroyMenu(menu);
    }
    for (const CatalogueItem& item : allItems()) {
        // Names the item in failure messages, since the expectations below are the same for all of
        // them.
        SCOPED_TRACE(item.display);
        EXPECT_EQ(pathTo(menus[static_cast<int>(item.family)], item.command), item.path);
        EXPECT_EQ(shell.displayString(item.family, item.code), item.display);
        // The reverse direction: the menu command must lead back to the code, so 25007 asked of
        // the actions gives 7.
        EXPECT_EQ(shell.codeFromMenu(item.family, item.command), item.code);
        const win16::SEGPTR info = shell.infos(item.family, item.code);
        // The record is read as six words at byte offsets 0, 2, 4, 6, 8 and 10. Pattern Loaded
        // must give 0, 0x220, 0, 0, 0, 0. The last two are zero for the whole list.
        const WORD expected[6] = {item.code, item.flags, item.param1, item.param2, 0, 0};
        for (int word = 0; word < 6; ++word) {
            EXPECT_EQ(win16::ReadWord(info, 2u * word), expected[word]) << "word " << word;
        }
        // Every title is the item's menu text, for both parameter places.
        EXPECT_EQ(shell.title(item.family, item.code, 0), item.path.back());
        // The title export for expressions takes no parameter number, so a second place exists for
        // conditions and actions alone.
        if (item.family != Family::Expressions) {
            EXPECT_EQ(shell.title(item.family, item.code, 1), item.path.back());
        }
    }
}

// Each line of a family's menu as the catalogue's table writes it: an item's popups and text, or
// a separator's popups, joined as in the table, with the item's command (0 for a separator).
struct MenuLine {
    // Popups and item text joined by the catalogue's separator. A menu separator has no text of
    // its own, so its path ends with the popup that holds it.
    std::string path;
    UINT command;
    // Lets two whole vectors of lines be compared at once, which checks order and count as well as
    // content.
    bool operator==(const MenuLine&) const = default;
};

// GoogleTest uses this to print a line when the comparison of two menus fails; without it the
// message would show raw bytes.
std::ostream& operator<<(std::ostream& out, const MenuLine& line) {
    return out << line.path << " (" << line.command << ")";
}

// Turns the walked entries into the form of the catalogue's rows. It keeps a stack of open popups
// and writes a line for items and separators, but none for a popup itself, because the table names
// popups only as part of a path.
std::vector<MenuLine> linesOf(const std::vector<vnhost::MenuEntry>& entries) {
    std::vector<MenuLine> lines;
    std::vector<std::string> popups;
    const auto joined = [](const std::vector<std::string>& parts) {
        std::string path;
        for (const std::string& p : parts) {
            // The separator goes in front of a part only when something is already there, so a
            // single part comes out without one.
            path += (path.empty() ? "" : yx::catalogue::kPathSeparator) + p;
        }
        return path;
    };
    for (const vnhost::MenuEntry& e : entries) {
        // Closes the popups that ended before this entry. At depth 1 just the outermost popup
        // stays open, whatever the entry before it was.
        popups.resize(static_cast<std::size_t>(e.depth));
        // This test must come before the one for a plain item: a popup's id is also not 0, and
        // would otherwise be written as a line with that id as its command.
        if (e.id == win16::kPopupItemId) {
            popups.push_back(e.text);
        } else if (e.id == 0) {
            lines.push_back({joined(popups), 0});
        } else {
            // The item's text joins the stack just long enough to be part of the path, and comes
            // off again so that it is not taken for an open popup.
            popups.push_back(e.text);
            lines.push_back({joined(popups), e.id});
            popups.pop_back();
        }
    }
    return lines;
}

// The module, read through its exports, shows the catalogue's table line by line: each family's
// menu holds the table's items and separators in the table's order, and each item has its
// display string, RoutineInfo words and title, and its routine in the routine table at its code.
TEST_F(Catalogue, TheModuleShowsTheCataloguesTableLineByLine) {
    namespace c = yx::catalogue;
    // Ties together three names for one family: the build table's enumerator, the shell's
    // enumerator, which is a separate type, and the field of the run infos that points to the
    // family's routine table.
    const struct {
        c::Family table;
        Family shown;
        yx::Field<win16::SEGPTR> routines;
    } families[] = {
        {c::Family::Condition, Family::Conditions, yx::run_infos::conditionTable},
        {c::Family::Action, Family::Actions, yx::run_infos::actionTable},
        {c::Family::Expression, Family::Expressions, yx::run_infos::expressionTable},
    };
    for (const auto& f : families) {
        const c::Numbering& numbering = c::NumberingOf(f.table);
        std::vector<MenuLine> expected;
        // Keeps the rows in table order, since the comparison below fails when two lines are
        // swapped. Separators stay in with command 0, the same value that linesOf gives them.
        for (const c::Row& row : c::kRows) {
            if (row.family == f.table) {
                const UINT command = row.separator ? 0u : UINT{numbering.commandBase} + row.code;
                expected.push_back({row.menuPath, command});
            }
        }
        const win16::HMENU menu = shell.menu(f.shown);
        // One comparison covers missing, extra, misplaced and misnamed lines, and separators too.
        EXPECT_EQ(linesOf(vnhost::EditorShell::walk(menu)), expected);
        win16::DestroyMenu(menu);

        const win16::SEGPTR routines = yx::Get(host().runInfos(), f.routines);
        for (const c::Row& row : c::kRows) {
            // A separator has no display string, record or routine to ask for, so it is passed
            // over here although it was part of the menu comparison above.
            if (row.family != f.table || row.separator) {
                continue;
            }
            SCOPED_TRACE(row.routine);
            EXPECT_EQ(shell.displayString(f.shown, row.code), row.display);
            const win16::SEGPTR info = shell.infos(f.shown, row.code);
            const WORD words[6] = {row.code, row.flags, row.param1, row.param2, 0, 0};
            for (int word = 0; word < 6; ++word) {
                EXPECT_EQ(win16::ReadWord(info, 2u * word), words[word]) << "word " << word;
            }
            const std::string path = row.menuPath;
            // The title is the part after the last path separator. When there is none, the item
            // stands at the top level and its whole path is the title.
            const std::size_t text = path.rfind(c::kPathSeparator);
            EXPECT_EQ(shell.title(f.shown, row.code, 0),
                      text == std::string::npos
                          ? path
                          : path.substr(text + std::string_view(c::kPathSeparator).size()));
            // Entries are far pointers of 4 bytes indexed by code, so code 7 is read at offset 28.
            // It must equal the address the module exports under the routine's name, which catches
            // two routines swapped in the table.
            EXPECT_EQ(win16::ReadDword(routines, 4u * row.code), module_.proc(row.routine));
        }
        // The entry one past the last code must be null. With 24 actions, codes 0 to 23 fill
        // offsets 0 to 95 and the null stands at 96.
        EXPECT_EQ(win16::ReadDword(routines, 4u * numbering.count), 0u) << "the closing null";
    }
}

TEST_F(Catalogue, MenusAreCopiedLevelByLevelWithSeparatorsWhereTheyStand) {
    // The top-level popups in order, and the places of the separators. Conditions have one
    // separator; the actions have two, so their list names two items.
    const struct {
        Family family;
        std::vector<std::string> popups;
        std::vector<std::string> before;  // the item right before each separator
    } cases[] = {
        {Family::Conditions, {"Path Movement"}, {"Pattern Recording"}},
        {Family::Actions,
         {"Object Linking", "Path Movement", "Advanced Position"},
         {"Restart Pattern", "Set Distance Objects"}},
        {Family::Expressions,
         {"Object Linking", "Path Movement", "Advanced Position"},
         {"Distance Between Objects"}},
    };
    for (const auto& c : cases) {
        const win16::HMENU menu = shell.menu(c.family);
        const auto entries = vnhost::EditorShell::walk(menu);
        std::vector<std::string> top, before;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].depth == 0) {
                // In these menus the top level holds popups alone, and a popup reports 0xFFFF in
                // place of a command id.
                EXPECT_EQ(entries[i].id, 0xFFFFu);
                top.push_back(entries[i].text);
            }
            if (entries[i].id == 0) {
                // Looks one entry back in the flattened walk, which requires that a separator is
                // never the first entry. That holds here because a popup comes before the entries
                // it contains.
                before.push_back(entries[i - 1].text);
                EXPECT_EQ(entries[i].text, "");
            }
            // Leaves commands alone: they must come through the copy with no state flags set, so
            // neither grayed nor checked.
            if (entries[i].id != 0 && entries[i].id != 0xFFFF) {
                EXPECT_EQ(entries[i].state, 0u) << entries[i].text;
            }
        }
        EXPECT_EQ(top, c.popups);
        EXPECT_EQ(before, c.before);
        // Built while the first menu still exists, so an equal handle could not come from reuse of
        // a freed one; it would mean that the builder hands out a shared menu.
        const win16::HMENU again = shell.menu(c.family);
        EXPECT_NE(again, menu) << "a fresh popup every call";
        EXPECT_EQ(vnhost::EditorShell::walk(again).size(), entries.size());
        win16::DestroyMenu(menu);
        win16::DestroyMenu(again);
    }
}

TEST_F(Catalogue, CommandsOutsideAFamilysRangeGiveMinusOne) {
    // Covers the first and last command of a range and the neighbours just outside it, such as
    // 24999 and 25024 for the actions. A command of another family, 25000 asked of the conditions,
    // must also fail. The value 0x8000 + 27000 is 59768, which would pass for 27000 if the high
    // bit were dropped. 0xFFFF is -1 held in a WORD.
    const struct {
        Family family;
        WORD command;
        WORD code;
    } cases[] = {
        {Family::Actions, 25000, 0},          {Family::Actions, 25023, 23},
        {Family::Actions, 25024, 0xFFFF},     {Family::Actions, 24999, 0xFFFF},
        {Family::Conditions, 26004, 4},       {Family::Conditions, 26005, 0xFFFF},
        {Family::Conditions, 25000, 0xFFFF},  {Family::Expressions, 27009, 9},
        {Family::Expressions, 27010, 0xFFFF}, {Family::Expressions, 0x8000 + 27000, 0xFFFF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell.codeFromMenu(c.family, c.command), c.code) << c.command;
    }
}

TEST_F(Catalogue, DisplayStringsAreCutToTheBuffer) {
    // The string has 26 characters, so a size of 27 just fits it with its null. A size of 10
    // leaves room for 9 characters, which gives 01Pattern.
    EXPECT_EQ(shell.displayString(Family::Conditions, 3, 27), "01Pattern Event with id %s");
    EXPECT_EQ(shell.displayString(Family::Conditions, 3, 10), "01Pattern");
    // Code 5 is one past the last condition. Its id would be 28000 + 5, which lies in the gap
    // before the action strings at 28200, so the result is empty and not a neighbour's text.
    EXPECT_EQ(shell.displayString(Family::Conditions, 5), "") << "no string 28005";
    // Calls the export directly, because the shell's helper is compared by its text and the
    // returned count is what matters here. The block is larger than either size passed, so the cut
    // comes from the size argument and not from the block.
    const auto count = [&](WORD size) {
        vnhost::EditorShell& s = shell;
        const win16::HGLOBAL block = win16::GlobalAlloc(win16::GMEM_ZEROINIT, 64);
        const WORD n = s.call<WORD(win16::DWORD, WORD, win16::SEGPTR, WORD)>(
            "GETCONDITIONSTRING", 0, 3, win16::GlobalLock(block), size);
        win16::GlobalFree(block);
        return n;
    };
    // The count leaves out the closing null: 26 for a size of 27, and 9 for a size of 10.
    EXPECT_EQ(count(27), 26);
    EXPECT_EQ(count(10), 9);
}

TEST_F(Catalogue, AMenuBuilderThatFailsLeavesNoMenuBehind) {
    // The cases follow the builder's path: getting the resource, creating menus, and allocating
    // text buffers. The higher counts let earlier steps succeed, so the failure strikes while a
    // partly built menu has to be undone.
    const struct {
        const char* name;
        // Held as a function so that the failure is armed inside the loop, for its own case, and
        // not when the array is built.
        std::function<void()> fail;
    } cases[] = {
        {"menu resource not found",
         [] { win16::FailResource(win16::ResourceStep::Find, IDM_ACTIONS); }},
        {"menu resource not loaded",
         [] { win16::FailResource(win16::ResourceStep::Load, IDM_ACTIONS); }},
        {"menu resource not locked",
         [] { win16::FailResource(win16::ResourceStep::Lock, IDM_ACTIONS); }},
        {"menu not made", [] { win16::FailMenuCreationAfter(1); }},
        {"new popup not made", [] { win16::FailMenuCreationAfter(2); }},
        {"a nested popup not made", [] { win16::FailMenuCreationAfter(4); }},
        {"no text buffer", [] { win16::FailLocalAllocAfter(1); }},
        {"no text buffer for a nested level", [] { win16::FailLocalAllocAfter(3); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the failure is armed, so the later comparison measures what this call left
        // behind rather than assuming that no menus exist.
        const int menus = win16::MenusInUse();
        c.fail();
        EXPECT_EQ(shell.menu(Family::Actions), 0);
        EXPECT_EQ(win16::MenusInUse(), menus);
        // The menu count would miss a text buffer left allocated, so the local heap is checked as
        // well.
        EXPECT_EQ(heap().usedBlocks, 0);
        // Disarms what is left of this case, so that the next one meets its own failure and no
        // other.
        clearInjectedFailures();
    }
}

TEST_F(Catalogue, ATitleWhoseMenuCannotBeLoadedLeavesTheBufferAlone) {
    // Condition 0 has title ids of 0, so its title has to come from the menu, and making that
    // resource impossible to find stops the call there.
    win16::FailResource(win16::ResourceStep::Find, IDM_CONDITIONS);
    const win16::HGLOBAL block = win16::GlobalAlloc(win16::GMEM_FIXED, 8);
    const win16::SEGPTR buffer = win16::GlobalLock(block);
    // A marker over the first four bytes. Even an empty string written to the buffer would replace
    // the first byte with 0 and change it.
    win16::WriteDword(buffer, 0, 0xEEEEEEEE);
    // The arguments after the leading 0 are the code, the parameter number, the buffer and its
    // size. With no menu to read, the call must return 0.
    EXPECT_EQ((shell.call<WORD(win16::DWORD, WORD, WORD, win16::SEGPTR, WORD)>("GETCONDITIONTITLE",
                                                                               0, 0, 0, buffer, 8)),
              0);
    EXPECT_EQ(win16::ReadDword(buffer, 0), 0xEEEEEEEEu);
    win16::GlobalFree(block);
}

// A menu resource whose first item is a command, not the popup that holds the catalogue: the
// builder gives up with 0 and leaves no menu behind.
TEST_F(Catalogue, AMenuWithoutAPopupAtPositionZeroGivesNoMenu) {
    // A hand-made menu template. The id bytes 0xA8, 0x61 are little-endian for 0x61A8, which is
    // 25000. The flags word 0x0080 marks the last item and lacks the popup bit 0x0010, so the word
    // after it is read as a command id.
    const std::vector<std::uint8_t> commandFirst = {
        0,    0, 0,    0,     // version and header size
        0x80, 0, 0xA8, 0x61,  // the last item, a command with id 25000
        'X',  0, 0,    0,     // its text
    };
    // The resource is found and loaded normally this time, so the builder fails on its content and
    // must release the loaded menu itself.
    win16::SubstituteResource(IDM_ACTIONS, commandFirst);
    const int menus = win16::MenusInUse();
    EXPECT_EQ(shell.menu(Family::Actions), 0);
    EXPECT_EQ(win16::MenusInUse(), menus);
    EXPECT_EQ(heap().usedBlocks, 0);
}

// A title comes from the string that the item's titleId names when it is not 0: the entry of
// the given parameter for conditions and actions, always the first for expressions. From the
// menu, the result is what destroying the loaded menu gives.
TEST_F(Catalogue, TitlesFollowTheTitleIdsAndOtherwiseTheMenu) {
    using Title = WORD(win16::DWORD, WORD, WORD, win16::SEGPTR, WORD);
    using ExpressionTitle = WORD(win16::DWORD, WORD, win16::SEGPTR, WORD);
    const win16::HGLOBAL block = win16::GlobalAlloc(win16::GMEM_ZEROINIT, 64);
    const win16::SEGPTR buffer = win16::GlobalLock(block);
    // Reads the shared buffer anew at each use, so it shows what the latest call wrote.
    const auto text = [&] { return win16::ReadFarString(buffer); };
    // Destroying an empty popup gives the value that success returns. Titles taken from the menu
    // are expected to return this same value instead of a character count.
    const win16::BOOL destroyed = win16::DestroyMenu(win16::CreatePopupMenu());
    ASSERT_NE(destroyed, 0);

    EXPECT_EQ(shell.call<Title>("GETCONDITIONTITLE", 0, 0, 0, buffer, 64), destroyed);
    EXPECT_EQ(text(), "Pattern Loaded");

    // Points at the module's own record, so a change here is seen by the next title call. Action 2
    // serves because it has two parameters.
    const win16::SEGPTR action = shell.infos(Family::Actions, 2);
    yx::Set(action, yx::routine_info::titleId2, WORD{IDS_OBJECT_NAME});
    // Parameter 1 selects the second title id, now string 2. The return value is the string's
    // length: Morphel Object has 14 characters.
    EXPECT_EQ(shell.call<Title>("GETACTIONTITLE", 0, 2, 1, buffer, 64), 14) << "the count";
    EXPECT_EQ(text(), "Morphel Object");
    // The same record with parameter 0 must still fall back to the menu, which shows that the two
    // entries are looked up separately.
    EXPECT_EQ(shell.call<Title>("GETACTIONTITLE", 0, 2, 0, buffer, 64), destroyed);
    EXPECT_EQ(text(), "Pin Child to Parent") << "the first entry is still 0";
    // Put back to 0 so that the record again gives its title from the menu.
    yx::Set(action, yx::routine_info::titleId2, WORD{0});

    // The second id is set first and must change nothing; then the first is set and must win. In
    // the opposite order, a call that wrongly read the second entry could go unnoticed.
    const win16::SEGPTR expression = shell.infos(Family::Expressions, 2);
    yx::Set(expression, yx::routine_info::titleId2, WORD{IDS_OBJECT_NAME});
    EXPECT_EQ(shell.call<ExpressionTitle>("GETEXPRESSIONTITLE", 0, 2, buffer, 64), destroyed);
    EXPECT_EQ(text(), "Get Child") << "an expression's second entry is never read";
    yx::Set(expression, yx::routine_info::titleId1, WORD{IDS_TYPE_TAG});
    // The return value now switches from the menu's result to the length of the string, 3 for TVK.
    EXPECT_EQ(shell.call<ExpressionTitle>("GETEXPRESSIONTITLE", 0, 2, buffer, 64), 3);
    EXPECT_EQ(text(), "TVK");
    // Both ids were changed on this record, so both go back to 0.
    yx::Set(expression, yx::routine_info::titleId1, WORD{0});
    yx::Set(expression, yx::routine_info::titleId2, WORD{0});
    win16::GlobalFree(block);
}

}  // namespace
