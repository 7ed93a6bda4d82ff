// What the tool's commands share: the exit statuses, a mistake the user can mend, the outputs a
// command opens before it works, and the frame of a command, which sets its words up on the
// parser and gives the work to do once the parser has read them.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "morphel/output.h"
#include "morphel/vnhost_names.h"

namespace morphel {

inline constexpr int kSuccess = 0;
inline constexpr int kFailed = 1;
inline constexpr int kMistake = 2;
inline constexpr const char* kStandardOutput = "the standard output";

// A mistake the user can mend: printed as it is, exit 2.
class Mistake : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What a command's work came to: its exit status, and whether the module faulted, after which
// nothing may call the module again, not even to unload it.
struct Ended {
    int status = kSuccess;
    bool moduleFaulted = false;
};

struct Command {
    const CLI::App* words;  // parsed() when the command line chose this command
    std::function<Ended(const Module&)> work;
};

// Each adds its command, or its group of commands, to `app`, and its work to `commands`. The
// order they are called in is the order the help lists the commands.
void addRun(CLI::App& app, std::vector<Command>& commands);
void addDemo(CLI::App& app, std::vector<Command>& commands);
void addPattern(CLI::App& app, std::vector<Command>& commands);
void addCatalogue(CLI::App& app, std::vector<Command>& commands);
void addIcon(CLI::App& app, std::vector<Command>& commands);
void addPicture(CLI::App& app, std::vector<Command>& commands);
void addDescribe(CLI::App& app, std::vector<Command>& commands);
void addSetup(CLI::App& app, std::vector<Command>& commands);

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

}  // namespace morphel
