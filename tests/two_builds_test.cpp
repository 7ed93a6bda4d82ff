// The two builds of the module side by side: the morphel tool plays every committed scene (the
// examples, the long run, the regression seeds) and a few hundred generated scenes once on the
// shared object and once on the NE file, run natively on real segments, and the table, the
// --trace and --events CSV, the messages on stderr and the exit status must be the same byte for
// byte. Each run has its own copy of the scene's folder, since scenes save pattern files.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "native/real_segments.h"
#include "scene_generator.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A fixed seed, so that a scene's name ("gen_0042") says which scene it is on every machine.
constexpr std::uint64_t kSeed = 0x59584143'54495645ull;
constexpr int kFeatureScenes = 300;
constexpr int kLinkScenes = 200;
// Scenes tried on each faulty module before the comparison is said to have missed its fault.
constexpr int kScenesPerFault = 64;
constexpr int kFaultBatch = 8;
constexpr int kMostWorkers = 4;

struct Module {
    const char* label;
    fs::path file;
};

const Module kSharedObject{"shared object", YXACTIVE_MODULE_PATH};
const Module kNeFile{"NE file", YXACTIVE_NE_PATH};

// What one run of a scene leaves behind, in the order the comparison reports it.
struct Outputs {
    int status = -1;
    std::string table, messages, trace, events;
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "(no file " + path.filename().string() + ")";
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs morphel with `words` after its name inside `folder`, its output in table.txt and
// stderr.txt there; returns its exit status.
int runMorphelIn(const fs::path& folder, std::vector<std::string> words) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "table.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    words.insert(words.begin(), MORPHEL_PATH);
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    int result = -1;
    if (posix_spawn(&pid, MORPHEL_PATH, &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

// Runs `morphel run SCENE` inside `folder`, where the scene and its pattern files are, so that
// every path the tool prints is the same for both modules.
Outputs runScene(const Module& module, const fs::path& folder, const std::string& scene) {
    Outputs out;
    out.status = runMorphelIn(folder, {"run", scene, "--module", module.file.string(), "--trace",
                                       "trace.csv", "--events", "events.csv"});
    out.table = readFile(folder / "table.txt");
    out.messages = readFile(folder / "stderr.txt");
    out.trace = readFile(folder / "trace.csv");
    out.events = readFile(folder / "events.csv");
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> csvFields(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, ',');) {
        out.push_back(field);
    }
    return out;
}

// ", column NAME" for the first field where two CSV records part, named by the header line.
std::string csvColumn(const std::vector<std::string>& la, const std::vector<std::string>& lb,
                      std::size_t n) {
    if (n == 0 || n >= la.size() || n >= lb.size()) {
        return "";
    }
    const std::vector<std::string> header = csvFields(la[0]);
    const std::vector<std::string> fa = csvFields(la[n]), fb = csvFields(lb[n]);
    for (std::size_t i = 0; i < fa.size() && i < fb.size(); ++i) {
        if (fa[i] != fb[i]) {
            return ", column " + (i < header.size() ? header[i] : std::to_string(i + 1));
        }
    }
    return "";
}

// "" when the two texts are the same; otherwise the first line where they part (for a CSV file,
// with the column).
std::string firstDifference(const std::string& what, const std::string& a, const std::string& b,
                            const Module& ma, const Module& mb) {
    if (a == b) {
        return "";
    }
    const std::vector<std::string> la = lines(a), lb = lines(b);
    std::size_t n = 0;
    while (n < la.size() && n < lb.size() && la[n] == lb[n]) {
        ++n;
    }
    auto at = [n](const std::vector<std::string>& l) {
        return n < l.size() ? "'" + l[n] + "'" : std::string("(no such line)");
    };
    std::ostringstream s;
    const bool csv = what.size() > 4 && what.compare(what.size() - 4, 4, ".csv") == 0;
    s << what << " differs first at line " << n + 1 << (csv ? csvColumn(la, lb, n) : "")
      << ":\n    " << ma.label << ": " << at(la) << "\n    " << mb.label << ": " << at(lb);
    if (la.size() == lb.size() && n == la.size()) {
        s << "\n    (the texts differ only in their line ends)";
    }
    return s.str();
}

struct Scene {
    std::string name;
    std::string sceneFile;
    std::vector<traces::SceneFile> files;
};

// Puts the scene's files into its own folder and a copy for each module below it (the scene may
// save files), runs both and compares; "" when they agree.
std::string compareOn(const Scene& scene, const fs::path& root, const Module& a, const Module& b,
                      bool mustBeValid) {
    const fs::path folder = root / scene.name;
    fs::remove_all(folder);
    Outputs runs[2];
    const Module* modules[2] = {&a, &b};
    fs::create_directories(folder);
    for (const traces::SceneFile& f : scene.files) {
        writeFile(folder / f.name, f.bytes);
    }
    for (int i = 0; i < 2; ++i) {
        const fs::path own = folder / (i == 0 ? "first" : "second");
        fs::create_directories(own);
        for (const traces::SceneFile& f : scene.files) {
            writeFile(own / f.name, f.bytes);
        }
        runs[i] = runScene(*modules[i], own, scene.sceneFile);
    }
    std::vector<std::string> found;
    for (int i = 0; i < 2; ++i) {
        if (runs[i].status < 0) {
            found.push_back(std::string("morphel could not be started at ") + MORPHEL_PATH);
        }
    }
    if (runs[0].status != runs[1].status) {
        found.push_back("the exit status differs: " + std::string(a.label) + " " +
                        std::to_string(runs[0].status) + ", " + b.label + " " +
                        std::to_string(runs[1].status));
    }
    found.push_back(firstDifference("the table", runs[0].table, runs[1].table, a, b));
    found.push_back(firstDifference("stderr", runs[0].messages, runs[1].messages, a, b));
    found.push_back(firstDifference("trace.csv", runs[0].trace, runs[1].trace, a, b));
    found.push_back(firstDifference("events.csv", runs[0].events, runs[1].events, a, b));
    if (mustBeValid && runs[0].status >= 2) {
        found.push_back("the scene is no valid scene (exit status " +
                        std::to_string(runs[0].status) + "): " + lines(runs[0].messages + "\n")[0]);
    }
    std::string report;
    for (const std::string& f : found) {
        report += f.empty() ? "" : "\n  " + f;
    }
    if (report.empty()) {
        return "";
    }
    return "scene " + scene.name + " (its files: " + folder.string() +
           "; keep it as a regression seed in tests/two_builds_seeds/NAME-OF-THE-FAULT/):" + report;
}

// Runs `compare(i)` for i in [0, count) on a few threads; the reports in the order of i.
template <typename Compare>
std::vector<std::string> compareAll(int count, Compare compare) {
    std::vector<std::string> reports(static_cast<std::size_t>(count));
    std::atomic<int> next{0};
    const int workers =
        std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMostWorkers);
    std::vector<std::thread> pool;
    for (int w = 0; w < workers; ++w) {
        pool.emplace_back([&] {
            for (int i; (i = next++) < count;) {
                reports[static_cast<std::size_t>(i)] = compare(i);
            }
        });
    }
    for (std::thread& t : pool) {
        t.join();
    }
    return reports;
}

// A run under Windows 3.1's rules (YX_WIN16_STRICT) has folders of its own, so that it can run
// beside the plain one.
fs::path workFolder(const std::string& test) {
    const char* rules = std::getenv("YX_WIN16_STRICT");
    const fs::path root = fs::path(TRACES_WORK_DIR) /
                          (rules != nullptr && *rules != '\0' ? "under-rules" : "") / test;
    fs::remove_all(root);
    fs::create_directories(root);
    return root;
}

Scene generated(int index) {
    traces::GeneratedScene g = traces::generateScene(kSeed, index);
    return {g.name, traces::kSceneFileName, std::move(g.files)};
}

// A committed scene with the pattern files of its folder.
Scene committed(const fs::path& toml, const std::string& name) {
    Scene s{name, toml.filename().string(), {}};
    for (const fs::directory_entry& e : fs::directory_iterator(toml.parent_path())) {
        if (e.path() == toml || e.path().extension() == ".pat") {
            s.files.push_back({e.path().filename().string(), readFile(e.path())});
        }
    }
    return s;
}

std::vector<Scene> committedScenes() {
    std::vector<Scene> scenes;
    for (const fs::directory_entry& e : fs::directory_iterator(EXAMPLES_DIR)) {
        if (e.path().extension() == ".toml") {
            scenes.push_back(committed(e.path(), "examples_" + e.path().stem().string()));
        }
    }
    scenes.push_back(committed(LONG_RUN_SCENE, "bench_long_run"));
    if (fs::exists(SEEDS_DIR)) {
        for (const fs::directory_entry& seed : fs::directory_iterator(SEEDS_DIR)) {
            for (const fs::directory_entry& e : fs::directory_iterator(seed.path())) {
                if (e.path().extension() == ".toml") {
                    scenes.push_back(
                        committed(e.path(), "seed_" + seed.path().filename().string()));
                }
            }
        }
    }
    std::sort(scenes.begin(), scenes.end(),
              [](const Scene& x, const Scene& y) { return x.name < y.name; });
    return scenes;
}

void expectNoReports(const std::vector<std::string>& reports) {
    for (const std::string& r : reports) {
        if (!r.empty()) {
            ADD_FAILURE() << r;
        }
    }
}

class TwoBuilds : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!win16::native::UseRealSegments()) {
            GTEST_SKIP() << "this process may not write LDT entries (valgrind cannot run them)";
        }
    }
};

