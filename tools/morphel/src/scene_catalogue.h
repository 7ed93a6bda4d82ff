// The module's catalogue as scenes name it: each routine's display string, export name, menu
// path and parameter types, read from the module through the editor shell and the run-time
// player, and a written call matched against one routine in each of the forms a scene may use.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "morphel/vnhost_names.h"

namespace morphel {

struct Routine {
    Family family;
    WORD code;
    std::string display;  // without the two digits; for an expression, its name without "("
    std::string exportName;
    std::vector<std::string> menuPath;  // from the group's popup down to the item
    std::vector<WORD> parameters;
};

// "condition", "action" or "expression".
const char* familyWord(Family f);

// Every routine of the module. A catalogue that scenes cannot be checked against is the
// module's fault: std::runtime_error says what is wrong with it, before any line of a scene is
// blamed.
std::vector<Routine> readCatalogue(const Module& module);

// The arguments `text` gives `r` when it names it by export name, by menu path or by display
// string; nothing when it names another routine.
std::optional<std::vector<std::string>> matchRoutine(const Routine& r, const std::string& text);

// How a routine is written, with words in the parameters' places: "Set Hot Spot X to N",
// "Distance()", "ChildFixed(N)".
std::string writtenForm(const Routine& r);

}  // namespace morphel
