// The two builds of the module side by side: the morphel tool plays every example and a few
// hundred generated scenes once on the shared object and once on the NE file, run natively on
// real segments, and the traces (and exit statuses) must be the same byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "native/real_segments.h"

namespace {

constexpr int kGeneratedScenes = 200;

struct Run {
    std::string output;
    int status = -1;
};

Run Morphel(const std::string& module, const std::string& scene) {
    const std::string line =
        std::string(MORPHEL_PATH) + " --module '" + module + "' run '" + scene + "' 2>&1";
    Run run;
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
        run.output.append(chunk, n);
    }
    run.status = pclose(pipe);
    return run;
}

void ExpectSameOnBothBuilds(const std::string& scene) {
    const Run so = Morphel(YXACTIVE_MODULE_PATH, scene);
    const Run ne = Morphel(YXACTIVE_NE_PATH, scene);
    EXPECT_EQ(ne.status, so.status) << scene << "\n" << ne.output;
    EXPECT_EQ(ne.output, so.output) << scene;
}

class TwoBuilds : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!win16::native::UseRealSegments()) {
            GTEST_SKIP() << "this process may not write LDT entries (valgrind cannot run them)";
        }
    }
};

TEST_F(TwoBuilds, EveryExampleGivesTheSameTrace) {
    int examples = 0;
    for (const auto& entry : std::filesystem::directory_iterator(EXAMPLES_DIR)) {
        if (entry.path().extension() == ".toml") {
            ExpectSameOnBothBuilds(entry.path().string());
            ++examples;
        }
    }
    EXPECT_GT(examples, 0);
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
    const std::string folder = ::testing::TempDir() + "two-builds/";
    std::filesystem::create_directories(folder);
    SceneMaker maker(20261221);
    for (int i = 0; i < kGeneratedScenes; ++i) {
        const std::string path = folder + "scene" + std::to_string(i) + ".toml";
        std::ofstream(path) << maker.Make();
        ExpectSameOnBothBuilds(path);
        if (HasFailure()) {
            break;
        }
    }
}

}  // namespace
