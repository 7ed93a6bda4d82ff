// Tools for pattern files: whether a file can be loaded at all, what the player will make of
// its text, and the path it draws. `pattern check` and the run-time diagnostics of scenes use
// the same words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/run_data.h"
#include "morphel/host.h"
#include "morphel/scene.h"

namespace morphel {

// The largest file "Load Pattern" accepts: its length must fit the text's signed 16-bit size.
inline constexpr std::size_t kLargestPatternFile = yx::run_data::kLargestText;

struct PatternFile {
    enum class State { Read, Missing, Folder, Unreadable } state = State::Read;
    std::string bytes;   // when Read
    std::string reason;  // when not Read: "the file is missing", ...
};

// Reads a file as "Load Pattern" would find it.
PatternFile readPatternFile(const std::string& path);

struct PatternReport {
    bool loads = true;               // Load Pattern takes the file as its text
    bool plays = false;              // the end-of-pattern event comes
    int groups = 0;                  // groups the player carries out
    int endFrame = 0;                // the frame whose step raises the end event, when it comes
    std::string stop;                // why the end event never comes, when it does not
    std::vector<std::string> lines;  // what was found, in order
};

// Walks a pattern file's bytes the way "Load Pattern" reads them and the player plays them.
PatternReport analysePattern(const std::string& fileBytes);

// analysePattern, confirmed by playing the file through the module.
PatternReport checkPattern(const std::string& fileBytes, const Module& module,
                           const std::string& scratchFolder);

// Plays a pattern file on an object that starts at (x, y) until the end event or a stall, and
// returns the object's track and the events, ready for the pictures.
RunResult tracePattern(const std::string& path, const Module& module, std::int16_t x,
                       std::int16_t y);

}  // namespace morphel
