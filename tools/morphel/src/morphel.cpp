// morphel: runs the Morphel object inside the host stand-in: scenes, the demo, pattern-file
// checks and paths, and the authoring editor's view of the object.
//
// Exit status: 0 success, 1 the checked condition failed (a scene that did not play cleanly, a
// pattern whose end never comes), 2 a mistake (every usage error, a scene that cannot be read,
// a file that cannot be written).
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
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
#include "morphel/words.h"
#include "resources/resource_ids.h"
#include "win16/debug.h"

namespace {

namespace fs = std::filesystem;
using namespace morphel;

constexpr int kSuccess = 0;
constexpr int kFailed = 1;
constexpr int kMistake = 2;
constexpr const char* kStandardOutput = "the standard output";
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
  Other characters inside a group do nothing (pattern check names each). Anything but '('
  between or after groups, a line break too, stops the player for good: the end never comes.
  Run Pattern in frame F plays N groups in frames F to F+N-1; frame F+N raises Reached End of
  Pattern. Restart or jump from an ordinary line, not inside the player's own events.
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
        throw Mistake("no module at " + path + missingFileHint(path) + hint);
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
        throw Mistake(what + " " + path + " is missing" + missingFileHint(path));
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
    // Puts every output in place but the one named `failed`, which keeps what it held before;
    // returns the paths put in place.
    std::vector<std::string> commit(const std::string& failed = "") {
        std::vector<std::string> done;
        for (std::optional<OutputFile>* f : {&trace, &events, &svg, &html}) {
            if (*f && (*f)->path() != failed) {
                (*f)->commit();
                done.push_back((*f)->path());
            }
        }
        return done;
    }
};

