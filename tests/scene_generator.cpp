// The generator of feature scenes for the two builds' comparison: each scene mixes a few of the
// object's features (Run Command texts, pattern files, recording and replay, pins, hot spot,
// distance, raised events driving other actions, host movements) on two to four objects and one to
// three Morphel objects.
#include "scene_generator.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

namespace traces {
namespace {

// splitmix64: tiny, fixed, and the same everywhere.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    // The state steps by a fixed constant and the mixing works on a copy, so the mixed output
    // never feeds back into the sequence. The arithmetic is unsigned, where wrapping is defined;
    // in a signed type the same steps would overflow.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A whole number from lo to hi, both included.
    int between(int lo, int hi) {
        // Widening before the subtraction keeps a range wider than int from overflowing. lo must
        // not exceed hi: for hi = lo - 1 the span is 0 and the remainder below divides by zero.
        const auto span = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo + 1);
        // For lo = -3 and hi = 3 the span is 7, the remainder runs from 0 to 6 and the result from
        // -3 to 3. A draw is spent even when lo equals hi.
        return static_cast<int>(lo + static_cast<std::int64_t>(next() % span));
    }
    bool percent(int chance) { return between(1, 100) <= chance; }
    // The array needs at least one item, because between(0, -1) has no range to draw from. The
    // result refers into the array and is good only while the array lives.
    template <typename T, std::size_t N>
    const T& pick(const std::array<T, N>& items) {
        return items[static_cast<std::size_t>(between(0, static_cast<int>(N) - 1))];
    }

  private:
    std::uint64_t state_;
};

// Only the quote and the backslash are escaped, so the text must hold no line break or other
// control character. A Run Command text brings quotes of its own: m0: Run Command "r5" comes out
// as "m0: Run Command \"r5\"".
std::string tomlString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

std::string digits(Random& r, int count) {
    // The first digit is 1 to 9, so the number has no leading zero and keeps its full length.
    std::string out(1, static_cast<char>('1' + r.between(0, 8)));
    for (int i = 1; i < count; ++i) {
        out += static_cast<char>('0' + r.between(0, 9));
    }
    return out;
}

// The number after a command letter: left out, small, signed, long, or one of the values where
// 16-bit arithmetic shows.
std::string commandNumber(Random& r) {
    // Kept as text, since some of these are no numbers at all and 4294967297, which is 2^32 + 1,
    // does not fit an int.
    static constexpr std::array<std::string_view, 14> kEdges = {
        "65535", "65536", "32767", "32768", "-32768", "-32769", "0",
        "-0",    "+",     "-",     "--3",   "3-4",    "+-2",    "4294967297"};
    // Each of the first six cases has one chance in ten, the small plain number the other four.
    // The long numbers are built digit by digit, because 14 digits do not fit an int.
    switch (r.between(0, 9)) {
        case 0:
            return "";
        case 1:
            return "-" + std::to_string(r.between(0, 20));
        case 2:
            return "+" + std::to_string(r.between(0, 20));
        case 3:
            return digits(r, r.between(5, 14));
        case 4:
            return "-" + digits(r, r.between(5, 14));
        case 5:
            return std::string(r.pick(kEdges));
        default:
            return std::to_string(r.between(0, 12));
    }
}

// Commands for one group or one Run Command text. `e` commands raise the ids 1 to 4 that the
// scene's event lines listen for, now and then another id.
std::string commands(Random& r, int count, bool withEvents) {
    static constexpr std::array<char, 6> kMoves = {'u', 'd', 'l', 'r', 'a', 'b'};
    static constexpr std::array<char, 6> kStrays = {'U', 'x', ' ', 'R', '7', '('};
    std::string out;
    for (int i = 0; i < count; ++i) {
        // Without events the chance is not drawn at all, so the flag changes the rest of the
        // sequence as well as the letters.
        if (withEvents && r.percent(15)) {
            out += 'e';
            // commandNumber can give an empty text, which leaves a bare `e`, or by chance one of
            // the ids 1 to 4 again.
            out += r.percent(85) ? std::to_string(r.between(1, 4)) : commandNumber(r);
        } else if (r.percent(8)) {
            // Reached only when no event was chosen: with events on, that is 8 in 100 of the
            // remaining 85, so a little under 7 in 100 commands start with a stray.
            out += r.pick(kStrays);
            out += commandNumber(r);
        } else {
            out += r.pick(kMoves);
            out += commandNumber(r);
        }
    }
    return out;
}

