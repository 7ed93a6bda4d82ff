// USER's menus: 16-bit handles, menu templates read from a module's resources, and the calls that
// walk, build and take apart menus.
#include <map>
#include <string>
#include <vector>

#include "byte_cursor.h"
#include "failures_internal.h"
#include "module_internal.h"
#include "win16/debug.h"
#include "win16/memory.h"
#include "win16/native_seam.h"

namespace win16 {
namespace {

// Keeps every menu as a list of items under a 16-bit handle, in one table for the process. A popup
// item holds the handle of another menu in that table, so a menu tree is a set of separate entries
// joined by handles. LoadMenu copies a resource out of far memory and LoadMenuTemplate builds the
// tree from the copy, while CreatePopupMenu and AppendMenu build one by hand. The calls that read
// or delete an item share findItem, and destroying a menu takes its popups with it.
constexpr WORD kTemplateEnd = 0x0080;  // last item of a level, in a template
constexpr UINT kStateFlags = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_MENUBARBREAK | MF_MENUBREAK;
// The top level counts as 0, so templates may have 33 levels, 0 to 32; the limit bounds the
// recursion of readLevel.
constexpr int kDeepestLevel = 32;

// The kind is in flags: id stays 0 for popups and separators, and popup stays 0 for anything but a
// popup.
struct Item {
    UINT flags;  // MF_POPUP or MF_SEPARATOR for those kinds, plus the state flags
    WORD id;
    std::string text;
    HMENU popup;
};

// nextHandle is where the search for a free handle starts. failAfter counts down to a creation
// that is to fail; 0 means that none is.
struct State {
    std::map<HMENU, std::vector<Item>> menus;
    WORD nextHandle = 0x0101;
    DWORD failAfter = 0;
};

State& state() {
    return ProcessLifetime<State>();
}

// Null means there is no such menu, unlike an empty list, which is a menu without items. The list
// stays where it is while other menus come and go, but pointers to its items do not survive a
// change to the list.
std::vector<Item>* itemsOf(HMENU menu) {
    const auto it = state().menus.find(menu);
    return it == state().menus.end() ? nullptr : &it->second;
}

HMENU newMenu() {
    State& s = state();
    // After 0xFFFF the counter wraps to 0, which means failure to callers and so is never handed
    // out; handles still in use after a wrap are stepped over.
    while (s.nextHandle == 0 || s.menus.count(s.nextHandle) != 0) {
        ++s.nextHandle;
    }
    // Indexing the map is what creates the menu, with an empty list.
    s.menus[s.nextHandle];
    return s.nextHandle++;
}

// With failAfter at 3, two calls succeed and the third takes it from 1 to 0 and fails; from then
// on creation works again.
bool creationFails() {
    State& s = state();
    return s.failAfter != 0 && --s.failAfter == 0;
}

// Reads items up to and including the one marked as last, going down into each popup right after
// its own item. On false the part already built stays in the table for the caller to destroy.
bool readLevel(ByteCursor& in, HMENU into, int depth) {
    if (depth > kDeepestLevel) {
        return false;
    }
    for (;;) {
        const WORD flags = in.word();
        Item item{static_cast<UINT>(flags & kStateFlags), 0, {}, 0};
        // A popup has no command number in the template: its text follows the flags directly, and
        // then come the items of its level.
        if (flags & MF_POPUP) {
            item.text = in.text();
            item.flags |= MF_POPUP;
            item.popup = newMenu();
            // Linked to its parent before its items are read, so that destroying the root after a
            // failure also reaches a half-read popup.
            itemsOf(into)->push_back(item);
            if (!readLevel(in, item.popup, depth + 1)) {
                return false;
            }
        } else {
            item.id = in.word();
            item.text = in.text();
            // A template writes a separator as an item with no flags, no command and no text.
            if (item.id == 0 && item.text.empty() && (flags & ~kTemplateEnd) == 0) {
                item.flags = MF_SEPARATOR;
            }
            itemsOf(into)->push_back(item);
        }
        if (!in.good()) {
            return false;
        }
        // Tested after the item is stored, and for a popup after its whole level, since the mark
        // belongs to the item that carries it.
        if (flags & kTemplateEnd) {
            return true;
        }
    }
}

// The item at a position, or with a command anywhere below `menu`; `owner` gets its menu.
Item* findItem(HMENU menu, UINT item, UINT flags, HMENU* owner = nullptr) {
    // A position counts only in the given menu. A command is searched depth first and the first
    // match wins; popups and separators never match one.
    std::vector<Item>* items = itemsOf(menu);
    if (items == nullptr) {
        return nullptr;
    }
    if (flags & MF_BYPOSITION) {
        if (item >= items->size()) {
            return nullptr;
        }
        if (owner != nullptr) {
            *owner = menu;
        }
        return &(*items)[item];
    }
    for (Item& i : *items) {
        if (i.flags & MF_POPUP) {
            if (Item* found = findItem(i.popup, item, flags, owner)) {
                return found;
            }
        } else if (!(i.flags & MF_SEPARATOR) && i.id == item) {
            if (owner != nullptr) {
                *owner = menu;
            }
            return &i;
        }
    }
    return nullptr;
}

}  // namespace

HMENU LoadMenuTemplate(const BYTE* bytes, DWORD size, ResourceForm form) {
    ByteCursor in(bytes, size, form);
    in.word();           // version
    in.skip(in.word());  // the header's extra bytes (the offset of the items)
    const HMENU menu = newMenu();
    // DestroyMenu follows the popups linked so far, so a malformed template leaves no handles
    // behind.
    if (!in.good() || !readLevel(in, menu, 0)) {
        DestroyMenu(menu);
        return 0;
    }
    return menu;
}

HMENU LoadMenu(HINSTANCE instance, WORD id) {
    if (CallFails(PlatformCall::LoadMenu)) {
        return 0;
    }
    const HRSRC found = FindResource(instance, id, RT_MENU);
    const HGLOBAL loaded = found ? LoadResource(instance, found) : 0;
    const SEGPTR bytes = loaded ? LockResource(loaded) : 0;
    // Only a load that got as far as locked bytes counts towards FailMenuCreationAfter, and it
    // counts once, however many popups the template holds.
    if (bytes == 0 || creationFails()) {
        if (loaded) {
            FreeResource(loaded);
        }
        return 0;
    }
    // The bytes are copied so that the resource can be freed before parsing, which leaves one way
    // out whatever the template holds.
    std::vector<BYTE> copy(SizeofResource(instance, found));
    CopyFromFar(copy.data(), bytes, 0, static_cast<DWORD>(copy.size()));
    FreeResource(loaded);
    return LoadMenuTemplate(copy.data(), static_cast<DWORD>(copy.size()),
                            ModuleResourceForm(instance));
}

HMENU CreatePopupMenu() {
    return CallFails(PlatformCall::CreatePopupMenu) || creationFails() ? 0 : newMenu();
}

BOOL DestroyMenu(HMENU menu) {
    std::vector<Item>* items = itemsOf(menu);
    if (items == nullptr) {
        return 0;
    }
    // The list is taken out and the handle erased before the popups are destroyed, so a popup that
    // leads back to this menu finds it gone and the recursion ends.
    const std::vector<Item> doomed = std::move(*items);
    state().menus.erase(menu);
    for (const Item& i : doomed) {
        if (i.flags & MF_POPUP) {
            DestroyMenu(i.popup);
        }
    }
    return 1;
}

HMENU GetSubMenu(HMENU menu, int position) {
    const Item* i =
        position < 0 ? nullptr : findItem(menu, static_cast<UINT>(position), MF_BYPOSITION);
    return i != nullptr && (i->flags & MF_POPUP) ? i->popup : 0;
}

int GetMenuItemCount(HMENU menu) {
    const std::vector<Item>* items = itemsOf(menu);
    return items == nullptr ? -1 : static_cast<int>(items->size());
}

UINT GetMenuItemID(HMENU menu, int position) {
    const Item* i =
        position < 0 ? nullptr : findItem(menu, static_cast<UINT>(position), MF_BYPOSITION);
    // A bad position gives the same answer as a popup; a separator gives 0.
    if (i == nullptr || (i->flags & MF_POPUP)) {
        return kPopupItemId;
    }
    return (i->flags & MF_SEPARATOR) ? 0 : i->id;
}

int GetMenuString(HMENU menu, UINT item, SEGPTR buffer, int size, UINT flags) {
    const Item* i = findItem(menu, item, flags);
    if (i == nullptr || size <= 0) {
        return 0;
    }
    // The size includes the closing zero: "Options" into 5 bytes gives "Opti" and the zero, and
    // returns 4.
    const int count =
        static_cast<int>(i->text.size()) < size - 1 ? static_cast<int>(i->text.size()) : size - 1;
    CopyToFar(buffer, 0, i->text.data(), static_cast<DWORD>(count));
    WriteByte(buffer, static_cast<DWORD>(count), 0);
    return count;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    const Item* i = findItem(menu, item, flags);
    if (i == nullptr) {
        return 0xFFFF;
    }
    if (i->flags & MF_POPUP) {
        // The number of items goes in the high byte and the flags in the low one: a plain popup
        // with three items gives 0x0310.
        return static_cast<UINT>(GetMenuItemCount(i->popup) << 8 | (i->flags & 0xFF));
    }
    return i->flags;
}

BOOL AppendMenu(HMENU menu, UINT flags, UINT newItem, SEGPTR text) {
    std::vector<Item>* items = itemsOf(menu);
    // For a popup, newItem is a menu handle and must name an existing menu; the new parent then
    // destroys that menu along with itself.
    if (CallFails(PlatformCall::AppendMenu) || items == nullptr ||
        ((flags & MF_POPUP) && itemsOf(newItem) == nullptr)) {
        return 0;
    }
    Item item{static_cast<UINT>(flags & (kStateFlags | MF_POPUP | MF_SEPARATOR)), 0, {}, 0};
    if (flags & MF_POPUP) {
        item.popup = newItem;
    } else {
        item.id = (flags & MF_SEPARATOR) ? 0 : static_cast<WORD>(newItem);
    }
    if (!(flags & MF_SEPARATOR) && text != 0) {
        item.text = ReadFarString(text);
    }
    items->push_back(item);
    return 1;
}

BOOL DeleteMenu(HMENU menu, UINT item, UINT flags) {
    HMENU owner = 0;
    Item* found = findItem(menu, item, flags, &owner);
    if (found == nullptr) {
        return 0;
    }
    // Read before the erase, which makes found invalid. A search by command never returns a popup,
    // so popups can be deleted only by position.
    const HMENU popup = (found->flags & MF_POPUP) ? found->popup : 0;
    std::vector<Item>& items = *itemsOf(owner);
    items.erase(items.begin() + (found - items.data()));
    if (popup != 0) {
        DestroyMenu(popup);
    }
    return 1;
}

void FailMenuCreationAfter(DWORD n) {
    state().failAfter = n;
}

// Popups count as menus of their own.
int MenusInUse() {
    return static_cast<int>(state().menus.size());
}

}  // namespace win16
