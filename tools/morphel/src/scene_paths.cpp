// Where a scene's pattern files are.
#include "scene_paths.h"

#include <sstream>

namespace morphel {

// Judges paths by their text alone, with "/" as the separator, and never looks at the disk.
std::string sceneFolder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool staysInFolder(const std::string& name) {
    if (name.empty() || name.front() == '/') {
        return false;
    }
    // Parts are compared whole: "a..b" passes, "a/../b" does not.
    std::istringstream parts(name);
    for (std::string part; std::getline(parts, part, '/');) {
        if (part == "..") {
            return false;
        }
    }
    return true;
}

}  // namespace morphel
