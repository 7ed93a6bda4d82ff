// Scenes: the examples played through the module, compared with values worked out by hand from
// the rules, and the mistakes a scene can hold, reported with their line.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "morphel/scene.h"

namespace {

namespace fs = std::filesystem;

class Scenes : public ModuleTest {
  protected:
    // Plays an example from a copy of the examples folder, so that its files land there.
    morphel::RunResult play(const std::string& name) {
        // The copy gives each example a folder it may write to, so a saved recording does not land
        // among the originals. Overwriting lets the copy be repeated when files of an earlier play
        // are still there.
        const fs::path folder = fs::path(testFile("examples"));
        fs::create_directories(folder);
        for (const auto& entry : fs::directory_iterator(EXAMPLES_DIR)) {
            fs::copy_file(entry.path(), folder / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
        }
        const morphel::Scene scene =
            morphel::loadScene((folder / name).string(), module_, diagnostics_);
        // column() needs the trace rows and the convoy test needs the pins, so both are asked for
        // here.
        morphel::RunOptions options;
        options.keepTrace = true;
        options.keepPictures = true;
        return morphel::runScene(scene, module_, diagnostics_, options);
    }
    // Gives one traced column as a list with an entry for each frame, so index 5 is frame 6. A
    // name that was not traced yields an index past the last column, which at() answers with an
    // exception instead of a wrong value, as long as a row holds one value for each column.
    static std::vector<std::int32_t> column(const morphel::RunResult& r, const std::string& name) {
        std::vector<std::int32_t> out;
        const auto at = std::find(r.columns.begin(), r.columns.end(), name) - r.columns.begin();
        for (const morphel::TraceRow& row : r.rows) {
            out.push_back(row.values.at(static_cast<std::size_t>(at)));
        }
        return out;
    }
    // The three parts of an event that the tests compare. The defaulted comparison is what lets
    // EXPECT_EQ work on whole lists of them.
    struct Raised {
        int frame;
        // In the expected lists 3 stands for a pattern event and 4 for the end of the pattern.
        win16::WORD code;
        // The id for a pattern event, 0 for the end.
        std::int32_t value;
        bool operator==(const Raised&) const = default;
    };
    static std::vector<Raised> raised(const morphel::RunResult& r) {
        std::vector<Raised> out;
        for (const morphel::TraceEvent& e : r.events) {
            out.push_back({e.frame, e.code, e.value});
        }
        return out;
    }
    // The text is given the name scene.toml, which is why the expected messages begin with it.
    // File names in the scene are looked up in the test's own folder.
    morphel::Scene parse(const std::string& text) {
        return morphel::parseScene(text, "scene.toml", testFile(""), module_, diagnostics_);
    }
    // Only a SceneError counts as a reported mistake; another exception leaves this method and
    // fails the test. The closing text matches none of the expected messages, so a scene accepted
    // by error shows up as a mismatch.
    std::string mistake(const std::string& text) {
        try {
            parse(text);
        } catch (const morphel::SceneError& e) {
            return e.what();
        }
        return "no mistake found";
    }
    // Collects from both the parse and the run and is not emptied between them. A test that plays
    // several scenes must assign a new one before each, or the earlier messages are counted again.
    morphel::Diagnostics diagnostics_;
};

using V = std::vector<std::int32_t>;

// The ship moves 2 right per frame. Frame 1 records "()" (the reference), frames 2 to 5 "(r2)".
// Loaded on the ghost at frame 6, the groups play in frames 6 to 10 and the end comes in 11.
TEST_F(Scenes, RecordAndReplay) {
    const morphel::RunResult r = play("record_replay.toml");
    // The ship starts at 10, so frame n shows 10 + 2n. It goes on moving after the recording has
    // been saved.
    EXPECT_EQ(column(r, "ship.x"), (V{12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34}));
    // The ghost still stands at 100 in frame 6, because the first group is the empty reference.
    // The four groups (r2) then carry it to 108 in frames 7 to 10, and frame 11 brings only the
    // end.
    EXPECT_EQ(column(r, "ghost.x"),
              (V{100, 100, 100, 100, 100, 100, 102, 104, 106, 108, 108, 108}));
    // Index 5 is frame 6, where the text has just been loaded. The count is 5 because the empty
    // group counts along with the four that move.
    EXPECT_EQ(column(r, "m: Cmds()")[5], 5);
    EXPECT_EQ(raised(r), (std::vector<Raised>{{11, 4, 0}}));
}

// Eight groups, events at the ends of groups 2, 4, 6 and 8; the end in frame 9, a restart by the
// ordinary line in frame 10.
TEST_F(Scenes, APatrolWhoseEventsDriveTheGame) {
    const morphel::RunResult r = play("patrol.toml");
    // Two groups of 5 make one side of a square of 10, so the eighth group brings the guard back
    // to (0, 0). It stands there in frame 9, and the restart in frame 10 plays the first group at
    // once.
    EXPECT_EQ(column(r, "guard.x"), (V{5, 10, 10, 10, 5, 0, 0, 0, 0, 5, 10, 10}));
    EXPECT_EQ(column(r, "guard.y"), (V{0, 0, 5, 10, 10, 10, 5, 0, 0, 0, 0, 5}));
    // The flag moves 1 for each pattern event, in frames 2, 4, 6, 8 and 11. The end event in frame
    // 9 does not move it.
    EXPECT_EQ(column(r, "flag.x"), (V{0, 1, 1, 2, 2, 3, 3, 4, 4, 4, 5, 5}));
    // The last entry belongs to the second round: restarted in frame 10, the pattern reaches group
    // 2 and its event id 1 again in frame 11.
    EXPECT_EQ(raised(r), (std::vector<Raised>{
                             {2, 3, 1}, {4, 3, 2}, {6, 3, 3}, {8, 3, 4}, {9, 4, 0}, {11, 3, 1}}));
}

// The leader moves 4 a frame from 100 and turns 1. car1 = leader - 10 with its direction, car2 =
// car1 - 10 in the same frame. truck2 is placed from truck1 before truck1 moves: -10 in frame 1
// (truck1 was at 0), then truck1's position of the frame before, less 10.
TEST_F(Scenes, AConvoyWithAChainThatFollowsOneFrameLate) {
    const morphel::RunResult r = play("convoy.toml");
    // The leader stands at 104 after the first frame, so car1 is at 94 and car2 at 84 in that same
    // frame.
    EXPECT_EQ(column(r, "car1.x"), (V{94, 98, 102, 106, 110}));
    EXPECT_EQ(column(r, "car2.x"), (V{84, 88, 92, 96, 100}));
    EXPECT_EQ(column(r, "car1.direction"), (V{1, 2, 3, 4, 5}));
    // The turn reaches car1 and goes no further: car2 takes its position from car1 but keeps
    // direction 0.
    EXPECT_EQ(column(r, "car2.direction"), (V{0, 0, 0, 0, 0}));
    EXPECT_EQ(column(r, "truck1.x"), (V{94, 98, 102, 106, 110}));
    // From frame 2 on, each value is truck1's of the frame before, less 10: 94 gives 84, 98 gives
    // 88.
    EXPECT_EQ(column(r, "truck2.x"), (V{-10, 84, 88, 92, 96}));
    // One entry for each of the four followers, although the pins hold through five frames. A pin
    // that was missing for a frame would add a second entry, as the test of a refused pin shows
    // below.
    EXPECT_EQ(r.pins.size(), 4u);
}

// b = (3 + 3n, 4 + 4n) after frame n, so the distance is 5 (n + 1). Frames 2 and 4 write it
// into a's hot spot y before the frame handler runs; b is gone from frame 5.
TEST_F(Scenes, HotSpotAndDistance) {
    const morphel::RunResult r = play("position.toml");
    // After frame 1 b is at (6, 8), which is 10 away from (0, 0), and each frame adds 5. Once b is
    // gone the expression gives 0 and not the last distance.
    EXPECT_EQ(column(r, "m: Distance()"), (V{10, 15, 20, 25, 0, 0}));
    // The hot spot keeps 15 through frame 3 and 25 through frame 5, because nothing writes it in
    // between. The 0 in frame 6 is the distance read after b has gone.
    EXPECT_EQ(column(r, "a.hotspot_y"), (V{0, 15, 15, 25, 25, 0}));
    EXPECT_EQ(column(r, "a.hotspot_x"), (V{-3, -3, -3, -3, -3, -3}));
}

// The rule the reference states: started by Run Pattern in frame F, a text of N groups plays them
// in frames F to F+N-1, and in frame F+N the player raises the end event and goes Idle.
TEST_F(Scenes, GroupsPlayFromTheFrameOfRunPatternAndTheEndComesInTheFrameAfterTheLast) {
    // The stream is a temporary, so the file is closed and complete at the end of this statement,
    // before the scene loads it.
    std::ofstream(testFile("p.pat")) << "(r1)(r2)(r3)";
    const morphel::Scene scene = parse(
        "frames = 7\n[[object]]\nname = \"a\"\n[[morphel]]\nname = \"m\"\n[[event]]\n"
        "when = \"frame 3\"\ndo = [\"m: Set Pattern Object to a\", \"m: Load Pattern from p.pat\", "
        "\"m: Run Pattern\"]\n[trace]\nfields = [\"a.x\"]\nconditions = [\"m: Pattern "
        "Running\"]\n");
    morphel::RunOptions options;
    options.keepTrace = true;
    const morphel::RunResult r = morphel::runScene(scene, module_, diagnostics_, options);
    // Here F is 3 and N is 3. The steps 1, 2 and 3 add up to 1, 3 and 6 in frames 3 to 5, and the
    // object rests from frame 6 on.
    EXPECT_EQ(column(r, "a.x"), (V{0, 0, 1, 3, 6, 6, 6}));
    // The condition already holds in frame 3, where Run Pattern was given, and no longer in frame
    // 6, where the end event is raised.
    EXPECT_EQ(column(r, "m: Pattern Running"), (V{0, 0, 1, 1, 1, 0, 0}));
    EXPECT_EQ(raised(r), (std::vector<Raised>{{6, 4, 0}}));
    std::ifstream docs(std::string(DOCS_DIR) + "/morphel.md");
    std::string reference;
    // Reading word by word and joining with single blanks makes the search independent of where
    // the document breaks its lines. If the document cannot be opened, the text stays empty and
    // the check below fails.
    for (std::string word; docs >> word;) {
        reference += (reference.empty() ? "" : " ") + word;
    }
    // The words and the typographic minus sign must match the document exactly, so rewording this
    // sentence there means changing it here too.
    EXPECT_NE(
        reference.find("Started by \"Run Pattern\" in frame F, a text of N well-formed groups "
                       "plays them in frames F to F+N−1"),
        std::string::npos)
        << "the reference states the rule this test holds";
}

// The forms the reference gives for a loop and a jump work as it says, and draw no warning.
TEST_F(Scenes, TheLoopsAndTheJumpOfTheReferenceWork) {
    // The first loop stands still in frame 3, where the end comes, and restarts in frame 4. The
    // second is restarted by the event inside its last group, so frame 3 plays group 1 with no
    // rest. The jump leaves group 1 for group 3: x goes from 1 to 101, and (r10) is never played.
    const struct {
        const char* name;
        // `line` is the rest of an [[event]] table whose header the scene text below supplies. It
        // names no trigger.
        std::string pattern, line;
        V x;
    } cases[] = {
        {"a loop restarted from an ordinary line, one still frame a round", "(r1)(r1)",
         "if = [\"not m: Pattern Running\"]\ndo = [\"m: Restart Pattern\"]", V{1, 2, 2, 3, 4, 4}},
        {"a seamless loop on an event of the last group", "(r1)(r1e9)",
         "if = [\"m: Pattern Event with id 9\"]\ndo = [\"m: Restart Pattern\"]",
         V{1, 2, 3, 4, 5, 6}},
        {"a jump on an event", "(r1e1)(r10)(r100)",
         "if = [\"m: Pattern Event with id 1\"]\ndo = [\"m: Set Pattern Position to 3\"]",
         V{1, 101, 101, 101, 101, 101}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(testFile("p.pat"), std::ios::trunc) << c.pattern;
        // Emptied for each case, so the check at the end of the loop speaks of this case alone.
        diagnostics_ = morphel::Diagnostics();
        const morphel::Scene scene = parse(
            "frames = 6\n[[object]]\nname = \"a\"\n[[morphel]]\nname = \"m\"\n[[event]]\n"
            "when = \"start\"\ndo = [\"m: Set Pattern Object to a\", \"m: Load Pattern from "
            "p.pat\", \"m: Run Pattern\"]\n[[event]]\n" +
            c.line + "\n[trace]\nfields = [\"a.x\"]\n");
        morphel::RunOptions options;
        options.keepTrace = true;
        const morphel::RunResult r = morphel::runScene(scene, module_, diagnostics_, options);
        EXPECT_EQ(column(r, "a.x"), c.x);
        // The text behind << is evaluated only when the check fails, and then there is a first
        // message to show.
        EXPECT_TRUE(diagnostics_.all().empty()) << diagnostics_.all()[0].text();
    }
}

TEST_F(Scenes, MistakesAreReportedWithTheirLineAndASuggestion) {
    const std::string objects = "[[object]]\nname = \"ship\"\n[[morphel]]\nname = \"m\"\n";
    // The list is left open on purpose: each case adds its action and the closing bracket.
    const std::string line = "[[event]]\ndo = [";
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {objects + line + "\"m: Set Pattern Object to shp\"]\n",
         "scene.toml:6: no object named 'shp'; did you mean 'ship'?"},
        {objects + line + "\"m: Run Patern\"]\n",
         "scene.toml:6: 'Run Patern' is no action of the Morphel object; did you mean 'Run "
         "Pattern'?"},
        {objects + line + "\"m: Set Hot Spot X to\"]\n",
         "scene.toml:6: 'Set Hot Spot X to' is no action of the Morphel object; did you mean 'Set "
         "Hot Spot X to N'?"},
        {objects + line + "\"m: Load Patern from p.pat\"]\n",
         "scene.toml:6: 'Load Patern from p.pat' is no action of the Morphel object; did you mean "
         "'Load Pattern from FILE'?"},
        {objects + line + "\"m: Run Comand r5\"]\n",
         "scene.toml:6: 'Run Comand r5' is no action of the Morphel object; did you mean 'Run "
         "Command TEXT'?"},
        {objects + "[trace]\nexpressions = [\"m: Distanse()\"]\n",
         "scene.toml:6: 'Distanse()' is no expression of the Morphel object; did you mean "
         "'Distance()'?"},
        {objects + line + "\"n: Run Pattern\"]\n",
         "scene.toml:6: no Morphel object named 'n'; did you mean 'm'?"},
        {objects + line + "\"m: Set Hot Spot X to ten\"]\n",
         "scene.toml:6: 'ten' is not an integer: write a whole number"},
        {objects + line + "\"m: ACTPINCHILD(1)\"]\n",
         "scene.toml:6: 'Pin Child to Parent at offset (N, N)' takes 2 parameter(s), not 1"},
        {objects + line + "\"m: Unpin\"]\n",
         "scene.toml:6: 'Unpin' could be 'Object Linking > Child > Unpin' or 'Object Linking > "
         "Parent > Unpin'"},
        {objects + line + "\"host: move ship 1 0\"]\n",
         "scene.toml:6: 'host: move ship 1 0' is not written as 'host: move NAME DX, DY' "
         "(numbers are separated by commas)"},
        {objects + line + "\"host: move ship {m: Distance(), 0\"]\n",
         "scene.toml:6: 'host: move ship {m: Distance(), 0' is not written as"},
        {objects + line + "\"host: fly ship\"]\n",
         "scene.toml:6: the host knows set, move, turn and destroy, not 'fly'"},
        {objects + "[[event]]\nif = [\"host: set ship 1, 2\"]\n",
         "scene.toml:6: the host's own calls (set, move, turn, destroy) are actions"},
        {objects + line + "\"m: Save Pattern to ../x.pat\"]\n",
         "scene.toml:6: '../x.pat' is outside the scene's folder: name a file in the folder or "
         "below it, or give --allow-any-path"},
        {objects + line + "\"m: Load Pattern from /etc/passwd\"]\n",
         "scene.toml:6: '/etc/passwd' is outside the scene's folder"},
        {objects + line + "\"m: Save Pattern to a/../../x.pat\"]\n",
         "scene.toml:6: 'a/../../x.pat' is outside the scene's folder"},
        {objects + "[[event]]\nwhen = \"m: Pattern Running\"\n",
         "scene.toml:6: only \"Pattern Event with id N\""},
        {objects + "[[event]]\nwhen = \"sometimes\"\n", "scene.toml:6: 'sometimes' is no trigger"},
        {objects + "[[event]]\nwhen = \"frame 2x\"\n",
         "scene.toml:6: 'frame 2x' is no trigger: write frame N, with N a whole number from 1 to "
         "1000000"},
        {objects + "[[event]]\nwhen = \"every 1.5\"\n", "scene.toml:6: 'every 1.5' is no trigger"},
        {objects + "[[event]]\nwhen = \"frame 0\"\n", "scene.toml:6: 'frame 0' is no trigger"},
        {objects + "[[event]]\nwhen = \"frame -3\"\n", "scene.toml:6: 'frame -3' is no trigger"},
        {objects + "[trace]\nfields = [\"ship.speed\"]\n",
         "scene.toml:6: 'ship.speed' is no field"},
        {objects + "[[object]]\nname = \"ship\"\n", "scene.toml:5: the name 'ship' is given twice"},
        {"[[object]]\nx = 3\n", "scene.toml:1: an object needs a name"},
        {"frames = \"many\"\n", "scene.toml:1: 'frames' must be a whole number"},
        {"frames = 2.5\n", "scene.toml:1: 'frames' must be a whole number"},
        {"frames = 0\n", "scene.toml:1: frames must be a whole number from 1 to 1000000"},
        {"frames = 99999999999\n", "scene.toml:1: frames must be a whole number from 1 to 1000000"},
        {"[[object]]\nname = \"a\"\ndX = 1\n",
         "scene.toml:3: unknown key dX in an [[object]] table; did you mean dx?"},
        {"[[objects]]\nname = \"a\"\n",
         "scene.toml:1: unknown table [[objects]] in the scene; did you mean [[object]]?"},
        {"[[morphel]]\nname = \"m\"\n[[event]]\nDo = [\"m: Fly\"]\n",
         "scene.toml:4: unknown key Do in an [[event]] table; did you mean do?"},
        {"[[object]]\nname = \"a\"\nkeyframes = [{ frame = 2, z = 1 }]\n",
         "scene.toml:3: unknown key z in a keyframe; did you mean x?"},
        {"[trace]\nfeilds = [\"a.x\"]\n",
         "scene.toml:2: unknown key feilds in the [trace] table; did you mean fields?"},
        {"[[object]]\nname = \"a\"\ncolour = \"red\"\n",
         "scene.toml:3: unknown key colour in an [[object]] table; the keys here are name, x, y"},
        {"trace = 3\n", "scene.toml:1: write the trace as a [trace] table"},
        {"[[object]\n", "scene.toml:1:"},
    };
    for (const auto& c : cases) {
        const std::string said = mistake(c.text);
        // Only the beginning is compared, so a case may stop before a long list of keys, or, for
        // text that is no TOML, right after the line number.
        EXPECT_EQ(said.substr(0, c.expected.size()), c.expected) << c.text;
    }
}

// What the catalogue's menus call a routine is accepted as well as its display string; a menu
// name shared by two items takes the menu above it.
TEST_F(Scenes, CatalogueMenuNamesAreAcceptedAsWellAsDisplayStrings) {
    // A bare Unpin is refused as ambiguous in the test above; with Child or Parent before it the
    // same item is accepted. Parameters stand in parentheses behind a menu name, as in Set
    // Parent(a).
    const morphel::Scene scene = parse(
        "[[object]]\nname = \"a\"\n[[morphel]]\nname = \"m\"\n"
        "[[event]]\nwhen = \"m: Reached Pattern End\"\n"
        "if = [\"m: Pattern Event(2)\"]\n"
        "do = [\"m: Set Parent(a)\", \"m: Child > Unpin\", \"m: Parent > Unpin\", "
        "\"m: Pin Child to Parent(-10, 0)\", \"m: Hot Spot > Set X(4)\", \"m: Absolute\"]\n"
        "[trace]\nexpressions = [\"m: Get Parent\", \"m: Get Child(1)\", \"m: Get Position()\"]\n");
    // ASSERT and not EXPECT, because the checks below index into the list and must not run when it
    // is empty.
    ASSERT_EQ(scene.lines.size(), 1u);
    EXPECT_EQ(scene.lines[0].trigger.raised.code, cnd::PatternEnd);
    EXPECT_EQ(scene.lines[0].conditions.at(0).code, cnd::PatternEvent);
    // The codes are gathered in the order of the list, so the comparison holds the order of the
    // actions as well as their meaning.
    std::vector<win16::WORD> codes;
    for (const morphel::Call& c : scene.lines[0].actions) {
        codes.push_back(c.code);
    }
    EXPECT_EQ(codes,
              (std::vector<win16::WORD>{act::SetParent, act::UnpinChild, act::UnpinParent,
                                        act::PinChild, act::SetHotSpotX, act::DirectionsAbsolute}));
    ASSERT_EQ(scene.expressions.size(), 3u);
    EXPECT_EQ(scene.expressions[0].code, xpr::GetParent);
    EXPECT_EQ(scene.expressions[1].code, xpr::GetChild);
    EXPECT_EQ(scene.expressions[1].arguments.at(0).value, 1);
    EXPECT_EQ(scene.expressions[2].code, xpr::Position);
}

// x = 99999 is allowed, as the host allows it, but said: the host keeps the low 16 bits.
TEST_F(Scenes, AValueThatDoesNotFitSixteenBitsIsKeptWrappedWithAWarning) {
    const morphel::Scene scene = parse("[[object]]\nname = \"a\"\nx = 99999\ny = -32768\n");
    // Two turns of 65536 are taken off: 99999 - 131072 is -31073. One turn leaves 34463, which is
    // still above 32767.
    EXPECT_EQ(scene.objects.at(0).x, -31073);
    EXPECT_EQ(scene.objects.at(0).y, -32768);
    // The single message is for x. y is the lowest value that fits, so it is kept without a word.
    ASSERT_EQ(diagnostics_.all().size(), 1u);
    EXPECT_EQ(diagnostics_.all()[0].text(),
              "scene.toml:3: warning: x = 99999 does not fit in 16 bits (-32768 to 32767); the "
              "host stores -31073");
}

TEST_F(Scenes, ExpressionsAreWrittenAsTheEditorShowsThemOrByExportName) {
    const morphel::Scene scene = parse(
        "[[object]]\nname = \"a\"\n[[morphel]]\nname = \"m\"\n[trace]\n"
        "expressions = [\"m: Distance(\", \"m: EXPDISTANCE()\", \"m: ChildFixed({m: Pos()})\"]\n");
    ASSERT_EQ(scene.expressions.size(), 3u);
    // Distance( as the editor shows it, without a closing parenthesis, and the export name
    // EXPDISTANCE() both lead to the same code.
    EXPECT_EQ(scene.expressions[0].code, 7);
    EXPECT_EQ(scene.expressions[1].code, 7);
    EXPECT_EQ(scene.expressions[2].code, 2);
    ASSERT_EQ(scene.expressions[2].arguments.size(), 1u);
    // The argument of ChildFixed is an expression of its own and not a number, so its code sits
    // one level down, in the argument.
    EXPECT_EQ(scene.expressions[2].arguments[0].expression.at(0).code, 9);
}

}  // namespace

namespace {

// What the tool says while a scene plays, and that the game plays on as the host would.
class RunDiagnostics : public Scenes {
  protected:
    // Returns what the parse and the run reported, in order, along with anything diagnostics_
    // already held. Left at 0, `frames` leaves the count to the scene, so a scene with frames = 2
    // gives two rows.
    std::vector<std::string> said(const std::string& text, int frames = 0) {
        const morphel::Scene scene = parse(text);
        morphel::RunOptions options;
        options.frames = frames;
        options.keepTrace = true;
        result_ = morphel::runScene(scene, module_, diagnostics_, options);
        std::vector<std::string> out;
        for (const morphel::Diagnostic& d : diagnostics_.all()) {
            out.push_back(d.text());
        }
        return out;
    }
    static std::string recordFrames(const std::string& then) {
        return "frames = 3\n[[object]]\nname = \"ship\"\ndx = 1\n[[morphel]]\nname = \"m\"\n"
               "[[event]]\nwhen = \"start\"\n"
               "do = [\"m: Set Pattern Object to ship\", \"m: Record Pattern\"]\n"
               "[[event]]\nwhen = \"frame 3\"\ndo = [\"" +
               then + "\"]\n";
    }
    // The result of the latest said(), kept for tests that also look at the trace or the events.
    morphel::RunResult result_;
};

struct LoadCase {
    const char* name;
    // Runs just before the scene is played, when any p.pat of the case before has been removed.
    std::function<void(const std::string& folder)> make;  // puts p.pat (or not) in the folder
    // The beginning of the message; what follows it is not compared.
    std::string expected;
};

TEST_F(RunDiagnostics, ALoadThatFailsSaysWhyInTheWordsOfPatternCheck) {
    const std::string scene =
        "frames = 2\n[[object]]\nname = \"a\"\n[[morphel]]\nname = \"m\"\n[[event]]\n"
        "when = \"frame 2\"\ndo = [\"m: Set Pattern Object to a\", \"m: Load Pattern from "
        "p.pat\"]\n";
    const std::string at = "scene.toml:8: frame 2: m: ";
    // An error means that no pattern was loaded, a warning that it was loaded but cannot reach its
    // end. Bytes count from 0: (r5)(d5) fills bytes 0 to 7, so the line feed is byte 8, and the
    // group left open starts at byte 4. 32768 is the smallest length refused.
    const LoadCase cases[] = {
        {"missing", [](const std::string&) {},
         at + "error: Load Pattern from p.pat: the file is missing; the object is left with no "
              "pattern: Run Pattern then stays Running with no movement and no end event"},
        {"folder", [](const std::string& f) { fs::create_directory(f + "/p.pat"); },
         at + "error: Load Pattern from p.pat: it is a folder, not a file"},
        {"too long",
         [](const std::string& f) { std::ofstream(f + "/p.pat") << std::string(32768, '('); },
         at + "error: Load Pattern from p.pat: the file holds 32768 bytes; Load Pattern refuses "
              "files of 32768 bytes or more"},
        {"not a pattern", [](const std::string& f) { std::ofstream(f + "/p.pat") << "hello"; },
         at + "error: Load Pattern from p.pat: not a pattern: text byte 0: 'h' where a group "
              "should open"},
        {"trailing newline",
         [](const std::string& f) { std::ofstream(f + "/p.pat") << "(r5)(d5)\n"; },
         at + "warning: Load Pattern from p.pat: the pattern can never end: text byte 8: a line "
              "feed (LF) where a group should open; the player stops there for good"},
        {"unclosed", [](const std::string& f) { std::ofstream(f + "/p.pat") << "(r5)(d5"; },
         at + "warning: Load Pattern from p.pat: the pattern can never end: group 2 at text byte "
              "4 is never closed"},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all and not remove as a habit for one kind of entry: p.pat may be a file, a
        // folder or absent here, and an absent path is no error.
        fs::remove_all(testFile("p.pat"));
        c.make(testFile(""));
        diagnostics_ = morphel::Diagnostics();
        const std::vector<std::string> lines = said(scene);
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0].substr(0, c.expected.size()), c.expected);
    }
    fs::remove_all(testFile("p.pat"));
    std::ofstream(testFile("p.pat")) << "(r5)(d5)";
    diagnostics_ = morphel::Diagnostics();
    // The counterpart of the cases above: it shows that the messages came from the files and not
    // from the scene.
    EXPECT_TRUE(said(scene).empty()) << "a sound pattern file loads without a word";
    diagnostics_ = morphel::Diagnostics();
    // Parsed before the failure is set up, so the count of allocations starts with the run. said()
    // would parse and run in one go and leave no place for it in between.
    const morphel::Scene parsed = parse(scene);
    win16::FailLocalAllocAfter(2);  // the text's buffer, after the copy the check plays
    morphel::runScene(parsed, module_, diagnostics_);
    ASSERT_EQ(diagnostics_.all().size(), 1u);
    // The 8 bytes are the length of (r5)(d5). The file itself is sound, so the message names the
    // heap as the cause.
    EXPECT_EQ(diagnostics_.all()[0].text(),
              at + "error: Load Pattern from p.pat: the module's heap had no room for its 8 bytes; "
                   "the object is left with no pattern");
}

