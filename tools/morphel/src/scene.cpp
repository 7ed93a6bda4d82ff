// Reading a scene and checking every call in it against the module's catalogue. A scene is
// strict: an unknown key or table, a trigger with anything after its number, and a file name
// outside the scene's folder are mistakes, reported with their line before any frame runs.
#include "morphel/scene.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>
#include <optional>
#include <sstream>

#include <toml++/toml.h>

#include "editor/catalogue.h"
#include "morphel/words.h"

namespace morphel {
namespace {

namespace ri = yx::routine_info;

// One entry of the module's catalogue, with each spelling a scene may use for it: display string,
// export name and menu path. readCatalogue fills it, and Compiler::find searches it.
struct Routine {
    Family family;
    WORD code;
    std::string display;  // without the two digits; for an expression, its name without "("
    std::string exportName;
    std::vector<std::string> menuPath;  // from the group's popup down to the item
    std::vector<WORD> parameters;
};

const char* familyWord(Family f) {
    return f == Family::Conditions ? "condition" : f == Family::Actions ? "action" : "expression";
}

// A catalogue that scenes cannot be checked against is the module's fault, told before any line
// of the scene is blamed.
[[noreturn]] void catalogueUnreadable(const std::string& why) {
    throw std::runtime_error("the module's catalogue cannot be read: " + why);
}

// A condition's or action's display string shows a place for each of its parameters.
void checkParameterPlaces(const Routine& r) {
    // An expression's display string is cut at its "(", so it has no places to count.
    if (r.family == Family::Expressions) {
        return;
    }
    std::size_t places = 0;
    for (std::size_t at = r.display.find("%s"); at != std::string::npos;
         at = r.display.find("%s", at + 2)) {
        ++places;
    }
    // matchTemplate captures one text for each "%s", and compile() wants as many arguments as
    // there are parameters. Were the two counts to differ, a call written as the event editor
    // shows it could never be accepted.
    if (places != r.parameters.size()) {
        catalogueUnreadable(std::string(familyWord(r.family)) + " " + std::to_string(r.code) +
                            " (" + r.exportName + ") shows " + std::to_string(places) +
                            " parameter(s) in its display string but has " +
                            std::to_string(r.parameters.size()));
    }
}

// Gives each routine of `family` the path of its menu item. It must run after the family's
// routines are in `all`, since it only fills entries that exist; those no item leads to keep an
// empty path, which readCatalogue reports.
void readMenuPaths(const EditorShell& shell, Family family, std::vector<Routine>& all) {
    const win16::HMENU menu = shell.menu(family);
    if (menu == 0) {
        catalogueUnreadable(std::string("the module gives no ") + familyWord(family) + " menu");
    }
    std::vector<std::string> popups;
    for (const MenuEntry& e : EditorShell::walk(menu)) {
        // `popups` holds the titles above the current entry. Cutting it to the entry's depth drops
        // the popups that have been left: after an item at depth 2, one at depth 1 keeps only the
        // first title.
        popups.resize(static_cast<std::size_t>(e.depth));
        if (e.id == win16::kPopupItemId) {
            // An id of 0 leads to no routine and is passed over. If two items give the same code,
            // the later path replaces the earlier one.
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

// Reads the three families in turn and checks each routine as it goes, so that what Compiler gets
// has a display string, matching parameter places and a menu path for each one. Any gap throws,
// and no scene is then judged against half a catalogue.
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
            // A condition's or action's string opens with two digits, so one of two characters or
            // fewer has no words in it; an expression's has no digits and only must not be empty.
            if (r.display.size() <= (f.family == Family::Expressions ? 0u : 2u)) {
                catalogueUnreadable(std::string(familyWord(f.family)) + " " + std::to_string(code) +
                                    " (" + r.exportName + ") has no display string");
            }
            // "Distance(" becomes "Distance". For the other families the two digits go, and a
            // blank behind them may stay: "00 Record Pattern" becomes " Record Pattern", which the
            // users of `display` trim.
            if (f.family == Family::Expressions) {
                r.display = r.display.substr(0, r.display.find('('));
            } else {
                r.display = r.display.substr(2);
            }
            const SEGPTR info = shell.infos(f.family, code);
            // A type of 0 means that the parameter is absent. The order of the two fields becomes
            // the order in which arguments are written.
            for (const auto field : {ri::paramType1, ri::paramType2}) {
                if (const WORD type = yx::Get(info, field)) {
                    r.parameters.push_back(type);
                }
            }
            checkParameterPlaces(r);
            all.push_back(r);
        }
        readMenuPaths(shell, f.family, all);
    }
    // Done after all menus are read, when an empty path can only mean that no item led to the
    // routine.
    for (const Routine& r : all) {
        if (r.menuPath.empty()) {
            catalogueUnreadable(std::string(familyWord(r.family)) + " " + std::to_string(r.code) +
                                " (" + r.exportName + ") is in no menu");
        }
    }
    return all;
}

// Takes off blanks and tabs only. For a text of nothing else both searches give npos, and the test
// returns "" before substr() can throw.
std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    const auto last = s.find_last_not_of(" \t");
    return first == std::string::npos ? "" : s.substr(first, last - first + 1);
}

std::string joined(const std::vector<std::string>& parts, const std::string& between) {
    std::string out;
    for (const std::string& p : parts) {
        out += (out.empty() ? "" : between) + p;
    }
    return out;
}

// Finds `literal` in `text` from `from`, outside braces; npos when it is not there.
std::size_t findOutsideBraces(const std::string& text, const std::string& literal,
                              std::size_t from) {
    // The comparison stands before the count, so a literal may begin right at an opening brace. In
    // "{m: F(1, 2)}, 3" a search for "," passes over the one inside and finds the one after "}".
    int depth = 0;
    for (std::size_t i = from; i + literal.size() <= text.size(); ++i) {
        if (depth == 0 && text.compare(i, literal.size(), literal) == 0) {
            return i;
        }
        depth += text[i] == '{' ? 1 : (text[i] == '}' ? -1 : 0);
    }
    return std::string::npos;
}

// Matches `text` against a display template with %s places; the captured places on success.
std::optional<std::vector<std::string>> matchTemplate(const std::string& pattern,
                                                      const std::string& text) {
    std::vector<std::string> captured;
    std::size_t p = 0, t = 0;
    while (p < pattern.size()) {
        const std::size_t place = pattern.find("%s", p);
        const std::string literal =
            pattern.substr(p, place == std::string::npos ? place : place - p);
        if (text.compare(t, literal.size(), literal) != 0) {
            return std::nullopt;
        }
        t += literal.size();
        // The pattern's last literal has been matched; whether text is left over is tested after
        // the loop.
        if (place == std::string::npos) {
            break;
        }
        p = place + 2;
        const std::size_t next = pattern.find("%s", p);
        const std::string following =
            pattern.substr(p, next == std::string::npos ? next : next - p);
        // A place with nothing after it takes the rest of the text. Otherwise it ends at the first
        // match of the next literal outside braces, so that an expression in braces may itself
        // contain those words.
        const std::size_t end =
            following.empty() ? text.size() : findOutsideBraces(text, following, t);
        // Either the next literal is missing or the place is empty; an argument must have at least
        // one character.
        if (end == std::string::npos || end == t) {
            return std::nullopt;
        }
        captured.push_back(trim(text.substr(t, end - t)));
        t = end;
    }
    // Text left over behind the pattern is a mismatch, so "Reached End of Pattern now" is not
    // taken for the condition.
    if (t != text.size()) {
        return std::nullopt;
    }
    return captured;
}

// Splits at commas outside braces, so "1, {m: F(2, 3)}" gives two arguments. A blank text gives
// none, while "1," gives "1" and an empty one, which integer() then refuses.
std::vector<std::string> splitArguments(const std::string& text) {
    std::vector<std::string> out;
    if (trim(text).empty()) {
        return out;
    }
    std::size_t from = 0;
    for (std::size_t comma; (comma = findOutsideBraces(text, ",", from)) != std::string::npos;
         from = comma + 1) {
        out.push_back(trim(text.substr(from, comma - from)));
    }
    out.push_back(trim(text.substr(from)));
    return out;
}

// `name(arguments)` or `name` alone (no arguments); nullopt when `text` is neither.
std::optional<std::vector<std::string>> matchCallForm(const std::string& name,
                                                      const std::string& text) {
    if (text.compare(0, name.size(), name) != 0) {
        return std::nullopt;
    }
    // What follows the name must be nothing or one pair of parentheses. A longer name that merely
    // begins with this one, as "Unpin All" does with "Unpin", is therefore no match.
    const std::string rest = trim(text.substr(name.size()));
    if (rest.empty()) {
        return std::vector<std::string>{};
    }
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

// How a routine is written, with words in the parameters' places: "Set Hot Spot X to N",
// "Distance()", "ChildFixed(N)".
std::string writtenForm(const Routine& r) {
    // The places read "N" whatever the declared types, because compile() takes each argument of an
    // expression as an integer.
    if (r.family == Family::Expressions) {
        std::vector<std::string> words(r.parameters.size(), "N");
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
        // The search goes on from the word just put in, so each type meets the next place in turn.
        from = place;
    }
    return out;
}

// A file name a scene may give: relative, and never climbing out of the scene's folder.
bool staysInFolder(const std::string& name) {
    if (name.empty() || name.front() == '/') {
        return false;
    }
    std::istringstream parts(name);
    for (std::string part; std::getline(parts, part, '/');) {
        if (part == "..") {
            return false;
        }
    }
    return true;
}

// Turns the calls written in a scene into Call values, checked against the catalogue and the names
// the scene declares. The names must be added before any call that uses them is compiled, so
// parseScene reads objects and Morphel objects first. The checks end in fail(), which throws with
// the file and the line; warn() only reports and goes on.
class Compiler {
  public:
    Compiler(const Module& module, std::string file, Diagnostics& diagnostics,
             const SceneOptions& options)
        : catalogue_(readCatalogue(module)),
          file_(std::move(file)),
          diagnostics_(diagnostics),
          options_(options) {}

    // Marked as not returning, so functions that end in a call to it need no return value.
    [[noreturn]] void fail(int line, const std::string& message) const {
        throw SceneError(file_, line, message);
    }
    void warn(int line, const std::string& message) const {
        diagnostics_.report(Diagnostic{Diagnostic::Severity::Warning, file_, line, 0, "", message});
    }

    // Objects and Morphel objects share one set of names, so that a name in a call can mean only
    // one of them; both lists are searched before the name is added.
    void addObject(const std::string& name, int line) {
        if (std::count(objects_.begin(), objects_.end(), name) ||
            std::count(morphels_.begin(), morphels_.end(), name)) {
            fail(line, "the name '" + name + "' is given twice");
        }
        objects_.push_back(name);
    }
    void addMorphel(const std::string& name, int line) {
        // Borrows the test for double names, then moves the name to the other list. A name stands
        // in just one of the two, and knownObject() searches both.
        addObject(name, line);
        objects_.pop_back();
        morphels_.push_back(name);
    }
    const std::vector<std::string>& morphels() const { return morphels_; }

    // Returns `name` unchanged when it is declared. Otherwise it throws, with the closest declared
    // name as a hint when there is one to compare with.
    std::string knownObject(const std::string& name, int line) const {
        if (std::count(objects_.begin(), objects_.end(), name) ||
            std::count(morphels_.begin(), morphels_.end(), name)) {
            return name;
        }
        std::vector<std::string> all = objects_;
        all.insert(all.end(), morphels_.begin(), morphels_.end());
        fail(line, "no object named '" + name + "'" +
                       (all.empty() ? "" : "; did you mean '" + closest(name, all) + "'?"));
    }

    // "m: <what the event editor shows>", "m: <menu item>(arguments)" or
    // "m: EXPORTNAME(arguments)".
    Call compile(const std::string& written, Family family, int line) const {
        Call call;
        call.source = written;
        call.line = line;
        std::string text = trim(written);
        // Only conditions can be negated; in the other families "not " stays in the text and
        // becomes part of the owner's name, which is then not found.
        if (family == Family::Conditions && text.rfind("not ", 0) == 0) {
            call.negated = true;
            text = trim(text.substr(4));
        }
        const std::size_t colon = text.find(':');
        if (colon == std::string::npos) {
            fail(line, "'" + written + "' names no object: write it as \"name: " + text + "\"");
        }
        const std::string owner = trim(text.substr(0, colon));
        const std::string rest = trim(text.substr(colon + 1));
        // Tested ahead of the declared names, so "host" in front of the colon means the host
        // itself.
        if (owner == "host") {
            if (family != Family::Actions) {
                fail(line, "the host's own calls (set, move, turn, destroy) are actions: put '" +
                               written + "' under 'do'");
            }
            return compileHost(call, rest);
        }
        // Only Morphel objects have routines to call; a plain object can be an argument but not an
        // owner.
        if (!std::count(morphels_.begin(), morphels_.end(), owner)) {
            fail(line,
                 "no Morphel object named '" + owner + "'" +
                     (morphels_.empty() ? ""
                                        : "; did you mean '" + closest(owner, morphels_) + "'?"));
        }
        call.morphel = owner;
        call.kind = family == Family::Conditions ? Call::Kind::Condition
                    : family == Family::Actions  ? Call::Kind::Action
                                                 : Call::Kind::Expression;
        const auto [routine, args] = find(family, owner, rest, line);
        call.code = routine->code;
        const std::vector<WORD>& types = routine->parameters;
        // matchTemplate already gives one argument for each parameter, so this mostly catches the
        // forms with parentheses, where any number can be written, and a menu item written alone
        // although it has parameters.
        if (args.size() != types.size()) {
            fail(line, "'" + writtenForm(*routine) + "' takes " + std::to_string(types.size()) +
                           " parameter(s), not " + std::to_string(args.size()));
        }
        for (std::size_t i = 0; i < args.size(); ++i) {
            // Arguments of an expression are read as integers whatever their declared type;
            // conditions and actions follow the type of each parameter.
            call.arguments.push_back(argument(
                args[i], family == Family::Expressions ? yx::catalogue::kInteger : types[i], line));
        }
        // Tested while the scene is read, so a file name outside the folder is refused before any
        // frame runs. The name is the first argument, with its quotes already taken off by
        // argument().
        if (family == Family::Actions &&
            (call.code == action::LoadPattern || call.code == action::SavePattern) &&
            !options_.allowAnyPath && !staysInFolder(call.arguments[0].text)) {
            fail(line, "'" + call.arguments[0].text +
                           "' is outside the scene's folder: name a file in the folder or below "
                           "it, or give --allow-any-path");
        }
        return call;
    }

  private:
    // Tries the whole catalogue instead of stopping at the first hit, because a short menu name
    // can fit more than one routine. Exactly one match is accepted; none and several are both
    // mistakes. The pointer returned leads into catalogue_, which does not change after
    // construction.
    std::pair<const Routine*, std::vector<std::string>> find(Family family,
                                                             const std::string& owner,
                                                             const std::string& rest,
                                                             int line) const {
        std::vector<std::pair<const Routine*, std::vector<std::string>>> matches;
        for (const Routine& r : catalogue_) {
            if (r.family != family) {
                continue;
            }
            if (auto args = matchRoutine(r, rest)) {
                matches.emplace_back(&r, *args);
            }
        }
        if (matches.empty()) {
            // For a condition, conditionMeant() is asked first; only when it has nothing to offer
            // is the closest written form of the family suggested.
            const std::optional<std::string> meant =
                family == Family::Conditions ? conditionMeant(owner, rest) : std::nullopt;
            if (meant) {
                fail(line, "'" + rest + "' is no condition of the Morphel object; did you mean '" +
                               *meant + "'?");
            }
            std::vector<std::string> forms;
            for (const Routine& r : catalogue_) {
                if (r.family == family) {
                    forms.push_back(writtenForm(r));
                }
            }
            fail(line, "'" + rest + "' is no " + familyWord(family) +
                           " of the Morphel object; did you mean '" + closest(rest, forms) +
                           "'? ('morphel catalogue' lists them all)");
        }
        if (matches.size() > 1) {
            // Names the menu paths of the first two matches, as these show how to write the call
            // so that only one fits.
            fail(line, "'" + rest + "' could be '" + joined(matches[0].first->menuPath, " > ") +
                           "' or '" + joined(matches[1].first->menuPath, " > ") +
                           "': write more of the menu path, or the display string");
        }
        return matches[0];
    }

    std::optional<std::vector<std::string>> matchRoutine(const Routine& r,
                                                         const std::string& text) const {
        // Tries the export name with parentheses, then the menu path, then the display string, and
        // returns the arguments from the first form that fits. A routine thus counts once in
        // find(), even when several of its spellings agree.
        const std::size_t open = text.find('(');
        if (open != std::string::npos && text.back() == ')' &&
            text.substr(0, open) == r.exportName) {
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
        // An expression may be written as the bare display string, "Distance(", with its
        // parenthesis left open; this means no arguments.
        if (text == r.display + "(") {
            return std::vector<std::string>{};
        }
        if (text.rfind(r.display + "(", 0) == 0 && text.back() == ')') {
            return splitArguments(
                text.substr(r.display.size() + 1, text.size() - r.display.size() - 2));
        }
        return std::nullopt;
    }

    // Reads one argument by its parameter's type: a declared object's name, a text, or for any
    // other type a number or an expression in braces.
    Argument argument(const std::string& text, WORD type, int line) const {
        Argument a;
        if (type == yx::catalogue::kObject) {
            a.kind = Argument::Kind::Object;
            a.text = knownObject(text, line);
        } else if (type == yx::catalogue::kText) {
            a.kind = Argument::Kind::Text;
            // One pair of quotes around the whole text is taken off; without a pair the text is
            // kept as written.
            a.text = text.size() >= 2 && text.front() == '"' && text.back() == '"'
                         ? text.substr(1, text.size() - 2)
                         : text;
        } else if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
            a.kind = Argument::Kind::Expression;
            a.expression.push_back(
                compile(text.substr(1, text.size() - 2), Family::Expressions, line));
        } else {
            a.value = integer(text, line);
        }
        return a;
    }

    std::int32_t integer(const std::string& text, int line) const {
        const std::optional<long long> v = wholeNumber(text);
        // Takes the signed and the unsigned 32-bit range together. Values above 2147483647 keep
        // their bits and turn negative: 4294967295 becomes -1.
        if (!v || *v < INT32_MIN || *v > UINT32_MAX) {
            fail(line, "'" + text +
                           "' is not an integer: write a whole number from -2147483648 to "
                           "4294967295, or an expression in braces such as {m: Distance()}");
        }
        return static_cast<std::int32_t>(*v);
    }

    // "set box 10, 20" is read as the verb "set", the name "box" and the arguments "10" and "20".
    // `call` comes in with its source and line filled and goes back as a host call: the verb
    // stands in `morphel`, the object is argument 0 and the numbers follow.
    Call compileHost(Call call, const std::string& rest) const {
        std::istringstream words(rest);
        std::string verb, name;
        words >> verb >> name;
        std::string tail;
        std::getline(words, tail);
        const std::vector<std::string> args = splitArguments(tail);
        const struct {
            const char* verb;
            const char* form;
            std::size_t count;
        } verbs[] = {{"set", "host: set NAME X, Y", 2},
                     {"move", "host: move NAME DX, DY", 2},
                     {"turn", "host: turn NAME STEPS", 1},
                     {"destroy", "host: destroy NAME", 0}};
        for (const auto& v : verbs) {
            if (verb != v.verb) {
                continue;
            }
            // "destroy" wants a count of 0, so anything behind its name is a mistake as well.
            if (name.empty() || args.size() != v.count) {
                fail(call.line, "'host: " + rest + "' is not written as '" + v.form +
                                    "' (numbers are separated by commas)");
            }
            call.kind = Call::Kind::Host;
            call.morphel = verb;
            call.arguments.push_back(
                Argument{Argument::Kind::Object, knownObject(name, call.line), 0, {}});
            for (const std::string& a : args) {
                // The numbers go through argument(), so the host's calls take expressions in
                // braces too.
                call.arguments.push_back(argument(a, yx::catalogue::kInteger, call.line));
            }
            return call;
        }
        fail(call.line, "the host knows set, move, turn and destroy, not '" + verb + "'");
    }

    std::vector<Routine> catalogue_;
    // Used only in messages, together with a line.
    std::string file_;
    // A reference, so the Diagnostics given to the constructor must outlive the compiler.
    Diagnostics& diagnostics_;
    SceneOptions options_;
    std::vector<std::string> objects_;
    std::vector<std::string> morphels_;
};

int lineOf(const toml::node& n) {
    return static_cast<int>(n.source().begin.line);
}

// Writes a key in the form its node has in the file, so that a hint for a mistyped "[[objct]]"
// reads "[[object]]" and not just "object".
std::string tableForm(const std::string& key, const toml::node& n) {
    return n.is_array_of_tables() ? "[[" + key + "]]" : n.is_table() ? "[" + key + "]" : key;
}

// Every key of `t` must be one of `known`; `where` names the table in the message.
void checkKeys(const toml::table& t, const std::vector<std::string>& known,
               const std::string& where, const Compiler& c) {
    // Stops at the first unknown key, with the line of the key itself. The closest known key is
    // offered only when nearEnough() accepts it; otherwise all known keys are listed.
    for (const auto& [key, node] : t) {
        const std::string name(key.str());
        if (std::find(known.begin(), known.end(), name) != known.end()) {
            continue;
        }
        const std::string guess = closest(name, known);
        const std::string hint = nearEnough(name, guess)
                                     ? "did you mean " + tableForm(guess, node) + "?"
                                     : "the keys here are " + joined(known, ", ");
        c.fail(static_cast<int>(key.source().begin.line),
               "unknown " +
                   std::string(node.is_table() || node.is_array_of_tables() ? "table" : "key") +
                   " " + tableForm(name, node) + " in " + where + "; " + hint);
    }
}

// Nothing when the key is absent, so the caller can choose a default. The exact form does not
// convert, so x = 1.0 is a mistake and not 1.
std::optional<std::int64_t> wholeNumber(const toml::table& t, const char* key, const Compiler& c) {
    const toml::node* n = t.get(key);
    if (n == nullptr) {
        return std::nullopt;
    }
    const auto v = n->value_exact<std::int64_t>();
    if (!v) {
        c.fail(lineOf(*n), std::string("'") + key + "' must be a whole number");
    }
    return v;
}

// A 16-bit field of an object: a value outside -32768 to 32767 is kept as its low 16 bits, as
// the host stores it, with a warning.
std::int16_t field16(const toml::table& t, const char* key, std::int16_t fallback,
                     const Compiler& c) {
    const auto v = wholeNumber(t, key, c);
    if (!v) {
        return fallback;
    }
    // The mask keeps the low 16 bits and the cast gives them their sign: 40000 becomes -25536, and
    // 65536 becomes 0. Comparing the result with the value read shows whether anything was lost.
    const auto stored = static_cast<std::int16_t>(static_cast<std::uint16_t>(*v & 0xFFFF));
    if (*v != stored) {
        c.warn(lineOf(*t.get(key)), std::string(key) + " = " + std::to_string(*v) +
                                        " does not fit in 16 bits (-32768 to 32767); the host "
                                        "stores " +
                                        std::to_string(stored));
    }
    return stored;
}

// An absent key gives `fallback`, which is not itself checked against the limits. A value outside
// them fails with `message` at the key's line.
std::int64_t inRange(const toml::table& t, const char* key, std::int64_t fallback,
                     std::int64_t least, std::int64_t most, const std::string& message,
                     const Compiler& c) {
    const auto v = wholeNumber(t, key, c);
    if (v && (*v < least || *v > most)) {
        c.fail(lineOf(*t.get(key)), message);
    }
    return v.value_or(fallback);
}

int frameNumber(const toml::table& t, const char* key, int fallback, const Compiler& c) {
    return static_cast<int>(
        inRange(t, key, fallback, kFewestFrames, kMostFrames, framesRangeMessage(key), c));
}

// Reads a key that may hold one text or a list of them, each with its own line, so that a later
// mistake is reported at the entry and not at the list. An absent key gives an empty list.
std::vector<std::pair<std::string, int>> strings(const toml::table& t, const char* key,
                                                 const Compiler& c) {
    std::vector<std::pair<std::string, int>> out;
    const toml::node* n = t.get(key);
    if (n == nullptr) {
        return out;
    }
    if (const auto* s = n->as_string()) {
        out.emplace_back(s->get(), lineOf(*n));
        return out;
    }
    const toml::array* a = n->as_array();
    if (a == nullptr) {
        c.fail(lineOf(*n), std::string("'") + key + "' must be a text or a list of texts");
    }
    for (const toml::node& item : *a) {
        const auto s = item.value<std::string>();
        if (!s) {
            c.fail(lineOf(item), std::string("every entry of '") + key + "' must be a text");
        }
        out.emplace_back(*s, lineOf(item));
    }
    return out;
}

// Null when the key is absent. Otherwise each element is known to be a table, which is why
// parseScene uses as_table() without testing it.
const toml::array* tables(const toml::table& root, const char* key, const Compiler& c) {
    const toml::node* n = root.get(key);
    if (n != nullptr && !n->is_array_of_tables()) {
        c.fail(lineOf(*n), std::string("write each ") + key + " as a [[" + key + "]] table");
    }
    return n == nullptr ? nullptr : n->as_array();
}

std::string nameOf(const toml::table& t, const char* what, int line, const Compiler& c) {
    const toml::node* n = t.get("name");
    const auto name = n == nullptr ? std::nullopt : n->value<std::string>();
    if (!name || name->empty()) {
        // A missing name has no node of its own, so the table's line is given; an empty name or
        // one that is no text is reported at its own line.
        c.fail(n == nullptr ? line : lineOf(*n),
               std::string(what) + " needs a name: name = \"...\"");
    }
    return *name;
}

// Keys are checked first, so a misspelt field is reported and not silently left at its default.
// The name is then declared in `c`, which makes the object known to the calls compiled later.
ObjectSpec readObject(const toml::table& t, Compiler& c, int line) {
    static const std::vector<std::string> known = {
        "name", "x",  "y",    "direction", "hotspot_x", "hotspot_y", "fixed",
        "dx",   "dy", "turn", "keyframes", "width",     "height"};
    checkKeys(t, known, "an [[object]] table", c);
    ObjectSpec o;
    o.line = line;
    o.name = nameOf(t, "an object", line, c);
    c.addObject(o.name, line);
    o.x = field16(t, "x", 0, c);
    o.y = field16(t, "y", 0, c);
    o.direction = field16(t, "direction", 0, c);
    o.hotSpotX = field16(t, "hotspot_x", 0, c);
    o.hotSpotY = field16(t, "hotspot_y", 0, c);
    // Kept in full 32 bits, unlike the other numbers, which are the host's 16-bit fields. A value
    // beyond the signed range is refused here, not wrapped.
    o.fixedValue = static_cast<std::int32_t>(
        inRange(t, "fixed", 0, INT32_MIN, INT32_MAX,
                "'fixed' must be a whole number from -2147483648 to 2147483647", c));
    o.dx = field16(t, "dx", 0, c);
    o.dy = field16(t, "dy", 0, c);
    o.turn = field16(t, "turn", 0, c);
    const std::string box = "must be a whole number from 1 to 1000 (the box drawn in pictures)";
    o.width = static_cast<int>(inRange(t, "width", kDefaultBoxSize, 1, 1000, "'width' " + box, c));
    o.height =
        static_cast<int>(inRange(t, "height", kDefaultBoxSize, 1, 1000, "'height' " + box, c));
    if (const toml::node* keys = t.get("keyframes")) {
        const toml::array* list = keys->as_array();
        if (list == nullptr) {
            c.fail(lineOf(*keys), "keyframes is a list: [{ frame = N, x = X, y = Y }, ...]");
        }
        for (const toml::node& k : *list) {
            const toml::table* kt = k.as_table();
            // `frame` must be given, so the fallback of 1 below is never used; x and y are 0 when
            // left out.
            if (kt == nullptr || !kt->contains("frame")) {
                c.fail(lineOf(k), "a keyframe is { frame = N, x = X, y = Y }");
            }
            checkKeys(*kt, {"frame", "x", "y"}, "a keyframe", c);
            o.keyframes.push_back(Keyframe{frameNumber(*kt, "frame", 1, c), field16(*kt, "x", 0, c),
                                           field16(*kt, "y", 0, c)});
        }
    }
    return o;
}

// "frame N" or "every N", whole: the number is all that follows the word. Nothing when `when`
// is not about `word`; 0 when what follows is not a whole number.
std::optional<int> countAfter(const std::string& when, const std::string& word) {
    if (when.rfind(word + " ", 0) != 0) {
        return std::nullopt;
    }
    const std::string digits = trim(when.substr(word.size() + 1));
    // At most 7 digits, so stoi() cannot overflow. The 0 returned for anything else lies below the
    // least frame number, and readTrigger reports it with the text as written: "frame 5x" and
    // "frame 0" get the same message.
    if (digits.empty() || digits.size() > 7 ||
        !std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '9'; })) {
        return 0;
    }
    return std::stoi(digits);
}

