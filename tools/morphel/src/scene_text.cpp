// The small text rules that reading a scene shares.
#include "scene_text.h"

namespace morphel {

// These string helpers cut text into pieces without being misled by nested braces. The splitter
// walks from comma to comma through the brace-aware search and passes each piece to the trimmer,
// while joining is the separate, opposite operation. None of them keeps state between calls.
std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    const auto last = s.find_last_not_of(" \t");
    return first == std::string::npos ? "" : s.substr(first, last - first + 1);
}

std::string joined(const std::vector<std::string>& parts, const std::string& between) {
    std::string out;
    for (const std::string& p : parts) {
        out += (out.empty() ? "" : between) + p;
    }
    return out;
}

// The depth count starts at zero at `from`, so `from` must itself lie outside braces.
std::size_t findOutsideBraces(const std::string& text, const std::string& literal,
                              std::size_t from) {
    int depth = 0;
    for (std::size_t i = from; i + literal.size() <= text.size(); ++i) {
        if (depth == 0 && text.compare(i, literal.size(), literal) == 0) {
            return i;
        }
        depth += text[i] == '{' ? 1 : (text[i] == '}' ? -1 : 0);
    }
    return std::string::npos;
}

// For "a, {m: f(1,2)}, b" the comma inside the braces is passed over, giving "a", "{m: f(1,2)}"
// and "b". A trailing comma yields an empty last argument.
std::vector<std::string> splitArguments(const std::string& text) {
    std::vector<std::string> out;
    if (trim(text).empty()) {
        return out;
    }
    std::size_t from = 0;
    for (std::size_t comma; (comma = findOutsideBraces(text, ",", from)) != std::string::npos;
         from = comma + 1) {
        out.push_back(trim(text.substr(from, comma - from)));
    }
    out.push_back(trim(text.substr(from)));
    return out;
}

}  // namespace morphel
