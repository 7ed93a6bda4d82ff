// The lint of pattern text: what only the text can tell. It finds every byte that the player or
// the interpreter passes over without effect, with its position, what it does instead and the
// likely mend, and, for a pattern file, what loading does to its bytes and where the player
// stops. What a pattern then does is the module's to say: the tools play it through the module
// (pattern_tools.h), and a test holds this reading to the module on the fuzz corpus.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace morphel {

// One finding, its position written into its message ("text byte 1: upper-case R does nothing:
// did you mean r?"). Findings of one `kind` are one slip repeated.
struct LintFinding {
    // What it is about: loading's translation of the file, bytes that do nothing, or why the
    // player never ends.
    enum class Topic { Loading, Bytes, Ending } topic = Topic::Bytes;
    std::size_t at = 0;
    std::string place;  // "text byte 1", as the message opens
    std::string kind;
    std::string message;
};

// Bytes that do nothing: without them the module does exactly what it does with them.
struct IgnoredBytes {
    std::size_t at = 0, count = 0;
};

struct CommandLint {
    std::vector<LintFinding> findings;
    std::vector<IgnoredBytes> ignored;
};

// A text as "Run Command" applies it: the whole text in one call, up to its first zero byte.
// Blanks between commands and parentheses are ignored without a word: they are how such texts
// are written.
CommandLint lintCommandText(const std::string& text);

struct PatternLint {
    bool refused = false;  // too long for a text: Load Pattern keeps none
    std::string text;      // what Load Pattern leaves in memory
    std::vector<LintFinding>
        findings;  // loading's, then each group's, then why the end never comes
    std::vector<IgnoredBytes> ignored;  // in text bytes
    int closedGroups = 0;               // what "Count Commands" counts
    int groupsPassed = 0;        // the closed groups the player plays before it ends or stops
    bool ends = false;           // the end event comes, in frame groupsPassed + 1
    bool playsUnclosed = false;  // after them, a last group that is never closed plays
    std::string stop;            // why the end never comes, when it does not
};

// A pattern file as "Load Pattern" reads it and the player plays it.
PatternLint lintPatternFile(const std::string& fileBytes);

// The messages, each kind once, at its first place: "... (and 4 more like it, the last at text
// byte 30)".
std::vector<std::string> folded(const std::vector<LintFinding>& findings);

// How a byte is named in messages: "a blank", "a line feed (LF)", "'x'", "the byte 0xE9".
std::string shownByte(unsigned char c);

}  // namespace morphel
