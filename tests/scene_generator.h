// A small deterministic generator of morphel scenes, for comparing two builds of the module on
// many scenes that no one wrote by hand. The same seed and index give the same bytes on every
// machine: the generator draws from its own random sequence, not from a standard distribution.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace traces {

struct SceneFile {
    std::string name;   // a bare file name, written into the scene's own folder
    std::string bytes;  // written as they are (pattern files may hold CR, LF or Ctrl-Z)
};

// One scene: `scene.toml` first, then the pattern files it loads.
struct GeneratedScene {
    std::string name;  // "gen_0042": names the scene in failure messages
    std::vector<SceneFile> files;
};

inline constexpr const char* kSceneFileName = "scene.toml";

// The scene number `index` of the sequence `seed`.
GeneratedScene generateScene(std::uint64_t seed, int index);

}  // namespace traces
