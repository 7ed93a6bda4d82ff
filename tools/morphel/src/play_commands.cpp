// The commands that play a scene: run, with its outputs and a stop asked for by a signal, and
// the demo.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "command.h"
#include "command_line.h"
#include "morphel/demo.h"
#include "morphel/pictures.h"
#include "morphel/scene.h"
#include "morphel/trace.h"
#include "morphel/words.h"
#include "win16/debug.h"

namespace morphel {
namespace {

namespace fs = std::filesystem;

// Used both as the default of --dir and in its help text, so that the two agree.
constexpr const char* kDefaultDemoDir = "build/demo";

// Applies the same limits as the scene's own `frames` key. "12x", an empty text and a number out
// of range all end in the same message, and a number within the limits fits an int.
int parseFrames(const std::string& text) {
    const std::optional<long long> n = wholeNumber(text);
    if (!n || *n < kFewestFrames || *n > kMostFrames) {
        throw Mistake(framesRangeMessage("--frames") + ", not '" + text + "'");
    }
    return static_cast<int>(*n);
}

// What the command line gave. An empty string means that the option was not given: no such output,
// or for `frames` the scene's own count.
struct RunRequest {
    std::string scene, frames, trace, events, svg, html;
    bool strict = false, allowAnyPath = false;
};

// Tells a missing file from a folder before loadScene tries to read it. The forms with an error
// code do not throw; a path whose status cannot be read counts as missing.
void requireFile(const std::string& path, const std::string& what) {
    std::error_code error;
    if (!fs::exists(path, error)) {
        throw Mistake(what + " " + path + " is missing" + missingFileHint(path));
    }
    if (fs::is_directory(path, error)) {
        throw Mistake(what + " " + path + " is a folder, not a file");
    }
}

// The signal that asks a run to stop, once one has come; the run stops before its next frame.
volatile std::sig_atomic_t stopSignal = 0;

// Only stores the number, as a handler may not safely print, allocate or throw. runScene sees it
// through options.stopSignal, where 0 means that no signal has come.
extern "C" void askToStop(int signal) {
    stopSignal = signal;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The outputs that a run which stopped early still writes, and what it says of them.
void sayWhatIsPartial(const RunResult& result, const RunOptions& options,
                      const std::vector<std::string>& written) {
    // Goes to stderr, apart from the table on stdout. With 6 of 100 frames whole and the stop in
    // frame 7, it says "stopped in frame 7 of 100", and then that the files hold "frames 1 to 6
    // only".
    std::fprintf(stderr, "morphel: the run stopped in frame %d of %d: %s\n", result.stop.frame,
                 options.frames, result.stop.reason.c_str());
    if (written.empty()) {
        return;
    }
    const std::string files = listed(written);
    const std::string frames =
        result.frames == 0 ? "no frame" : "frames 1 to " + std::to_string(result.frames) + " only";
    std::fprintf(stderr, "morphel: %s %s %s: the run's end is missing\n", files.c_str(),
                 written.size() == 1 ? "holds" : "hold", frames.c_str());
}

// Checks the request, loads the scene, opens the outputs, plays, then writes and commits the
// files. The exit status is returned, and whether the module faulted goes out through
// `moduleFaulted`. Mistakes in the scene or the frame count are thrown before any output is
// opened.
int runCommand(const Module& module, const RunRequest& r, bool& moduleFaulted) {
    requireFile(r.scene, "the scene");
    Diagnostics diagnostics(stderr);
    SceneOptions sceneOptions;
    sceneOptions.allowAnyPath = r.allowAnyPath;
    const Scene scene = loadScene(r.scene, module, diagnostics, sceneOptions);
    RunOptions options;
    options.frames = r.frames.empty() ? scene.frames : parseFrames(r.frames);
    // Checked against the count that will really be played, whether it came from --frames or from
    // the scene.
    if (!r.html.empty() && options.frames > kMostPageFrames) {
        throw Mistake("a page holds at most " + std::to_string(kMostPageFrames) +
                      " frames, and the scene plays " + std::to_string(options.frames) +
                      ": give --frames " + std::to_string(kMostPageFrames) + " or fewer");
    }
    Outputs out;
    out.open(out.trace, r.trace);
    out.open(out.events, r.events);
    out.open(out.svg, r.svg);
    out.open(out.html, r.html);
    TableSink table(stdout, kStandardOutput);
    options.sinks.push_back(&table);
    // options.sinks holds plain pointers, so the sinks must live until runScene returns. The
    // optionals stand outside the `if` blocks for that reason; made inside them, they would be
    // gone before the run.
    std::optional<FramesCsvSink> frames;
    std::optional<EventsCsvSink> events;
    if (out.trace) {
        options.sinks.push_back(&frames.emplace(out.trace->stream(), r.trace));
    }
    if (out.events) {
        options.sinks.push_back(&events.emplace(out.events->stream(), r.events));
    }
    // Pictures are kept only when a drawing or a page will use them.
    options.keepPictures = out.svg || out.html;
    options.stopSignal = &stopSignal;
    // The first signal stops the run at the end of its frame; a second, should the run not get
    // there, ends the tool at once.
    struct sigaction stopping {};
    stopping.sa_handler = askToStop;
    stopping.sa_flags = SA_RESETHAND;
    sigemptyset(&stopping.sa_mask);
    // Set up just before the run; until here a signal ends the tool in the default way.
    for (const int signal : kStopSignals) {
        sigaction(signal, &stopping, nullptr);
    }
    // A fault of the module ends the run in words, with what it has written so far kept.
    win16::SetFaultAction(win16::FaultAction::Throw);
    const RunResult result = runScene(scene, module, diagnostics, options);
    moduleFaulted = result.moduleFaulted();
    const RunStop& stop = result.stop;
    // A picture is made only when its output was asked for; otherwise the empty text goes along
    // with an empty output.
    Outputs::write(out.svg, out.svg ? runSvg(result, r.scene) : "");
    Outputs::write(out.html, out.html ? runHtml(result, r.scene) : "");
    // The files are committed also after an early stop, and `written` names those that
    // sayWhatIsPartial reports.
    const std::vector<std::string> written = out.commit(stop.output);
    if (stop.output != kStandardOutput) {
        flushOrThrow(stdout, kStandardOutput);
    }
    if (stop.kind == RunStop::Kind::None) {
        return diagnostics.status(r.strict);
    }
    sayWhatIsPartial(result, options, written);
    // The tool ends by the signal itself, so that the calling shell sees it as interrupted rather
    // than as failed; for SIGINT a shell commonly shows 130. This must come last: raise() with the
    // default action ends the process without running destructors.
    if (stop.kind == RunStop::Kind::Signal) {
        std::signal(stop.signal, SIG_DFL);
        std::raise(stop.signal);
    }
    return stop.kind == RunStop::Kind::Fault ? kFailed : kMistake;
}

struct DemoRequest {
    std::string dir = kDefaultDemoDir;
    bool wide = false;
};

int demoCommand(const Module& module, const std::string& dir, bool wide) {
    // A folder that already exists is no error. The second test catches a path that gave no error
    // and still is no folder, which is what the second message is for.
    std::error_code error;
    fs::create_directories(dir, error);
    if (error || !fs::is_directory(dir)) {
        throw Mistake("cannot make the folder " + dir + ": " +
                      (error ? error.message() : "a file of that name is in the way"));
    }
    runDemo(module, dir, stdout, wide);
    flushOrThrow(stdout, kStandardOutput);
    return kSuccess;
}

}  // namespace

// Only declares the options. CLI11 keeps references to the fields of `request` and fills them when
// it parses, after this function has returned, so the request is shared with the command's
// closure, which keeps it alive until the command runs.
void addRun(CLI::App& app, std::vector<Command>& commands) {
    auto* run = app.add_subcommand("run", "play a scene frame by frame and print its trace");
    const auto request = std::make_shared<RunRequest>();
    run->add_option("scene", request->scene, "the scene, a TOML file (docs/morphel.md)")
        ->required()
        ->type_name("SCENE.toml");
    run->add_option("--frames", request->frames,
                    "frames to play, 1 to " + std::to_string(kMostFrames) +
                        " (default: the scene's own count)")
        ->type_name("N");
    run->add_option("--trace", request->trace, "write the frames as CSV to this file")
        ->type_name("FILE");
    run->add_option("--events", request->events, "write the raised events as CSV to this file")
        ->type_name("FILE");
    run->add_option("--svg", request->svg, "write a picture of the run to this file")
        ->type_name("FILE");
    run->add_option("--html", request->html, "write an animated page of the run to this file")
        ->type_name("FILE");
    run->add_flag("--strict", request->strict, "warnings make the exit status 1, as errors do");
    run->add_flag("--allow-any-path", request->allowAnyPath,
                  "let the scene load and save pattern files outside its folder");
    commands.push_back({run, [request](const Module& module) {
                            bool faulted = false;
                            const int status = runCommand(module, *request, faulted);
                            return Ended{status, faulted};
                        }});
}

void addDemo(CLI::App& app, std::vector<Command>& commands) {
    auto* demo =
        app.add_subcommand("demo", "play the built-in demo scene and show the editor's view");
    // Shared with the closure for the same reason as in addRun; `dir` keeps its default when --dir
    // is not given.
    const auto request = std::make_shared<DemoRequest>();
    demo->add_option("--dir", request->dir,
                     std::string("where the pattern files and pictures go, made if missing "
                                 "(default ") +
                         kDefaultDemoDir + ")")
        ->type_name("DIR");
    demo->add_flag("--wide", request->wide, "show every column of the trace, however wide");
    commands.push_back({demo, [request](const Module& module) {
                            return Ended{demoCommand(module, request->dir, request->wide)};
                        }});
}

}  // namespace morphel
