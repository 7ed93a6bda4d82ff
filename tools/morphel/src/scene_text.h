// The small text rules that reading a scene shares: blanks at the ends, lists joined, and the
// commas that count only outside an argument's braces ({m: Distance()}).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace morphel {

// `s` without the blanks and tabs at its ends.
std::string trim(const std::string& s);

// `parts` with `between` between each two.
std::string joined(const std::vector<std::string>& parts, const std::string& between);

// Finds `literal` in `text` from `from`, outside braces; npos when it is not there.
std::size_t findOutsideBraces(const std::string& text, const std::string& literal,
                              std::size_t from);

// The arguments of a call, split at the commas outside braces, each trimmed; none for a blank
// text.
std::vector<std::string> splitArguments(const std::string& text);

}  // namespace morphel