// Tells the forms apart by their text: the two fixed words, then a word with a number, and last
// anything with a colon, which is compiled as a condition. The number forms are tested before the
// colon, so a text that opens with "frame " or "every " is read only as a number.
Trigger readTrigger(const std::string& written, int line, const Compiler& c) {
    Trigger t;
    t.line = line;
    const std::string when = trim(written);
    const auto frame = countAfter(when, "frame");
    const auto every = countAfter(when, "every");
    if (when == "start") {
        t.kind = Trigger::Kind::Start;
    } else if (when == "always") {
        t.kind = Trigger::Kind::Always;
    } else if (frame || every) {
        // At most one of the two is set, because the text can open with only one of the words.
        const int n = frame ? *frame : *every;
        if (n < kFewestFrames || n > kMostFrames) {
            c.fail(line, "'" + written + "' is no trigger: write " + (frame ? "frame" : "every") +
                             " N, with N a whole number from 1 to " + std::to_string(kMostFrames));
        }
        t.kind = frame ? Trigger::Kind::Frame : Trigger::Kind::Every;
        t.frame = n;
    } else if (when.find(':') != std::string::npos) {
        t.kind = Trigger::Kind::Raised;
        t.raised = c.compile(when, Family::Conditions, line);
        // The condition may well exist and still not serve as a trigger; only these two codes are
        // accepted here, and others are sent to 'if'.
        if (t.raised.code != condition::PatternEvent && t.raised.code != condition::PatternEnd) {
            c.fail(line,
                   "only \"Pattern Event with id N\" and \"Reached End of Pattern\" are "
                   "raised by the Morphel object; test '" +
                       when + "' under 'if'");
        }
        if (t.raised.negated) {
            c.fail(line, "a raised event cannot be negated: test 'not ...' under 'if'");
        }
    } else {
        c.fail(line, "'" + written +
                         "' is no trigger: use start, always, frame N, every N, or "
                         "\"m: Pattern Event with id N\" / \"m: Reached End of Pattern\"");
    }
    return t;
}