TEST_F(RunDiagnostics, ASaveThatDidNotReachTheFileIsAnError) {
    // A folder under the name of the target makes the save fail on any system, without a change of
    // access rights.
    fs::create_directory(testFile("folder.pat"));
    const std::vector<std::string> lines = said(recordFrames("m: Save Pattern to folder.pat"));
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0],
              "scene.toml:12: frame 3: m: error: Save Pattern to folder.pat failed: it is a "
              "folder, not a file");
    // A failed save counts as an error, so the status is 1 even when warnings are let pass.
    EXPECT_EQ(diagnostics_.status(false), 1);
}

TEST_F(RunDiagnostics, ASaveThatWroteThePatternSaysNothing) {
    EXPECT_TRUE(said(recordFrames("m: Save Pattern to good.pat")).empty());
    // Frame 1 gives the empty reference group and frame 2 the step of 1, written as r without a
    // number. The save in frame 3 runs before that frame is recorded, so there is no third group.
    EXPECT_EQ(readTestFile(testFile("good.pat")), "()(r)");
    // Even the strict status is 0, so there was neither an error nor a warning.
    EXPECT_EQ(diagnostics_.status(true), 0);
}

TEST_F(RunDiagnostics, APinRefusedForWantOfHeapIsReportedOnceAndCounted) {
    // The event names no trigger and therefore comes in every frame: the pin is asked for three
    // times, which is what lets one request in the middle fail.
    const morphel::Scene scene = parse(
        "frames = 3\n[[object]]\nname = \"a\"\n[[object]]\nname = \"b\"\n"
        "[[morphel]]\nname = \"m\"\n[[event]]\n"
        "do = [\"m: Set Parent to a\", \"m: Set Child to b\", "
        "\"m: Pin Child to Parent at offset (1, 0)\"]\n");
    // Only that one allocation fails; the third frame finds room again.
    win16::FailLocalAllocAfter(2);  // the second frame's pin
    morphel::RunOptions options;
    options.keepPictures = true;
    const morphel::RunResult r = morphel::runScene(scene, module_, diagnostics_, options);
    ASSERT_EQ(diagnostics_.all().size(), 1u);
    EXPECT_EQ(diagnostics_.all()[0].text(),
              "scene.toml:9: frame 2: m: warning: Pin Child to Parent made no pin: the module's "
              "heap is full (1 pins held)");
    // The pin is missing in frame 2, so it is listed as two stretches, one starting in frame 1 and
    // one in frame 3.
    ASSERT_EQ(r.pins.size(), 2u) << "the pins of frames 1 and 3";
    EXPECT_EQ(r.pins[0].from, 1);
    EXPECT_EQ(r.pins[1].from, 3);
}