// A pattern file: closed groups, sometimes with the faults that stop the player for good.
std::string patternText(Random& r) {
    std::string out;
    const int groups = r.between(1, 8);
    for (int g = 0; g < groups; ++g) {
        // A count of 0 gives the empty group (), which takes a frame of its own and moves nothing.
        out += "(" + commands(r, r.between(0, 4), true) + ")";
        // Drawn once for each group, so about one in five files of eight groups holds such a blank
        // (1 - 0.97^8 is 0.22). It stands where the next group would have to open.
        if (r.percent(3)) {
            out += " ";
        }
    }
    switch (r.between(0, 19)) {
        case 0:
            return out + "\n";
        case 1:
            return out + "\r\n";
        case 2:
            return out + "(r3";
        case 3:
            // The escape ends at the parenthesis, which is no hex digit, so this is the single
            // byte 0x1A followed by (u9). A digit or a letter from A to F right behind it would be
            // read into the escape.
            return out + "\x1A(u9)";
        default:
            return out;
    }
}

std::string tomlList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The separator goes before each item but the first, so no comma trails; an empty list
        // gives [].
        out += (i ? ", " : "") + tomlString(items[i]);
    }
    return out + "]";
}

// One [[event]] table in the making. The features append these to lines_, and build() writes them
// out in that order.
struct Line {
    std::string when;
    // May be empty; eventTable then leaves out the `if` key.
    std::vector<std::string> conditions;
    std::vector<std::string> actions;
};

// Builds one scene and is then used up: build() appends to lines_ and to the files, so a second
// call would mix two scenes.
class SceneBuilder {
  public:
    // The index is widened first so that the product wraps as unsigned. The multiplier is odd, so
    // under one seed two indexes cannot start from the same state; index 0 starts from the seed
    // itself.
    SceneBuilder(std::uint64_t seed, int index)
        : r_(seed ^ (static_cast<std::uint64_t>(index) * 0xD1B54A32D192ED03ull)) {
        // Sixteen bytes hold the longest result: gen_, the eleven characters of -2147483648 and
        // the closing zero. The 4 is a least width, so 12345 gives gen_12345.
        char name[16];
        std::snprintf(name, sizeof name, "gen_%04d", index);
        scene_.name = name;
    }

    GeneratedScene build() {
        // The three counts come before anything else, because frame(), anyObject() and
        // anyMorphel() use them as bounds. While they are still 0, anyObject() would ask for a
        // number from 0 to -1.
        frames_ = r_.between(6, 40);
        objects_ = r_.between(2, 4);
        morphels_ = r_.between(1, 3);
        // `frames` has to stand before the first table header: TOML gives a key that follows a
        // header to that table.
        std::string toml = "frames = " + std::to_string(frames_) + "\n";
        for (int i = 0; i < objects_; ++i) {
            toml += objectTable(i);
        }
        for (int j = 0; j < morphels_; ++j) {
            toml += "\n[[morphel]]\nname = " + tomlString(morphel(j)) + "\n";
        }
        // The features fill lines_ and append their pattern files, so the event tables can be
        // written only after this call.
        addFeatures();
        for (const Line& line : lines_) {
            toml += eventTable(line);
        }
        toml += traceTable();
        // The scene goes to the front, ahead of the pattern files. It joins them this late because
        // its text is complete only now.
        scene_.files.insert(scene_.files.begin(), SceneFile{kSceneFileName, toml});
        return scene_;
    }

  private:
    static std::string object(int i) { return "o" + std::to_string(i); }
    static std::string morphel(int j) { return "m" + std::to_string(j); }
    std::string anyObject() { return object(r_.between(0, objects_ - 1)); }
    std::string anyMorphel() { return morphel(r_.between(0, morphels_ - 1)); }
    std::string say(const std::string& m, const std::string& what) { return m + ": " + what; }
    int frame() { return r_.between(1, frames_); }
    std::string when() {
        switch (r_.between(0, 3)) {
            case 0:
                return "start";
            case 1:
                return "frame " + std::to_string(frame());
            case 2:
                return "every " + std::to_string(r_.between(2, 7));
            default:
                return "always";
        }
    }
    // An integer parameter: a number, sometimes far outside 16 bits, or an expression.
    std::string integer() {
        static constexpr std::array<std::string_view, 5> kExpressions = {
            "Distance()", "Pos()", "Cmds()", "HotSpotX()", "PinOffsetY()"};
        // Five cases in eight give a small number. The result is text, so 4294967295, which fits
        // no int, can stand beside the others.
        switch (r_.between(0, 7)) {
            case 0:
                // The braces mark an expression in place of a number. Its Morphel object is drawn
                // afresh, so an action of m0 may read a value of m2.
                return "{" + say(anyMorphel(), std::string(r_.pick(kExpressions))) + "}";
            case 1:
                return std::to_string(r_.between(-70000, 70000));
            case 2:
                return r_.percent(50) ? "4294967295" : "-2147483648";
            default:
                return std::to_string(r_.between(-40, 40));
        }
    }

