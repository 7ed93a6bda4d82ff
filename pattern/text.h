// The pattern text that a run object owns: its buffer in the library's heap, who frees it, and
// how a player step learns that an action run from inside one of its callbacks replaced it.
#pragma once

#include <cstdint>

#include "host/records.h"

namespace yx {

// The buffer as a far pointer into the library's data segment.
SEGPTR patternBuffer(SEGPTR run);

// Frees the text when the run object owns it (patternSize above 0) and writes nothing: for a run
// object that the host frees next, whose fields stay as they are.
void freeOwnedText(SEGPTR run);

// Frees the owned text and installs `buffer` (a near reference, or 0) of `size` bytes.
void replacePatternText(SEGPTR run, WORD buffer, std::int16_t size);

// Watches the run object's text for the length of a scope: replaced() turns true when
// replacePatternText runs for that object meanwhile, however deeply nested.
class TextReplacementWatch {
  public:
    explicit TextReplacementWatch(SEGPTR run);
    ~TextReplacementWatch();
    TextReplacementWatch(const TextReplacementWatch&) = delete;
    TextReplacementWatch& operator=(const TextReplacementWatch&) = delete;
    bool replaced() const { return replaced_; }

  private:
    friend void replacePatternText(SEGPTR, WORD, std::int16_t);
    SEGPTR run_;
    bool replaced_ = false;
    TextReplacementWatch* outer_;
};

}  // namespace yx
