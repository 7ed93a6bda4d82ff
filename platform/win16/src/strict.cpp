// The strict mode's words, the one place that reads them from the environment, and what
// GetWinFlags says of the processor under them.
#include "win16/strict.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "win16/native_seam.h"

namespace win16 {
namespace {

// Turns a comma-separated list of words into a StrictMode, then answers from it whether a shake or
// a yield is due and which processor flags to report. The first call of Strict() settles the mode
// from the environment, unless SetStrictMode has run before it. ShakeDue and YieldDue count their
// calls in the same shared state, and those counts run on when the mode is replaced.
constexpr const char* kVariable = "YX_WIN16_STRICT";
constexpr const char* kEveryWord = "every=";
constexpr DWORD kMostEvery = 1000000;

struct State {
    bool read = false;
    StrictMode mode;
    DWORD shakePoints = 0;
    DWORD yieldPoints = 0;
};

State& state() {
    return ProcessLifetime<State>();
}

}  // namespace

std::optional<DWORD> ParseCountFromOne(const std::string& digits, DWORD most) {
    // The length and digit checks come first so that std::stoul can neither throw nor overflow:
    // with `most` at 1000000, "0000005" gives 5 but an eighth digit is refused.
    if (digits.empty() || digits.size() > std::to_string(most).size() ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const unsigned long n = std::stoul(digits);
    return n >= 1 && n <= most ? std::optional<DWORD>(static_cast<DWORD>(n)) : std::nullopt;
}

// Returns the reason for a refusal, or nullopt on success; `out` is written only on success. Empty
// text gives the default mode.
std::optional<std::string> ParseStrictMode(const std::string& words, StrictMode& out) {
    StrictMode mode;
    for (std::size_t start = 0; start < words.size();) {
        const std::size_t comma = std::min(words.find(',', start), words.size());
        const std::string word = words.substr(start, comma - start);
        start = comma + (comma < words.size() ? 1 : 0);
        // "move," has its comma at 4 and size 5, so it is refused here; the loop would otherwise
        // end and accept it.
        if (comma + 1 == words.size()) {
            return "the text ends in a comma";
        }
        if (word == "move") {
            mode.move = true;
        } else if (word == "discard") {
            mode.discard = true;
        } else if (word == "clobber") {
            mode.clobber = true;
        } else if (word == "tasks") {
            mode.tasks = true;
        } else if (word == "all") {
            mode.move = mode.discard = mode.clobber = mode.tasks = true;
        } else if (word == "286") {
            mode.cpu286 = true;
        } else if (word.rfind(kEveryWord, 0) == 0) {
            const std::optional<DWORD> n =
                ParseCountFromOne(word.substr(std::string(kEveryWord).size()), kMostEvery);
            if (!n) {
                return "'" + word + "' is not every=N with N from 1 to " +
                       std::to_string(kMostEvery);
            }
            mode.every = *n;
        } else {
            return "unknown word '" + word +
                   "' (the words are move, discard, clobber, tasks, all, 286 and every=N)";
        }
    }
    if (mode.cpu286 && (mode.move || mode.discard || mode.clobber || mode.tasks)) {
        return "286 goes on its own: the module refuses to load on a 286, so there is nothing for "
               "the other rules to shake";
    }
    // "clobber,every=3" is refused, since clobber has no count to divide.
    if (mode.every != 1 && !mode.move && !mode.discard && !mode.tasks) {
        return "every=N says how often move, discard and tasks shake, and none of them is asked "
               "for";
    }
    out = mode;
    return std::nullopt;
}

const StrictMode& Strict() {
    State& s = state();
    if (!s.read) {
        s.read = true;
        const char* words = std::getenv(kVariable);
        if (words != nullptr) {
            if (const std::optional<std::string> why = ParseStrictMode(words, s.mode)) {
                std::fprintf(stderr, "%s=%s: %s\n", kVariable, words, why->c_str());
                std::exit(2);
            }
        }
    }
    return s.mode;
}

void SetStrictMode(const StrictMode& mode) {
    State& s = state();
    // Keeps a later Strict() from reading the environment over this mode.
    s.read = true;
    s.mode = mode;
}

bool ShakeDue() {
    const StrictMode& mode = Strict();
    // With every=3, calls 3, 6 and 9 return true. Calls made while both rules are off aren't
    // counted. `every` must not be 0, as it divides.
    return (mode.move || mode.discard) && ++state().shakePoints % mode.every == 0;
}

bool YieldDue() {
    const StrictMode& mode = Strict();
    return mode.tasks && ++state().yieldPoints % mode.every == 0;
}

DWORD GetWinFlags() {
    return Strict().cpu286 ? WF_PMODE | WF_CPU286 | WF_STANDARD
                           : WF_PMODE | WF_CPU386 | WF_ENHANCED;
}

}  // namespace win16