    std::string objectTable(int i) {
        std::string t = "\n[[object]]\nname = " + tomlString(object(i)) + "\n";
        // Now and then a position past 16 bits, which the host keeps as its low 16 bits.
        t += "x = " + std::to_string(r_.percent(3) ? 99999 : r_.between(-100, 100)) + "\n";
        t += "y = " + std::to_string(r_.between(-100, 100)) + "\n";
        // Adding or subtracting the index keeps the values of a scene's objects apart: object 2
        // gets 102 or -2000000002, and both fit in 32 bits.
        t += "fixed = " + std::to_string(r_.percent(10) ? -2000000000 - i : 100 + i) + "\n";
        // A key that fails its chance is left out rather than written as 0, so the reader's
        // defaults are played as well.
        if (r_.percent(30)) {
            t += "direction = " + std::to_string(r_.between(0, 40)) + "\n";
        }
        if (r_.percent(40)) {
            t += "dx = " + std::to_string(r_.between(-3, 3)) + "\n";
            t += "dy = " + std::to_string(r_.between(-3, 3)) + "\n";
        }
        if (r_.percent(30)) {
            t += "turn = " + std::to_string(r_.between(-3, 3)) + "\n";
        }
        if (r_.percent(20)) {
            t += "hotspot_x = " + std::to_string(r_.between(-8, 8)) + "\n";
            t += "hotspot_y = " + std::to_string(r_.between(-8, 8)) + "\n";
        }
        if (r_.percent(15)) {
            t += "keyframes = [{ frame = " + std::to_string(frame()) +
                 ", x = " + std::to_string(r_.between(-50, 50)) +
                 ", y = " + std::to_string(r_.between(-50, 50)) + " }]\n";
        }
        return t;
    }

    static std::string eventTable(const Line& line) {
        std::string t = "\n[[event]]\nwhen = " + tomlString(line.when) + "\n";
        if (!line.conditions.empty()) {
            t += "if = " + tomlList(line.conditions) + "\n";
        }
        return t + "do = " + tomlList(line.actions) + "\n";
    }

    std::string traceTable() {
        std::vector<std::string> fields;
        for (int i = 0; i < objects_; ++i) {
            // Each object is traced whether or not a line names it, so an unexpected change to it
            // shows too. Four objects and three Morphel objects make 20 fields and 30 expressions.
            for (const char* field : {".x", ".y", ".direction", ".hotspot_x", ".hotspot_y"}) {
                fields.push_back(object(i) + field);
            }
        }
        std::vector<std::string> expressions;
        for (int j = 0; j < morphels_; ++j) {
            for (const char* e :
                 {"Cmds()", "Pos()", "Distance()", "HotSpotX()", "HotSpotY()", "ChildCount()",
                  "ChildFixed(1)", "ParentFixed()", "PinOffsetX()", "PinOffsetY()"}) {
                expressions.push_back(say(morphel(j), e));
            }
        }
        return "\n[trace]\nfields = " + tomlList(fields) +
               "\nexpressions = " + tomlList(expressions) + "\n";
    }

    void addFeatures() {
        using Feature = void (SceneBuilder::*)();
        // The length of this list is the range of the draw below, so adding a feature changes
        // which ones a given seed picks.
        static constexpr std::array<Feature, 9> kFeatures = {
            &SceneBuilder::runCommand,      &SceneBuilder::playPatternFile,
            &SceneBuilder::recordAndReplay, &SceneBuilder::pin,
            &SceneBuilder::hotSpot,         &SceneBuilder::distance,
            &SceneBuilder::raisedEvents,    &SceneBuilder::hostActions,
            &SceneBuilder::conditions};
        const int count = r_.between(3, 7);
        // A feature can be drawn more than once, on the same Morphel object or on another, so its
        // lines may act against each other.
        for (int f = 0; f < count; ++f) {
            (this->*r_.pick(kFeatures))();
        }
        // Appended after the features, so the destroying line is the last event of the scene text.
        // The object may be in use as a pattern object, a parent or a child.
        if (r_.percent(8)) {
            lines_.push_back(
                {"frame " + std::to_string(frame()), {}, {"host: destroy " + anyObject()}});
        }
    }

