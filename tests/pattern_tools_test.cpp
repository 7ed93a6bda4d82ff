// morphel's pattern check on the tricky files, and the command line around the tools.
#include <sys/wait.h>
#include <array>
#include <cstdio>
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
    const auto& path = r.paths.at("object");
    ASSERT_EQ(path.size(), 4u) << "the start, two groups, and the stalled frame";
    EXPECT_EQ(path[1], (std::pair<std::int16_t, std::int16_t>{15, 20}));
    EXPECT_EQ(path[2], (std::pair<std::int16_t, std::int16_t>{15, 25}));
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].x, 15);
}

struct Outcome {
    int status;
    std::string output;
};

Outcome morphel(const std::string& arguments) {
    const std::string command =
        std::string(MORPHEL_PATH) + " --module " + YXACTIVE_MODULE_PATH + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    std::array<char, 256> chunk{};
    while (pipe != nullptr && std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) {
        output += chunk.data();
    }
    const int status = pipe == nullptr ? -1 : pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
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
    EXPECT_NE(stalled.output.find("the end event never comes"), std::string::npos)
        << stalled.output;
    const Outcome bad = morphel("run " + scene);
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.output.find(scene + ":4: 'Fly' is no action"), std::string::npos) << bad.output;
    EXPECT_EQ(morphel("run --help").status, 0);
    EXPECT_NE(morphel("frobnicate").status, 0);
    EXPECT_EQ(morphel("describe Ship").output, " Ship : yx morphel object\n");
    EXPECT_NE(morphel("setup --press Help --press OK").output.find("the dialog ended with 0"),
              std::string::npos);
}

}  // namespace
