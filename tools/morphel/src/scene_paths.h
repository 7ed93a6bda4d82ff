// Where a scene's pattern files are: the scene's own folder, which the run works in, and the
// names a scene may give there without --allow-any-path.
#pragma once

#include <string>

namespace morphel {

// The folder of the scene at `path`: "." for a bare file name.
std::string sceneFolder(const std::string& path);

// A file name a scene may give: relative, and never climbing out of the scene's folder.
bool staysInFolder(const std::string& name);

}  // namespace morphel
