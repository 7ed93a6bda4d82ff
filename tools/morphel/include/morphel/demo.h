// The demo game that `morphel demo` plays: all three groups of the Morphel object at work.
#pragma once

#include <cstdio>
#include <string>

#include "morphel/host.h"

namespace morphel {

// Plays the demo and prints what happens to `out`. The pattern files and the pictures are
// written into `dir`, which must exist. Throws OutputError when a file cannot be written.
void runDemo(const Module& module, const std::string& dir, std::FILE* out);

}  // namespace morphel
