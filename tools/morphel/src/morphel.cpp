// morphel: runs the Morphel object inside the host stand-in: scenes, the demo, pattern-file
// checks and paths, and the authoring editor's view of the object.
//
// Exit status: 0 success, 1 the checked condition failed (a scene that did not play cleanly, a
// pattern whose end never comes), 2 a mistake (every usage error, a scene that cannot be read,
// a file that cannot be written).
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "morphel/demo.h"
#include "morphel/editor_view.h"
#include "morphel/output.h"
#include "morphel/pattern_tools.h"
#include "morphel/pictures.h"
#include "morphel/scene.h"
#include "morphel/trace.h"
#include "resources/resource_ids.h"

namespace {

namespace fs = std::filesystem;
using namespace morphel;

constexpr int kSuccess = 0;
constexpr int kMistake = 2;
constexpr int kPictureScale = 8;
constexpr const char* kDefaultDemoDir = "build/demo";

// A mistake the user can mend: printed as it is, exit 2.
class Mistake : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

const char* const kPatternLanguage = R"(
A pattern is command groups back to back, one group played per frame: (u5r3)(d2)(a8e1)
  u N   move N up        d N   move N down     l N   move N left    r N   move N right
  a N   set the direction to N (32 steps a turn: 0 right, 8 up, 16 left, 24 down)
  b N   turn by N        e N   raise Pattern Event with id N
  N is a signed whole number and defaults to 1 (r = r1); values wrap at 16 bits.
  Other characters inside a group do nothing. Anything but '(' between or after groups,
  a line break too, stops the player for good: the end event never comes.
  A text of N groups plays in frames 1 to N; frame N+1 raises Reached End of Pattern.
Files are read as text: CR LF becomes LF, and a Ctrl-Z ends the text. Files of 32768 bytes or
more are refused. See docs/morphel.md for the whole reference.)";

std::string besideThisProgram(const char* file) {
    std::error_code error;
    const auto self = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string(file) : (self.parent_path() / file).string();
}

// The host's own run-time library, VNRT.DLL beside this program, loaded before the module as the
// host has it loaded, so that the module's imports bind to it whichever module is given (the one
// beside an NE file may be the 16-bit library, which has the drawing routines only). None when
// there is no such file.
std::unique_ptr<Module> openOwnRunTimeLibrary() {
    const std::string path = besideThisProgram("VNRT.DLL");
    std::error_code error;
    if (!fs::is_regular_file(path, error)) {
        return nullptr;
    }
    try {
        return std::make_unique<Module>(path);
    } catch (const std::runtime_error& e) {
        throw Mistake("the run-time library " + path + " cannot be loaded (" + e.what() + ")");
    }
}

// Loads the module, saying what is wrong with the file when the loader refuses it.
std::unique_ptr<Module> openModule(const std::string& path) {
    std::error_code error;
    const auto status = fs::status(path, error);
    const std::string hint = "; give --module FILE, or build it with scripts/build build";
    if (!fs::exists(status)) {
        throw Mistake("no module at " + path + hint);
    }
    if (fs::is_directory(status)) {
        throw Mistake("the module " + path + " is a folder, not a file" + hint);
    }
    if (access(path.c_str(), R_OK) != 0) {
        throw Mistake("the module " + path + " cannot be read: " + std::strerror(errno));
    }
    try {
        return std::make_unique<Module>(fs::absolute(path).string());
    } catch (const std::runtime_error& e) {
        throw Mistake(path + " is not a module the platform can load (" + e.what() + ")");
    }
}

int parseFrames(const std::string& text) {
    const std::optional<long long> n = wholeNumber(text);
    if (!n || *n < kFewestFrames || *n > kMostFrames) {
        throw Mistake(framesRangeMessage("--frames") + ", not '" + text + "'");
    }
    return static_cast<int>(*n);
}

struct RunRequest {
    std::string scene, frames, trace, events, svg, html;
    bool strict = false, allowAnyPath = false;
};

