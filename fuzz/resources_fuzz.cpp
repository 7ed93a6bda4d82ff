// The stand-in's resource readers on arbitrary bytes: a compiled resource file, a menu template
// and a dialog template. Properties: a malformed one is refused without reading past its end (the
// address sanitizer sees to that), and a menu that is made can be walked and destroyed whole.
#include "win16/debug.h"
#include "win16/windows.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void walk(win16::HMENU menu, int depth) {
    for (int i = 0; i < win16::GetMenuItemCount(menu); ++i) {
        // A command numbered kPopupItemId reads like a popup, as on the platform: only GetSubMenu
        // tells them apart.
        if (const win16::HMENU sub = win16::GetSubMenu(menu, i)) {
            if (win16::GetMenuItemID(menu, i) != win16::kPopupItemId || depth > 40) {
                std::abort();
            }
            walk(sub, depth + 1);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<win16::ResourceInfo> entries;
    win16::ReadResourceImage(data, static_cast<win16::DWORD>(size), entries);
    const int before = win16::MenusInUse();
    if (const win16::HMENU menu = win16::LoadMenuTemplate(data, static_cast<win16::DWORD>(size))) {
        walk(menu, 0);
        win16::DestroyMenu(menu);
    }
    if (win16::MenusInUse() != before) {
        std::abort();  // a menu was left behind
    }
    win16::DialogTemplate dialog;
    win16::ReadDialogTemplateBytes(data, static_cast<win16::DWORD>(size), dialog);
    return 0;
}
