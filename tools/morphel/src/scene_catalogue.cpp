// The module's catalogue as scenes name it, and a written call matched against one routine.
#include "scene_catalogue.h"

#include <stdexcept>

#include "editor/catalogue.h"
#include "scene_text.h"

namespace morphel {
namespace {

namespace ri = yx::routine_info;

// A catalogue that scenes cannot be checked against is the module's fault, told before any line
// of the scene is blamed.
[[noreturn]] void catalogueUnreadable(const std::string& why) {
    throw std::runtime_error("the module's catalogue cannot be read: " + why);
}

// A condition's or action's display string shows a place for each of its parameters.
void checkParameterPlaces(const Routine& r) {
    // An expression's display has already been cut at its opening parenthesis by readCatalogue, so
    // there are no places left to count.
    if (r.family == Family::Expressions) {
        return;
    }
    std::size_t places = 0;
    for (std::size_t at = r.display.find("%s"); at != std::string::npos;
         at = r.display.find("%s", at + 2)) {
        ++places;
    }
    if (places != r.parameters.size()) {
        catalogueUnreadable(std::string(familyWord(r.family)) + " " + std::to_string(r.code) +
                            " (" + r.exportName + ") shows " + std::to_string(places) +
                            " parameter(s) in its display string but has " +
                            std::to_string(r.parameters.size()));
    }
}

// Fills menuPath in the routines of this family already in `all`; it adds none. If several items
// map to one code, the last one walked wins.
void readMenuPaths(const EditorShell& shell, Family family, std::vector<Routine>& all) {
    const win16::HMENU menu = shell.menu(family);
    if (menu == 0) {
        catalogueUnreadable(std::string("the module gives no ") + familyWord(family) + " menu");
    }
    std::vector<std::string> popups;
    for (const MenuEntry& e : EditorShell::walk(menu)) {
        // The depth is the number of popups above the entry, so resizing drops those already left
        // behind. A popup at depth 0 is then pushed to index 0, where its items at depth 1 still
        // find it.
        popups.resize(static_cast<std::size_t>(e.depth));
        if (e.id == win16::kPopupItemId) {
            popups.push_back(e.text);
        } else if (e.id != 0) {
            const WORD code = shell.codeFromMenu(family, static_cast<WORD>(e.id));
            for (Routine& r : all) {
                if (r.family == family && r.code == code) {
                    r.menuPath = popups;
                    r.menuPath.push_back(e.text);
                }
            }
        }
    }
    win16::DestroyMenu(menu);
}

// Matches `text` against a display template with %s places; the captured places on success.
std::optional<std::vector<std::string>> matchTemplate(const std::string& pattern,
                                                      const std::string& text) {
    // Literal text and places alternate. With "Set %s to %s" and "Set a to b", "Set " moves t to
    // 4, the first place ends at 5 where " to " begins, " to " moves t to 9, and the last place
    // takes "b" up to 10.
    std::vector<std::string> captured;
    std::size_t p = 0, t = 0;
    while (p < pattern.size()) {
        const std::size_t place = pattern.find("%s", p);
        const std::string literal =
            pattern.substr(p, place == std::string::npos ? place : place - p);
        // t grows only by text that has matched, so it stays within `text` and compare cannot
        // throw for its position.
        if (text.compare(t, literal.size(), literal) != 0) {
            return std::nullopt;
        }
        t += literal.size();
        if (place == std::string::npos) {
            break;
        }
        p = place + 2;
        const std::size_t next = pattern.find("%s", p);
        // The literal after the place marks where the captured value ends. It is only looked for
        // here; the next round compares it and steps over it.
        const std::string following =
            pattern.substr(p, next == std::string::npos ? next : next - p);
        const std::size_t end =
            following.empty() ? text.size() : findOutsideBraces(text, following, t);
        // A place must take at least one character, so a value left out is a mismatch and not an
        // empty argument.
        if (end == std::string::npos || end == t) {
            return std::nullopt;
        }
        captured.push_back(trim(text.substr(t, end - t)));
        t = end;
    }
    // Text left over after the pattern is used up makes the whole match fail.
    if (t != text.size()) {
        return std::nullopt;
    }
    return captured;
}

// `name(arguments)` or `name` alone (no arguments); nullopt when `text` is neither.
std::optional<std::vector<std::string>> matchCallForm(const std::string& name,
                                                      const std::string& text) {
    if (text.compare(0, name.size(), name) != 0) {
        return std::nullopt;
    }
    const std::string rest = trim(text.substr(name.size()));
    if (rest.empty()) {
        return std::vector<std::string>{};
    }
    // The first character must be the opening parenthesis, so a longer word that merely begins
    // with `name` is refused. Both tests passing means at least two characters, which keeps size()
    // - 2 from wrapping.
    if (rest.front() == '(' && rest.back() == ')') {
        return splitArguments(rest.substr(1, rest.size() - 2));
    }
    return std::nullopt;
}

// The word that stands for a parameter in what the tool suggests.
const char* placeholder(const Routine& r, WORD type) {
    const bool file = r.family == Family::Actions &&
                      (r.code == action::LoadPattern || r.code == action::SavePattern);
    return type == yx::catalogue::kObject ? "OBJECT"
           : type != yx::catalogue::kText ? "N"
           : file                         ? "FILE"
                                          : "TEXT";
}

}  // namespace

const char* familyWord(Family f) {
    return f == Family::Conditions ? "condition" : f == Family::Actions ? "action" : "expression";
}

// The result is ordered by family, then by code, and each code is the routine's index in its
// runtime table. The first inconsistency throws, so a returned catalogue has a menu path for every
// routine.
std::vector<Routine> readCatalogue(const Module& module) {
    const EditorShell shell(module);
    const Runtime runtime(module);
    std::vector<Routine> all;
    const struct {
        Family family;
        const std::vector<FARPROC>& table;
    } families[] = {{Family::Conditions, runtime.conditions()},
                    {Family::Actions, runtime.actions()},
                    {Family::Expressions, runtime.expressions()}};
    for (const auto& f : families) {
        for (WORD code = 0; code < f.table.size(); ++code) {
            Routine r{
                f.family, code, shell.displayString(f.family, code), win16::ProcName(f.table[code]),
                {},       {}};
            // Conditions and actions lose their first two characters below, so a string of two or
            // fewer would leave nothing to show or match.
            if (r.display.size() <= (f.family == Family::Expressions ? 0u : 2u)) {
                catalogueUnreadable(std::string(familyWord(f.family)) + " " + std::to_string(code) +
                                    " (" + r.exportName + ") has no display string");
            }
            // An expression keeps only its name: "Foo(" becomes "Foo". Without a parenthesis, find
            // gives npos and the whole string stays.
            if (f.family == Family::Expressions) {
                r.display = r.display.substr(0, r.display.find('('));
            } else {
                r.display = r.display.substr(2);
            }
            const SEGPTR info = shell.infos(f.family, code);
            for (const auto field : {ri::paramType1, ri::paramType2}) {
                // A zero type means no parameter in that slot and is not recorded.
                if (const WORD type = yx::Get(info, field)) {
                    r.parameters.push_back(type);
                }
            }
            checkParameterPlaces(r);
            all.push_back(r);
        }
        // This has to follow the loop above, since it can only give paths to routines already in
        // `all`.
        readMenuPaths(shell, f.family, all);
    }
    for (const Routine& r : all) {
        if (r.menuPath.empty()) {
            catalogueUnreadable(std::string(familyWord(r.family)) + " " + std::to_string(r.code) +
                                " (" + r.exportName + ") is in no menu");
        }
    }
    return all;
}

// Tries the export name, then the menu names, then the display string, and the first that fits
// decides. An empty list means a match without arguments, while nullopt means no match. The number
// of arguments is not compared with r.parameters here.
std::optional<std::vector<std::string>> matchRoutine(const Routine& r, const std::string& text) {
    const std::size_t open = text.find('(');
    // Finding a parenthesis first proves the text is not empty, which back() needs. The name must
    // touch the parenthesis; for "Foo(a)", open is 3 and the argument length is 6 - 3 - 2 = 1.
    if (open != std::string::npos && text.back() == ')' && text.substr(0, open) == r.exportName) {
        return splitArguments(text.substr(open + 1, text.size() - open - 2));
    }
    // The menu item's name, alone or with the menu path above it: "Unpin" is both a
    // child's and a parent's item, "Child > Unpin" only one.
    for (std::size_t from = 0; from < r.menuPath.size(); ++from) {
        const std::vector<std::string> tail(r.menuPath.begin() + static_cast<long>(from),
                                            r.menuPath.end());
        if (auto args = matchCallForm(joined(tail, " > "), text)) {
            return args;
        }
    }
    if (r.family != Family::Expressions) {
        // Display strings may open with a blank ("00 Record Pattern"); it is not written.
        return matchTemplate(trim(r.display), text);
    }
    // A bare opening parenthesis counts as a call without arguments. The test below would refuse
    // it because it wants a closing one.
    if (text == r.display + "(") {
        return std::vector<std::string>{};
    }
    // rfind with position 0 can only match at the start, so this is a prefix test.
    if (text.rfind(r.display + "(", 0) == 0 && text.back() == ')') {
        return splitArguments(
            text.substr(r.display.size() + 1, text.size() - r.display.size() - 2));
    }
    return std::nullopt;
}

std::string writtenForm(const Routine& r) {
    if (r.family == Family::Expressions) {
        std::vector<std::string> words(r.parameters.size(), "N");
        // The parenthesis cut off by readCatalogue is put back, so an expression without
        // parameters is written as its name followed by "()".
        return r.display + "(" + joined(words, ", ") + ")";
    }
    std::string out = trim(r.display);
    std::size_t from = 0;
    for (const WORD type : r.parameters) {
        const std::size_t place = out.find("%s", from);
        if (place == std::string::npos) {
            break;
        }
        out.replace(place, 2, placeholder(r, type));
        // The search resumes at the inserted word, which never contains "%s", so each type fills
        // the next place: "Set %s to %s" with a text and a number type gives "Set TEXT to N".
        from = place;
    }
    return out;
}

}  // namespace morphel
