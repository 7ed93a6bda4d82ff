// Reading a scene and checking every call in it against the module's catalogue.
#include "morphel/scene.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>
#include <sstream>

#include <toml++/toml.h>

namespace morphel {
namespace {

constexpr WORD kObjectParameter = 1;
constexpr WORD kIntegerParameter = 22;
constexpr WORD kTextParameter = 45;

struct Routine {
    Family family;
    WORD code;
    std::string display;  // without the two digits; for an expression, its name without "("
    std::string exportName;
    std::vector<WORD> parameters;
};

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
            Routine r{f.family,
                      code,
                      shell.displayString(f.family, code),
                      win16::ProcName(f.table[code]),
                      {}};
            if (f.family == Family::Expressions) {
                r.display = r.display.substr(0, r.display.find('('));
            } else {
                r.display = r.display.substr(2);
            }
            const SEGPTR info = shell.infos(f.family, code);
            for (const DWORD at : {4u, 6u}) {
                if (const WORD type = win16::ReadWord(info, at)) {
                    r.parameters.push_back(type);
                }
            }
            all.push_back(r);
        }
    }
    return all;
}

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    const auto last = s.find_last_not_of(" \t");
    return first == std::string::npos ? "" : s.substr(first, last - first + 1);
}

// Finds `literal` in `text` from `from`, outside braces; npos when it is not there.
std::size_t findOutsideBraces(const std::string& text, const std::string& literal,
                              std::size_t from) {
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
        if (place == std::string::npos) {
            break;
        }
        p = place + 2;
        const std::size_t next = pattern.find("%s", p);
        const std::string following =
            pattern.substr(p, next == std::string::npos ? next : next - p);
        const std::size_t end =
            following.empty() ? text.size() : findOutsideBraces(text, following, t);
        if (end == std::string::npos || end == t) {
            return std::nullopt;
        }
        captured.push_back(trim(text.substr(t, end - t)));
        t = end;
    }
    if (t != text.size()) {
        return std::nullopt;
    }
    return captured;
}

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

std::size_t distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string closest(const std::string& word, const std::vector<std::string>& choices) {
    std::string best;
    std::size_t bestDistance = std::string::npos;
    for (const std::string& c : choices) {
        const std::size_t d = distance(word, c);
        if (d < bestDistance) {
            best = c;
            bestDistance = d;
        }
    }
    return best;
}

class Compiler {
  public:
    Compiler(const Module& module, std::string file)
        : catalogue_(readCatalogue(module)), file_(std::move(file)) {}

    [[noreturn]] void fail(int line, const std::string& message) const {
        throw SceneError(file_, line, message);
    }

    void addObject(const std::string& name, int line) {
        if (std::count(objects_.begin(), objects_.end(), name) ||
            std::count(morphels_.begin(), morphels_.end(), name)) {
            fail(line, "the name '" + name + "' is given twice");
        }
        objects_.push_back(name);
    }
    void addMorphel(const std::string& name, int line) {
        addObject(name, line);
        objects_.pop_back();
        morphels_.push_back(name);
    }
    const std::vector<std::string>& morphels() const { return morphels_; }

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

