// The compiler of a scene's calls: each condition, action, expression and host action, written
// as the event editor shows it, checked against the module's catalogue and the names the scene
// gives, and turned into a routine code with its arguments. Every mistake is a SceneError with
// the scene's file and line.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "morphel/diagnostics.h"
#include "morphel/scene.h"
#include "morphel/vnhost_names.h"
#include "scene_catalogue.h"

namespace morphel {

class Compiler {
  public:
    // Reads the module's catalogue; std::runtime_error when it cannot be read.
    Compiler(const Module& module, std::string file, Diagnostics& diagnostics,
             const SceneOptions& options);

    [[noreturn]] void fail(int line, const std::string& message) const {
        throw SceneError(file_, line, message);
    }
    void warn(int line, const std::string& message) const {
        diagnostics_.report(Diagnostic{Diagnostic::Severity::Warning, file_, line, 0, "", message});
    }

    // The scene's names, one namespace for objects and Morphel objects alike.
    void addObject(const std::string& name, int line);
    void addMorphel(const std::string& name, int line);
    const std::vector<std::string>& morphels() const { return morphels_; }
    std::string knownObject(const std::string& name, int line) const;

    // "m: <what the event editor shows>", "m: <menu item>(arguments)" or
    // "m: EXPORTNAME(arguments)".
    Call compile(const std::string& written, Family family, int line) const;

  private:
    std::pair<const Routine*, std::vector<std::string>> find(Family family,
                                                             const std::string& owner,
                                                             const std::string& rest,
                                                             int line) const;
    Argument argument(const std::string& text, WORD type, int line) const;
    std::int32_t integer(const std::string& text, int line) const;
    Call compileHost(Call call, const std::string& rest) const;

    std::vector<Routine> catalogue_;
    std::string file_;
    Diagnostics& diagnostics_;
    SceneOptions options_;
    std::vector<std::string> objects_;
    std::vector<std::string> morphels_;
};

}  // namespace morphel
