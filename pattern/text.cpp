// Ownership of the pattern text.
#include "pattern/text.h"

#include "host/run_data.h"

namespace yx {
namespace {

// The watches of the player steps now in progress, innermost first. There is one thread, and
// the chain lives on the stack of those steps.
TextReplacementWatch* innermostWatch = nullptr;

}  // namespace

SEGPTR patternBuffer(SEGPTR run) {
    return win16::NearToFar(Get(run, run_data::patternText));
}

void freeOwnedText(SEGPTR run) {
    if (Get(run, run_data::patternSize) > 0) {
        win16::LocalFree(Get(run, run_data::patternText));
    }
}

void replacePatternText(SEGPTR run, WORD buffer, std::int16_t size) {
    freeOwnedText(run);
    Set(run, run_data::patternText, buffer);
    Set(run, run_data::patternSize, size);
    for (TextReplacementWatch* w = innermostWatch; w != nullptr; w = w->outer_) {
        if (w->run_ == run) {
            w->replaced_ = true;
        }
    }
}

TextReplacementWatch::TextReplacementWatch(SEGPTR run) : run_(run), outer_(innermostWatch) {
    innermostWatch = this;
}

TextReplacementWatch::~TextReplacementWatch() {
    innermostWatch = outer_;
}

}  // namespace yx
