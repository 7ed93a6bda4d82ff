// The tool's suggestions.
#include "morphel/words.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>

namespace morphel {

// Guesses what a user meant by a mistyped word, file name or condition. The edit distance ranks
// candidates, the closest one is picked, and a threshold decides whether it is worth showing; the
// hint for a missing file chains these over its folder's contents. Conditions are instead
// recognised by fixed phrasings and reworded.
std::size_t editDistance(const std::string& a, const std::string& b) {
    // One row of the distance table is enough: after pass i, `row[j]` is the distance between the
    // first i characters of `a` and the first j of `b`.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The old value must be saved before it is overwritten, as it is the diagonal
            // neighbour of the next column.
            const std::size_t above = row[j];
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            // The cheapest of deleting, inserting and substituting; letters differing only in case
            // cost nothing, so "cat" to "Cart" is 1.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// On a tie the earlier choice wins. Without choices the result is empty, which `nearEnough`
// refuses.
std::string closest(const std::string& word, const std::vector<std::string>& choices) {
    std::string best;
    std::size_t bestDistance = std::string::npos;
    for (const std::string& c : choices) {
        const std::size_t d = editDistance(word, c);
        if (d < bestDistance) {
            best = c;
            bestDistance = d;
        }
    }
    return best;
}

// Two edits are allowed up to 8 characters, then a third of the length: 12 characters allow 4.
bool nearEnough(const std::string& word, const std::string& guess) {
    return !guess.empty() && editDistance(word, guess) <= std::max<std::size_t>(2, word.size() / 3);
}

std::string missingFileHint(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = path.substr(folder.size());
    std::vector<std::string> files;
    // With an error code, a folder that cannot be opened yields no entries instead of an
    // exception, and so no hint.
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(folder.empty() ? "." : folder, error)) {
        if (entry.is_regular_file(error)) {
            files.push_back(entry.path().filename().string());
        }
    }
    // Directory order is unspecified; sorting makes the choice between equally close names
    // repeatable.
    std::sort(files.begin(), files.end());
    const std::string guess = closest(name, files);
    return nearEnough(name, guess) && guess != name ? " (did you mean " + folder + guess + "?)"
                                                    : "";
}

// The patterns must match the whole text, ignoring case, and the first to match decides, so their
// order matters. "pattern event #3" gives id 3; "is stopped" becomes a negated Pattern Running.
std::optional<std::string> conditionMeant(const std::string& owner, const std::string& written) {
    std::smatch m;
    const auto is = [&](const char* pattern) {
        return std::regex_match(written, m, std::regex(pattern, std::regex::icase));
    };
    if (is(R"(not\s+(.+))")) {
        return "not " + owner + ": " + m[1].str();
    }
    if (is(R"(pattern\s*event\s*(?:with\s*)?(?:id\s*)?[=:#]?\s*\(?\s*([-+]?\d+)\s*\)?)")) {
        return owner + ": Pattern Event with id " + m[1].str();
    }
    if (is(R"((?:pattern\s*)?(?:is\s*)?(?:stopped|idle|paused|halted|not\s*running))")) {
        return "not " + owner + ": Pattern Running";
    }
    if (is(R"((?:pattern\s*)?(?:is\s*)?(?:not\s*loaded|unloaded))")) {
        return "not " + owner + ": Pattern Loaded";
    }
    if (is(R"((?:pattern\s*)?(?:is\s*)?not\s*recording)")) {
        return "not " + owner + ": Pattern Recording";
    }
    if (is(R"((?:pattern\s*)?(?:is\s*)?(?:ended|end|finished|done|over|complete))")) {
        return owner + ": Reached End of Pattern";
    }
    return std::nullopt;
}

}  // namespace morphel
