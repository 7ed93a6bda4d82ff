// morphel's pattern check on the tricky files, and the command line around the tools.
#include <sys/wait.h>
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "fixture.h"
#include "morphel/lint.h"
#include "morphel/pattern_tools.h"

namespace {

namespace fs = std::filesystem;

// Holds morphel's reading of pattern files and command texts to what the loaded module does with
// them, and runs the tool itself for its exit status and words. The fixtures build on one another:
// the first gets a report for given bytes, the next records the frames and events of a ship that
// the module moves, and the last replays a text with ignored bytes taken out and expects the same
// record. Command tests make a shell line, run it and search the captured output. Scratch files
// are made by name in one test folder, so a scene finds the files it loads beside itself.
class PatternCheck : public ModuleTest {
  protected:
    // The bytes go in twice, as text to be read and as a file for the module to load, and the two
    // have to be the same for the report to compare them. Every call writes over the same file.
    morphel::PatternReport check(const std::string& bytes) {
        return morphel::checkPattern(bytes, writeTestFile("checked.pat", bytes), module_);
    }
    // The words have to stand within one line of the report; a phrase split over two lines is not
    // found.
    static bool says(const morphel::PatternReport& r, const std::string& words) {
        for (const std::string& line : r.lines) {
            if (line.find(words) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

// Each text in said has to occur somewhere in the report, so a row may leave other lines
// unmentioned. plays and groups are compared exactly.
struct CheckCase {
    const char* name;
    std::string file;
    bool plays;
    int groups;
    std::vector<std::string> said;
};

TEST_F(PatternCheck, SaysWhatThePlayerWillDoWithEachKindOfFile) {
    // Each group takes a frame, so two groups end in frame 3 and an empty file in frame 1. In the
    // CR LF row text mode turns file bytes 4 and 5 into one line feed at text byte 4, and byte 5
    // keeps the second byte of the pair. A size of 32768 is one more than a signed 16-bit number
    // can hold. The Ctrl-Z row gives its length, 4 + 1 + 4 = 9.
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
        {"unclosed group", "(u5)(r3", false, 1, {"group 2 at text byte 4 is never closed"}},
        {"too large", std::string(32768, 'x'), false, 0, {"32768 bytes", "refuses"}},
        {"idle characters",
         "(U5x)(r1)",
         true,
         2,
         {"text byte 1: upper-case U does nothing: did you mean u?",
          "text byte 3: 'x' is no command"}},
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
        // The report has its own line for a module that played the file otherwise than it was
        // read, and no row may cause that, whatever else it says.
        EXPECT_FALSE(says(r, "disagrees")) << "the module played it otherwise";
    }
}

// What the module does with a text, as the host sees it: the object's place and direction at
// the end of each frame and each event raised, as text. A pattern file plays from (100, 100)
// until its end event or until its position stops moving; a "Run Command" text runs once.
class WhatTheModuleDoes : public PatternCheck {
  protected:
    // The bytes go through a file and the module's own load action, so text mode applies to them
    // as it would to a user's file.
    std::vector<std::string> played(const std::string& fileBytes, std::size_t frames) {
        return observe([&](vnhost::MorphelObject& m, std::function<void()> frameDone) {
            m.actionWithText(act::LoadPattern, writeTestFile("played.pat", fileBytes));
            m.action(act::RunPattern);
            int still = 0;
            // Three things end the loop: the frame limit, the end event, or two frames in a row
            // that leave the position unchanged. The limit bounds a text that would keep moving
            // without an end.
            for (std::size_t f = 0; f < frames && still < 2 && !ended_; ++f) {
                const win16::DWORD before = m.expression(xpr::Position);
                // Events raised by handle() are recorded before frameDone adds the place, so a
                // frame's events stand ahead of its line in the record.
                m.handle();
                frameDone();
                // Counts unchanged frames in a row: moved gives 0, unchanged 1, unchanged again 2,
                // which stops the loop. Any movement starts the count over.
                still = m.expression(xpr::Position) == before ? still + 1 : 0;
            }
        });
    }
    std::vector<std::string> commanded(const std::string& text) {
        return observe([&](vnhost::MorphelObject& m, std::function<void()> frameDone) {
            // The command does its work within the action itself, so one line of place and
            // direction is taken with no frame handled.
            m.actionWithText(act::RunCommand, text);
            frameDone();
        });
    }
    // The frames a text can take at most to end or stop: a group for every two bytes.
    static std::size_t framesFor(const std::string& text) { return text.size() / 2 + 3; }

  private:
    std::vector<std::string> observe(
        const std::function<void(vnhost::MorphelObject&, std::function<void()>)>& play) {
        // Each observation gets a new object and a new ship at the same place, so two records
        // differ only through the text played. Nothing carries over from the run before.
        vnhost::MorphelObject& m = host().createMorphel("m");
        vnhost::HostObject& ship = host().createObject("ship", 100, 100, 0);
        m.action(act::SetPatternObject, ship.record());
        std::vector<std::string> seen;
        // The flag still holds the result of the last observation, and played() would stop before
        // its first frame if it were not cleared.
        ended_ = false;
        // Each event goes into the record with its code and value. The end event also sets the
        // flag that played() looks at before its next frame.
        host().setEventLines([&](vnhost::MorphelObject&, win16::WORD code, std::int32_t value) {
            seen.push_back("event " + std::to_string(code) + " " + std::to_string(value));
            ended_ = ended_ || code == cnd::PatternEnd;
        });
        play(m, [&] {
            seen.push_back(std::to_string(ship.x()) + "," + std::to_string(ship.y()) + "," +
                           std::to_string(ship.direction()));
        });
        // The listener holds a reference to the local record, so it is taken off before the
        // objects are destroyed and before the record leaves this function.
        host().setEventLines(nullptr);
        host().destroy(ship);
        host().destroy(m);
        return seen;
    }
    // Links the listener set in observe() to the loop in played(), which has no other view of the
    // events.
    bool ended_ = false;
};

// Copies the pieces between the spans. The spans have to be in ascending order and must not
// overlap, or b.at - from would wrap to a huge length. Taking 1+2 and 5+2 out of (R5)(D5) keeps
// the pieces at 0, 3 to 4 and 7, which gives ()().
std::string without(const std::string& text, const std::vector<morphel::IgnoredBytes>& spans) {
    std::string out;
    std::size_t from = 0;
    for (const morphel::IgnoredBytes& b : spans) {
        out += text.substr(from, b.at - from);
        from = b.at + b.count;
    }
    return out + text.substr(from);
}

// The ignored bytes to take out one at a time: the first ones of a long text, each alone, then
// all of them at once.
std::vector<std::vector<morphel::IgnoredBytes>> removals(
    const std::vector<morphel::IgnoredBytes>& ignored) {
    // Every removal costs a full replay, so at most 64 are tried alone. With the one that takes
    // out all of them, a text needs at most 65 replays besides its base.
    constexpr std::size_t kAlone = 64;
    std::vector<std::vector<morphel::IgnoredBytes>> out;
    for (std::size_t i = 0; i < ignored.size() && i < kAlone; ++i) {
        out.push_back({ignored[i]});
    }
    // With a single span the removal of all would be the same as the removal alone, and with none
    // there is nothing to replay.
    if (ignored.size() > 1) {
        // Sorts a copy by place because without() needs ascending spans. The order in which the
        // lint lists them is not relied on.
        std::vector<morphel::IgnoredBytes> all = ignored;
        std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
        out.push_back(all);
    }
    return out;
}

// Writes each span as place and count for failure messages: bytes 1 to 2 and 5 to 6 give " 1+2
// 5+2".
std::string named(const std::vector<morphel::IgnoredBytes>& spans) {
    std::string out;
    for (const morphel::IgnoredBytes& b : spans) {
        out += " " + std::to_string(b.at) + "+" + std::to_string(b.count);
    }
    return out;
}

// Text mode leaves such a text as it is, so that a file of it loads as itself.
bool loadsAsItself(const std::string& text) {
    // Only the pair counts, since a lone CR or LF passes through text mode unchanged. A Ctrl-Z
    // would end the text where it stands.
    return text.find("\r\n") == std::string::npos && text.find('\x1a') == std::string::npos;
}

// Every byte the lint calls ignored, removed, leaves what the module does as it was: in a
// pattern file played, and in a "Run Command" text.
class LintHeldToTheModule : public WhatTheModuleDoes {
  protected:
    // Plays the text once as it is for a base, then once for each removal, and compares the whole
    // records: places, directions and events in order. The same bytes are tried in both uses,
    // whichever one the caller's case is about.
    void expectIgnoredBytesChangeNothing(const std::string& bytes) {
        const morphel::PatternLint file = morphel::lintPatternFile(bytes);
        // The text has already been through text mode and is written out and loaded again, so it
        // must come through a second time unchanged. CR CR LF, for instance, becomes CR LF, which
        // would shrink once more. A refused file has no playing to compare.
        if (!file.refused && loadsAsItself(file.text)) {
            // The limit is taken from the full text and kept for the shortened ones. Were it
            // computed anew, two records could differ in length just because one was cut off
            // sooner.
            const std::size_t frames = framesFor(file.text);
            const auto base = played(file.text, frames);
            for (const auto& spans : removals(file.ignored)) {
                EXPECT_EQ(played(without(file.text, spans), frames), base)
                    << "as a pattern, without the bytes at" << named(spans);
            }
        }
        // A command text goes to the module as a string and through no file, so the raw bytes are
        // used and line ends need no check.
        const morphel::CommandLint command = morphel::lintCommandText(bytes);
        const auto base = commanded(bytes);
        for (const auto& spans : removals(command.ignored)) {
            EXPECT_EQ(commanded(without(bytes, spans)), base)
                << "as Run Command, without the bytes at" << named(spans);
        }
    }
};

// Unlike in CheckCase, said is the complete list of lines in their order, so an empty list demands
// that the lint stay silent.
struct LintCase {
    const char* name;
    std::string text;
    bool asPattern;  // else a Run Command text
    std::vector<std::string> said;
};

TEST_F(LintHeldToTheModule, TheLintNamesWhatEachIgnoredByteDoesInstead) {
    // Some of the numbers: 70000 - 65536 = 4464, the event that e70000 raises. Of the 13
    // characters after the r in the long number the first 11 are zeros, so the 12 is lost. The R's
    // of the repeated slip stand at bytes 1, 4, 7 and 10, so one line names the first and the
    // last. The row with the zero byte gives its length of 5, because a bare literal would end at
    // byte 2.
    const LintCase cases[] = {
        {"upper-case",
         "(R5)(D5)",
         true,
         {"text byte 1: upper-case R does nothing: did you mean r?",
          "text byte 5: upper-case D does nothing: did you mean d?"}},
        {"a blank ends the number",
         "r 5",
         false,
         {"byte 1: a blank ends the number: r 5 moves 1 and drops the 5; write r5"}},
        {"blanks between commands say nothing", "u5 r3", false, {}},
        {"a '(' inside a group",
         "(u5(r3)(d2)",
         true,
         {"text byte 3: '(' inside group 1: a ')' is missing before byte 3"}},
        {"parentheses in Run Command say nothing", "(u5)(r3)", false, {}},
        {"a parenthesis that drops a number",
         "(u5)7",
         false,
         {"byte 3: ')' does nothing, and the number 7 after it is dropped"}},
        {"another letter",
         "(x9r1)",
         true,
         {"text byte 1: 'x' is no command (the commands are a, b, d, e, l, r and u): it does "
          "nothing, and the number 9 after it is dropped"}},
        {"a number first",
         "5u",
         false,
         {"byte 0: the number 5 has no command letter before it: it does nothing"}},
        {"a sign after digits",
         "r3-4",
         false,
         {"byte 0: r3-4 is read as r3: a sign after digits ends the number, so -4 is dropped"}},
        {"two signs",
         "(b--5)",
         true,
         {"text byte 1: b--5 turns by 0: a sign must be followed by "
          "digits, so -5 is dropped"}},
        {"a sign alone", "u-", false, {"byte 0: u- moves 0, not 1: a sign alone counts 0"}},
        {"a long number",
         "r0000000000012",
         false,
         {"byte 0: r0000000000012 is read as r00000000000: a number keeps its first 11 "
          "characters, so 12 is dropped"}},
        {"a value that wraps",
         "e70000",
         false,
         {"byte 0: e70000 raises event 4464: values wrap at 16 bits (-32768 to 32767)"}},
        {"a line break inside a group",
         "(r5\nd2)",
         true,
         {"text byte 3: a line feed (LF) inside group 1 does nothing: commands are not written "
          "on lines"}},
        {"a zero byte",
         std::string("r1\0r5", 5),
         false,
         {"byte 2: a zero byte ends the text: the 2 byte(s) after it are never read"}},
        {"a long group",
         "(" + std::string(1030, 'r') + ")",
         true,
         {"group 1 at text byte 0 holds 1030 characters; only the first 1023 are carried out"}},
        {"one slip many times",
         "(R)(R)(R)(R)",
         true,
         {"text byte 1: upper-case R does nothing: did you mean r? (and 3 more like it, the "
          "last at text byte 10)"}},
    };
    for (const LintCase& c : cases) {
        SCOPED_TRACE(c.name);
        // folded() joins findings of the same kind into one line that counts the others, which the
        // row with one slip many times depends on.
        const std::vector<std::string> said =
            morphel::folded(c.asPattern ? morphel::lintPatternFile(c.text).findings
                                        : morphel::lintCommandText(c.text).findings);
        // Lines about a missing group opening tell where play stalls and not what an ignored byte
        // does, so they are dropped before the exact comparison.
        std::vector<std::string> aboutBytes;
        for (const std::string& line : said) {
            if (line.find("where a group should open") == std::string::npos) {
                aboutBytes.push_back(line);
            }
        }
        EXPECT_EQ(aboutBytes, c.said);
        // Having the right words is half of the case: the bytes named as ignored also have to
        // prove so in the module.
        expectIgnoredBytesChangeNothing(c.text);
    }
}

// Every pattern of the fuzz corpus, as a pattern file and as a Run Command text: pattern check
// reads it as the module plays it, a scene that loads it says what pattern check says, and no
// byte that the lint calls ignored changes what the module does.
TEST_F(LintHeldToTheModule, TheLintAgreesWithTheModuleOnEveryFuzzCorpusPattern) {
    // Counted so that the check at the end fails when the corpus folders are there but nearly
    // empty; the loops alone would pass without having tested anything.
    int patterns = 0;
    for (const char* target : {"interpreter", "player", "load"}) {
        for (const auto& entry :
             fs::directory_iterator(std::string(FUZZ_CORPUS_DIR) + "/" + target)) {
            std::string bytes = readTestFile(entry.path().string());
            if (std::string(target) == "player") {
                // The first two bytes belong to the replay and not to the pattern. The file has to
                // hold at least two, as substr throws when the start lies past the end.
                bytes = bytes.substr(2);  // the group its replay starts from
            }
            SCOPED_TRACE(std::string(target) + "/" + entry.path().filename().string());
            ++patterns;
            // The scene text below names this file, and the folder given to parseScene is the one
            // it is written to, so the scene and the check read the same bytes.
            const std::string path = writeTestFile("corpus.pat", bytes);
            const morphel::PatternReport r = morphel::checkPattern(bytes, path, module_);
            EXPECT_TRUE(r.agrees && r.known) << ::testing::PrintToString(r.lines);
            // Parsing and running add to the same list, so a verdict is found whichever of the two
            // steps gives it.
            morphel::Diagnostics said;
            const morphel::Scene scene = morphel::parseScene(
                "frames = 1\n[[object]]\nname = \"a\"\n[[morphel]]\nname = \"m\"\n[[event]]\n"
                "do = [\"m: Set Pattern Object to a\", \"m: Load Pattern from corpus.pat\"]\n",
                "scene.toml", testFile(""), module_, said);
            morphel::runScene(scene, module_, said);
            // Starts from the good outcome and lets each telling message replace it, so the last
            // one that matches counts. Messages about anything else leave the verdict as it was.
            std::string verdict = "plays";
            for (const morphel::Diagnostic& d : said.all()) {
                const std::string t = d.text();
                verdict = t.find("not a pattern") != std::string::npos   ? "plays nothing"
                          : t.find("can never end") != std::string::npos ? "never ends"
                          : t.find("refuses") != std::string::npos       ? "refused"
                                                                         : verdict;
            }
            // The order of the tests matters: the first that holds names the outcome, so a file
            // that does not load is called refused whatever the other flags say.
            EXPECT_EQ(verdict, !r.loads         ? "refused"
                               : r.playsNothing ? "plays nothing"
                               : !r.plays       ? "never ends"
                                                : "plays");
            expectIgnoredBytesChangeNothing(bytes);
        }
    }
    EXPECT_GT(patterns, 50);
}

// From (10, 20) the first group moves right by 5 to (15, 20) and raises event 1, and the second
// moves down by 5 to (15, 25). The blank after it stands where a group should open, so the next
// frame stalls and u9 is not played.
TEST_F(PatternCheck, ThePathOfAPatternStopsWhereThePlayerStalls) {
    const std::string file = writeTestFile("p.pat", "(r5e1)(d5) (u9)");
    const morphel::RunResult r = morphel::tracePattern(file, module_, 10, 20);
    ASSERT_EQ(r.tracks.size(), 1u);
    EXPECT_EQ(r.tracks[0].name, "p.pat") << "the author's own name for it";
    const auto& path = r.tracks[0].states;
    // An ASSERT, since the lines below index into the states.
    ASSERT_EQ(path.size(), 4u) << "the start, two groups, and the stalled frame";
    EXPECT_EQ(path[1].x, 15);
    EXPECT_EQ(path[1].y, 20);
    EXPECT_EQ(path[2].x, 15);
    EXPECT_EQ(path[2].y, 25);
    ASSERT_EQ(r.events.size(), 1u);
    // The event carries the place after its own group's move, 15 and not the 10 of the start.
    EXPECT_EQ(r.events[0].x, 15);
}

// Arguments reach the shell as they are, without quoting, so a blank separates words and a path
// that contains one would be split. Callers may put a ulimit, an assignment or a cd before the
// line and redirections after it.
std::string morphelLine(const std::string& arguments) {
    return std::string(MORPHEL_PATH) + " --module " + ModuleUnderTest() + " " + arguments;
}

// Joins both outputs, which suits tests that just look for words. Tests that need the two apart
// build on morphelLine themselves.
Outcome morphel(const std::string& arguments) {
    return shell(morphelLine(arguments) + " 2>&1");
}

bool contains(const Outcome& o, const std::string& words) {
    return o.output.find(words) != std::string::npos;
}

TEST(MorphelCommand, ExitStatusTellsAScriptWhatHappened) {
    const std::string clean = writeTestFile("clean.pat", "(r1)(d1)");
    // The CR LF leaves a line feed where a second group should open, so the file is read without
    // trouble but stalls. That is status 1; a scene that cannot be used is status 2.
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
    // The first press must leave the dialog open, or there would be nothing for OK to end.
    EXPECT_TRUE(contains(morphel("setup --press Help --press OK"), "the dialog ended with 0"));
}

TEST(MorphelCommand, EveryUsageErrorExitsTwoAndSaysWhatToDo) {
    // The scene and the pattern are valid, so in each row that uses them the arguments alone are
    // at fault.
    const std::string scene = writeTestFile("s.toml", "frames = 2\n");
    const std::string pattern = writeTestFile("p.pat", "(r1)");
    const std::string missing = testFile("missing.toml");
    // Several rows sit just beyond a limit: 20001 frames against 20000, -32769 against -32768 and
    // 0 against 1. The row with twenty nines is too large for a 64-bit number, so it shows that
    // overflow is refused and not wrapped. Long texts are given in part, since the check looks for
    // words within the output.
    const struct {
        std::string arguments;
        std::string said;
    } cases[] = {
        {"", "say what 'morphel' is to do: morphel COMMAND, with COMMAND one of run, demo"},
        {"frobnicate",
         "'frobnicate' is no command of 'morphel'; the commands are run, demo, pattern, "
         "catalogue, icon, picture, describe and setup"},
        {"-v", "'-v' is no option of 'morphel'; did you mean --version?"},
        {"run",
         "'morphel run' needs the scene, a TOML file (docs/morphel.md): morphel run "
         "SCENE.toml"},
        {"run " + scene + " --bogus",
         "'--bogus' is no option of 'morphel run'; its options are --frames N, --trace FILE"},
        {"run " + scene + " --frmes 3",
         "'--frmes' is no option of 'morphel run'; did you mean "
         "--frames?"},
        {"run " + scene + " --trace", "--trace needs its value: --trace FILE"},
        {"run " + scene + " " + scene,
         "'morphel run' takes one SCENE.toml, and '" + scene + "' is one word too many"},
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
        {"pattern",
         "say what 'morphel pattern' is to do: morphel pattern COMMAND, with COMMAND "
         "one of check and draw"},
        {"pattern lint " + pattern,
         "'lint' is no command of 'morphel pattern'; the commands are check and draw"},
        {"patern check " + pattern, "'patern' is no command of 'morphel'; did you mean pattern?"},
        {"pattern check " + testFile("none.pat"), testFile("none.pat") + ": the file is missing"},
        {"pattern draw " + pattern, "say where the picture goes: --svg FILE, --html FILE or both"},
        {"pattern draw " + pattern + " --from 1 --svg " + testFile("x.svg"),
         "--from is X,Y, two whole numbers from -32768 to 32767, for instance --from 100,50; "
         "not '1'"},
        {"pattern draw " + pattern + " --from 99999,0 --svg " + testFile("x.svg"), "not '99999,0'"},
        {"pattern draw " + pattern + " --from 0,-32769 --svg " + testFile("x.svg"),
         "not '0,-32769'"},
        {"pattern draw " + pattern + " --from 1,2,3 --svg " + testFile("x.svg"), "not '1,2,3'"},
        {"setup --press Maybe",
         "--press: 'Maybe' is no button of the dialog: press OK, Cancel "
         "or Help"},
    };
    for (const auto& c : cases) {
        const Outcome o = morphel(c.arguments);
        EXPECT_EQ(o.status, 2) << c.arguments << "\n" << o.output;
        EXPECT_TRUE(contains(o, c.said)) << c.arguments << "\n" << o.output;
        EXPECT_FALSE(contains(o, "frame  ")) << "nothing is played after a mistake";
        // A bound on the whole output keeps a mistake to a short message and stops a page of help
        // from burying it.
        EXPECT_LT(o.output.size(), 400u) << o.output;
    }
}

// Windows 3.1's rules written wrongly stop the tool before it plays, naming the variable.
TEST(MorphelCommand, AStrictModeWrittenWronglyExitsTwoAndNamesItsVariable) {
    const std::string scene = writeTestFile("s.toml", "frames = 2\n");
    // The assignment stands before the command, so it holds for that one process and does not
    // touch the environment of the tests. The word all is valid, which shows that one good word
    // does not carry the rest.
    const Outcome o = shell("YX_WIN16_STRICT=all,often " + morphelLine("run " + scene) + " 2>&1");
    EXPECT_EQ(o.status, 2);
    // The output is compared whole, so a frame played before the refusal would fail the test.
    EXPECT_EQ(o.output,
              "YX_WIN16_STRICT=all,often: unknown word 'often' (the words are move, discard, "
              "clobber, tasks, all, 286 and every=N)\n");
}

// Help names each value's kind and no path of the machine it runs on.
TEST(MorphelCommand, VersionAndHelpExitZeroAndSayWhatEachOptionTakes) {
    const Outcome version = morphel("--version");
    EXPECT_EQ(version.status, 0);
    // rfind with position 0 is a test of the start of the text; the version number itself is left
    // open.
    EXPECT_EQ(version.output.rfind("morphel ", 0), 0u) << version.output;
    const Outcome help = morphel("pattern --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help, "e N   raise Pattern Event with id N")) << help.output;
    EXPECT_TRUE(contains(help, "in frames F to F+N-1; frame F+N raises Reached End of"))
        << help.output;
    // The folder the tool was built in, which would appear in the help if a default value were
    // printed as a full path.
    const std::string here = std::filesystem::path(MORPHEL_PATH).parent_path().string();
    const struct {
        std::string command;
        std::vector<std::string> said;
    } cases[] = {
        {"--help", {"--module FILE", "Usage: morphel [OPTIONS]"}},
        {"run --help", {"--frames N", "--trace FILE", "scene SCENE.toml"}},
        {"demo --help", {"--dir DIR", "(default build/demo)", "--wide"}},
        {"pattern draw --help", {"--from X,Y", "--svg FILE"}},
        {"setup --help", {"--press BUTTON"}},
    };
    for (const auto& c : cases) {
        const Outcome o = morphel(c.command);
        EXPECT_EQ(o.status, 0) << c.command;
        for (const std::string& words : c.said) {
            EXPECT_TRUE(contains(o, words)) << c.command << ": " << words << "\n" << o.output;
        }
        EXPECT_FALSE(contains(o, "TEXT")) << c.command << "\n" << o.output;
        EXPECT_FALSE(contains(o, here)) << c.command << "\n" << o.output;
    }
}

// The captures of each row that matches `row` in one section of `morphel COMMAND --help`
// ("Subcommands:", "Options:"), which runs from its heading to a blank line.
std::vector<std::vector<std::string>> helpRows(const std::string& command,
                                               const std::string& section, const std::regex& row) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream help(morphel(command + " --help").output);
    bool inside = false;
    for (std::string line; std::getline(help, line);) {
        std::smatch m;
        // A blank line or any line that ends in a colon closes the current section, and one that
        // equals the wanted heading opens it. A row whose summary ended in a colon would therefore
        // be taken for a heading.
        if (line.empty() || line.back() == ':') {
            inside = line == section;
        } else if (inside && std::regex_match(line, m, row)) {
            // Match 0 is the whole line, so the captures begin one later. They are stored as
            // strings of their own, because the line they point into is overwritten by the next
            // one.
            rows.emplace_back(m.begin() + 1, m.end());
        }
    }
    return rows;
}

// The commands the help lists below `command`, down to those that take no command, each with its
// summary: {"pattern check", "say what the player will do with a file; ..."}.
std::vector<std::pair<std::string, std::string>> commandsInHelp(const std::string& command) {
    std::vector<std::pair<std::string, std::string>> found;
    // A row is two blanks, the name, at least two blanks and the summary. A line indented further,
    // such as the rest of a wrapped summary, does not match.
    for (const auto& r : helpRows(command, "Subcommands:", std::regex(R"(  (\S+) {2,}(.+))"))) {
        const std::string name = command.empty() ? r[0] : command + " " + r[0];
        // Runs the tool again for the help of each command found, and ends at commands whose help
        // has no such section. The group pattern is replaced by pattern check and pattern draw,
        // and the order stays that of the help.
        const auto below = commandsInHelp(name);
        if (below.empty()) {
            found.emplace_back(name, r[1]);
        }
        found.insert(found.end(), below.begin(), below.end());
    }
    return found;
}

// The long options a command's help lists, with their values: {"--frames N", "--strict", ...}.
std::vector<std::string> optionsInHelp(const std::string& command) {
    std::vector<std::string> found;
    // The row has to begin with two dashes right after the indent, so one that starts with a short
    // option is passed over. Capital words after the name are its value: --from X,Y is kept whole.
    for (const auto& r :
         helpRows(command, "Options:", std::regex(R"(  (--\S+(?: [A-Z,.]+)*) {2,}.+)"))) {
        found.push_back(r[0]);
    }
    return found;
}

// A row of a page's command table: the command's words, the options its first cell names, and
// what it does.
struct TableRow {
    std::string command;
    std::vector<std::string> options;
    std::string summary;
};

std::vector<TableRow> commandTable(const std::string& page) {
    std::vector<TableRow> rows;
    std::ifstream in(page);
    const std::regex row(R"(\| `morphel ([^`]*)` \| (.*) \|)");
    // Words count towards the command as long as they are purely lower-case letters. For run
    // SCENE.toml --frames N that leaves run, as SCENE.toml ends the loop, and the options are then
    // searched for in the whole cell.
    const std::regex commandWord("[a-z]+"), option("--[a-z-]+");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        // Headings and prose do not match and are skipped. A page that cannot be opened gives no
        // rows, which the caller's comparison of counts catches.
        if (!std::regex_match(line, m, row)) {
            continue;
        }
        TableRow r{"", {}, m[2].str()};
        std::istringstream words(m[1].str());
        for (std::string w; words >> w && std::regex_match(w, commandWord);) {
            r.command += (r.command.empty() ? "" : " ") + w;
        }
        const std::string cell = m[1].str();
        for (std::sregex_iterator o(cell.begin(), cell.end(), option), end; o != end; ++o) {
            r.options.push_back(o->str());
        }
        rows.push_back(r);
    }
    return rows;
}

// The README and the reference list the commands in the help's order and words, and name only
// options the commands take; the reference's table of run's options is the help's own list.
TEST(MorphelCommand, TheReadmeAndTheReferenceListTheCommandsAsTheHelpDoes) {
    const auto commands = commandsInHelp("");
    // Were the layout of the help to change so that nothing was recognised, the lists would be
    // empty and there would be nothing to compare, so a minimum is demanded first.
    ASSERT_GE(commands.size(), 2u) << morphel("--help").output;
    for (const std::string& page :
         {std::string(DOCS_DIR) + "/../README.md", std::string(DOCS_DIR) + "/morphel.md"}) {
        SCOPED_TRACE(page);
        const std::vector<TableRow> rows = commandTable(page);
        // An ASSERT, because the loop uses one index for both lists.
        ASSERT_EQ(rows.size(), commands.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].command, commands[i].first);
            EXPECT_EQ(rows[i].summary, commands[i].second) << commands[i].first;
            const std::vector<std::string> takes = optionsInHelp(rows[i].command);
            for (const std::string& o : rows[i].options) {
                // The help's entry may carry a value, so an option matches when it is the whole
                // entry or is followed by a blank: --frames matches --frames N, but a name that
                // merely starts alike does not match.
                EXPECT_TRUE(std::any_of(
                    takes.begin(), takes.end(),
                    [&](const std::string& t) { return t == o || t.rfind(o + " ", 0) == 0; }))
                    << "morphel " << rows[i].command << " takes no " << o;
            }
        }
    }
    std::ifstream reference(std::string(DOCS_DIR) + "/morphel.md");
    std::vector<std::string> documented;
    const std::regex row(R"(\| `(--[^`]+)` \| .* \|)");
    for (std::string line; std::getline(reference, line);) {
        std::smatch m;
        if (std::regex_match(line, m, row)) {
            documented.push_back(m[1].str());
        }
    }
    // Compares order and value words too, so adding, renaming or moving an option of run calls for
    // the same change in the reference.
    EXPECT_EQ(documented, optionsInHelp("run"));
}

TEST(MorphelCommand, AMissingModuleAndAFileThatIsNoModuleAreToldApart) {
    const std::string missing = testFile("NONE.VNX");
    // Plain text that begins with neither an NE nor an ELF file's signature, so the platform's own
    // reason has to show up inside the tool's message.
    const std::string junk = writeTestFile("JUNK.VNX", "this is text, not a module\n");
    const Outcome none =
        shell(std::string(MORPHEL_PATH) + " --module " + missing + " catalogue 2>&1");
    EXPECT_EQ(none.status, 2);
    EXPECT_TRUE(contains(none, "no module at " + missing + "; give --module FILE")) << none.output;
    const Outcome notModule =
        shell(std::string(MORPHEL_PATH) + " --module " + junk + " catalogue 2>&1");
    EXPECT_EQ(notModule.status, 2);
    EXPECT_TRUE(contains(notModule, junk + " is not a module the platform can load (" + junk +
                                        ": not an NE or ELF file)"))
        << notModule.output;
    // With an empty name testFile gives the test's folder itself, a path that exists but cannot be
    // a module.
    const Outcome folder =
        shell(std::string(MORPHEL_PATH) + " --module " + testFile("") + " catalogue 2>&1");
    EXPECT_TRUE(contains(folder, "is a folder, not a file")) << folder.output;
}

// A million frames, the last of which saves a file: a write error on the way stops the run at
// once, so the file is never written.
TEST(MorphelCommand, AWriteErrorStopsTheRunAtOnceWithItsReason) {
    // The save is tied to the very last frame, so whether its file exists tells if the run went on
    // to the end.
    const std::string scene =
        writeTestFile("long.toml",
                      "frames = 1000000\n[[object]]\nname = \"a\"\n[[morphel]]\nname = \"m\"\n"
                      "[[event]]\nwhen = \"frame 1000000\"\ndo = [\"m: Save Pattern to end.pat\"]\n"
                      "[trace]\nfields = [\"a.x\"]\n");
    // The order of the redirections matters: the error output first takes over the captured pipe,
    // and then the standard output alone goes to /dev/full, where each write fails for lack of
    // space.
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
    // The limit of 4 blocks is set in the shell and inherited by the tool, and 100000 trace rows
    // go far past it. Going over the limit also raises a signal that by default ends a process, so
    // the message and status 2 show that the tool lives on to report the error.
    const Outcome full = shell("ulimit -f 4; " + morphelLine("run " + scene + " --trace " + trace) +
                               " 2>&1 >/dev/null");
    EXPECT_EQ(full.status, 2);
    EXPECT_TRUE(contains(full, "cannot write " + trace + ": File too large")) << full.output;
    EXPECT_EQ(readTestFile(trace), "the old trace\n");
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(testFile(""))) {
        files.push_back(entry.path().filename().string());
    }
    // A folder is listed in no fixed order, so the names are sorted before they are compared.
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
    // A move by 12 and 45 takes 8 bytes to write, as in (r12d45). With 400 of those and 2 bytes
    // more the file has 3202, so the earlier save did fail because of the limit.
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
    // The folder's path ends in a separator, so the first parent_path() only drops that and the
    // second goes up a level.
    const std::string above =
        (std::filesystem::path(testFile("")).parent_path().parent_path() / "morphel-up.pat")
            .string();
    // A file left by an earlier run would let the existence check pass without any save.
    std::filesystem::remove(above);
    EXPECT_EQ(morphel("run --allow-any-path " + scene).status, 0);
    EXPECT_TRUE(std::filesystem::exists(above));
    // The file lies outside the test's own folder, so the test has to remove it itself.
    std::filesystem::remove(above);
}