// The signal that asks a run to stop, once one has come; the run stops before its next frame.
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void askToStop(int signal) {
    stopSignal = signal;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The outputs that a run which stopped early still writes, and what it says of them.
void sayWhatIsPartial(const RunResult& result, const RunOptions& options,
                      const std::vector<std::string>& written) {
    std::fprintf(stderr, "morphel: the run stopped in frame %d of %d: %s\n", result.stop.frame,
                 options.frames, result.stop.reason.c_str());
    if (written.empty()) {
        return;
    }
    std::string files;
    for (std::size_t i = 0; i < written.size(); ++i) {
        files += (i == 0 ? "" : i + 1 == written.size() ? " and " : ", ") + written[i];
    }
    const std::string frames =
        result.frames == 0 ? "no frame" : "frames 1 to " + std::to_string(result.frames) + " only";
    std::fprintf(stderr, "morphel: %s %s %s: the run's end is missing\n", files.c_str(),
                 written.size() == 1 ? "holds" : "hold", frames.c_str());
}

int runCommand(const Module& module, const RunRequest& r, bool& moduleFaulted) {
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
    TableSink table(stdout, kStandardOutput);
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
    options.stopSignal = &stopSignal;
    // The first signal stops the run at the end of its frame; a second, should the run not get
    // there, ends the tool at once.
    struct sigaction stopping {};
    stopping.sa_handler = askToStop;
    stopping.sa_flags = SA_RESETHAND;
    sigemptyset(&stopping.sa_mask);
    for (const int signal : kStopSignals) {
        sigaction(signal, &stopping, nullptr);
    }
    // A fault of the module ends the run in words, with what it has written so far kept.
    win16::SetFaultAction(win16::FaultAction::Throw);
    const RunResult result = runScene(scene, module, diagnostics, options);
    moduleFaulted = result.moduleFaulted();
    const RunStop& stop = result.stop;
    Outputs::write(out.svg, out.svg ? runSvg(result, r.scene) : "");
    Outputs::write(out.html, out.html ? runHtml(result, r.scene) : "");
    const std::vector<std::string> written = out.commit(stop.output);
    if (stop.output != kStandardOutput) {
        flushOrThrow(stdout, kStandardOutput);
    }
    if (stop.kind == RunStop::Kind::None) {
        return diagnostics.status(r.strict);
    }
    sayWhatIsPartial(result, options, written);
    if (stop.kind == RunStop::Kind::Signal) {
        std::signal(stop.signal, SIG_DFL);
        std::raise(stop.signal);
    }
    return stop.kind == RunStop::Kind::Fault ? kFailed : kMistake;
}

int checkCommand(const Module& module, const std::string& file) {
    const PatternFile read = readPatternFile(file);
    if (read.state != PatternFile::State::Read) {
        throw Mistake(file + ": " + read.reason);
    }
    const PatternReport report = checkPattern(read.bytes, file, module);
    std::printf("%s\n", file.c_str());
    for (const std::string& line : report.lines) {
        std::printf("  %s\n", line.c_str());
    }
    flushOrThrow(stdout, kStandardOutput);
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

int demoCommand(const Module& module, const std::string& dir, bool wide) {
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

// The command as far as it is written: "morphel pattern".
std::string commandPath(const CLI::App* app) {
    return app->get_parent() == nullptr ? app->get_name()
                                        : commandPath(app->get_parent()) + " " + app->get_name();
}

std::string listed(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return out;
}

// An option of `app` or of a command above it (they may follow the command), or none.
const CLI::Option* optionNamed(const CLI::App* app, const std::string& name) {
    for (; app != nullptr; app = app->get_parent()) {
        if (const CLI::Option* o = app->get_option_no_throw(name)) {
            return o;
        }
    }
    return nullptr;
}

// The option most likely meant by one that is not there: the nearest long name, or for "-v"
// the long name that starts with its letter.
std::string optionMeant(const CLI::App* app, const std::string& written) {
    std::vector<std::string> names;
    for (; app != nullptr; app = app->get_parent()) {
        for (const CLI::Option* o : app->get_options()) {
            for (const std::string& n : o->get_lnames()) {
                names.push_back("--" + n);
            }
        }
    }
    if (written.size() == 2) {
        for (const std::string& n : names) {
            if (n[2] == written[1]) {
                return n;
            }
        }
    }
    const std::string guess = closest(written, names);
    return nearEnough(written, guess) ? guess : "";
}

// "--frames N, --trace FILE and --strict": the options of `app` itself, as its help shows them.
std::string optionList(const CLI::App* app) {
    std::vector<std::string> names;
    for (const CLI::Option* o : app->get_options()) {
        if (!o->get_positional() && o != app->get_help_ptr()) {
            const std::string type =
                o->get_items_expected_max() > 0 ? " " + o->get_type_name() : "";
            names.push_back(o->get_name() + type);
        }
    }
    return listed(names);
}

std::vector<std::string> commandNames(const CLI::App* app) {
    std::vector<std::string> names;
    for (const CLI::App* sub : app->get_subcommands({})) {
        names.push_back(sub->get_name());
    }
    return names;
}

// Reads the command line as the parser will, and names the first word it would refuse in the
// tool's own words: an unknown command or option, with the nearest one and the known ones, a
// command with no subcommand, a missing file name.
void checkWords(int argc, char** argv, const CLI::App& app) {
    const CLI::App* at = &app;
    std::size_t positionals = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string help = " (" + commandPath(at) + " --help says more)";
        if (arg.size() > 1 && arg[0] == '-') {
            const std::string name = arg.substr(0, arg.find('='));
            const CLI::Option* o = optionNamed(at, name);
            if (o == nullptr) {
                const std::string meant = optionMeant(at, name);
                throw Mistake("'" + name + "' is no option of '" + commandPath(at) + "'" +
                              (meant.empty() ? "; its options are " + optionList(at)
                                             : "; did you mean " + meant + "?") +
                              help);
            }
            if (o->get_items_expected_max() > 0 && name == arg && i + 1 < argc) {
                ++i;
            }
            continue;
        }
        const std::vector<std::string> commands = commandNames(at);
        if (std::find(commands.begin(), commands.end(), arg) != commands.end()) {
            at = at->get_subcommand(arg);
            positionals = 0;
            continue;
        }
        const auto takes =
            at->get_options([](const CLI::Option* o) { return o->get_positional(); });
        if (positionals < takes.size()) {
            ++positionals;
            continue;
        }
        if (commands.empty()) {
            throw Mistake("'" + commandPath(at) + "' takes one " + takes.front()->get_type_name() +
                          ", and '" + arg + "' is one word too many" + help);
        }
        const std::string guess = closest(arg, commands);
        throw Mistake("'" + arg + "' is no command of '" + commandPath(at) + "'; " +
                      (nearEnough(arg, guess) ? "did you mean " + guess + "? " : "") +
                      "the commands are " + listed(commands) + help);
    }
    const std::vector<std::string> commands = commandNames(at);
    const bool helped = std::any_of(argv + 1, argv + argc, [](const char* a) {
        return std::string(a) == "--help" || std::string(a) == "-h" ||
               std::string(a) == "--version";
    });
    if (!commands.empty() && !helped) {
        throw Mistake("say what '" + commandPath(at) + "' is to do: " + commandPath(at) +
                      " COMMAND, with COMMAND one of " + listed(commands) + " (" + commandPath(at) +
                      " --help says what each does)");
    }
    const auto takes = at->get_options([](const CLI::Option* o) { return o->get_positional(); });
    if (positionals < takes.size() && !helped) {
        const CLI::Option* missing = takes[positionals];
        throw Mistake("'" + commandPath(at) + "' needs " + missing->get_description() + ": " +
                      commandPath(at) + " " + missing->get_type_name() + " (" + commandPath(at) +
                      " --help says more)");
    }
}

// What the parser still refuses once the words are known: a value that is missing or not one
// of those allowed.
int usage(CLI::App& app, const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
        return app.exit(e);  // --help and --version
    }
    // The parser's messages open with the option's name: "--trace: 1 required FILE missing".
    const std::string said = e.what();
    const std::string name = said.substr(0, said.find(':'));
    const CLI::Option* o = name.rfind("--", 0) == 0 ? optionNamed(&app, name) : nullptr;
    for (const CLI::App* sub : app.get_subcommands({})) {
        o = o != nullptr ? o : optionNamed(sub, name);
        for (const CLI::App* inner : sub->get_subcommands({})) {
            o = o != nullptr ? o : optionNamed(inner, name);
        }
    }
    std::string words = said;
    if (o != nullptr && dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
        words = name + " needs its value: " + name + " " + o->get_type_name();
    }
    std::fprintf(stderr, "morphel: %s (morphel --help, or morphel COMMAND --help, says more)\n",
                 words.c_str());
    return kMistake;
}

}  // namespace

