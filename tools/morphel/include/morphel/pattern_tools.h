// Tools for pattern files: reading one as "Load Pattern" finds it, what the module does with it,
// told in the lint's words, and the path it draws. What a pattern does is learnt from the module
// alone, by playing the file through its exports on a scratch run object; only what the text
// itself tells is the tool's own (lint.h). `pattern check` and the run-time diagnostics of
// scenes use the same words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/run_data.h"
#include "morphel/lint.h"
#include "morphel/scene.h"
#include "morphel/vnhost_names.h"

namespace morphel {

// The largest file "Load Pattern" accepts: its length must fit the text's signed 16-bit size.
inline constexpr std::size_t kLargestPatternFile = yx::run_data::kLargestText;

struct PatternFile {
    enum class State { Read, Missing, Folder, Special, Unreadable } state = State::Read;
    std::string bytes;   // when Read
    std::string reason;  // when not Read: "the file is missing", ...
};

// Reads a file as "Load Pattern" would find it. As the module does, it opens regular files
// only, and never waits on a FIFO or a device.
PatternFile readPatternFile(const std::string& path);

// What the module did with a pattern file, loaded into a scratch object and played until its
// end event, or until two frames in a row leave its position where it was.
struct ModulePlay {
    int commands = 0;          // "Count Commands" after the load
    int endFrame = 0;          // the frame whose step raised the end event; 0 when none came
    int position = 0;          // "Get Position" when it ended or stopped
    bool didAnything = false;  // it moved or turned its object, or raised an event
};
ModulePlay playOnScratch(const std::string& path, const Module& module);

struct PatternReport {
    bool loads = true;          // Load Pattern takes the file as its text
    bool plays = false;         // the end event comes
    bool playsNothing = false;  // nothing moves, turns or is raised, and no end comes
    bool known = true;          // false: the module's heap had no room for the scratch copy
    bool agrees = true;         // the module did what the lint read in the text
    int groups = 0;             // the closed groups the player passes
    int endFrame = 0;           // the frame whose step raises the end event, when it comes
    std::string stop;           // why the end event never comes, when it does not
    PatternLint lint;
    std::vector<std::string> lines;  // what `pattern check` says, in order
};

// The lint of `fileBytes`, and the module's play of the file at `path`, which holds them.
PatternReport checkPattern(const std::string& fileBytes, const std::string& path,
                           const Module& module);

// Plays a pattern file on an object that starts at (x, y) until the end event or a stall, and
// returns the object's track, named after the file, and the events, ready for the pictures.
RunResult tracePattern(const std::string& path, const Module& module, std::int16_t x,
                       std::int16_t y);

}  // namespace morphel
