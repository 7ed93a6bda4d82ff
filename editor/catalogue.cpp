// The routine catalogue's fifteen entry points: the menus, titles, codes, parameter descriptions
// and display strings of the conditions, actions and expressions.
//
// A menu copy that cannot have its 80-byte text buffer, or a popup for one of its levels, gives
// up: the builder destroys what it had built and returns 0, the platform's failure value, so the
// host never gets a menu with a level missing.
#include "editor/catalogue.h"

#include "host/data_segment.h"
#include "host/exports.h"

namespace yx {
namespace {

using namespace win16;
using catalogue::Numbering;

// The size of each level's text buffer and also the limit handed to GetMenuString, so a menu text
// keeps at most 79 characters and its terminating zero; a longer one is cut.
constexpr int kMenuTextBuffer = 80;

// Reads the instance handle from the library's data segment at each call, so nothing here holds a
// copy of it.
HINSTANCE instance() {
    return Get(dgroup::Segment(), dgroup::libraryInstance);
}

// Declared ahead because copyItem and copyLevel call each other, one round for each depth of
// popup.
bool copyLevel(HMENU from, HMENU to);

// One item of a level, at `position`, copied with the text read into `text`.
bool copyItem(HMENU from, int position, HMENU to, SEGPTR text) {
    const UINT id = GetMenuItemID(from, position);
    // GetMenuItemID gives 0 for a separator, which has no text or state worth copying, so it is
    // settled before either is read.
    if (id == 0) {
        return AppendMenu(to, MF_SEPARATOR, 0, 0) != 0;
    }
    GetMenuString(from, static_cast<UINT>(position), text, kMenuTextBuffer, MF_BYPOSITION);
    if (id == kPopupItemId) {
        const HMENU popup = CreatePopupMenu();
        if (popup == 0) {
            return false;
        }
        // Until AppendMenu succeeds the new popup belongs to no menu and has to be destroyed here.
        // Afterwards it is part of `to`, and destroying the root destroys it too.
        if (!AppendMenu(to, MF_POPUP, popup, text)) {
            DestroyMenu(popup);
            return false;
        }
        // Filled only after it is attached, so a failure further down needs no cleanup here: the
        // false travels up to buildMenu, which destroys the whole tree.
        return copyLevel(GetSubMenu(from, position), popup);
    }
    // The item's state serves as the flags of the new item, so that a greyed or checked item stays
    // so in the copy.
    const UINT state = GetMenuState(from, static_cast<UINT>(position), MF_BYPOSITION);
    return AppendMenu(to, state, id, text) != 0;
}

bool copyLevel(HMENU from, HMENU to) {
    const int count = GetMenuItemCount(from);
    // Each level has a buffer of its own and keeps it while deeper levels are copied: three nested
    // levels hold 240 bytes of the local heap at once.
    const HLOCAL text = LocalAlloc(LPTR, kMenuTextBuffer);
    if (text == 0) {
        return false;
    }
    bool copied = true;
    // The first failed item ends the loop rather than the function, so that the buffer is freed on
    // that path as well. A level without items counts as copied.
    for (int position = 0; position < count && copied; ++position) {
        copied = copyItem(from, position, to, NearToFar(text));
    }
    LocalFree(text);
    return copied;
}

WORD buildMenu(const Numbering& family) {
    const HMENU loaded = LoadMenu(instance(), family.menu);
    if (loaded == 0) {
        return 0;
    }
    // The items wanted are in the first popup of the loaded menu. That popup belongs to `loaded`,
    // so the copy must be finished before `loaded` is destroyed.
    const HMENU source = GetSubMenu(loaded, 0);
    HMENU built = source != 0 ? CreatePopupMenu() : 0;
    if (built != 0 && !copyLevel(source, built)) {
        DestroyMenu(built);
        built = 0;
    }
    DestroyMenu(loaded);
    return built;
}

// The far address of a record inside the library's own table, not of a copy. Code 0 gives `infos`
// itself and each further code lies one record on; the code must be below the family's count, as
// it is not checked here.
SEGPTR infoOf(WORD infos, WORD code) {
    return MAKELP(CurrentDataSegment(), static_cast<WORD>(infos + routine_info::kSize * code));
}

// Looks for a title in two places: the string that the record names for this parameter, or, when
// that id is 0, the text of the routine's menu item. The result is the text's length in the first
// case and DestroyMenu's success flag in the second.
WORD title(const Numbering& family, WORD infos, WORD code, WORD parameter, SEGPTR buffer,
           WORD size) {
    const SEGPTR info = infoOf(infos, code);
    const WORD titleId =
        Get(info, parameter == 0 ? routine_info::titleId1 : routine_info::titleId2);
    if (titleId != 0) {
        return static_cast<WORD>(LoadString(instance(), titleId, buffer, size));
    }
    const HMENU menu = LoadMenu(instance(), family.menu);
    if (menu == 0) {
        return 0;
    }
    // A search by command also looks inside the popups, so the loaded menu can be asked directly
    // without walking down to the item.
    GetMenuString(menu, static_cast<UINT>(family.commandBase + code), buffer, size, MF_BYCOMMAND);
    return static_cast<WORD>(DestroyMenu(menu));
}

// Commands compare as signed 16-bit numbers.
WORD codeFromMenu(const Numbering& family, WORD command) {
    const int c = static_cast<std::int16_t>(command);
    const int base = static_cast<std::int16_t>(family.commandBase);
    // With a base of 100 and a count of 3, commands 100 to 102 give codes 0 to 2, while 99 and 103
    // give 0xFFFF. The limit is worked out in int, so it cannot wrap at 16 bits.
    return c >= base && c <= base + family.count - 1 ? static_cast<WORD>(c - base) : 0xFFFF;
}

WORD displayString(const Numbering& family, WORD code, SEGPTR buffer, WORD size) {
    return static_cast<WORD>(
        LoadString(instance(), static_cast<WORD>(family.stringBase + code), buffer, size));
}

}  // namespace
}  // namespace yx