EventLine readEventLine(const toml::table& t, int line, const Compiler& c) {
    checkKeys(t, {"when", "if", "do"}, "an [[event]] table", c);
    EventLine e;
    e.line = line;
    const auto when = strings(t, "when", c);
    // A list with one entry is as good as a single text. A second entry is a mistake, reported at
    // that entry's own line.
    if (when.size() > 1) {
        c.fail(when[1].second, "an event line has one trigger: 'when' is one text");
    }
    // Without a trigger the line runs in each frame, as if "always" were written; the line of the
    // [[event]] table then stands in for the line of `when`.
    e.trigger = readTrigger(when.empty() ? "always" : when[0].first,
                            when.empty() ? line : when[0].second, c);
    // Conditions and actions keep the order in which they are written.
    for (const auto& [call, at] : strings(t, "if", c)) {
        e.conditions.push_back(c.compile(call, Family::Conditions, at));
    }
    for (const auto& [call, at] : strings(t, "do", c)) {
        e.actions.push_back(c.compile(call, Family::Actions, at));
    }
    return e;
}

void readTrace(const toml::table& trace, Scene& scene, const Compiler& c) {
    checkKeys(trace, {"fields", "expressions", "conditions"}, "the [trace] table", c);
    static const std::vector<std::string> known = {"x",         "y",         "direction",
                                                   "hotspot_x", "hotspot_y", "fixed"};
    for (const auto& [field, at] : strings(trace, "fields", c)) {
        // "box.hotspot_x" is cut at its first dot into the object and the field. Without a dot
        // `what` stays empty, which is no known field, so it fails with the same message.
        const std::size_t dot = field.find('.');
        const std::string name = field.substr(0, dot);
        const std::string what = dot == std::string::npos ? "" : field.substr(dot + 1);
        if (std::find(known.begin(), known.end(), what) == known.end()) {
            c.fail(at, "'" + field +
                           "' is no field: write object.x, .y, .direction, "
                           ".hotspot_x, .hotspot_y or .fixed");
        }
        scene.fields.push_back(TraceField{c.knownObject(name, at), what});
    }
    // Both lists are compiled like calls in event lines, so a misspelt one is found before the run
    // and not when the trace is written.
    for (const auto& [expression, at] : strings(trace, "expressions", c)) {
        scene.expressions.push_back(c.compile(expression, Family::Expressions, at));
    }
    for (const auto& [condition, at] : strings(trace, "conditions", c)) {
        scene.conditions.push_back(c.compile(condition, Family::Conditions, at));
    }
}