void requireFile(const std::string& path, const std::string& what) {
    std::error_code error;
    if (!fs::exists(path, error)) {
        throw Mistake(what + " " + path + " is missing");
    }
    if (fs::is_directory(path, error)) {
        throw Mistake(what + " " + path + " is a folder, not a file");
    }
}

// The outputs asked for, each opened before the first frame so that an unwritable place is
// reported before any work is done.
struct Outputs {
    std::optional<OutputFile> trace, events, svg, html;
    void open(std::optional<OutputFile>& file, const std::string& path) {
        if (!path.empty()) {
            file.emplace(path);
        }
    }
    static void write(std::optional<OutputFile>& file, const std::string& text) {
        if (file) {
            std::fwrite(text.data(), 1, text.size(), file->stream());
        }
    }
    void commit() {
        for (std::optional<OutputFile>* f : {&trace, &events, &svg, &html}) {
            if (*f) {
                (*f)->commit();
            }
        }
    }
};

int runCommand(const Module& module, const RunRequest& r) {
    requireFile(r.scene, "the scene");
    Diagnostics diagnostics(stderr);
    SceneOptions sceneOptions;
    sceneOptions.allowAnyPath = r.allowAnyPath;
    const Scene scene = loadScene(r.scene, module, diagnostics, sceneOptions);
    RunOptions options;
    options.frames = r.frames.empty() ? scene.frames : parseFrames(r.frames);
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
    TableSink table(stdout, "the standard output");
    options.sinks.push_back(&table);
    std::optional<FramesCsvSink> frames;
    std::optional<EventsCsvSink> events;
    if (out.trace) {
        options.sinks.push_back(&frames.emplace(out.trace->stream(), r.trace));
    }
    if (out.events) {
        options.sinks.push_back(&events.emplace(out.events->stream(), r.events));
    }
    options.keepPictures = out.svg || out.html;
    const RunResult result = runScene(scene, module, diagnostics, options);
    Outputs::write(out.svg, out.svg ? runSvg(result, r.scene) : "");
    Outputs::write(out.html, out.html ? runHtml(result, r.scene) : "");
    out.commit();
    flushOrThrow(stdout, "the standard output");
    return diagnostics.status(r.strict);
}

int checkCommand(const Module& module, const std::string& file) {
    const PatternFile read = readPatternFile(file);
    if (read.state != PatternFile::State::Read) {
        throw Mistake(file + ": " + read.reason);
    }
    const PatternReport report =
        checkPattern(read.bytes, module, fs::temp_directory_path().string());
    std::printf("%s\n", file.c_str());
    for (const std::string& line : report.lines) {
        std::printf("  %s\n", line.c_str());
    }
    flushOrThrow(stdout, "the standard output");
    return report.plays ? 0 : 1;
}

// Where a drawn pattern starts: X,Y, each a position a record holds (16 bits), 0,0 when none.
struct Start {
    std::int16_t x = 0, y = 0;
};

Start parseStart(const std::string& from) {
    if (from.empty()) {
        return Start{};
    }
    const std::size_t comma = from.find(',');
    const auto coordinate = [](const std::string& text) -> std::optional<std::int16_t> {
        const std::optional<long long> n = wholeNumber(text);
        if (!n || *n < INT16_MIN || *n > INT16_MAX) {
            return std::nullopt;
        }
        return static_cast<std::int16_t>(*n);
    };
    const auto x = coordinate(from.substr(0, comma));
    const auto y = comma == std::string::npos ? std::nullopt : coordinate(from.substr(comma + 1));
    if (!x || !y) {
        throw Mistake(
            "--from is X,Y, two whole numbers from -32768 to 32767, for instance "
            "--from 100,50; not '" +
            from + "'");
    }
    return Start{*x, *y};
}