    // "m: <what the event editor shows>" or "m: EXPORTNAME(arguments)".
    Call compile(const std::string& written, Family family, int line) const {
        Call call;
        call.source = written;
        call.line = line;
        std::string text = trim(written);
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
        if (owner == "host" && family == Family::Actions) {
            return compileHost(call, rest);
        }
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
            std::vector<std::string> names;
            for (const Routine& r : catalogue_) {
                if (r.family == family) {
                    names.push_back(r.display);
                }
            }
            fail(line, "'" + rest + "' is no " + familyWord(family) +
                           " of the Morphel object; did you mean '" + closest(rest, names) + "'?");
        }
        if (matches.size() > 1) {
            fail(line, "'" + rest + "' could be '" + matches[0].first->display + "' or '" +
                           matches[1].first->display + "'");
        }
        call.code = matches[0].first->code;
        const std::vector<WORD>& types = matches[0].first->parameters;
        const std::vector<std::string>& args = matches[0].second;
        if (args.size() != types.size()) {
            fail(line, "'" + matches[0].first->display + "' takes " + std::to_string(types.size()) +
                           " parameter(s), not " + std::to_string(args.size()));
        }
        for (std::size_t i = 0; i < args.size(); ++i) {
            call.arguments.push_back(argument(
                args[i], family == Family::Expressions ? kIntegerParameter : types[i], line));
        }
        return call;
    }

  private:
    static const char* familyWord(Family f) {
        return f == Family::Conditions ? "condition"
               : f == Family::Actions  ? "action"
                                       : "expression";
    }

    std::optional<std::vector<std::string>> matchRoutine(const Routine& r,
                                                         const std::string& text) const {
        const std::size_t open = text.find('(');
        if (open != std::string::npos && text.back() == ')' &&
            text.substr(0, open) == r.exportName) {
            return splitArguments(text.substr(open + 1, text.size() - open - 2));
        }
        if (r.family != Family::Expressions) {
            // Display strings may open with a blank ("00 Record Pattern"); it is not written.
            return matchTemplate(trim(r.display), text);
        }
        if (text == r.display + "(" || text == r.display + "()") {
            return std::vector<std::string>{};
        }
        if (text.rfind(r.display + "(", 0) == 0 && text.back() == ')') {
            return splitArguments(
                text.substr(r.display.size() + 1, text.size() - r.display.size() - 2));
        }
        return std::nullopt;
    }

    Argument argument(const std::string& text, WORD type, int line) const {
        Argument a;
        if (type == kObjectParameter) {
            a.kind = Argument::Kind::Object;
            a.text = knownObject(text, line);
        } else if (type == kTextParameter) {
            a.kind = Argument::Kind::Text;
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
        std::size_t used = 0;
        long long v = 0;
        try {
            v = std::stoll(text, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used != text.size() || text.empty() || v < INT32_MIN || v > UINT32_MAX) {
            fail(line,
                 "'" + text + "' is not an integer (write {m: Distance()} for an expression)");
        }
        return static_cast<std::int32_t>(v);
    }

    Call compileHost(Call call, const std::string& rest) const {
        std::istringstream words(rest);
        std::string verb, name;
        words >> verb >> name;
        std::string tail;
        std::getline(words, tail);
        const std::vector<std::string> args = splitArguments(tail);
        const struct {
            const char* verb;
            std::size_t count;
        } verbs[] = {{"set", 2}, {"move", 2}, {"turn", 1}, {"destroy", 0}};
        for (const auto& v : verbs) {
            if (verb == v.verb) {
                if (args.size() != v.count) {
                    fail(call.line, "host " + verb + " takes an object and " +
                                        std::to_string(v.count) + " number(s)");
                }
                call.kind = Call::Kind::Host;
                call.morphel = verb;
                call.arguments.push_back(
                    Argument{Argument::Kind::Object, knownObject(name, call.line), 0, {}});
                for (const std::string& a : args) {
                    call.arguments.push_back(
                        Argument{Argument::Kind::Integer, {}, integer(a, call.line), {}});
                }
                return call;
            }
        }
        fail(call.line, "the host knows set, move, turn and destroy, not '" + verb + "'");
    }

    std::vector<Routine> catalogue_;
    std::string file_;
    std::vector<std::string> objects_;
    std::vector<std::string> morphels_;
};

int lineOf(const toml::node& n) {
    return static_cast<int>(n.source().begin.line);
}

template <class T>
T number(const toml::table& t, const char* key, T fallback, const Compiler& c) {
    const toml::node* n = t.get(key);
    if (n == nullptr) {
        return fallback;
    }
    const auto v = n->value<std::int64_t>();
    if (!v) {
        c.fail(lineOf(*n), std::string("'") + key + "' must be a whole number");
    }
    return static_cast<T>(*v);
}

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

const toml::array* tables(const toml::table& root, const char* key, const Compiler& c) {
    const toml::node* n = root.get(key);
    if (n != nullptr && !n->is_array_of_tables()) {
        c.fail(lineOf(*n), std::string("write each ") + key + " as a [[" + key + "]] table");
    }
    return n == nullptr ? nullptr : n->as_array();
}

ObjectSpec readObject(const toml::table& t, Compiler& c, int line) {
    ObjectSpec o;
    const auto name = t["name"].value<std::string>();
    if (!name) {
        c.fail(line, "an object needs a name");
    }
    o.name = *name;
    c.addObject(o.name, line);
    o.x = number<std::int16_t>(t, "x", 0, c);
    o.y = number<std::int16_t>(t, "y", 0, c);
    o.direction = number<std::int16_t>(t, "direction", 0, c);
    o.hotSpotX = number<std::int16_t>(t, "hotspot_x", 0, c);
    o.hotSpotY = number<std::int16_t>(t, "hotspot_y", 0, c);
    o.fixedValue = number<std::int32_t>(t, "fixed", 0, c);
    o.dx = number<std::int16_t>(t, "dx", 0, c);
    o.dy = number<std::int16_t>(t, "dy", 0, c);
    o.turn = number<std::int16_t>(t, "turn", 0, c);
    if (const toml::array* keys = t["keyframes"].as_array()) {
        for (const toml::node& k : *keys) {
            const toml::table* kt = k.as_table();
            if (kt == nullptr) {
                c.fail(lineOf(k), "a keyframe is { frame = N, x = X, y = Y }");
            }
            o.keyframes.push_back(Keyframe{number<int>(*kt, "frame", 0, c),
                                           number<std::int16_t>(*kt, "x", 0, c),
                                           number<std::int16_t>(*kt, "y", 0, c)});
        }
    }
    return o;
}

Trigger readTrigger(const std::string& when, int line, const Compiler& c) {
    Trigger t;
    std::istringstream words(when);
    std::string first;
    int n = 0;
    words >> first;
    if (when == "start") {
        t.kind = Trigger::Kind::Start;
    } else if (when == "always") {
        t.kind = Trigger::Kind::Always;
    } else if ((first == "frame" || first == "every") && (words >> n) && n > 0) {
        t.kind = first == "frame" ? Trigger::Kind::Frame : Trigger::Kind::Every;
        t.frame = n;
    } else if (when.find(':') != std::string::npos) {
        t.kind = Trigger::Kind::Raised;
        t.raised = c.compile(when, Family::Conditions, line);
        if (t.raised.code != 3 && t.raised.code != 4) {
            c.fail(line,
                   "only \"Pattern Event with id N\" and \"Reached End of Pattern\" are "
                   "raised by the Morphel object; test '" +
                       when + "' under 'if'");
        }
    } else {
        c.fail(line, "'" + when +
                         "' is no trigger: use start, always, frame N, every N, or "
                         "\"m: Pattern Event with id N\" / \"m: Reached End of Pattern\"");
    }
    return t;
}

}  // namespace