// An event line that raises the event it answers: the tool says so once, at the depth where the
// module stops calling back, and the game plays on.
TEST_F(RunDiagnostics, EventsThatNestAsDeepAsTheModuleGoesAreReportedOnce) {
    const std::vector<std::string> lines = said(
        "frames = 2\n[[morphel]]\nname = \"m\"\n[[event]]\nwhen = \"start\"\n"
        "do = [\"m: Run Command (e1)\"]\n[[event]]\nwhen = \"m: Pattern Event with id 1\"\n"
        "do = [\"m: Run Command (e1)\"]\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "scene.toml:7: frame 1: m: warning: events nest " +
                  std::to_string(yx::kMostNestedCallbacks) +
                  " deep here, as deep as the module goes: an event this line raises is not "
                  "raised, and its expressions read their parameters as 0");
    // As many events as the module nests, and not one more: the next e1 calls nobody, so the chain
    // unwinds.
    EXPECT_EQ(result_.events.size(), std::size_t{yx::kMostNestedCallbacks});
    // Both frames have a row, so the game went on after the chain had unwound.
    EXPECT_EQ(result_.rows.size(), 2u);
}

TEST_F(RunDiagnostics, ARecordingEndedForWantOfHeapIsReported) {
    // (r) a frame: the first buffer of 512 bytes holds the () and 170 groups; frame 172 needs
    // the buffer to grow.
    const morphel::Scene scene = parse(
        "frames = 200\n[[object]]\nname = \"ship\"\ndx = 1\n[[morphel]]\nname = \"m\"\n"
        "[[event]]\nwhen = \"start\"\n"
        "do = [\"m: Set Pattern Object to ship\", \"m: Record Pattern\"]\n");
    win16::FailLocalAllocAfter(2);  // the growth, after the first buffer
    morphel::RunResult r = morphel::runScene(scene, module_, diagnostics_);
    ASSERT_EQ(diagnostics_.all().size(), 1u);
    // No line number follows the file name, since no event line was running when the text had to
    // grow. The 171 groups are the empty one of frame 1 and the 170 of frames 2 to 171, which take
    // 2 + 170 * 3 = 512 bytes.
    EXPECT_EQ(diagnostics_.all()[0].text(),
              "scene.toml: frame 172: m: warning: the recording ended: its text could not grow (a "
              "text holds at most 32767 bytes, and the module's heap must have room for the "
              "larger one); the 171 groups recorded so far are kept");
}