TEST_F(TwoBuilds, EveryCommittedSceneGivesTheSameTrace) {
    const std::vector<Scene> scenes = committedScenes();
    ASSERT_GE(scenes.size(), 5u) << "the examples were not found in " << EXAMPLES_DIR;
    const fs::path root = workFolder("committed");
    expectNoReports(compareAll(static_cast<int>(scenes.size()), [&](int i) {
        return compareOn(scenes[static_cast<std::size_t>(i)], root, kSharedObject, kNeFile, true);
    }));
}

// A scene of linked, pinned and measured objects made from a seed: the actions that need no
// files, on objects that move and turn, some destroyed by the host on the way.
class SceneMaker {
  public:
    explicit SceneMaker(unsigned seed) : random_(seed) {}

    std::string Make() {
        const int objects = Between(2, 5);
        std::string s = "frames = " + std::to_string(Between(3, 12)) + "\n";
        for (int i = 0; i < objects; ++i) {
            s += "\n[[object]]\nname = \"o" + std::to_string(i) +
                 "\"\nx = " + std::to_string(Between(-50, 50)) +
                 "\ny = " + std::to_string(Between(-50, 50)) +
                 "\ndx = " + std::to_string(Between(-5, 5)) +
                 "\ndy = " + std::to_string(Between(-5, 5)) +
                 "\nturn = " + std::to_string(Between(-1, 1)) + "\n";
        }
        s += "\n[[morphel]]\nname = \"m\"\n";
        s += Event("start", objects);
        for (int e = Between(0, 3); e > 0; --e) {
            const std::string when = Between(0, 1) ? "every " + std::to_string(Between(1, 3))
                                                   : "frame " + std::to_string(Between(1, 10));
            s += Event(when, objects);
        }
        s += "\n[trace]\nfields = [";
        for (int i = 0; i < objects; ++i) {
            s += std::string(i ? ", " : "") + "\"o" + std::to_string(i) + ".x\", \"o" +
                 std::to_string(i) + ".y\"";
        }
        s += "]\nexpressions = [\"m: ChildCount()\", \"m: PinOffsetX()\", \"m: Distance()\", "
             "\"m: HotSpotX()\"]\n";
        return s;
    }

