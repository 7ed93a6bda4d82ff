// Reading a scene: the TOML file's tables and keys, each checked as it is read, and its calls
// handed to the compiler. A scene is strict: an unknown key or table, a trigger with anything
// after its number, and a file name outside the scene's folder are mistakes, reported with their
// line before any frame runs.
#include "morphel/scene.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <optional>
#include <sstream>

#include <toml++/toml.h>

#include "morphel/words.h"
#include "scene_compiler.h"
#include "scene_paths.h"
#include "scene_text.h"

namespace morphel {
namespace {

// Builds a Scene from TOML text in one pass that stops at the first mistake. loadScene reads the
// file and hands its text to parseScene, which parses it and walks the tables in a fixed order:
// objects, Morphel objects, events, trace. The first two register their names in the Compiler, and
// the last two hand it calls that look those names up, so the order matters. Small helpers fetch
// each value, check its type and range, and report a mistake with the line it was written on.
int lineOf(const toml::node& n) {
    return static_cast<int>(n.source().begin.line);
}

// Writes a key as its node would appear in the file, so that a message shows "[[object]]",
// "[trace]" or a bare "frames".
std::string tableForm(const std::string& key, const toml::node& n) {
    return n.is_array_of_tables() ? "[[" + key + "]]" : n.is_table() ? "[" + key + "]" : key;
}

// Every key of `t` must be one of `known`; `where` names the table in the message.
void checkKeys(const toml::table& t, const std::vector<std::string>& known,
               const std::string& where, const Compiler& c) {
    // toml++ keeps a table's keys sorted, so of several unknown keys the first by name is
    // reported, not the first in the file.
    for (const auto& [key, node] : t) {
        const std::string name(key.str());
        if (std::find(known.begin(), known.end(), name) != known.end()) {
            continue;
        }
        // A guess is offered only when it is near enough to the written key; otherwise the message
        // lists all the keys allowed here. The guess is shown in the written node's own form.
        const std::string guess = closest(name, known);
        const std::string hint = nearEnough(name, guess)
                                     ? "did you mean " + tableForm(guess, node) + "?"
                                     : "the keys here are " + joined(known, ", ");
        // The line is taken from the key and not from its value, which may start elsewhere.
        c.fail(static_cast<int>(key.source().begin.line),
               "unknown " +
                   std::string(node.is_table() || node.is_array_of_tables() ? "table" : "key") +
                   " " + tableForm(name, node) + " in " + where + "; " + hint);
    }
}

// A missing key gives nothing, leaving the default to the caller, while a key of another type is a
// mistake.
std::optional<std::int64_t> wholeNumber(const toml::table& t, const char* key, const Compiler& c) {
    const toml::node* n = t.get(key);
    if (n == nullptr) {
        return std::nullopt;
    }
    // value_exact does no conversion, so 3.0 or true is refused instead of becoming 3 or 1.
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
    // Masking first makes the narrowing plain: 40000 is 0x9C40 and is stored as -25536, and -32769
    // becomes 32767.
    const auto stored = static_cast<std::int16_t>(static_cast<std::uint16_t>(*v & 0xFFFF));
    // The comparison is made in 64 bits, so it differs exactly when the value did not survive the
    // narrowing.
    if (*v != stored) {
        c.warn(lineOf(*t.get(key)), std::string(key) + " = " + std::to_string(*v) +
                                        " does not fit in 16 bits (-32768 to 32767); the host "
                                        "stores " +
                                        std::to_string(stored));
    }
    return stored;
}

// Both bounds are allowed values. The fallback is returned without a check, so the caller must
// pass one that is acceptable. Unlike field16, a value out of range ends the reading.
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

// Lets a key hold one text or a list of texts, and treats the single text as a list of one. Each
// text is paired with its own line, so a mistake in the third entry of a long "do" list points at
// that entry. A missing key and an empty list both give an empty result.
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

// Gives null when the key is absent. Otherwise every element is known to be a table, which is why
// the callers use as_table() without testing for null.
const toml::array* tables(const toml::table& root, const char* key, const Compiler& c) {
    const toml::node* n = root.get(key);
    if (n != nullptr && !n->is_array_of_tables()) {
        c.fail(lineOf(*n), std::string("write each ") + key + " as a [[" + key + "]] table");
    }
    return n == nullptr ? nullptr : n->as_array();
}

// A missing name is reported at the line of the table, since there is no better place; an empty or
// mistyped one at its own line.
std::string nameOf(const toml::table& t, const char* what, int line, const Compiler& c) {
    const toml::node* n = t.get("name");
    const auto name = n == nullptr ? std::nullopt : n->value<std::string>();
    if (!name || name->empty()) {
        c.fail(n == nullptr ? line : lineOf(*n),
               std::string(what) + " needs a name: name = \"...\"");
    }
    return *name;
}

ObjectSpec readObject(const toml::table& t, Compiler& c, int line) {
    static const std::vector<std::string> known = {
        "name", "x",  "y",    "direction", "hotspot_x", "hotspot_y", "fixed",
        "dx",   "dy", "turn", "keyframes", "width",     "height"};
    // Keys are checked before the name is read, so a misspelt "name" is reported as an unknown key
    // and not as a missing name.
    checkKeys(t, known, "an [[object]] table", c);
    ObjectSpec o;
    o.line = line;
    o.name = nameOf(t, "an object", line, c);
    // Registering at once means that a duplicate is reported at the later of the two tables.
    c.addObject(o.name, line);
    o.x = field16(t, "x", 0, c);
    o.y = field16(t, "y", 0, c);
    o.direction = field16(t, "direction", 0, c);
    o.hotSpotX = field16(t, "hotspot_x", 0, c);
    o.hotSpotY = field16(t, "hotspot_y", 0, c);
    // This field is 32 bits wide, and a value that does not fit is a mistake, not a warning with
    // wrapping as for the 16-bit fields.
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
            // The null test must come first, as an entry may be a plain number or a text.
            if (kt == nullptr || !kt->contains("frame")) {
                c.fail(lineOf(k), "a keyframe is { frame = N, x = X, y = Y }");
            }
            checkKeys(*kt, {"frame", "x", "y"}, "a keyframe", c);
            // A left-out x or y is 0, not the object's own position or that of the previous
            // keyframe. Keyframes stay in the order written.
            o.keyframes.push_back(Keyframe{frameNumber(*kt, "frame", 1, c), field16(*kt, "x", 0, c),
                                           field16(*kt, "y", 0, c)});
        }
    }
    return o;
}