TEST_F(RunDiagnostics, AHostMovementThatWrapsIsReportedOnceForEachField) {
    const std::vector<std::string> lines =
        said("frames = 4\n[[object]]\nname = \"a\"\ndx = 30000\ndy = 1\n");
    // x goes 30000, then 60000, which is stored as 60000 - 65536 = -5536, then 24464, which fits,
    // then 54464, which wraps again. That makes one full message for frame 2 and one summary for
    // frame 4; y only reaches 4 and is never named.
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0],
              "scene.toml:2: frame 2: a: warning: x 60000 does not fit in 16 bits; the host "
              "stores -5536");
    EXPECT_EQ(lines[1],
              "scene.toml:2: a: warning: the same happened 1 more time(s): x 60000 does not fit "
              "in 16 bits; the host stores -5536");
}

TEST_F(RunDiagnostics, AHostMovementByTheLowestWholeNumberWrapsWithoutOverflowing) {
    const std::vector<std::string> lines = said(
        "frames = 1\n[[object]]\nname = \"a\"\nx = -19\ndirection = -3\n[[event]]\n"
        "do = [\"host: move a -2147483648, 0\", \"host: turn a -2147483648\"]\n"
        "[trace]\nfields = [\"a.x\", \"a.direction\"]\n");
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    // The sum is below the lowest 32-bit number, so it has to be formed in a wider type to be
    // shown like this. 2147483648 is a multiple of 65536, so the low 16 bits do not change and -19
    // is stored again.
    EXPECT_EQ(lines[0],
              "scene.toml:7: frame 1: a: warning: x -2147483667 does not fit in 16 bits; the host "
              "stores -19");
    EXPECT_EQ(lines[1],
              "scene.toml:7: frame 1: a: warning: direction -2147483651 does not fit in 16 bits; "
              "the host stores -3");
    // The trace shows the stored values and not the sums, so both fields look as if nothing had
    // moved.
    EXPECT_EQ(column(result_, "a.x"), (V{-19}));
    EXPECT_EQ(column(result_, "a.direction"), (V{-3}));
}