  private:
    int Between(int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random_);
    }
    std::string Object(int objects) { return "o" + std::to_string(Between(0, objects - 1)); }
    std::string Number() { return std::to_string(Between(-20, 20)); }

    std::string Action(int objects) {
        switch (Between(0, 12)) {
            case 0:
                return "m: Set Parent to " + Object(objects);
            case 1:
                return "m: Set Child to " + Object(objects);
            case 2:
                return "m: Pin Child to Parent at offset (" + Number() + ", " + Number() + ")";
            case 3:
                return "m: Link Direction from Parent";
            case 4:
                return "m: Change X Offset to " + Number();
            case 5:
                return "m: Change Y Offset to " + Number();
            case 6:
                return "m: Unpin from Parent";
            case 7:
                return "m: Unpin all Childs";
            case 8:
                return "m: Set Distance Objects to " + Object(objects) + " and " + Object(objects);
            case 9:
                return "m: Set Hot Spot Object to " + Object(objects);
            case 10:
                return "m: Set Hot Spot X to " + Number();
            case 11:
                return "m: Set Hot Spot Y to {m: Distance()}";
            default:
                return "host: destroy " + Object(objects);
        }
    }

    std::string Event(const std::string& when, int objects) {
        std::string s = "\n[[event]]\nwhen = \"" + when + "\"\ndo = [";
        for (int a = Between(1, 8); a > 0; --a) {
            s += "\"" + Action(objects) + "\"" + (a > 1 ? ", " : "");
        }
        return s + "]\n";
    }

    std::mt19937 random_;
};

