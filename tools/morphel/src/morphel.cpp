// morphel: runs the Morphel object inside the host stand-in: scenes, the demo, pattern-file
// checks and paths, and the authoring editor's view of the object.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "morphel/demo.h"
#include "morphel/editor_view.h"
#include "morphel/pattern_tools.h"
#include "morphel/scene.h"

namespace {

namespace fs = std::filesystem;
using namespace morphel;

std::string besideThisProgram(const char* file) {
    std::error_code error;
    const auto self = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string(file) : (self.parent_path() / file).string();
}

std::string absolute(const std::string& path) {
    return path.empty() ? path : fs::absolute(path).string();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return {std::istreambuf_iterator<char>(in), {}};
}

FILE* openOutput(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        throw std::runtime_error("cannot write " + path);
    }
    return f;
}

int runCommand(const Module& module, const std::string& scenePath, int frames,
               const std::string& trace, const std::string& svg) {
    const std::string tracePath = absolute(trace), svgPath = absolute(svg);
    const Scene scene = loadScene(scenePath, module);
    const RunResult result = runScene(scene, module, frames);
    writeTraceTable(result, stdout);
    if (!tracePath.empty()) {
        FILE* out = openOutput(tracePath);
        writeTraceCsv(result, out);
        std::fclose(out);
    }
    if (!svgPath.empty() && !writeRunSvg(result, svgPath, scenePath)) {
        throw std::runtime_error("cannot write " + svgPath);
    }
    return 0;
}

int checkCommand(const Module& module, const std::string& file) {
    const PatternReport report =
        checkPattern(readFile(file), module, fs::temp_directory_path().string());
    std::printf("%s\n", file.c_str());
    for (const std::string& line : report.lines) {
        std::printf("  %s\n", line.c_str());
    }
    return report.plays ? 0 : 1;
}

int drawCommand(const Module& module, const std::string& file, const std::string& from,
                const std::string& svg) {
    int x = 0, y = 0;
    if (!from.empty() && std::sscanf(from.c_str(), "%d,%d", &x, &y) != 2) {
        throw CLI::ValidationError("--from", "write it as X,Y, for instance 100,50");
    }
    const RunResult result =
        tracePattern(file, module, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
    if (!writeRunSvg(result, svg, file)) {
        throw std::runtime_error("cannot write " + svg);
    }
    std::printf("%zu frames drawn to %s\n", result.paths.at("object").size() - 1, svg.c_str());
    return 0;
}

constexpr int kPictureScale = 8;

int pictureCommand(const Module& module, const std::string& out, bool icon) {
    const EditorShell shell(module);
    WORD result = 0;
    const Picture picture =
        icon ? shell.render(shell.icon(result)) : shell.display(0, 0, 32, 32, result);
    if (icon && result != 0) {
        throw std::runtime_error("MAKEICON failed");
    }
    if (!writePng(out, scaled(picture, kPictureScale))) {
        throw std::runtime_error("cannot write " + out);
    }
    std::printf("%s: %dx%d, each pixel drawn %d times as large\n", out.c_str(), picture.width,
                picture.height, kPictureScale);
    return 0;
}

int setupCommand(const Module& module, const std::vector<std::string>& presses) {
    std::vector<WORD> ids;
    for (const std::string& p : presses) {
        ids.push_back(p == "OK" ? 1 : p == "Cancel" ? 2 : 20100);
    }
    const SetupResult r = EditorShell(module).setup(ids);
    for (const std::string& file : r.helpFiles) {
        std::printf("help asked for %s\n", file.c_str());
    }
    std::printf("the dialog ended with %d\n", r.result);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Runs the Morphel object (YXACTIVE) inside the host stand-in."};
    app.require_subcommand(1);
    std::string modulePath = besideThisProgram("YXACTIVE.VNX");
    app.add_option("--module", modulePath, "the module to load")->capture_default_str();

    auto* run = app.add_subcommand("run", "play a scene frame by frame and print its trace");
    std::string scenePath, trace, svg;
    int frames = 0;
    run->add_option("scene", scenePath, "the scene, a TOML file")
        ->required()
        ->check(CLI::ExistingFile);
    run->add_option("--frames", frames, "frames to play (default: the scene's own count)")
        ->check(CLI::PositiveNumber);
    run->add_option("--trace", trace, "write the trace as CSV to this file");
    run->add_option("--svg", svg, "write a picture of the run to this file");

    auto* demo =
        app.add_subcommand("demo", "play the built-in demo scene and show the editor's view");
    std::string dir = ".";
    demo->add_option("--dir", dir, "where the pattern files and pictures go")
        ->check(CLI::ExistingDirectory);

    auto* pattern = app.add_subcommand("pattern", "check or draw a pattern file");
    pattern->require_subcommand(1);
    auto* check = pattern->add_subcommand("check",
                                          "say what the player will do with a file; exit 1 "
                                          "when its end event never comes");
    std::string patternFile;
    check->add_option("file", patternFile, "the pattern file")
        ->required()
        ->check(CLI::ExistingFile);
    auto* draw = pattern->add_subcommand("draw", "draw the path a pattern moves an object along");
    std::string from;
    draw->add_option("file", patternFile, "the pattern file")->required()->check(CLI::ExistingFile);
    draw->add_option("--from", from, "where the object starts, X,Y (default 0,0)");
    draw->add_option("--svg", svg, "the picture to write")->required();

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

    CLI11_PARSE(app, argc, argv);
    try {
        if (demo->parsed()) {
            morphel::runDemo(modulePath, dir, stdout);
            return 0;
        }
        const Module module(modulePath);
        if (run->parsed()) {
            return runCommand(module, scenePath, frames, trace, svg);
        }
        if (check->parsed()) {
            return checkCommand(module, patternFile);
        }
        if (draw->parsed()) {
            return drawCommand(module, patternFile, from, svg);
        }
        if (catalogue->parsed()) {
            printCatalogue(EditorShell(module), stdout);
            return 0;
        }
        if (icon->parsed() || picture->parsed()) {
            return pictureCommand(module, png, icon->parsed());
        }
        if (describe->parsed()) {
            std::printf("%s\n", EditorShell(module).describe(text).c_str());
            return 0;
        }
        return setupCommand(module, presses);
    } catch (const CLI::Error& e) {
        return app.exit(e);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "morphel: %s\n", e.what());
        return 2;
    }
}
