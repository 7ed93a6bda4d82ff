// Tools for pattern files: what the player will make of a file, and the path it draws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "morphel/scene.h"

namespace morphel {

struct PatternReport {
    bool plays = false;              // the end-of-pattern event comes
    int groups = 0;                  // groups the player carries out
    int endFrame = 0;                // the frame whose step raises the end event, when it comes
    std::vector<std::string> lines;  // what was found, in order
};

// Reads a pattern file's bytes the way "Load Pattern" does, walks the text the way the player
// does, and then plays it through the module to confirm the outcome.
PatternReport checkPattern(const std::string& fileBytes, const Module& module,
                           const std::string& scratchFolder);

// Plays a pattern file on an object that starts at (x, y) until the end event or a stall, and
// returns the object's path and the events, ready for writeRunSvg.
RunResult tracePattern(const std::string& path, const Module& module, std::int16_t x,
                       std::int16_t y);

}  // namespace morphel
