// The demo game that `morphel demo` plays: all three groups of the Morphel object at work.
#pragma once

#include <cstdio>
#include <string>

namespace morphel {

// Loads the module at `modulePath`, plays the demo and prints what happens to `out`. Pattern
// files are written into `dir`. Throws std::runtime_error when the module cannot be loaded.
void runDemo(const std::string& modulePath, const std::string& dir, std::FILE* out);

}  // namespace morphel
