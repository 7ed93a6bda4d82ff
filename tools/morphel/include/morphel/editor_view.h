// The authoring editor's view of the object as the tool shows it: the catalogue listed as the
// event editor's menus show it, and the editor's pictures written as PNG files.
#pragma once

#include <cstdio>
#include <string>

#include "morphel/vnhost_names.h"

namespace morphel {

// Lists the catalogue as the event editor shows it: menus, separators, each item's code and
// display string.
void printCatalogue(const EditorShell& shell, std::FILE* out);

// The picture with every pixel made a square of `by` pixels, for looking at.
Picture scaled(const Picture& picture, int by);

// Writes an RGB picture as a PNG file. Throws OutputError.
void writePng(const std::string& path, const Picture& picture);

}  // namespace morphel
