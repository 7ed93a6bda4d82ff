// The demo game that `morphel demo` plays: all three groups of the Morphel object at work.
#pragma once

#include <cstdio>
#include <string>

#include "morphel/vnhost_names.h"

namespace morphel {

// Plays the demo and prints what happens to `out`, its table cut to fit 100 columns unless
// `wide`. The pattern files and the pictures are written into `dir`, which must exist. Throws
// OutputError when a file cannot be written.
void runDemo(const Module& module, const std::string& dir, std::FILE* out, bool wide = false);

}  // namespace morphel
