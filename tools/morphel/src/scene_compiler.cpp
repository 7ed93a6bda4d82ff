// The compiler of a scene's calls.
#include "scene_compiler.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <sstream>

#include "editor/catalogue.h"
#include "morphel/words.h"
#include "scene_paths.h"
#include "scene_text.h"

namespace morphel {

// Turns each written call into a Call holding a routine code and checked arguments. compile splits
// the text at the first colon: the owner "host" goes to compileHost, while a Morphel object's name
// goes on to find, which picks the one catalogue routine that matches, and then to argument for
// each value. argument calls compile again for an expression in braces, so calls nest. Names must
// be added before a call that uses them is compiled, because lookups see the two name lists as
// they stand. Every mistake goes through fail, which throws, so no half-checked Call is returned.
Compiler::Compiler(const Module& module, std::string file, Diagnostics& diagnostics,
                   const SceneOptions& options)
    : catalogue_(readCatalogue(module)),
      file_(std::move(file)),
      diagnostics_(diagnostics),
      options_(options) {}

void Compiler::addObject(const std::string& name, int line) {
    if (std::count(objects_.begin(), objects_.end(), name) ||
        std::count(morphels_.begin(), morphels_.end(), name)) {
        fail(line, "the name '" + name + "' is given twice");
    }
    objects_.push_back(name);
}

void Compiler::addMorphel(const std::string& name, int line) {
    // addObject is used here for its duplicate check, and the name it appends is then moved to the
    // other list. A duplicate throws before pop_back runs, so pop_back removes just the name added
    // here.
    addObject(name, line);
    objects_.pop_back();
    morphels_.push_back(name);
}

std::string Compiler::knownObject(const std::string& name, int line) const {
    if (std::count(objects_.begin(), objects_.end(), name) ||
        std::count(morphels_.begin(), morphels_.end(), name)) {
        return name;
    }
    // The suggestion is drawn from both lists, and is left out when the scene has given no names
    // at all.
    std::vector<std::string> all = objects_;
    all.insert(all.end(), morphels_.begin(), morphels_.end());
    fail(line, "no object named '" + name + "'" +
                   (all.empty() ? "" : "; did you mean '" + closest(name, all) + "'?"));
}

Call Compiler::compile(const std::string& written, Family family, int line) const {
    Call call;
    call.source = written;
    call.line = line;
    std::string text = trim(written);
    // Negation is read for conditions alone: "not m: X" becomes negated with text "m: X". In an
    // action or expression the word stays in front and is looked up as part of the owner's name.
    if (family == Family::Conditions && text.rfind("not ", 0) == 0) {
        call.negated = true;
        text = trim(text.substr(4));
    }
    // The first colon ends the owner, so later colons, in a file name or a nested call, stay in
    // the rest.
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        fail(line, "'" + written + "' names no object: write it as \"name: " + text + "\"");
    }
    const std::string owner = trim(text.substr(0, colon));
    const std::string rest = trim(text.substr(colon + 1));
    if (owner == "host") {
        if (family != Family::Actions) {
            fail(line, "the host's own calls (set, move, turn, destroy) are actions: put '" +
                           written + "' under 'do'");
        }
        return compileHost(call, rest);
    }
    if (!std::count(morphels_.begin(), morphels_.end(), owner)) {
        fail(line,
             "no Morphel object named '" + owner + "'" +
                 (morphels_.empty() ? "" : "; did you mean '" + closest(owner, morphels_) + "'?"));
    }
    call.morphel = owner;
    call.kind = family == Family::Conditions ? Call::Kind::Condition
                : family == Family::Actions  ? Call::Kind::Action
                                             : Call::Kind::Expression;
    const auto [routine, args] = find(family, owner, rest, line);
    call.code = routine->code;
    const std::vector<WORD>& types = routine->parameters;
    // The count is checked before the loop below, which indexes the parameter types by argument
    // position.
    if (args.size() != types.size()) {
        fail(line, "'" + writtenForm(*routine) + "' takes " + std::to_string(types.size()) +
                       " parameter(s), not " + std::to_string(args.size()));
    }
    // An expression's arguments are all read as integers whatever type the catalogue gives;
    // conditions and actions follow their declared types.
    for (std::size_t i = 0; i < args.size(); ++i) {
        call.arguments.push_back(argument(
            args[i], family == Family::Expressions ? yx::catalogue::kInteger : types[i], line));
    }
    // The path is judged here, after argument has taken off any surrounding quotes, so a leading
    // "/" or ".." is not hidden behind one.
    if (family == Family::Actions &&
        (call.code == action::LoadPattern || call.code == action::SavePattern) &&
        !options_.allowAnyPath && !staysInFolder(call.arguments[0].text)) {
        fail(line, "'" + call.arguments[0].text +
                       "' is outside the scene's folder: name a file in the folder or below "
                       "it, or give --allow-any-path");
    }
    return call;
}

