// The run time's start-up code, linked into every module: local heap first, then LibMain.
#include "win16/startup.h"

#include "win16/windows.h"

extern "C" win16::WORD Win16LibEntry(win16::HINSTANCE instance, win16::WORD dataSegment,
                                     win16::WORD heapSize, win16::DWORD commandLine) {
    const win16::WORD heapStart =
        win16::LocalHeapStart(Win16ModuleHeader.data->size, Win16ModuleHeader.heapStart);
    if (!win16::LocalInit(dataSegment, heapStart, win16::kLocalHeapLast)) {
        return 0;
    }
    return LibMain(instance, dataSegment, heapSize, commandLine);
}