    void runCommand() {
        const std::string m = anyMorphel();
        lines_.push_back({when(),
                          {},
                          {say(m, "Set Pattern Object to " + anyObject()),
                           say(m, "Run Command " + tomlQuotedText(true))}});
    }
    // A Run Command text, quoted in the scene so that blanks and parentheses stay in it.
    std::string tomlQuotedText(bool withEvents) {
        // The commands hold only letters, digits, signs, blanks and parentheses, so plain quotes
        // around them are enough here. tomlString escapes those quotes later, when the action list
        // is written.
        std::string text;
        if (r_.percent(30)) {
            const int groups = r_.between(1, 4);
            for (int g = 0; g < groups; ++g) {
                text += "(" + commands(r_, r_.between(0, 3), withEvents) + ")";
            }
        } else {
            text = commands(r_, r_.between(1, 6), withEvents);
        }
        return "\"" + text + "\"";
    }

    void playPatternFile() {
        const std::string m = anyMorphel();
        // Each pattern file raises the count, so no two of them share a name. scene.toml joins the
        // list only in build(), which makes the first one p0.pat.
        const std::string file = "p" + std::to_string(scene_.files.size()) + ".pat";
        scene_.files.push_back({file, patternText(r_)});
        lines_.push_back({r_.percent(60) ? "start" : "frame " + std::to_string(frame()),
                          {},
                          {say(m, "Set Pattern Object to " + anyObject()),
                           say(m, "Load Pattern from " + file), say(m, "Run Pattern")}});
        // This pair loops the pattern: in a frame where the player is found idle, the line starts
        // it again.
        if (r_.percent(50)) {
            lines_.push_back(
                {"always", {"not " + say(m, "Pattern Running")}, {say(m, "Restart Pattern")}});
        }
        if (r_.percent(30)) {
            lines_.push_back({"frame " + std::to_string(frame()),
                              {},
                              {say(m, "Set Pattern Position to " + integer())}});
        }
        if (r_.percent(20)) {
            // The player runs again two frames after the stop, or in the last frame if that comes
            // sooner: of 20 frames, a stop in 19 gives 20. After a stop in 20 both lines fall in
            // one frame, with the stop listed first.
            const int stop = frame();
            lines_.push_back({"frame " + std::to_string(stop), {}, {say(m, "Stop Pattern")}});
            lines_.push_back({"frame " + std::to_string(std::min(stop + 2, frames_)),
                              {},
                              {say(m, "Run Pattern")}});
        }
    }

    void recordAndReplay() {
        static constexpr std::array<std::string_view, 3> kModes = {"Record: Absolute Directions",
                                                                   "Record: Relative Directions",
                                                                   "Record: Ignore Directions"};
        const std::string m = anyMorphel();
        const std::string watched = anyObject();
        // The scene writes this file itself by Save Pattern, so it is not added to scene_.files.
        const std::string file = "rec" + std::to_string(scene_.files.size()) + ".pat";
        // Starting in the first third leaves room to record. With 6 frames the start is 1 or 2 and
        // the save falls in 3 to 6, so the save comes at least two frames after the start.
        const int start = r_.between(1, std::max(1, frames_ / 3));
        const int save = std::min(frames_, start + r_.between(2, 10));
        lines_.push_back({"frame " + std::to_string(start),
                          {},
                          {say(m, "Set Pattern Object to " + watched),
                           say(m, std::string(r_.pick(kModes))), say(m, "Record Pattern")}});
        // The watched object moves and turns by the host's hand while it is recorded.
        lines_.push_back({"always",
                          {say(m, "Pattern Recording")},
                          {"host: move " + watched + " " + std::to_string(r_.between(-4, 4)) +
                               ", " + std::to_string(r_.between(-4, 4)),
                           "host: turn " + watched + " " + std::to_string(r_.between(-9, 9))}});
        // The save stands first in the list, because the load that may follow reads the same file.
        // In one scene line out of five the recording is saved and not replayed.
        std::vector<std::string> replay = {say(m, "Save Pattern to " + file)};
        if (r_.percent(80)) {
            replay.push_back(say(m, "Set Pattern Object to " + anyObject()));
            replay.push_back(say(m, "Load Pattern from " + file));
            replay.push_back(say(m, "Run Pattern"));
        }
        lines_.push_back({"frame " + std::to_string(save), {}, replay});
    }

