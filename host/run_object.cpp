// The run-object services: size, create, destroy, the frame handler and the five services that
// do nothing.
#include <initializer_list>

#include "host/exports.h"
#include "host/run_data.h"
#include "links/links.h"
#include "pattern/player.h"
#include "pattern/recorder.h"
#include "pattern/text.h"

namespace rd = yx::run_data;

// The 1206 bytes include the host's 132-byte header, so the library's own fields start at offset
// 132.
extern "C" win16::WORD GETRUNOBJECTDATASIZE(yx::DWORD, yx::DWORD) {
    return static_cast<win16::WORD>(rd::kSize);
}

extern "C" win16::WORD CREATERUNOBJECT(yx::SEGPTR run, yx::DWORD, yx::DWORD) {
    using namespace yx;
    // Zero means no text and, for linkList, an empty list, so destroying a fresh object frees no
    // node. lastX, lastY, lastDir and the command buffer keep whatever the record held.
    Set(run, rd::patternText, WORD{0});
    Set(run, rd::patternLoaded, WORD{0});
    Set(run, rd::patternState, WORD{kIdle});
    Set(run, rd::patternPos, std::int16_t{0});
    Set(run, rd::patternSize, std::int16_t{0});
    Set(run, rd::resetReference, WORD{1});
    Set(run, rd::lastEventId, std::int16_t{0});
    Set(run, rd::directionMode, std::uint8_t{kAbsolute});
    Set(run, rd::linkList, WORD{0});
    for (const auto field : {rd::selectedParent, rd::selectedChild, rd::distanceObjectA,
                             rd::distanceObjectB, rd::hotSpotObject, rd::patternObject}) {
        Set(run, field, SEGPTR{0});
    }
    return 0;
}

// The fields are left as they are: the host frees the record next.
extern "C" win16::WORD DESTROYRUNOBJECT(yx::SEGPTR run, yx::DWORD) {
    // Needs the record still mapped: the list head is read from it.
    yx::freeLinks(run);
    yx::freeOwnedText(run);
    return 0;
}

extern "C" win16::WORD HANDLERUNOBJECT(yx::SEGPTR run) {
    using namespace yx;
    // Runs before the pattern step, so a parent that moves later is followed next frame: with
    // offset 5, parent 100 puts the child at 105, and a move to 110 shows as 115 only then.
    linkPass(run);
    Set(run, rd::lastEventId, std::int16_t{0});
    // Nothing of run is touched after the step, since a host callback may destroy it.
    switch (Get(run, rd::patternState)) {
        case kRunning:
            playerStep(run);
            break;
        case kRecording:
            recorderStep(run);
            break;
        default:
            break;
    }
    return 0;
}

extern "C" win16::WORD DISPLAYRUNOBJECT(yx::DWORD) {
    return 0;
}
// Links and pattern state survive this call.
extern "C" win16::WORD REINITRUNOBJECT(yx::DWORD) {
    return 0;
}
extern "C" win16::WORD PAUSERUNOBJECT(yx::DWORD) {
    return 0;
}
extern "C" win16::WORD CONTINUERUNOBJECT(yx::DWORD) {
    return 0;
}
extern "C" win16::WORD CHANGERUNDATA(yx::DWORD, yx::DWORD) {
    return 0;
}
