// The slips a new user of the morphel tool makes, each with what the tool says and its exit
// status; and a run that stops early (a signal, an output that cannot be written, a fault of the
// module), which keeps what it has and says what is partial.
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

namespace fs = std::filesystem;

// The arguments go into the shell line unquoted, so one string can carry a subcommand, its options
// and its files.
std::string morphel(const std::string& arguments, const std::string& module = ModuleUnderTest()) {
    return std::string(MORPHEL_PATH) + " --module " + module + " " + arguments;
}

// A scene with a ship, a Morphel object m that moves it, and the lines given.
std::string scene(const std::string& lines, int frames = 6) {
    // The given lines follow the name of m directly, so they must open with a table header of
    // their own; a bare key would become part of m. Six frames are enough for the short patterns,
    // which play one group a frame: the end of "(r1)" is raised in frame 2.
    return "frames = " + std::to_string(frames) +
           "\n[[object]]\nname = \"ship\"\n[[object]]\nname = \"buoy\"\n[[morphel]]\nname = "
           "\"m\"\n" +
           lines;
}

// `actions` and `conditions` are the insides of TOML arrays, so their strings come with their
// quotes. With no conditions the "if" key is left out altogether.
std::string line(const std::string& when, const std::string& actions,
                 const std::string& conditions = "") {
    return "[[event]]\nwhen = \"" + when + "\"\n" +
           (conditions.empty() ? "" : "if = [" + conditions + "]\n") + "do = [" + actions + "]\n";
}

// Names p.pat without a folder, so a case that uses it has to supply that file. The object is
// chosen and the text loaded before the pattern runs.
const std::string kPlays = line(
    "start", R"("m: Set Pattern Object to ship", "m: Load Pattern from p.pat", "m: Run Pattern")");

// One mistake, from the files it needs to the answer of the tool. The paths in it are relative,
// since play() changes into the case's folder before it starts the tool.
struct Slip {
    const char* name;
    std::map<std::string, std::string> files;  // in the case's folder; "|fifo" makes a FIFO
    std::string arguments;                     // "SCENE" stands for the case's scene.toml
    // A part of the output, not the whole of it. It may come from either stream, as play() joins
    // the two.
    std::string said;
    // In the table, 0 goes with warnings and remarks alone. 1 goes with a strict run that warned,
    // a checked pattern that gets stuck and a run whose load failed. 2 goes with input that the
    // tool cannot start on: a missing scene, a missing file to check or a condition it does not
    // know.
    int status;
};

// Every case plays in a folder of its own, under a time limit, so that a tool that waits on a
// FIFO fails the case instead of stalling the suite.
Outcome play(const Slip& c, const std::string& folder) {
    // Files of an earlier run would upset a case: an old FIFO makes mkfifo fail, and a stray name
    // could change a "did you mean" answer.
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& [name, bytes] : c.files) {
        if (bytes == "|fifo") {
            mkfifo((folder + "/" + name).c_str(), 0600);
        } else {
            std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
        }
    }
    std::string arguments = c.arguments;
    const std::size_t at = arguments.find("SCENE");
    // Cases without the word keep their arguments as written, such as "pattern check p.pat", and
    // rely on the cd below to find their files.
    if (at != std::string::npos) {
        arguments.replace(at, 5, folder + "/scene.toml");
    }
    // After 20 seconds timeout sends SIGTERM, and SIGKILL 5 seconds later if the tool is still
    // there. It then exits with 124 or 137, which no case expects, so a hang shows as a wrong
    // status.
    return shell("cd " + folder + " && timeout -k 5 20 " + morphel(arguments) + " 2>&1");
}