TEST_F(TwoBuilds, GeneratedScenesGiveTheSameTrace) {
    std::vector<Scene> scenes;
    SceneMaker maker(20261221);
    for (int i = 0; i < kLinkScenes; ++i) {
        scenes.push_back(
            {"scene" + std::to_string(i), "scene.toml", {{"scene.toml", maker.Make()}}});
    }
    const fs::path root = workFolder("links");
    expectNoReports(compareAll(kLinkScenes, [&](int i) {
        return compareOn(scenes[static_cast<std::size_t>(i)], root, kSharedObject, kNeFile, true);
    }));
}

// Scenes of every feature together: Run Command texts, pattern files, recording in the three
// direction modes then save, load and replay, pins, hot spot, distance, raised events driving
// other actions, several Morphel objects.
TEST_F(TwoBuilds, GeneratedFeatureScenesGiveTheSameTrace) {
    const fs::path root = workFolder("features");
    expectNoReports(compareAll(kFeatureScenes, [&](int i) {
        return compareOn(generated(i), root, kSharedObject, kNeFile, true);
    }));
}

// The demo's editor view reads pictures back through the host's own run-time library. Beside the
// NE file lies the 16-bit library, which has only the drawing routines: the module's imports must
// bind to the host's library, which the tool loads first, as a host has its own in memory.
TEST_F(TwoBuilds, TheDemoOnTheNeFileSaysWhatItSaysOnTheSharedObject) {
    std::vector<std::string> said[2];
    for (int i = 0; i < 2; ++i) {
        const Module& module = i == 0 ? kSharedObject : kNeFile;
        const fs::path folder = workFolder(std::string("demo_") + (i == 0 ? "so" : "ne"));
        ASSERT_EQ(runMorphelIn(folder, {"demo", "--module", module.file.string()}), 0)
            << module.label << ":\n"
            << readFile(folder / "stderr.txt");
        for (const std::string& line : lines(readFile(folder / "table.txt"))) {
            // The help that the setup dialog shows is the module's own file.
            said[i].push_back(line.find("setup dialog: Help showed") == std::string::npos
                                  ? line
                                  : line.substr(0, line.find("showed")));
        }
    }
    EXPECT_EQ(said[0], said[1]);
    EXPECT_NE(std::find(said[1].begin(), said[1].end(),
                        "frame-editor picture (EDITORDISPLAY at 8, 8): build/demo/picture.png"),
              said[1].end());
}

// The comparison must see a fault: each module built with one known fault (FAULT_name.VNX, beside
// the module) plays some generated scene otherwise than the sound shared object does.
// A sanitizer tree beside a plain one builds no such module (YX_PLAIN_CHECKS): the plain tree
// runs this.
TEST_F(TwoBuilds, TheComparisonCatchesEveryModuleBuiltWithAKnownFault) {
    if (!FAULT_MODULES_BUILT) {
        GTEST_SKIP() << "this tree builds no module with a known fault (YX_PLAIN_CHECKS=OFF)";
    }
    std::vector<fs::path> faulty;
    for (const fs::directory_entry& e : fs::directory_iterator(FAULT_MODULE_DIR)) {
        if (e.path().filename().string().rfind("FAULT_", 0) == 0 &&
            e.path().extension() == ".VNX") {
            faulty.push_back(e.path());
        }
    }
    ASSERT_FALSE(faulty.empty()) << "no FAULT_*.VNX in " << FAULT_MODULE_DIR;
    const fs::path root = workFolder("faults");
    for (const fs::path& file : faulty) {
        const Module fault{"faulty module", file};
        const std::string name = file.stem().string();
        std::string caught;
        for (int first = 0; caught.empty() && first < kScenesPerFault; first += kFaultBatch) {
            const std::vector<std::string> reports = compareAll(kFaultBatch, [&](int i) {
                Scene s = generated(first + i);
                s.name = name + "_" + s.name;
                return compareOn(s, root, kSharedObject, fault, true);
            });
            const auto found = std::find_if(reports.begin(), reports.end(),
                                            [](const std::string& r) { return !r.empty(); });
            caught = found == reports.end() ? "" : *found;
        }
        ASSERT_FALSE(caught.empty())
            << name << " plays the first " << kScenesPerFault << " generated scenes unnoticed";
        EXPECT_NE(caught.find("scene " + name + "_gen_"), std::string::npos) << caught;
        EXPECT_NE(caught.find("differs first at line "), std::string::npos) << caught;
    }
}

}  // namespace
