// The library's start-up routine, its exit procedure and the run time's exported stub.
#include "host/data_segment.h"
#include "host/exports.h"

extern "C" win16::WORD LibMain(win16::HINSTANCE instance, win16::WORD, win16::WORD, win16::DWORD) {
    yx::Set(yx::dgroup::Segment(), yx::dgroup::libraryInstance, instance);
    return 1;
}

// Touches no data: the module's resources may already be gone when Windows calls it.
extern "C" win16::WORD WEP(win16::WORD) {
    return 1;
}

extern "C" win16::WORD RUNTIMESTUB() {
    return 0;
}
