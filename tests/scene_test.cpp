// Scenes: the examples played through the module, compared with values worked out by hand from
// the rules, and the mistakes a scene can hold, reported with their line.
#include <filesystem>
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
        const fs::path folder = fs::path(testFile("examples"));
        fs::create_directories(folder);
        for (const auto& entry : fs::directory_iterator(EXAMPLES_DIR)) {
            fs::copy_file(entry.path(), folder / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
        }
        const morphel::Scene scene = morphel::loadScene((folder / name).string(), module_);
        return morphel::runScene(scene, module_);
    }
    static std::vector<std::int32_t> column(const morphel::RunResult& r, const std::string& name) {
        std::vector<std::int32_t> out;
        const auto at = std::find(r.columns.begin(), r.columns.end(), name) - r.columns.begin();
        for (const morphel::TraceRow& row : r.rows) {
            out.push_back(row.values.at(static_cast<std::size_t>(at)));
        }
        return out;
    }
    struct Raised {
        int frame;
        win16::WORD code;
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
    morphel::Scene parse(const std::string& text) {
        return morphel::parseScene(text, "scene.toml", testFile(""), module_);
    }
    std::string mistake(const std::string& text) {
        try {
            parse(text);
        } catch (const morphel::SceneError& e) {
            return e.what();
        }
        return "no mistake found";
    }
};

using V = std::vector<std::int32_t>;

// The ship moves 2 right per frame. Frame 1 records "()" (the reference), frames 2 to 5 "(r2)".
// Loaded on the ghost at frame 6, the groups play in frames 6 to 10 and the end comes in 11.
TEST_F(Scenes, RecordAndReplay) {
    const morphel::RunResult r = play("record_replay.toml");
    EXPECT_EQ(column(r, "ship.x"), (V{12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34}));
    EXPECT_EQ(column(r, "ghost.x"),
              (V{100, 100, 100, 100, 100, 100, 102, 104, 106, 108, 108, 108}));
    EXPECT_EQ(column(r, "m: Cmds()")[5], 5);
    EXPECT_EQ(raised(r), (std::vector<Raised>{{11, 4, 0}}));
}

// Eight groups, events at the ends of groups 2, 4, 6 and 8; the end in frame 9, a restart by the
// ordinary line in frame 10.
TEST_F(Scenes, APatrolWhoseEventsDriveTheGame) {
    const morphel::RunResult r = play("patrol.toml");
    EXPECT_EQ(column(r, "guard.x"), (V{5, 10, 10, 10, 5, 0, 0, 0, 0, 5, 10, 10}));
    EXPECT_EQ(column(r, "guard.y"), (V{0, 0, 5, 10, 10, 10, 5, 0, 0, 0, 0, 5}));
    EXPECT_EQ(column(r, "flag.x"), (V{0, 1, 1, 2, 2, 3, 3, 4, 4, 4, 5, 5}));
    EXPECT_EQ(raised(r), (std::vector<Raised>{
                             {2, 3, 1}, {4, 3, 2}, {6, 3, 3}, {8, 3, 4}, {9, 4, 0}, {11, 3, 1}}));
}

// The leader moves 4 a frame from 100 and turns 1. car1 = leader - 10 with its direction, car2 =
// car1 - 10 in the same frame. truck2 is placed from truck1 before truck1 moves: -10 in frame 1
// (truck1 was at 0), then truck1's position of the frame before, less 10.
TEST_F(Scenes, AConvoyWithAChainThatFollowsOneFrameLate) {
    const morphel::RunResult r = play("convoy.toml");
    EXPECT_EQ(column(r, "car1.x"), (V{94, 98, 102, 106, 110}));
    EXPECT_EQ(column(r, "car2.x"), (V{84, 88, 92, 96, 100}));
    EXPECT_EQ(column(r, "car1.direction"), (V{1, 2, 3, 4, 5}));
    EXPECT_EQ(column(r, "car2.direction"), (V{0, 0, 0, 0, 0}));
    EXPECT_EQ(column(r, "truck1.x"), (V{94, 98, 102, 106, 110}));
    EXPECT_EQ(column(r, "truck2.x"), (V{-10, 84, 88, 92, 96}));
    EXPECT_EQ(r.pins.size(), 4u);
}