    void pin() {
        const std::string m = anyMorphel();
        const std::string parent = anyObject();
        // Drawn apart from the parent, so both can be the same object.
        const std::string child = anyObject();
        std::vector<std::string> actions = {
            say(m, "Set Parent to " + parent), say(m, "Set Child to " + child),
            say(m, "Pin Child to Parent at offset (" + integer() + ", " + integer() + ")")};
        if (r_.percent(50)) {
            actions.push_back(say(m, "Link Direction from Parent"));
        }
        lines_.push_back(
            {r_.percent(60) ? "start" : "frame " + std::to_string(frame()), {}, actions});
        // A blank at the end marks a text that still needs its number; the loop below looks at
        // that last character to decide whether to add one.
        static constexpr std::array<std::string_view, 4> kLater = {
            "Change X Offset to ", "Change Y Offset to ", "Unpin from Parent", "Unpin all Childs"};
        const int later = r_.between(0, 2);
        for (int i = 0; i < later; ++i) {
            const std::string what(r_.pick(kLater));
            lines_.push_back({"frame " + std::to_string(frame()),
                              {},
                              {say(m, what.back() == ' ' ? what + integer() : what)}});
        }
    }

    void hotSpot() {
        const std::string m = anyMorphel();
        lines_.push_back(
            {when(),
             {},
             {say(m, "Set Hot Spot Object to " + anyObject()),
              say(m, "Set Hot Spot X to " + integer()), say(m, "Set Hot Spot Y to " + integer())}});
    }

    void distance() {
        lines_.push_back({r_.percent(70) ? "start" : when(),
                          {},
                          {say(anyMorphel(),
                               "Set Distance Objects to " + anyObject() + " and " + anyObject())}});
    }

    // Lines run from inside the call that raised the event. Their Run Command texts raise no
    // events of their own, so that no line can call itself without end.
    void raisedEvents() {
        const std::string m = anyMorphel();
        // May be the object that raises the event, so a Morphel object can be given a new command
        // text from inside its own event.
        const std::string target = anyMorphel();
        // All five reactions are built before two are picked, so the draws for the unused ones are
        // spent too. Both picks can fall on the same one.
        const std::array<std::string, 5> reactions = {
            "host: move " + anyObject() + " " + std::to_string(r_.between(-5, 5)) + ", " +
                std::to_string(r_.between(-5, 5)),
            "host: turn " + anyObject() + " " + std::to_string(r_.between(-5, 5)),
            say(target, "Run Command " + tomlQuotedText(false)),
            say(target, "Set Hot Spot X to {" + say(m, "Pos()") + "}"),
            "host: set " + anyObject() + " {" + say(m, "Cmds()") + "}, " + integer()};
        const bool end = r_.percent(30);
        lines_.push_back({end ? say(m, "Reached End of Pattern")
                              : say(m, "Pattern Event with id " + std::to_string(r_.between(1, 4))),
                          {},
                          {r_.pick(reactions), r_.pick(reactions)}});
    }

    void hostActions() {
        const std::string o = anyObject();
        switch (r_.between(0, 2)) {
            case 0:
                lines_.push_back(
                    {when(), {}, {"host: move " + o + " " + integer() + ", " + integer()}});
                break;
            case 1:
                lines_.push_back({when(), {}, {"host: turn " + o + " " + integer()}});
                break;
            default:
                lines_.push_back(
                    {when(), {}, {"host: set " + o + " " + integer() + ", " + integer()}});
        }
    }

    void conditions() {
        static constexpr std::array<std::string_view, 3> kConditions = {
            "Pattern Loaded", "Pattern Running", "Pattern Recording"};
        const std::string m = anyMorphel();
        // The answer becomes visible in the trace: while the condition holds, the line below moves
        // an object by 1 in x, so two builds that answer differently part in the fields.
        const std::string condition =
            std::string(r_.percent(50) ? "not " : "") + say(m, std::string(r_.pick(kConditions)));
        lines_.push_back(
            {"always",
             {condition},
             {"host: move " + anyObject() + " 1, " + std::to_string(r_.between(-2, 2))}});
    }

    // The one source of chance in a scene: a draw added or removed anywhere changes what is drawn
    // after it.
    Random r_;
    GeneratedScene scene_;
    std::vector<Line> lines_;
    int frames_ = 0;
    int objects_ = 0;
    int morphels_ = 0;
};

}  // namespace

// A fresh builder for each call, so scene 42 can be made again without making the scenes before
// it.
GeneratedScene generateScene(std::uint64_t seed, int index) {
    return SceneBuilder(seed, index).build();
}

}  // namespace traces