TEST(FirstUse, EachSlipIsToldWithWhatTheModuleDoesAndItsExitStatus) {
    // Byte numbers in the messages count from 0: in "(R5)(D5)" the R is byte 1 and the D byte 5,
    // and the LF after the eight bytes of "(r5)(d5)" is byte 8. Frame numbers count from 1: the
    // event of "(r1)(r1e1)(r1)" sits in the second group and comes in frame 2.
    const Slip cases[] = {
        {"upper-case pattern letters",
         {{"p.pat", "(R5)(D5)"}, {"scene.toml", scene(kPlays)}},
         "run SCENE",
         "m: warning: Load Pattern from p.pat: text byte 1: upper-case R does nothing: did you "
         "mean r?",
         0},
        {"upper-case pattern letters, strict",
         {{"p.pat", "(R5)(D5)"}, {"scene.toml", scene(kPlays)}},
         "run --strict SCENE",
         "text byte 5: upper-case D does nothing: did you mean d?",
         1},
        {"a blank between a letter and its number",
         {{"scene.toml",
           scene(line("start", R"("m: Set Pattern Object to ship", "m: Run Command r 5")"))}},
         "run SCENE",
         "m: warning: Run Command r 5: byte 1: a blank ends the number: r 5 moves 1 and drops the "
         "5; write r5",
         0},
        {"a '(' inside a group",
         {{"p.pat", "(u5(r3)(d2)"}},
         "pattern check p.pat",
         "text byte 3: '(' inside group 1: a ')' is missing before byte 3",
         0},
        {"a line feed at the end of a file",
         {{"p.pat", "(r5)(d5)\n"}},
         "pattern check p.pat",
         "text byte 8: a line feed (LF) where a group should open; the player stops there for "
         "good",
         1},
        {"an object pinned to itself",
         {{"scene.toml", scene(line("start",
                                    "\"m: Set Parent to ship\", \"m: Set Child to ship\", \"m: Pin "
                                    "Child to Parent at offset (3, 0)\""))}},
         "run SCENE",
         "Pin Child to Parent pins ship to itself: every frame's link pass moves ship by the "
         "pin's offset (3, 0) from where it stands, so it drifts",
         0},
        {"a pin with no parent chosen",
         {{"scene.toml",
           scene(line("start",
                      "\"m: Set Child to ship\", \"m: Pin Child to Parent at offset (3, 0)\""))}},
         "run SCENE",
         "Pin Child to Parent at offset (3, 0) made no pin: no parent is chosen; choose one "
         "first with Set Parent to OBJECT",
         0},
        {"Restart Pattern inside Reached End of Pattern",
         {{"p.pat", "(r1)"},
          {"scene.toml",
           scene(kPlays + line("m: Reached End of Pattern", R"("m: Restart Pattern")"))}},
         "run SCENE",
         "frame 2: m: warning: Restart Pattern does nothing here: m's player raised Reached End "
         "of Pattern, and it makes the pattern Idle as soon as this event's lines have run",
         0},
        {"Set Pattern Position inside a Pattern Event",
         {{"p.pat", "(r1)(r1e1)(r1)"},
          {"scene.toml", scene(kPlays + line("m: Pattern Event with id 1",
                                             R"("m: Set Pattern Position to 1")"))}},
         "run SCENE",
         "frame 2: m: warning: Set Pattern Position to 1 inside Pattern Event with id 1 does not "
         "go where it says",
         0},
        {"a hot spot set with no hot spot object",
         {{"scene.toml", scene(line("start", R"("m: Set Hot Spot X to 4")"))}},
         "run SCENE",
         "Set Hot Spot X to 4 does nothing: no hot spot object is chosen",
         0},
        {"a condition that always holds",
         {{"scene.toml",
           scene(line("always", R"("host: move ship 1, 0")", R"("m: Reached End of Pattern")"))}},
         "run SCENE",
         "'m: Reached End of Pattern' always holds under 'if'",
         0},
        {"a FIFO loaded as a pattern",
         {{"p.pat", "|fifo"}, {"scene.toml", scene(kPlays)}},
         "run SCENE",
         "m: error: Load Pattern from p.pat: it is a FIFO, and Load Pattern opens regular files "
         "only; the object is left with no pattern",
         1},
        {"a FIFO checked",
         {{"p.pat", "|fifo"}},
         "pattern check p.pat",
         "p.pat: it is a FIFO, and Load Pattern opens regular files only",
         2},
        {"a misspelt pattern file",
         {{"square.pat", "(r1)"},
          {"scene.toml",
           scene(line("start",
                      R"("m: Set Pattern Object to ship", "m: Load Pattern from sqaure.pat")"))}},
         "run SCENE",
         "Load Pattern from sqaure.pat: the file is missing (did you mean square.pat?)",
         1},
        {"a misspelt pattern file checked",
         {{"square.pat", "(r1)"}},
         "pattern check sqaure.pat",
         "sqaure.pat: the file is missing (did you mean square.pat?)",
         2},
        {"a misspelt scene",
         {{"scene.toml", scene("")}},
         "run scene.tmol",
         "the scene scene.tmol is missing (did you mean scene.toml?)",
         2},
        {"a Pattern Event without its 'with id'",
         {{"scene.toml",
           scene(line("always", R"("host: move ship 1, 0")", R"("m: Pattern Event 1")"))}},
         "run SCENE",
         "'Pattern Event 1' is no condition of the Morphel object; did you mean 'm: Pattern "
         "Event with id 1'?",
         2},
        {"a pattern that has stopped",
         {{"scene.toml",
           scene(line("always", R"("host: move ship 1, 0")", R"("m: Pattern Stopped")"))}},
         "run SCENE",
         "'Pattern Stopped' is no condition of the Morphel object; did you mean 'not m: Pattern "
         "Running'?",
         2},
        {"'not' after the object",
         {{"scene.toml",
           scene(line("always", R"("host: move ship 1, 0")", R"("m: not Pattern Running")"))}},
         "run SCENE",
         "did you mean 'not m: Pattern Running'?",
         2},
    };
    for (const Slip& c : cases) {
        SCOPED_TRACE(c.name);
        // The index of the row names its folder. This works only while c is a reference into the
        // array; a copy would have an unrelated address.
        const Outcome o = play(c, testFile(std::string("case-") + std::to_string(&c - cases)));
        EXPECT_EQ(o.status, c.status) << o.output;
        EXPECT_NE(o.output.find(c.said), std::string::npos) << o.output;
    }
}

