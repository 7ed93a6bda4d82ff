// morphel's pattern check on the tricky files, and the command line around the tools.
#include <sys/wait.h>
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fixture.h"
#include "morphel/pattern_tools.h"

namespace {

class PatternCheck : public ModuleTest {
  protected:
    morphel::PatternReport check(const std::string& bytes) {
        return morphel::checkPattern(bytes, module_, testFile(""));
    }
    static bool says(const morphel::PatternReport& r, const std::string& words) {
        for (const std::string& line : r.lines) {
            if (line.find(words) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

struct CheckCase {
    const char* name;
    std::string file;
    bool plays;
    int groups;
    std::vector<std::string> said;
};

TEST_F(PatternCheck, SaysWhatThePlayerWillDoWithEachKindOfFile) {
    const CheckCase cases[] = {
        {"clean", "(r5)(d2)", true, 2, {"the end event comes in frame 3"}},
        {"empty", "", true, 0, {"empty", "frame 1"}},
        {"CR LF",
         "(r5)\r\n",
         false,
         1,
         {"file byte 4: a CR LF pair",
          "text bytes 5 to 5 keep the file's own bytes there: a line feed",
          "text byte 4: a line feed (LF) where a group should open"}},
        {"lone LF", "(r5)\n", false, 1, {"text byte 4: a line feed (LF)"}},
        {"blank between groups", "(u5) (r3)", false, 1, {"text byte 4: a blank"}},
        {"Ctrl-Z",
         std::string("(u1)\x1a(d1)", 9),
         false,
         1,
         {"file byte 4: a Ctrl-Z", "text byte 4: a Ctrl-Z"}},
        {"unclosed group", "(u5)(r3", false, 2, {"group 2 at text byte 4 is never closed"}},
        {"too large", std::string(32768, 'x'), false, 0, {"32768 bytes", "refuses"}},
        {"idle characters", "(U5x)(r1)", true, 2, {"do nothing inside groups: 'U', 'x'"}},
        {"long group", "(" + std::string(1100, 'r') + ")", true, 1, {"holds 1100 characters"}},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        const morphel::PatternReport r = check(c.file);
        EXPECT_EQ(r.plays, c.plays);
        EXPECT_EQ(r.groups, c.groups);
        for (const std::string& words : c.said) {
            EXPECT_TRUE(says(r, words)) << "expected to say: " << words
                                        << "\n  said: " << ::testing::PrintToString(r.lines);
        }
        EXPECT_FALSE(says(r, "disagrees")) << "the module played it otherwise";
    }
}

TEST_F(PatternCheck, ThePathOfAPatternStopsWhereThePlayerStalls) {
    const std::string file = writeTestFile("p.pat", "(r5e1)(d5) (u9)");
    const morphel::RunResult r = morphel::tracePattern(file, module_, 10, 20);
    ASSERT_EQ(r.tracks.size(), 1u);
    const auto& path = r.tracks[0].states;
    ASSERT_EQ(path.size(), 4u) << "the start, two groups, and the stalled frame";
    EXPECT_EQ(path[1].x, 15);
    EXPECT_EQ(path[1].y, 20);
    EXPECT_EQ(path[2].x, 15);
    EXPECT_EQ(path[2].y, 25);
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].x, 15);
}

struct Outcome {
    int status;
    std::string output;
};

// Runs a shell command line, stderr and stdout together unless the line redirects them.
Outcome shell(const std::string& line) {
    FILE* pipe = popen(line.c_str(), "r");
    std::string output;
    std::array<char, 256> chunk{};
    while (pipe != nullptr && std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) {
        output += chunk.data();
    }
    const int status = pipe == nullptr ? -1 : pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string morphelLine(const std::string& arguments) {
    return std::string(MORPHEL_PATH) + " --module " + ModuleUnderTest() + " " + arguments;
}

Outcome morphel(const std::string& arguments) {
    return shell(morphelLine(arguments) + " 2>&1");
}

bool contains(const Outcome& o, const std::string& words) {
    return o.output.find(words) != std::string::npos;
}

TEST(MorphelCommand, ExitStatusTellsAScriptWhatHappened) {
    const std::string clean = writeTestFile("clean.pat", "(r1)(d1)");
    const std::string stalls = writeTestFile("stalls.pat", "(r1)\r\n");
    const std::string scene = writeTestFile("bad.toml",
                                            "[[morphel]]\nname = \"m\"\n"
                                            "[[event]]\ndo = [\"m: Fly\"]\n");
    EXPECT_EQ(morphel("pattern check " + clean).status, 0);
    const Outcome stalled = morphel("pattern check " + stalls);
    EXPECT_EQ(stalled.status, 1);
    EXPECT_TRUE(contains(stalled, "the end event never comes")) << stalled.output;
    const Outcome bad = morphel("run " + scene);
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(contains(bad, scene + ":4: 'Fly' is no action")) << bad.output;
    EXPECT_EQ(morphel("run --help").status, 0);
    EXPECT_EQ(morphel("describe Ship").output, " Ship : yx morphel object\n");
    EXPECT_TRUE(contains(morphel("setup --press Help --press OK"), "the dialog ended with 0"));
}

TEST(MorphelCommand, EveryUsageErrorExitsTwoAndSaysWhatToDo) {
    const std::string scene = writeTestFile("s.toml", "frames = 2\n");
    const std::string pattern = writeTestFile("p.pat", "(r1)");
    const std::string missing = testFile("missing.toml");
    const struct {
        std::string arguments;
        std::string said;
    } cases[] = {
        {"", "A subcommand is required"},
        {"frobnicate",
         "'frobnicate' is no command; the commands are run, demo, pattern, "
         "catalogue, icon, picture, describe, setup"},
        {"run", "scene is required"},
        {"run " + scene + " --bogus", "--bogus"},
        {"run " + scene + " --frames 0",
         "--frames must be a whole number from 1 to 1000000, "
         "not '0'"},
        {"run " + scene + " --frames 3x", "--frames must be a whole number from 1 to 1000000"},
        {"run " + scene + " --frames 99999999999999999999",
         "--frames must be a whole number from 1 to 1000000, not '99999999999999999999'"},
        {"run " + missing, "the scene " + missing + " is missing"},
        {"run " + scene + " --html " + testFile("h.html") + " --frames 20001",
         "a page holds at most 20000 frames, and the scene plays 20001: give --frames 20000 or "
         "fewer"},
        {"run " + scene + " --trace /nonexistent-folder/t.csv",
         "cannot write /nonexistent-folder/t.csv: No such file or directory"},
        {"pattern", "A subcommand is required"},
        {"pattern check " + testFile("none.pat"), testFile("none.pat") + ": the file is missing"},
        {"pattern draw " + pattern, "say where the picture goes: --svg FILE, --html FILE or both"},
        {"pattern draw " + pattern + " --from 1 --svg " + testFile("x.svg"),
         "--from is X,Y, two whole numbers from -32768 to 32767, for instance --from 100,50; "
         "not '1'"},
        {"pattern draw " + pattern + " --from 99999,0 --svg " + testFile("x.svg"), "not '99999,0'"},
        {"pattern draw " + pattern + " --from 0,-32769 --svg " + testFile("x.svg"),
         "not '0,-32769'"},
        {"pattern draw " + pattern + " --from 1,2,3 --svg " + testFile("x.svg"), "not '1,2,3'"},
        {"setup --press Maybe", "Maybe"},
    };
    for (const auto& c : cases) {
        const Outcome o = morphel(c.arguments);
        EXPECT_EQ(o.status, 2) << c.arguments << "\n" << o.output;
        EXPECT_TRUE(contains(o, c.said)) << c.arguments << "\n" << o.output;
        EXPECT_FALSE(contains(o, "frame  ")) << "nothing is played after a mistake";
        EXPECT_LT(o.output.size(), 400u) << o.output;
    }
}

// Windows 3.1's rules written wrongly stop the tool before it plays, naming the variable.
TEST(MorphelCommand, AStrictModeWrittenWronglyExitsTwoAndNamesItsVariable) {
    const std::string scene = writeTestFile("s.toml", "frames = 2\n");
    const Outcome o = shell("YX_WIN16_STRICT=all,often " + morphelLine("run " + scene) + " 2>&1");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.output,
              "YX_WIN16_STRICT=all,often: unknown word 'often' (the words are move, discard, "
              "clobber, tasks, all, 286 and every=N)\n");
}

TEST(MorphelCommand, VersionAndHelpExitZero) {
    const Outcome version = morphel("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output.rfind("morphel ", 0), 0u) << version.output;
    const Outcome help = morphel("pattern --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help, "e N   raise Pattern Event with id N")) << help.output;
    EXPECT_TRUE(contains(help, "frame N+1 raises Reached End of Pattern")) << help.output;
}

TEST(MorphelCommand, AMissingModuleAndAFileThatIsNoModuleAreToldApart) {
    const std::string missing = testFile("NONE.VNX");
    const std::string junk = writeTestFile("JUNK.VNX", "this is text, not a module\n");
    const Outcome none =
        shell(std::string(MORPHEL_PATH) + " --module " + missing + " catalogue 2>&1");
    EXPECT_EQ(none.status, 2);
    EXPECT_TRUE(contains(none, "no module at " + missing + "; give --module FILE")) << none.output;
    const Outcome notModule =
        shell(std::string(MORPHEL_PATH) + " --module " + junk + " catalogue 2>&1");
    EXPECT_EQ(notModule.status, 2);
    EXPECT_TRUE(contains(notModule, junk + " is not a module the platform can load"))
        << notModule.output;
    const Outcome folder =
        shell(std::string(MORPHEL_PATH) + " --module " + testFile("") + " catalogue 2>&1");
    EXPECT_TRUE(contains(folder, "is a folder, not a file")) << folder.output;
}

// A million frames, the last of which saves a file: a write error on the way stops the run at
// once, so the file is never written.
TEST(MorphelCommand, AWriteErrorStopsTheRunAtOnceWithItsReason) {
    const std::string scene =
        writeTestFile("long.toml",
                      "frames = 1000000\n[[object]]\nname = \"a\"\n[[morphel]]\nname = \"m\"\n"
                      "[[event]]\nwhen = \"frame 1000000\"\ndo = [\"m: Save Pattern to end.pat\"]\n"
                      "[trace]\nfields = [\"a.x\"]\n");
    const Outcome full = shell(morphelLine("run " + scene) + " 2>&1 >/dev/full");
    EXPECT_EQ(full.status, 2);
    EXPECT_TRUE(
        contains(full, "morphel: cannot write the standard output: No space left on device"))
        << full.output;
    EXPECT_FALSE(std::filesystem::exists(testFile("end.pat")));
}

// The trace outgrows the disk (the file size limit stands in for it): the run ends there, and
// the old trace is kept whole.
TEST(MorphelCommand, ATraceThatCannotBeWrittenEndsTheRunAndKeepsTheOldFile) {
    const std::string scene = writeTestFile("trace.toml",
                                            "frames = 100000\n[[object]]\nname = \"a\"\ndx = 1\n"
                                            "[trace]\nfields = [\"a.x\", \"a.y\"]\n");
    const std::string trace = writeTestFile("trace.csv", "the old trace\n");
    const Outcome full = shell("ulimit -f 4; " + morphelLine("run " + scene + " --trace " + trace) +
                               " 2>&1 >/dev/null");
    EXPECT_EQ(full.status, 2);
    EXPECT_TRUE(contains(full, "morphel: cannot write " + trace + ": File too large"))
        << full.output;
    EXPECT_EQ(readTestFile(trace), "the old trace\n");
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(testFile(""))) {
        files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"trace.csv", "trace.toml"}))
        << "no temporary file left";
}

TEST(MorphelCommand, StrictTurnsWarningsIntoAFailedRun) {
    const std::string scene =
        writeTestFile("late.toml",
                      "frames = 3\n[[object]]\nname = \"a\"\n[[event]]\nwhen = \"frame 100\"\n"
                      "do = [\"host: move a 1, 0\"]\n");
    const Outcome plain = morphel("run " + scene);
    EXPECT_EQ(plain.status, 0);
    EXPECT_TRUE(contains(plain, scene + ":5: warning: frame 100 never comes")) << plain.output;
    EXPECT_EQ(morphel("run --strict " + scene).status, 1);
}

// The disk fills up (the file size limit stands in for it) while a 3202-byte recording is saved.
TEST(MorphelCommand, ASaveCutShortByAFullDiskIsAnError) {
    const std::string scene =
        writeTestFile("big.toml",
                      "frames = 402\n[[object]]\nname = \"ship\"\ndx = 12\ndy = 45\n"
                      "[[morphel]]\nname = \"m\"\n[[event]]\nwhen = \"start\"\n"
                      "do = [\"m: Set Pattern Object to ship\", \"m: Record Pattern\"]\n"
                      "[[event]]\nwhen = \"frame 402\"\ndo = [\"m: Save Pattern to big.pat\"]\n");
    const Outcome cut = shell("ulimit -f 2; " + morphelLine("run " + scene) + " 2>&1 >/dev/null");
    EXPECT_EQ(cut.status, 1) << cut.output;
    EXPECT_TRUE(contains(cut, scene + ":13: frame 402: m: error: Save Pattern to big.pat failed"))
        << cut.output;
    const Outcome whole = shell(morphelLine("run " + scene) + " 2>&1 >/dev/null");
    EXPECT_EQ(whole.status, 0) << whole.output;
    EXPECT_EQ(readTestFile(testFile("big.pat")).size(), 2u + 400 * 8);
}

TEST(MorphelCommand, FilesOutsideTheScenesFolderNeedAllowAnyPath) {
    const std::string scene =
        writeTestFile("up.toml",
                      "frames = 1\n[[morphel]]\nname = \"m\"\n"
                      "[[event]]\ndo = [\"m: Save Pattern to ../morphel-up.pat\"]\n");
    const Outcome refused = morphel("run " + scene);
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(contains(refused, "'../morphel-up.pat' is outside the scene's folder"));
    const std::string above =
        (std::filesystem::path(testFile("")).parent_path().parent_path() / "morphel-up.pat")
            .string();
    std::filesystem::remove(above);
    EXPECT_EQ(morphel("run --allow-any-path " + scene).status, 0);
    EXPECT_TRUE(std::filesystem::exists(above));
    std::filesystem::remove(above);
}

TEST(MorphelCommand, TheDemoWritesIntoBuildDemoUnlessToldOtherwise) {
    const std::string here = testFile("");
    const Outcome demo = shell("cd " + here + " && " + morphelLine("demo") + " 2>&1");
    ASSERT_EQ(demo.status, 0) << demo.output;
    for (const char* file :
         {"patrol.pat", "demo.pat", "demo.svg", "demo.html", "icon.png", "picture.png"}) {
        EXPECT_TRUE(std::filesystem::exists(here + "/build/demo/" + file)) << file;
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(here)) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"build"});
}

}  // namespace