// "frame N" or "every N", whole: the number is all that follows the word. Nothing when `when`
// is not about `word`; 0 when what follows is not a whole number.
std::optional<int> countAfter(const std::string& when, const std::string& word) {
    // The space is part of the match, so a bare "frame" is not taken here and ends in the general
    // trigger message.
    if (when.rfind(word + " ", 0) != 0) {
        return std::nullopt;
    }
    const std::string digits = trim(when.substr(word.size() + 1));
    // Seven digits at most keeps std::stoi within int, so it cannot throw. Signs and trailing
    // words fail the digit test: "frame -3" and "frame 3 x" both give 0, which is left to the
    // caller's range check.
    if (digits.empty() || digits.size() > 7 ||
        !std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '9'; })) {
        return 0;
    }
    return std::stoi(digits);
}

Trigger readTrigger(const std::string& written, int line, const Compiler& c) {
    Trigger t;
    t.line = line;
    const std::string when = trim(written);
    // At most one of these two is set, because a text cannot begin with both words; the message
    // and the kind below rely on that.
    const auto frame = countAfter(when, "frame");
    const auto every = countAfter(when, "every");
    if (when == "start") {
        t.kind = Trigger::Kind::Start;
    } else if (when == "always") {
        t.kind = Trigger::Kind::Always;
    } else if (frame || every) {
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
        // The text is compiled as an ordinary condition first, so misspellings get the usual
        // suggestions; only then is it limited to the two conditions that can act as triggers.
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
    if (when.size() > 1) {
        // The second trigger's line is used, as that is the one too many.
        c.fail(when[1].second, "an event line has one trigger: 'when' is one text");
    }
    // An event line without "when" runs as "always", and its own line then stands for the
    // trigger's.
    e.trigger = readTrigger(when.empty() ? "always" : when[0].first,
                            when.empty() ? line : when[0].second, c);
    // Conditions and actions keep their written order, and either list may be empty.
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
        // The first dot splits the field: "ball.x" gives "ball" and "x". With no dot the second
        // part is empty, and in "a.b.x" it is "b.x"; neither is a known field, so both are
        // refused.
        const std::size_t dot = field.find('.');
        const std::string name = field.substr(0, dot);
        const std::string what = dot == std::string::npos ? "" : field.substr(dot + 1);
        if (std::find(known.begin(), known.end(), what) == known.end()) {
            c.fail(at, "'" + field +
                           "' is no field: write object.x, .y, .direction, "
                           ".hotspot_x, .hotspot_y or .fixed");
        }
        // knownObject searches both kinds of names, so a field of a Morphel object is accepted
        // too.
        scene.fields.push_back(TraceField{c.knownObject(name, at), what});
    }
    for (const auto& [expression, at] : strings(trace, "expressions", c)) {
        scene.expressions.push_back(c.compile(expression, Family::Expressions, at));
    }
    for (const auto& [condition, at] : strings(trace, "conditions", c)) {
        scene.conditions.push_back(c.compile(condition, Family::Conditions, at));
    }
}

