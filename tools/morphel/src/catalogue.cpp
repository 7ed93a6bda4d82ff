// The catalogue listed the way the event editor's menus show it.
#include <cstdio>

#include "morphel/editor_view.h"

namespace morphel {

// Prints one menu per family, with each entry indented two more columns per level of depth. The
// heading is picked by the family's number, so the names must stay in the order of the enum.
void printCatalogue(const EditorShell& shell, std::FILE* out) {
    const char* names[] = {"Conditions", "Actions", "Expressions"};
    for (const Family f : {Family::Conditions, Family::Actions, Family::Expressions}) {
        std::fprintf(out, "%s\n", names[static_cast<int>(f)]);
        const win16::HMENU menu = shell.menu(f);
        for (const MenuEntry& e : EditorShell::walk(menu)) {
            const int indent = 2 + 2 * e.depth;
            if (e.id == 0) {
                std::fprintf(out, "%*s----\n", indent, "");
            } else if (e.id == win16::kPopupItemId) {
                std::fprintf(out, "%*s%s\n", indent, "", e.text.c_str());
            } else {
                const WORD code = shell.codeFromMenu(f, static_cast<WORD>(e.id));
                // The name is padded by 30 less the indent, so codes line up at any depth: indent
                // 4 pads to 26.
                std::fprintf(out, "%*s%-*s code %2u  \"%s\"\n", indent, "", 30 - indent,
                             e.text.c_str(), code, shell.displayString(f, code).c_str());
            }
        }
        // Each pass destroys the menu it got, after the walk.
        win16::DestroyMenu(menu);
    }
}

}  // namespace morphel
