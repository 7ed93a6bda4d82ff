// The demo game: a scene built into the program that shows all three groups at once, and the
// editor's view of the object.
#include "morphel/demo.h"

#include <fstream>
#include <iterator>

#include "morphel/editor_view.h"
#include "morphel/output.h"
#include "morphel/pictures.h"
#include "morphel/scene.h"
#include "morphel/trace.h"
#include "resources/resource_ids.h"

namespace morphel {
namespace {

// A guard walks a square patrol whose events drive the game; a ship's movement is recorded,
// saved and played back on a ghost, with a tail pinned behind the ghost taking its direction;
// the distance from the ghost to the guard is read every frame and, at each of the patrol's
// corners, written into the ghost's hot spot. Both patterns start again when they end.
// The table fits a terminal of this width unless every column is asked for.
constexpr std::size_t kTableWidth = 100;

constexpr const char* kPatrol = "(r4)(r4)(r4e1)(d4)(d4)(d4e2)(l4)(l4)(l4e3)(u4)(u4)(u4e4)";

constexpr const char* kScene = R"scene(frames = 36

[[object]]
name = "ship"
x = 20
y = 30
dx = 3
dy = 1
turn = 1

[[object]]
name = "ghost"
x = 20
y = 90

[[object]]
name = "tail"

[[object]]
name = "guard"
x = 90
y = 30

[[morphel]]
name = "rec"

[[morphel]]
name = "play"

[[morphel]]
name = "patrol"

[[event]]
when = "start"
do = ["rec: Set Pattern Object to ship", "rec: Record: Relative Directions", "rec: Record Pattern",
      "patrol: Set Pattern Object to guard", "patrol: Load Pattern from patrol.pat",
      "patrol: Run Pattern",
      "play: Set Parent to ghost", "play: Set Child to tail",
      "play: Pin Child to Parent at offset (-8, 0)", "play: Link Direction from Parent",
      "play: Set Distance Objects to ghost and guard", "play: Set Hot Spot Object to ghost"]

[[event]]
when = "frame 12"
do = ["rec: Save Pattern to demo.pat", "play: Set Pattern Object to ghost",
      "play: Load Pattern from demo.pat", "play: Run Pattern"]

[[event]]
when = "patrol: Pattern Event with id 2"
do = ["play: Set Hot Spot X to {play: Distance()}"]

# A pattern goes Idle right after its end event, whatever that event's lines did: the patrol and
# the playback start again from an ordinary line.
[[event]]
if = ["not patrol: Pattern Running"]
do = ["patrol: Restart Pattern"]

[[event]]
if = ["play: Pattern Loaded", "not play: Pattern Running"]
do = ["host: set ghost 20, 90", "play: Restart Pattern"]

[trace]
fields = ["ship.x", "ship.y", "ghost.x", "ghost.y", "tail.x", "tail.y", "tail.direction",
          "guard.x", "guard.y", "ghost.direction", "ghost.hotspot_x"]
expressions = ["play: Distance()", "play: Pos()", "patrol: Pos()"]
)scene";

void editorPart(const Module& module, const std::string& dir, std::FILE* out) {
    const EditorShell shell(module);
    std::fprintf(out, "\n== The catalogue, as the event editor lists it ==\n");
    printCatalogue(shell, out);
    std::fprintf(out, "\n== The object in the authoring editor ==\n");
    std::fprintf(out, "description: \"%s\"\n", shell.describe("Morphel 1").c_str());
    WORD result = 0;
    const auto icon = shell.icon(result);
    const std::string iconFile = dir + "/icon.png";
    const std::string pictureFile = dir + "/picture.png";
    if (result != 0) {
        throw std::runtime_error("MAKEICON failed with " + std::to_string(result));
    }
    writePng(iconFile, scaled(shell.render(icon), 8));
    writePng(pictureFile, scaled(shell.display(8, 8, 48, 48, result), 8));
    std::fprintf(out, "icon (MAKEICON, 616 bytes): %s\n", iconFile.c_str());
    std::fprintf(out, "frame-editor picture (EDITORDISPLAY at 8, 8): %s\n", pictureFile.c_str());
    const SetupResult setup = shell.setup({IDC_HELP_BUTTON, 1});
    std::fprintf(out, "setup dialog: Help showed %s, then OK ended it with %d\n",
                 setup.helpFiles.empty() ? "nothing" : setup.helpFiles[0].c_str(), setup.result);
}

}  // namespace

void runDemo(const Module& module, const std::string& dir, std::FILE* out, bool wide) {
    writeWholeFile(dir + "/patrol.pat", kPatrol);
    Diagnostics diagnostics(stderr);
    const Scene scene = parseScene(kScene, "the demo scene", dir, module, diagnostics);
    std::fprintf(out,
                 "The demo scene: the ship's moves are recorded for 11 frames, saved to demo.pat\n"
                 "and played back on the ghost from frame 12; the tail is pinned 8 to the left of\n"
                 "the ghost and takes its direction; the guard walks patrol.pat, whose event 2\n"
                 "writes the ghost-to-guard distance into the ghost's hot spot.\n\n");
    TableSink table(out, "the demo's output", wide ? 0 : kTableWidth,
                    "morphel demo --wide shows them all");
    RunOptions options;
    options.keepPictures = true;
    options.sinks = {&table};
    const RunResult run = runScene(scene, module, diagnostics, options);
    for (const char* name : {"demo.pat", "patrol.pat"}) {
        std::ifstream file(dir + "/" + name, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(file), {}};
        std::fprintf(out, "\n%s: %s", name, text.c_str());
    }
    std::fprintf(out, "\n");
    writeWholeFile(dir + "/demo.svg", runSvg(run, "morphel demo"));
    writeWholeFile(dir + "/demo.html", runHtml(run, "morphel demo"));
    std::fprintf(out, "\npicture of the run: %s/demo.svg\nthe run, animated: %s/demo.html\n",
                 dir.c_str(), dir.c_str());
    editorPart(module, dir, out);
    if (diagnostics.errors() + diagnostics.warnings() > 0) {
        throw std::runtime_error("the demo scene did not play cleanly");
    }
}

}  // namespace morphel