std::string placed(const std::string& file, int line, const std::string& message) {
    std::string text = file;
    if (line > 0) {
        text.append(":").append(std::to_string(line));
    }
    return text.append(": ").append(message);
}

}  // namespace

std::optional<long long> wholeNumber(const std::string& text) {
    std::size_t used = 0;
    long long n = 0;
    try {
        // std::stoll stops at the first character it cannot use and reports how far it came:
        // "12abc" uses 2 of 5 characters and is refused below. It throws for text without a number
        // and for one beyond long long, and both give nothing.
        n = std::stoll(text, &used);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return used == text.size() ? std::optional<long long>(n) : std::nullopt;
}

std::string framesRangeMessage(const std::string& what) {
    return what + " must be a whole number from " + std::to_string(kFewestFrames) + " to " +
           std::to_string(kMostFrames);
}

SceneError::SceneError(const std::string& file, int line, const std::string& message)
    : std::runtime_error(placed(file, line, message)) {}

Scene parseScene(const std::string& text, const std::string& file, const std::string& folder,
                 const Module& module, Diagnostics& diagnostics, const SceneOptions& options) {
    // The catalogue is read before the text is parsed, so a fault in the module surfaces ahead of
    // any mistake in the scene.
    Compiler c(module, file, diagnostics, options);
    toml::table root;
    try {
        root = toml::parse(text, file);
    } catch (const toml::parse_error& e) {
        // The parser's own exception is turned into a SceneError, so callers see syntax mistakes
        // and checking mistakes in one form, file and line included.
        throw SceneError(file, static_cast<int>(e.source().begin.line),
                         std::string(e.description()));
    }
    checkKeys(root, {"frames", "object", "morphel", "event", "trace"}, "the scene", c);
    Scene scene;
    scene.file = file;
    scene.folder = folder;
    scene.frames = frameNumber(root, "frames", kDefaultFrames, c);
    // Objects go first, so a name shared with a Morphel object is reported at the [[morphel]]
    // table, wherever the two stand in the file.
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
    // Copied once all names are in; nothing below adds to the list.
    scene.morphels = c.morphels();
    if (const toml::array* lines = tables(root, "event", c)) {
        for (const toml::node& node : *lines) {
            scene.lines.push_back(readEventLine(*node.as_table(), lineOf(node), c));
        }
    }
    // There is at most one trace, so it is a plain table and not a list, and a scene may leave it
    // out.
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
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw SceneError(path, 0, "cannot read the scene file");
    }
    std::stringstream text;
    // Inserting an empty file sets the fail flag on text, not on the file stream; text.str() is
    // then empty and parses as a scene with default values.
    text << in.rdbuf();
    if (in.bad()) {
        throw SceneError(path, 0, "cannot read the scene file");
    }
    return parseScene(text.str(), path, sceneFolder(path), module, diagnostics, options);
}

}  // namespace morphel
