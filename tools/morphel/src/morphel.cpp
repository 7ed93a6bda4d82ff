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
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "command.h"
#include "command_line.h"
#include "morphel/words.h"

namespace {

namespace fs = std::filesystem;
using namespace morphel;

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

// The tool's commands, in the order the help lists them.
constexpr void (*kCommands[])(CLI::App&, std::vector<Command>&) = {
    addRun, addDemo, addPattern, addCatalogue, addIcon, addPicture, addDescribe, addSetup};

const Command& chosen(const std::vector<Command>& commands) {
    const auto command = std::find_if(commands.begin(), commands.end(),
                                      [](const Command& c) { return c.words->parsed(); });
    if (command == commands.end()) {
        throw std::logic_error("the parser chose no command");
    }
    return *command;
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
    std::vector<Command> commands;
    for (const auto add : kCommands) {
        add(app, commands);
    }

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
        const Ended ended = chosen(commands).work(*module);
        if (ended.moduleFaulted) {
            // A module that faulted is not called again, not even to unload it.
            static_cast<void>(module.release());
            static_cast<void>(runTime.release());
        }
        return ended.status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "morphel: %s\n", e.what());
        return kMistake;
    }
}
