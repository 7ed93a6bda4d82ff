// The pattern player, its actions, the five conditions and the two counting expressions.
//
// Every read of the text stays inside the first patternSize bytes of the buffer: a position
// that has wrapped below 0 reads as a character other than "(", so the player stalls there
// instead of reading outside the buffer.
#include "pattern/player.h"

#include <algorithm>

#include "host/exports.h"
#include "host/objects.h"
#include "host/run_data.h"
#include "pattern/interpreter.h"
#include "pattern/text.h"

namespace yx {
namespace {

namespace rd = run_data;
using std::int16_t;
using std::int32_t;

// The first `size` bytes of the text, mapped once for a pass that calls no one.
FarSpan mapText(SEGPTR run, int16_t size) {
    return FarSpan::map(patternBuffer(run), 0, static_cast<DWORD>(size), win16::Access::Read);
}

// Copies the group that starts after the "(" at `open` into commandBuffer, up to its ")" or the
// end of the text. A group longer than the buffer keeps its first characters. Returns the
// number of characters the group holds, whether kept or not.
int32_t copyGroup(SEGPTR run, const FarSpan& text, int16_t open, int16_t size) {
    const FarSpan buffer =
        FarSpan::map(run, rd::commandBuffer.offset, rd::commandBuffer.size, win16::Access::Write);
    const DWORD first = static_cast<DWORD>(open + 1);
    const DWORD length = text.find(first, static_cast<DWORD>(size) - first, ')') - first;
    const DWORD kept = length < DWORD{rd::kCommandCapacity} ? length : rd::kCommandCapacity;
    buffer.copyFrom(0, text, first, kept);
    buffer.storeByte(kept, 0);
    Set(run, rd::commandLength, static_cast<int16_t>(kept));
    return static_cast<int32_t>(length);
}

struct Scan {
    int32_t closedGroups = 0;
    int16_t foundAt = -1;  // the "(" of the wanted group, or -1
};

// The group scan over the first `limit` bytes. `wanted` is the group number to look for, or 0.
Scan scanGroups(SEGPTR run, int16_t limit, int32_t wanted) {
    Scan scan;
    if (limit <= 0) {
        return scan;
    }
    const FarSpan text = mapText(run, limit);
    const auto end = static_cast<DWORD>(limit);
    for (DWORD from = 0;;) {
        const DWORD open = text.find(from, end - from, '(');
        if (open == end) {
            return scan;
        }
        if (scan.closedGroups + 1 == wanted) {
            scan.foundAt = static_cast<int16_t>(open);
            return scan;
        }
        const DWORD close = text.find(open + 1, end - (open + 1), ')');
        if (close == end) {
            return scan;
        }
        ++scan.closedGroups;
        from = close + 1;
    }
}

void setState(SEGPTR run, PatternState state) {
    Set(run, rd::patternState, WORD{state});
}

DWORD holds(bool condition) {
    return condition ? 1 : 0;
}

}  // namespace

void playerStep(SEGPTR run) {
    const int16_t pos = Get(run, rd::patternPos);
    const int16_t size = Get(run, rd::patternSize);
    if (pos == size) {
        if (raiseEvent(run, kPatternEndCode, 0)) {
            setState(run, kIdle);
        }
        return;
    }
    if (pos < 0 || pos >= size) {
        return;
    }
    const FarSpan text = mapText(run, size);
    if (text.loadByte(static_cast<DWORD>(pos)) != '(') {
        return;
    }
    Set(run, rd::patternPos, static_cast<int16_t>(pos + 1));
    const int32_t groupLength = copyGroup(run, text, pos, size);
    // An action run from inside an "e" callback that replaced the text has set the position for
    // the new text; advancing it by the old group's length would land at random in the new one.
    TextReplacementWatch watch(run);
    if (!interpretCommands(run, run, rd::commandBuffer.offset,
                           static_cast<WORD>(Get(run, rd::commandLength)))) {
        return;
    }
    if (!watch.replaced()) {
        const int16_t now = Get(run, rd::patternPos);
        Set(run, rd::patternPos, static_cast<int16_t>(now + groupLength + 1));
    }
}

}  // namespace yx

using namespace yx;
namespace rd = yx::run_data;

extern "C" win16::WORD ACTRUNPATTERN(SEGPTR run, DWORD, DWORD) {
    setState(run, kRunning);
    return 0;
}

extern "C" win16::WORD ACTSTOPPATTERN(SEGPTR run, DWORD, DWORD) {
    setState(run, kIdle);
    Set(run, rd::resetReference, WORD{1});
    return 0;
}

extern "C" win16::WORD ACTRESTARTPATTERN(SEGPTR run, DWORD, DWORD) {
    setState(run, kRunning);
    Set(run, rd::resetReference, WORD{1});
    Set(run, rd::patternPos, std::int16_t{0});
    return 0;
}

extern "C" win16::WORD ACTPATTERNPOSITION(SEGPTR run, DWORD group, DWORD) {
    const Scan scan = scanGroups(run, Get(run, rd::patternSize), static_cast<std::int32_t>(group));
    if (scan.foundAt >= 0) {
        Set(run, rd::patternPos, scan.foundAt);
    }
    return 0;
}

extern "C" DWORD CNDPATTERNLOADED(SEGPTR run, DWORD, DWORD) {
    return holds(Get(run, rd::patternLoaded) == 1);
}

extern "C" DWORD CNDPATTERNRUNNING(SEGPTR run, DWORD, DWORD) {
    return holds(Get(run, rd::patternState) == kRunning);
}

extern "C" DWORD CNDPATTERNRECORDING(SEGPTR run, DWORD, DWORD) {
    return holds(Get(run, rd::patternState) == kRecording);
}

extern "C" DWORD CNDPATTERNEVENT(SEGPTR run, DWORD id, DWORD) {
    return holds(static_cast<std::int32_t>(id) == Get(run, rd::lastEventId));
}

extern "C" DWORD CNDPATTERNEND(SEGPTR, DWORD, DWORD) {
    return 1;
}

extern "C" DWORD EXPCOUNTCOMMANDS(SEGPTR run, DWORD) {
    return static_cast<DWORD>(scanGroups(run, Get(run, rd::patternSize), 0).closedGroups);
}

extern "C" DWORD EXPPATTERNPOSITION(SEGPTR run, DWORD) {
    const std::int16_t limit = std::min(Get(run, rd::patternPos), Get(run, rd::patternSize));
    return static_cast<DWORD>(scanGroups(run, limit, 0).closedGroups + 1);
}