namespace {

std::string placed(const std::string& file, int line, const std::string& message) {
    std::string text = file;
    if (line > 0) {
        text.append(":").append(std::to_string(line));
    }
    return text.append(": ").append(message);
}

}  // namespace

SceneError::SceneError(const std::string& file, int line, const std::string& message)
    : std::runtime_error(placed(file, line, message)) {}

Scene parseScene(const std::string& text, const std::string& file, const std::string& folder,
                 const Module& module) {
    Compiler c(module, file);
    toml::table root;
    try {
        root = toml::parse(text, file);
    } catch (const toml::parse_error& e) {
        throw SceneError(file, static_cast<int>(e.source().begin.line),
                         std::string(e.description()));
    }
    Scene scene;
    scene.file = file;
    scene.folder = folder;
    scene.frames = number<int>(root, "frames", 60, c);
    if (const toml::array* objects = tables(root, "object", c)) {
        for (const toml::node& o : *objects) {
            scene.objects.push_back(readObject(*o.as_table(), c, lineOf(o)));
        }
    }
    if (const toml::array* morphels = tables(root, "morphel", c)) {
        for (const toml::node& m : *morphels) {
            const auto name = (*m.as_table())["name"].value<std::string>();
            if (!name) {
                c.fail(lineOf(m), "a Morphel object needs a name");
            }
            c.addMorphel(*name, lineOf(m));
        }
    }
    scene.morphels = c.morphels();
    if (const toml::array* lines = tables(root, "event", c)) {
        for (const toml::node& node : *lines) {
            const toml::table& t = *node.as_table();
            EventLine line;
            line.line = lineOf(node);
            const auto when = strings(t, "when", c);
            line.trigger = readTrigger(when.empty() ? "always" : when[0].first,
                                       when.empty() ? line.line : when[0].second, c);
            for (const auto& [call, at] : strings(t, "if", c)) {
                line.conditions.push_back(c.compile(call, Family::Conditions, at));
            }
            for (const auto& [call, at] : strings(t, "do", c)) {
                line.actions.push_back(c.compile(call, Family::Actions, at));
            }
            scene.lines.push_back(line);
        }
    }
    if (const toml::table* trace = root["trace"].as_table()) {
        for (const auto& [field, at] : strings(*trace, "fields", c)) {
            const std::size_t dot = field.find('.');
            const std::string name = field.substr(0, dot);
            const std::string what = dot == std::string::npos ? "" : field.substr(dot + 1);
            static const std::vector<std::string> known = {"x",         "y",         "direction",
                                                           "hotspot_x", "hotspot_y", "fixed"};
            if (std::find(known.begin(), known.end(), what) == known.end()) {
                c.fail(at, "'" + field +
                               "' is no field: write object.x, .y, .direction, "
                               ".hotspot_x, .hotspot_y or .fixed");
            }
            scene.fields.push_back(TraceField{c.knownObject(name, at), what});
        }
        for (const auto& [expression, at] : strings(*trace, "expressions", c)) {
            scene.expressions.push_back(c.compile(expression, Family::Expressions, at));
        }
    }
    return scene;
}

Scene loadScene(const std::string& path, const Module& module) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw SceneError(path, 0, "cannot read the scene file");
    }
    std::stringstream text;
    text << in.rdbuf();
    const std::size_t slash = path.rfind('/');
    return parseScene(text.str(), path, slash == std::string::npos ? "." : path.substr(0, slash),
                      module);
}

}  // namespace morphel