int main(int argc, char** argv) {
    // A file grown past the size limit, or a pipe whose reader has gone, fails its write with a
    // reason instead of ending the tool with nothing said.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    CLI::App app{
        "Runs the Morphel object (YXACTIVE) inside the host stand-in.\n"
        "Exit status: 0 success, 1 the checked condition failed, 2 a mistake.",
        "morphel"};
    app.set_help_flag("-h,--help", "say what this command does and takes");
    app.set_version_flag("--version", std::string("morphel ") + MORPHEL_VERSION,
                         "say the tool's version");
    app.require_subcommand(1);
    // Options of the tool as a whole may follow the command too: morphel run SCENE --module FILE.
    app.fallthrough();
    std::string modulePath;
    app.add_option("--module", modulePath,
                   "the module to load: the Linux object or the NE file (win16/YXACTIVE.VNX); "
                   "by default YXACTIVE.VNX beside this program")
        ->type_name("FILE");

    auto* run = app.add_subcommand("run", "play a scene frame by frame and print its trace");
    RunRequest request;
    run->add_option("scene", request.scene, "the scene, a TOML file (docs/morphel.md)")
        ->required()
        ->type_name("SCENE.toml");
    run->add_option("--frames", request.frames,
                    "frames to play, 1 to " + std::to_string(kMostFrames) +
                        " (default: the scene's own count)")
        ->type_name("N");
    run->add_option("--trace", request.trace, "write the frames as CSV to this file")
        ->type_name("FILE");
    run->add_option("--events", request.events, "write the raised events as CSV to this file")
        ->type_name("FILE");
    run->add_option("--svg", request.svg, "write a picture of the run to this file")
        ->type_name("FILE");
    run->add_option("--html", request.html, "write an animated page of the run to this file")
        ->type_name("FILE");
    run->add_flag("--strict", request.strict, "warnings make the exit status 1, as errors do");
    run->add_flag("--allow-any-path", request.allowAnyPath,
                  "let the scene load and save pattern files outside its folder");

    auto* demo =
        app.add_subcommand("demo", "play the built-in demo scene and show the editor's view");
    std::string dir = kDefaultDemoDir;
    bool wide = false;
    demo->add_option("--dir", dir,
                     std::string("where the pattern files and pictures go, made if missing "
                                 "(default ") +
                         kDefaultDemoDir + ")")
        ->type_name("DIR");
    demo->add_flag("--wide", wide, "show every column of the trace, however wide");

    auto* pattern = app.add_subcommand("pattern", "check or draw a pattern file");
    pattern->footer(kPatternLanguage);
    pattern->require_subcommand(1);
    auto* check = pattern->add_subcommand("check",
                                          "say what the player will do with a file; exit 1 "
                                          "when its end event never comes");
    std::string patternFile, from, svg, html;
    check->add_option("file", patternFile, "the pattern file")->required()->type_name("FILE");
    auto* draw = pattern->add_subcommand("draw", "draw the path a pattern moves an object along");
    draw->add_option("file", patternFile, "the pattern file")->required()->type_name("FILE");
    draw->add_option("--from", from, "where the object starts (default 0,0)")->type_name("X,Y");
    draw->add_option("--svg", svg, "the picture to write")->type_name("FILE");
    draw->add_option("--html", html, "the animated page to write")->type_name("FILE");

    auto* catalogue =
        app.add_subcommand("catalogue", "list the conditions, actions and expressions");
    auto* icon = app.add_subcommand("icon", "write the object's icon as PNG");
    auto* picture = app.add_subcommand("picture", "write the object's frame-editor picture as PNG");
    std::string png;
    icon->add_option("out", png, "the PNG file to write")->required()->type_name("OUT.png");
    picture->add_option("out", png, "the PNG file to write")->required()->type_name("OUT.png");
    auto* describe = app.add_subcommand("describe", "the description line the editor shows");
    std::string text;
    describe->add_option("text", text, "the host's text")->required()->type_name("TEXT");
    auto* setup = app.add_subcommand("setup", "run the setup dialog, pressing its buttons");
    std::vector<std::string> presses;
    setup->add_option("--press", presses, "OK, Cancel or Help; may be given several times")
        ->check(CLI::Validator(
            [](const std::string& button) {
                return button == "OK" || button == "Cancel" || button == "Help"
                           ? std::string()
                           : "'" + button +
                                 "' is no button of the dialog: press OK, Cancel or Help";
            },
            ""))
        ->type_name("BUTTON");

    try {
        try {
            checkWords(argc, argv, app);
            app.parse(argc, argv);
        } catch (const CLI::ParseError& e) {
            return usage(app, e);
        }
        std::unique_ptr<Module> runTime = openOwnRunTimeLibrary();
        std::unique_ptr<Module> module =
            openModule(modulePath.empty() ? besideThisProgram("YXACTIVE.VNX") : modulePath);
        if (run->parsed()) {
            bool faulted = false;
            const int status = runCommand(*module, request, faulted);
            if (faulted) {
                // A module that faulted is not called again, not even to unload it.
                static_cast<void>(module.release());
                static_cast<void>(runTime.release());
            }
            return status;
        }
        if (demo->parsed()) {
            return demoCommand(*module, dir, wide);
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
        flushOrThrow(stdout, kStandardOutput);
        return kSuccess;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "morphel: %s\n", e.what());
        return kMistake;
    }
}