int drawCommand(const Module& module, const std::string& file, const std::string& from,
                const std::string& svg, const std::string& html) {
    const Start start = parseStart(from);
    if (svg.empty() && html.empty()) {
        throw Mistake("say where the picture goes: --svg FILE, --html FILE or both");
    }
    const PatternFile read = readPatternFile(file);
    if (read.state != PatternFile::State::Read) {
        throw Mistake(file + ": " + read.reason);
    }
    Outputs out;
    out.open(out.svg, svg);
    out.open(out.html, html);
    const RunResult result = tracePattern(file, module, start.x, start.y);
    Outputs::write(out.svg, out.svg ? runSvg(result, file) : "");
    Outputs::write(out.html, out.html ? runHtml(result, file) : "");
    out.commit();
    std::printf("%d frames drawn to %s\n", result.frames,
                (svg + (svg.empty() || html.empty() ? "" : " and ") + html).c_str());
    return kSuccess;
}

int pictureCommand(const Module& module, const std::string& out, bool icon) {
    const EditorShell shell(module);
    WORD result = 0;
    const Picture picture =
        icon ? shell.render(shell.icon(result)) : shell.display(0, 0, 32, 32, result);
    if (icon && result != 0) {
        throw std::runtime_error("MAKEICON failed with " + std::to_string(result));
    }
    writePng(out, scaled(picture, kPictureScale));
    std::printf("%s: %dx%d, each pixel drawn %d times as large\n", out.c_str(), picture.width,
                picture.height, kPictureScale);
    return kSuccess;
}

int setupCommand(const Module& module, const std::vector<std::string>& presses) {
    std::vector<WORD> ids;
    for (const std::string& p : presses) {
        ids.push_back(p == "OK" ? 1 : p == "Cancel" ? 2 : IDC_HELP_BUTTON);
    }
    const SetupResult r = EditorShell(module).setup(ids);
    for (const std::string& file : r.helpFiles) {
        std::printf("help asked for %s\n", file.c_str());
    }
    std::printf("the dialog ended with %d\n", r.result);
    return kSuccess;
}

int demoCommand(const Module& module, const std::string& dir) {
    std::error_code error;
    fs::create_directories(dir, error);
    if (error || !fs::is_directory(dir)) {
        throw Mistake("cannot make the folder " + dir + ": " +
                      (error ? error.message() : "a file of that name is in the way"));
    }
    runDemo(module, dir, stdout);
    flushOrThrow(stdout, "the standard output");
    return kSuccess;
}

// CLI11 takes an unknown command for a stray argument; the tool names it and the commands.
void checkCommandName(int argc, char** argv, const CLI::App& app) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--module") {
            ++i;
            continue;
        }
        if (arg.empty() || arg[0] == '-') {
            continue;
        }
        std::string names;
        for (const CLI::App* sub : app.get_subcommands({})) {
            if (sub->get_name() == arg) {
                return;
            }
            names += (names.empty() ? "" : ", ") + sub->get_name();
        }
        throw Mistake("'" + arg + "' is no command; the commands are " + names +
                      " (morphel --help says what each does)");
    }
}

int usage(CLI::App& app, const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
        return app.exit(e);  // --help and --version
    }
    std::fprintf(stderr, "morphel: %s\n(morphel --help, or morphel COMMAND --help, says more)\n",
                 e.what());
    return kMistake;
}

}  // namespace