// b = (3 + 3n, 4 + 4n) after frame n, so the distance is 5 (n + 1). Frames 2 and 4 write it
// into a's hot spot y before the frame handler runs; b is gone from frame 5.
TEST_F(Scenes, HotSpotAndDistance) {
    const morphel::RunResult r = play("position.toml");
    EXPECT_EQ(column(r, "m: Distance()"), (V{10, 15, 20, 25, 0, 0}));
    EXPECT_EQ(column(r, "a.hotspot_y"), (V{0, 15, 15, 25, 25, 0}));
    EXPECT_EQ(column(r, "a.hotspot_x"), (V{-3, -3, -3, -3, -3, -3}));
}

TEST_F(Scenes, MistakesAreReportedWithTheirLineAndASuggestion) {
    const std::string objects = "[[object]]\nname = \"ship\"\n[[morphel]]\nname = \"m\"\n";
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {objects + "[[event]]\ndo = [\"m: Set Pattern Object to shp\"]\n",
         "scene.toml:6: no object named 'shp'; did you mean 'ship'?"},
        {objects + "[[event]]\ndo = [\"m: Run Patern\"]\n",
         "scene.toml:6: 'Run Patern' is no action of the Morphel object; did you mean 'Run "
         "Pattern'?"},
        {objects + "[[event]]\ndo = [\"n: Run Pattern\"]\n",
         "scene.toml:6: no Morphel object named 'n'; did you mean 'm'?"},
        {objects + "[[event]]\ndo = [\"m: Set Hot Spot X to ten\"]\n",
         "scene.toml:6: 'ten' is not an integer"},
        {objects + "[[event]]\ndo = [\"m: ACTPINCHILD(1)\"]\n",
         "scene.toml:6: 'Pin Child to Parent at offset (%s, %s)' takes 2 parameter(s), not 1"},
        {objects + "[[event]]\nwhen = \"m: Pattern Running\"\n",
         "scene.toml:6: only \"Pattern Event with id N\""},
        {objects + "[[event]]\nwhen = \"sometimes\"\n", "scene.toml:6: 'sometimes' is no trigger"},
        {objects + "[trace]\nfields = [\"ship.speed\"]\n",
         "scene.toml:6: 'ship.speed' is no field"},
        {objects + "[[object]]\nname = \"ship\"\n", "scene.toml:5: the name 'ship' is given twice"},
        {"frames = \"many\"\n", "scene.toml:1: 'frames' must be a whole number"},
        {"[[object]\n", "scene.toml:1:"},
    };
    for (const auto& c : cases) {
        const std::string said = mistake(c.text);
        EXPECT_EQ(said.substr(0, c.expected.size()), c.expected) << c.text;
    }
}

TEST_F(Scenes, ExpressionsAreWrittenAsTheEditorShowsThemOrByExportName) {
    const morphel::Scene scene = parse(
        "[[object]]\nname = \"a\"\n[[morphel]]\nname = \"m\"\n[trace]\n"
        "expressions = [\"m: Distance(\", \"m: EXPDISTANCE()\", \"m: ChildFixed({m: Pos()})\"]\n");
    ASSERT_EQ(scene.expressions.size(), 3u);
    EXPECT_EQ(scene.expressions[0].code, 7);
    EXPECT_EQ(scene.expressions[1].code, 7);
    EXPECT_EQ(scene.expressions[2].code, 2);
    ASSERT_EQ(scene.expressions[2].arguments.size(), 1u);
    EXPECT_EQ(scene.expressions[2].arguments[0].expression.at(0).code, 9);
}

}  // namespace
