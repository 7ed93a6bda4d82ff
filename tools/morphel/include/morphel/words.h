// The tool's suggestions: the nearest of a set of names to what was written, a file of the same
// folder for a name that is not there, and the condition a mistaken one most likely meant,
// knowing the conditions' shapes and their negation.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace morphel {

// The number of letters to change, add or drop to make `b` of `a`, case aside.
std::size_t editDistance(const std::string& a, const std::string& b);

// The choice nearest to `word`; empty when there is none.
std::string closest(const std::string& word, const std::vector<std::string>& choices);

// Whether `guess` is near enough to `word` to be offered: at most 2 changes, or a third of it.
bool nearEnough(const std::string& word, const std::string& guess);

// For a file that is not there: " (did you mean square.pat?)" naming the nearest regular file
// of its folder, written as the path was; empty when none is near.
std::string missingFileHint(const std::string& path);

// What a condition the catalogue does not know most likely meant, written whole for `owner`:
// "m: Pattern Event with id 1" for "Pattern Event 1", "not m: Pattern Running" for "Pattern
// Stopped"; nothing when it is no such slip.
std::optional<std::string> conditionMeant(const std::string& owner, const std::string& written);

}  // namespace morphel