TEST_F(RunDiagnostics, AFrameTriggerPastTheEndIsAWarningThatStrictMakesAFailure) {
    const std::vector<std::string> lines = said(
        "frames = 3\n[[object]]\nname = \"a\"\n[[event]]\nwhen = \"frame 100\"\n"
        "do = [\"host: move a 1, 0\"]\n");
    ASSERT_EQ(lines.size(), 1u);
    // Frame 100 is a trigger the reader accepts, since it lies between 1 and 1000000; only the
    // length of this scene puts it out of reach.
    EXPECT_EQ(lines[0], "scene.toml:5: warning: frame 100 never comes: the scene plays 3 frame(s)");
    // The argument is the strict switch: without it a warning leaves the status at 0, with it the
    // same warning gives 1.
    EXPECT_EQ(diagnostics_.status(false), 0);
    EXPECT_EQ(diagnostics_.status(true), 1);
}

// Each way a Morphel object can be destroyed inside its own event: a Run Command text, a played
// group, the end of its pattern. The module stops for it where the event came, the tool warns at
// the line that destroyed it, and the game plays on.
TEST_F(RunDiagnostics, AMorphelObjectDestroyedInsideItsOwnEventIsAWarningAndTheGamePlaysOn) {
    // The event sits between two moves of one group, so r7 and the second group show whether
    // anything is played after the destruction.
    writeTestFile("b.pat", "(r5e1r7)(r1)");
    writeTestFile("c.pat", "(r2)");
    const std::vector<std::string> lines = said(
        "frames = 4\n"
        "[[object]]\nname = \"sa\"\n[[object]]\nname = \"sb\"\n[[object]]\nname = \"sc\"\n"
        "[[morphel]]\nname = \"a\"\n[[morphel]]\nname = \"b\"\n[[morphel]]\nname = \"c\"\n"
        "[[event]]\nwhen = \"start\"\ndo = [\"b: Set Pattern Object to sb\", "
        "\"b: Load Pattern from b.pat\", \"b: Run Pattern\", \"c: Set Pattern Object to sc\", "
        "\"c: Load Pattern from c.pat\", \"c: Run Pattern\", \"a: Set Pattern Object to sa\", "
        "\"a: Run Command r5e1r7\"]\n"
        "[[event]]\nwhen = \"a: Pattern Event with id 1\"\ndo = [\"host: destroy a\"]\n"
        "[[event]]\nwhen = \"b: Pattern Event with id 1\"\ndo = [\"host: destroy b\"]\n"
        "[[event]]\nwhen = \"c: Reached Pattern End\"\ndo = [\"host: destroy c\"]\n"
        "[[event]]\ndo = [\"host: move sa 1, 0\"]\n"
        "[trace]\nfields = [\"sa.x\", \"sb.x\", \"sc.x\"]\n");
    const std::string tail =
        ": warning: destroyed inside its own event: the module stops what raised the event and "
        "touches the object no more";
    // a comes before b within frame 1 because its Run Command text acts at once in the start line,
    // while b's first group is played later in the frame. c plays (r2) in frame 1 and meets its
    // end in frame 2.
    EXPECT_EQ(lines, (std::vector<std::string>{"scene.toml:19: frame 1: a" + tail,
                                               "scene.toml:22: frame 1: b" + tail,
                                               "scene.toml:25: frame 2: c" + tail}));
    // sa gets 5 from the text, loses the r7 behind the event and is moved 1 in each frame by the
    // host line: 5 + 1 is 6 in frame 1.
    EXPECT_EQ(column(result_, "sa.x"), (V{6, 7, 8, 9})) << "the frames go on";
    // 5 and never 12 or 13: neither the rest of b's group nor its second group is played.
    EXPECT_EQ(column(result_, "sb.x"), (V{5, 5, 5, 5}));
    EXPECT_EQ(column(result_, "sc.x"), (V{2, 2, 2, 2}));
    EXPECT_EQ(diagnostics_.status(false), 0);
}

TEST_F(RunDiagnostics, HostActionsTakeExpressions) {
    said(
        "frames = 2\n[[object]]\nname = \"a\"\n[[object]]\nname = \"b\"\nx = 3\ny = 4\n"
        "[[morphel]]\nname = \"m\"\n[[event]]\nwhen = \"start\"\n"
        "do = [\"m: Set Distance Objects to a and b\"]\n[[event]]\nwhen = \"frame 2\"\n"
        "do = [\"host: set a {m: Distance()}, 0\"]\n[trace]\nfields = [\"a.x\"]\n");
    // The expression is worked out when the line runs in frame 2, while a is still at (0, 0) and b
    // at (3, 4), so the distance is 5 and becomes a's new x.
    EXPECT_EQ(column(result_, "a.x"), (V{0, 5}));
}

}  // namespace