// The demo's table fits 100 columns, and says how to see every column; --wide shows them.
TEST(MorphelCommand, TheDemoTableFitsAHundredColumnsUnlessAskedForAll) {
    for (const bool wide : {false, true}) {
        const Outcome demo =
            shell(morphelLine("demo --dir " + testFile("") + (wide ? " --wide" : "")) + " 2>&1");
        ASSERT_EQ(demo.status, 0) << demo.output;
        // Only the part before the list of written files is measured, since the paths in that list
        // can be of any length. If the marker is missing, the whole output is measured.
        const std::string table = demo.output.substr(0, demo.output.find("demo.pat:"));
        std::stringstream lines(table);
        std::size_t widest = 0;
        for (std::string line; std::getline(lines, line);) {
            widest = std::max(widest, line.size());
        }
        // Checks both ways: the normal table must fit, and the wide one must go past 100. If all
        // columns came to fit, the hint about --wide would have no purpose and this would fail.
        EXPECT_EQ(widest <= 100, !wide) << table;
        EXPECT_EQ(contains(demo, "morphel demo --wide shows them all"), !wide);
        EXPECT_EQ(contains(demo, "patrol: Pos()"), wide) << "the last column";
    }
}

TEST(MorphelCommand, TheDemoWritesIntoBuildDemoUnlessToldOtherwise) {
    const std::string here = testFile("");
    // Started from inside the test folder, so the default build/demo, a relative path, lands there
    // and not in the source tree. The paths of the tool and the module must therefore hold from
    // any folder.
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
    // The build folder is the single entry left, which shows that the demo put nothing beside it.
    EXPECT_EQ(left, std::vector<std::string>{"build"});
}

}  // namespace