// Gives "scene.toml:12: message", or "scene.toml: message" when the line is 0, as for a file that
// cannot be read.
std::string placed(const std::string& file, int line, const std::string& message) {
    std::string text = file;
    if (line > 0) {
        text.append(":").append(std::to_string(line));
    }
    return text.append(": ").append(message);
}

}  // namespace

// The whole text must be the number: for "12x" stoll() uses 2 of 3 characters, so the result is
// nothing. Text without digits and numbers too large for a long long make it throw, which gives
// nothing as well.
std::optional<long long> wholeNumber(const std::string& text) {
    std::size_t used = 0;
    long long n = 0;
    try {
        n = std::stoll(text, &used);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return used == text.size() ? std::optional<long long>(n) : std::nullopt;
}

// Shared by --frames, the scene's `frames` and the keyframes, with `what` naming the one at fault.
std::string framesRangeMessage(const std::string& what) {
    return what + " must be a whole number from " + std::to_string(kFewestFrames) + " to " +
           std::to_string(kMostFrames);
}

SceneError::SceneError(const std::string& file, int line, const std::string& message)
    : std::runtime_error(placed(file, line, message)) {}

// Reads the tables in the order their names are needed, whatever their order in the file: objects,
// then Morphel objects, then events and the trace, whose calls refer to both. An [[event]] may
// therefore stand above the objects it names. The first mistake throws, so a Scene that is
// returned has passed every check.
Scene parseScene(const std::string& text, const std::string& file, const std::string& folder,
                 const Module& module, Diagnostics& diagnostics, const SceneOptions& options) {
    // Built before the text is parsed, so a module whose catalogue cannot be read is reported
    // ahead of any mistake in the scene.
    Compiler c(module, file, diagnostics, options);
    toml::table root;
    try {
        root = toml::parse(text, file);
    } catch (const toml::parse_error& e) {
        // Turned into a SceneError, so that a slip in the TOML is reported in the same form, with
        // file and line, as one in a call.
        throw SceneError(file, static_cast<int>(e.source().begin.line),
                         std::string(e.description()));
    }
    checkKeys(root, {"frames", "object", "morphel", "event", "trace"}, "the scene", c);
    Scene scene;
    scene.file = file;
    scene.folder = folder;
    scene.frames = frameNumber(root, "frames", kDefaultFrames, c);
    if (const toml::array* objects = tables(root, "object", c)) {
        for (const toml::node& o : *objects) {
            scene.objects.push_back(readObject(*o.as_table(), c, lineOf(o)));
        }
    }
    if (const toml::array* morphels = tables(root, "morphel", c)) {
        for (const toml::node& m : *morphels) {
            checkKeys(*m.as_table(), {"name"}, "a [[morphel]] table", c);
            c.addMorphel(nameOf(*m.as_table(), "a Morphel object", lineOf(m), c), lineOf(m));
        }
    }
    // Taken from the compiler, which holds them in the order of their tables.
    scene.morphels = c.morphels();
    if (const toml::array* lines = tables(root, "event", c)) {
        for (const toml::node& node : *lines) {
            scene.lines.push_back(readEventLine(*node.as_table(), lineOf(node), c));
        }
    }
    if (const toml::node* trace = root.get("trace")) {
        if (!trace->is_table()) {
            c.fail(lineOf(*trace), "write the trace as a [trace] table");
        }
        readTrace(*trace->as_table(), scene, c);
    }
    return scene;
}

Scene loadScene(const std::string& path, const Module& module, Diagnostics& diagnostics,
                const SceneOptions& options) {
    // Opened in binary, so the parser gets the bytes as they are in the file.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw SceneError(path, 0, "cannot read the scene file");
    }
    std::stringstream text;
    text << in.rdbuf();
    // A read that breaks off halfway must not pass for a shorter scene. An empty file is no error
    // here: it gives a scene with the default frame count and no objects.
    if (in.bad()) {
        throw SceneError(path, 0, "cannot read the scene file");
    }
    // The folder is the path up to the last slash: "scenes/a.toml" gives "scenes", and a bare
    // "a.toml" gives ".".
    const std::size_t slash = path.rfind('/');
    return parseScene(text.str(), path, slash == std::string::npos ? "." : path.substr(0, slash),
                      module, diagnostics, options);
}

}  // namespace morphel