// Names that begin with a dot. The test of stopped runs takes such a file as a temporary one that
// the tool left behind.
std::vector<std::string> hiddenFiles(const std::string& folder) {
    std::vector<std::string> hidden;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string()[0] == '.') {
            hidden.push_back(entry.path().filename().string());
        }
    }
    return hidden;
}

// Counts a last row that has no newline too, and gives 0 for a file that cannot be opened.
int linesOf(const std::string& path) {
    std::ifstream in(path);
    int n = 0;
    for (std::string row; std::getline(in, row);) {
        ++n;
    }
    return n;
}

// One way to stop a run. `run` is a shell text in which "RUN" gives way to the tool's command
// line, so that a row can put it in the background, limit it or redirect it.
struct Stop {
    const char* name;
    std::string module;
    std::string run;     // what stops it, around "RUN", the tool's command line
    int status;          // as the shell sees it: 128 + 15 for SIGTERM
    std::string reason;  // after "the run stopped in frame N of M: "
    // In the order in which the tool's message names them, as the expected sentence is built from
    // this list. A row without events.csv expects the old file of that name to be kept.
    std::vector<std::string> partial;
};

// A scene of many frames whose object moves one a frame; in frame 40 of the faulty module's
// run, Run Pattern faults. What was played is kept in every output that can be written.
TEST(FirstUse, ARunThatStopsKeepsWhatItHasAndSaysWhichOutputsArePartial) {
    const std::string faulty = FAULTY_MODULE_PATH;
    // The signal row waits for 50 lines of the table before the kill, so some frames have surely
    // been played. It adds the tool's status to said.txt, because the shell itself ends with the
    // status of cat. In the other rows "2>&1 >/dev/null" sends the messages to the captured output
    // and drops the table; the other order would drop both.
    const Stop stops[] = {
        {"a signal",
         ModuleUnderTest(),
         "(RUN >table.txt 2>said.txt & pid=$!; while [ \"$(cat table.txt 2>/dev/null | wc -l)\" "
         "-lt 50 ]; do sleep 0.05; done; kill -TERM $pid; wait $pid; echo \"status $?\" "
         ">>said.txt); cat said.txt",
         128 + SIGTERM,
         "a signal asked it to (Terminated)",
         {"trace.csv", "events.csv", "run.svg"}},
        {"an output that cannot be written",
         ModuleUnderTest(),
         "ulimit -f 32; RUN 2>&1 >/dev/null",
         2,
         "cannot write events.csv: File too large",
         {"trace.csv", "run.svg"}},
        {"a fault of the module",
         faulty,
         "RUN 2>&1 >/dev/null",
         1,
         "the module faulted: general-protection fault",
         {"trace.csv", "events.csv", "run.svg"}},
    };
    for (const Stop& s : stops) {
        SCOPED_TRACE(s.name);
        const std::string folder = testFile(std::to_string(&s - stops));
        fs::create_directories(folder);
        // Stands for the output of an earlier run, so that the row that cannot write events.csv
        // can show that it was not touched.
        std::ofstream(folder + "/events.csv") << "the old events\n";
        // A million frames keep the run going until something stops it. The event without a "when"
        // runs e1 in each frame, so the number of events can be checked against the number of
        // frames. Run Pattern comes in frame 40, so the faulty module has whole frames behind it
        // by then.
        std::ofstream(folder + "/scene.toml")
            << "frames = 1000000\n[[object]]\nname = \"a\"\ndx = 1\n[[morphel]]\nname = \"m\"\n"
               "[[event]]\nwhen = \"frame 40\"\ndo = [\"m: Run Pattern\"]\n"
               "[[event]]\ndo = [\"m: Run Command e1\"]\n[trace]\nfields = [\"a.x\"]\n";
        std::string run = s.run;
        // Replaces the first "RUN" only; each row has just one.
        run.replace(run.find("RUN"), 3,
                    morphel("run scene.toml --trace trace.csv --events events.csv --svg run.svg",
                            s.module));
        const Outcome o = shell("cd " + folder + " && " + run);
        const std::string code = "status " + std::to_string(s.status);
        // For the signal row the status is read from the text, "status 143" for 128 + 15, since
        // the shell's own status there is that of cat. The other rows compare the exit status
        // directly.
        EXPECT_TRUE(s.status > 128 ? o.output.find(code) != std::string::npos
                                   : o.status == s.status)
            << o.status << "\n"
            << o.output;
        EXPECT_NE(o.output.find("morphel: the run stopped in frame "), std::string::npos)
            << o.output;
        EXPECT_NE(o.output.find(s.reason), std::string::npos) << o.output;
        std::string files;
        for (const std::string& f : s.partial) {
            // Joins the names as a sentence does: "trace.csv, events.csv and run.svg" for three,
            // "trace.csv and run.svg" for two. The last name is found by its value, so the names
            // in a row must differ.
            files += (files.empty() ? "" : f == s.partial.back() ? " and " : ", ") + f;
        }
        EXPECT_NE(o.output.find("morphel: " + files + " hold frames 1 to "), std::string::npos)
            << o.output;
        // The trace has one header line and then a row for each frame: 40 lines mean 39 frames.
        // The message must give this same number, which ties what the tool says to what it wrote.
        const int frames = linesOf(folder + "/trace.csv") - 1;
        EXPECT_GT(frames, 0);
        EXPECT_NE(o.output.find("hold frames 1 to " + std::to_string(frames) + " only"),
                  std::string::npos)
            << "the trace holds every frame played whole\n"
            << o.output;
        EXPECT_NE(readTestFile(folder + "/run.svg").find("(stopped in frame"), std::string::npos);
        // The events are counted only where events.csv is among the outputs that were kept;
        // otherwise the file must still hold its old line.
        if (std::find(s.partial.begin(), s.partial.end(), "events.csv") != s.partial.end()) {
            const std::string events = readTestFile(folder + "/events.csv");
            int raised = 0;
            // The commas on both sides make the match a whole field, so an id that merely starts
            // with 1 is not counted.
            for (std::size_t at = events.find(",Pattern Event with id 1,"); at != std::string::npos;
                 at = events.find(",Pattern Event with id 1,", at + 1)) {
                ++raised;
            }
            EXPECT_EQ(raised, frames) << "one event a frame";
        } else {
            EXPECT_EQ(readTestFile(folder + "/events.csv"), "the old events\n");
        }
        // Checked in all three rows: whether an output was kept or given up, no file whose name
        // begins with a dot may stay behind.
        EXPECT_EQ(hiddenFiles(folder), std::vector<std::string>{}) << "no temporary file left";
    }
}

}  // namespace
