// The language run time's start-up code that every module links in: it sets up the module's
// local heap over the rest of its data segment and then calls the library's own start-up
// routine, LibMain, which the module defines.
// Target win16_api: the one form of this header, which both builds compile against.
#pragma once

#include "win16/module.h"

extern "C" {
// The library's start-up routine. Nonzero lets the load go on.
win16::WORD LibMain(win16::HINSTANCE instance, win16::WORD dataSegment, win16::WORD heapSize,
                    win16::DWORD commandLine);

win16::WORD Win16LibEntry(win16::HINSTANCE instance, win16::WORD dataSegment, win16::WORD heapSize,
                          win16::DWORD commandLine);

// Defined by the module's generated export table.
extern const win16::ModuleHeader Win16ModuleHeader;
}