int main(int argc, char** argv) {
    // A file grown past the size limit fails its write with a reason instead of ending the tool.
    std::signal(SIGXFSZ, SIG_IGN);
    CLI::App app{
        "Runs the Morphel object (YXACTIVE) inside the host stand-in.\n"
        "Exit status: 0 success, 1 the checked condition failed, 2 a mistake."};
    app.set_version_flag("--version", std::string("morphel ") + MORPHEL_VERSION);
    app.require_subcommand(1);
    // Options of the tool as a whole may follow the command too: morphel run SCENE --module FILE.
    app.fallthrough();
    std::string modulePath = besideThisProgram("YXACTIVE.VNX");
    app.add_option("--module", modulePath,
                   "the module to load: the Linux object or the NE file (win16/YXACTIVE.VNX)")
        ->capture_default_str();

    auto* run = app.add_subcommand("run", "play a scene frame by frame and print its trace");
    RunRequest request;
    run->add_option("scene", request.scene, "the scene, a TOML file (docs/morphel.md)")->required();
    run->add_option("--frames", request.frames,
                    "frames to play, 1 to " + std::to_string(kMostFrames) +
                        " (default: the scene's own count)");
    run->add_option("--trace", request.trace, "write the frames as CSV to this file");
    run->add_option("--events", request.events, "write the raised events as CSV to this file");
    run->add_option("--svg", request.svg, "write a picture of the run to this file");
    run->add_option("--html", request.html, "write an animated page of the run to this file");
    run->add_flag("--strict", request.strict, "warnings make the exit status 1, as errors do");
    run->add_flag("--allow-any-path", request.allowAnyPath,
                  "let the scene load and save pattern files outside its folder");

    auto* demo =
        app.add_subcommand("demo", "play the built-in demo scene and show the editor's view");
    std::string dir = kDefaultDemoDir;
    demo->add_option("--dir", dir, "where the pattern files and pictures go (made if missing)")
        ->capture_default_str();

    auto* pattern = app.add_subcommand("pattern", "check or draw a pattern file");
    pattern->footer(kPatternLanguage);
    pattern->require_subcommand(1);
    auto* check = pattern->add_subcommand("check",
                                          "say what the player will do with a file; exit 1 "
                                          "when its end event never comes");
    std::string patternFile, from, svg, html;
    check->add_option("file", patternFile, "the pattern file")->required();
    auto* draw = pattern->add_subcommand("draw", "draw the path a pattern moves an object along");
    draw->add_option("file", patternFile, "the pattern file")->required();
    draw->add_option("--from", from, "where the object starts, X,Y (default 0,0)");
    draw->add_option("--svg", svg, "the picture to write");
    draw->add_option("--html", html, "the animated page to write");

    auto* catalogue =
        app.add_subcommand("catalogue", "list the conditions, actions and expressions");
    auto* icon = app.add_subcommand("icon", "write the object's icon as PNG");
    auto* picture = app.add_subcommand("picture", "write the object's frame-editor picture as PNG");
    std::string png;
    icon->add_option("out", png, "the PNG file")->required();
    picture->add_option("out", png, "the PNG file")->required();
    auto* describe = app.add_subcommand("describe", "the description line the editor shows");
    std::string text;
    describe->add_option("text", text, "the host's text")->required();
    auto* setup = app.add_subcommand("setup", "run the setup dialog, pressing its buttons");
    std::vector<std::string> presses;
    setup->add_option("--press", presses, "OK, Cancel or Help; may be given several times")
        ->check(CLI::IsMember({"OK", "Cancel", "Help"}));

    try {
        try {
            app.parse(argc, argv);
        } catch (const CLI::ParseError& e) {
            if (e.get_exit_code() != static_cast<int>(CLI::ExitCodes::Success)) {
                checkCommandName(argc, argv, app);
            }
            return usage(app, e);
        }
        const std::unique_ptr<Module> runTime = openOwnRunTimeLibrary();
        const std::unique_ptr<Module> module = openModule(modulePath);
        if (run->parsed()) {
            return runCommand(*module, request);
        }
        if (demo->parsed()) {
            return demoCommand(*module, dir);
        }
        if (check->parsed()) {
            return checkCommand(*module, patternFile);
        }
        if (draw->parsed()) {
            return drawCommand(*module, patternFile, from, svg, html);
        }
        if (catalogue->parsed()) {
            printCatalogue(EditorShell(*module), stdout);
        } else if (icon->parsed() || picture->parsed()) {
            return pictureCommand(*module, png, icon->parsed());
        } else if (describe->parsed()) {
            std::printf("%s\n", EditorShell(*module).describe(text).c_str());
        } else {
            return setupCommand(*module, presses);
        }
        flushOrThrow(stdout, "the standard output");
        return kSuccess;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "morphel: %s\n", e.what());
        return kMistake;
    }
}