using namespace yx;
using yx::catalogue::kActionNumbering;
using yx::catalogue::kConditionNumbering;
using yx::catalogue::kExpressionNumbering;

// Each call builds a new menu and keeps no handle to it, so releasing it is up to the caller.
extern "C" WORD GETCONDITIONMENU(DWORD, DWORD, DWORD) {
    return buildMenu(kConditionNumbering);
}
extern "C" WORD GETACTIONMENU(DWORD, DWORD, DWORD) {
    return buildMenu(kActionNumbering);
}
extern "C" WORD GETEXPRESSIONMENU(DWORD, DWORD, DWORD) {
    return buildMenu(kExpressionNumbering);
}

extern "C" WORD GETCONDITIONTITLE(DWORD, WORD code, WORD parameter, SEGPTR buffer, WORD size) {
    return title(kConditionNumbering, dgroup::conditionInfos, code, parameter, buffer, size);
}

extern "C" WORD GETACTIONTITLE(DWORD, WORD code, WORD parameter, SEGPTR buffer, WORD size) {
    return title(kActionNumbering, dgroup::actionInfos, code, parameter, buffer, size);
}

// An expression's title always comes from the first entry of its record.
extern "C" WORD GETEXPRESSIONTITLE(DWORD, WORD code, SEGPTR buffer, WORD size) {
    return title(kExpressionNumbering, dgroup::expressionInfos, code, 0, buffer, size);
}

extern "C" WORD GETCONDITIONCODEFROMMENU(DWORD, WORD command) {
    return codeFromMenu(kConditionNumbering, command);
}

extern "C" WORD GETACTIONCODEFROMMENU(DWORD, WORD command) {
    return codeFromMenu(kActionNumbering, command);
}

extern "C" WORD GETEXPRESSIONCODEFROMMENU(DWORD, WORD command) {
    return codeFromMenu(kExpressionNumbering, command);
}

extern "C" SEGPTR GETCONDITIONINFOS(DWORD, WORD code) {
    return infoOf(dgroup::conditionInfos, code);
}

extern "C" SEGPTR GETACTIONINFOS(DWORD, WORD code) {
    return infoOf(dgroup::actionInfos, code);
}

extern "C" SEGPTR GETEXPRESSIONINFOS(DWORD, WORD code) {
    return infoOf(dgroup::expressionInfos, code);
}

extern "C" WORD GETCONDITIONSTRING(DWORD, WORD code, SEGPTR buffer, WORD size) {
    return displayString(kConditionNumbering, code, buffer, size);
}

extern "C" WORD GETACTIONSTRING(DWORD, WORD code, SEGPTR buffer, WORD size) {
    return displayString(kActionNumbering, code, buffer, size);
}

extern "C" WORD GETEXPRESSIONSTRING(DWORD, WORD code, SEGPTR buffer, WORD size) {
    return displayString(kExpressionNumbering, code, buffer, size);
}