std::pair<const Routine*, std::vector<std::string>> Compiler::find(Family family,
                                                                   const std::string& owner,
                                                                   const std::string& rest,
                                                                   int line) const {
    // All matches are gathered, not just the first, so that a text fitting two routines is refused
    // instead of settled by catalogue order.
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
        // A condition first gets a chance at a more specific suggestion; without one, the closest
        // written form within the same family is offered.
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
        fail(line, "'" + rest + "' could be '" + joined(matches[0].first->menuPath, " > ") +
                       "' or '" + joined(matches[1].first->menuPath, " > ") +
                       "': write more of the menu path, or the display string");
    }
    // The pointer refers into catalogue_, which is filled in the constructor and must not change
    // while a result of find is in use.
    return matches[0];
}

Argument Compiler::argument(const std::string& text, WORD type, int line) const {
    Argument a;
    if (type == yx::catalogue::kObject) {
        a.kind = Argument::Kind::Object;
        a.text = knownObject(text, line);
    } else if (type == yx::catalogue::kText) {
        // Text is tested before braces, so "{...}" given for a text parameter stays literal. The
        // length test keeps a lone quote from counting as both the opening and the closing one.
        a.kind = Argument::Kind::Text;
        a.text = text.size() >= 2 && text.front() == '"' && text.back() == '"'
                     ? text.substr(1, text.size() - 2)
                     : text;
    } else if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
        a.kind = Argument::Kind::Expression;
        // The inner call keeps the outer line number, so a mistake inside the braces is reported
        // where the whole call stands.
        a.expression.push_back(compile(text.substr(1, text.size() - 2), Family::Expressions, line));
    } else {
        a.value = integer(text, line);
    }
    return a;
}

std::int32_t Compiler::integer(const std::string& text, int line) const {
    const std::optional<long long> v = wholeNumber(text);
    // The range joins the signed and unsigned 32-bit ranges, so a value may be written either way.
    if (!v || *v < INT32_MIN || *v > UINT32_MAX) {
        fail(line, "'" + text +
                       "' is not an integer: write a whole number from -2147483648 to "
                       "4294967295, or an expression in braces such as {m: Distance()}");
    }
    // Values above 2147483647 wrap to the same 32 bits: 4294967295 is stored as -1.
    return static_cast<std::int32_t>(*v);
}

Call Compiler::compileHost(Call call, const std::string& rest) const {
    std::istringstream words(rest);
    std::string verb, name;
    // For "set ball 10, 20" this reads "set" and "ball" and leaves " 10, 20" as the tail. NAME is
    // therefore a single word without spaces.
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
        if (name.empty() || args.size() != v.count) {
            fail(call.line, "'host: " + rest + "' is not written as '" + v.form +
                                "' (numbers are separated by commas)");
        }
        call.kind = Call::Kind::Host;
        call.morphel = verb;
        // The object comes first and the numbers follow in written order, so arguments[0] is the
        // target for every verb.
        call.arguments.push_back(
            Argument{Argument::Kind::Object, knownObject(name, call.line), 0, {}});
        for (const std::string& a : args) {
            // Reading the numbers through argument lets each one also be an expression in braces.
            call.arguments.push_back(argument(a, yx::catalogue::kInteger, call.line));
        }
        return call;
    }
    fail(call.line, "the host knows set, move, turn and destroy, not '" + verb + "'");
}

}  // namespace morphel
