// The exports of the host's run-time library stand-in.
#pragma once

#include "win16/module.h"
#include "win16/startup.h"

namespace vnrt {
extern const win16::DataImage kDataImage;
}

extern "C" {
using win16::DWORD;
using win16::SEGPTR;
using win16::WORD;

WORD WEP(WORD);

// The four drawing routines. An image lives under an image context until it is released.
WORD MAKEIMAGE(WORD imageContext, SEGPTR descriptor, SEGPTR packedBitmap);  // 0: no image
WORD PREPAREBITMAP(SEGPTR packedBitmap, WORD imageContext, WORD, WORD);
WORD RELEASEIMAGE(WORD imageContext, WORD image);  // 1 when the image was released
WORD DRAWIMAGE(WORD drawTarget, WORD image, WORD x, WORD y, WORD mode);

// The editor shell's side: image contexts, draw targets it can read back, a count of the calls
// made to each drawing routine (by ordinal), and images refused on purpose.
WORD VNRTOPENCONTEXT();
WORD VNRTCLOSECONTEXT(WORD imageContext);  // the number of images it still held
WORD VNRTOPENTARGET(WORD width, WORD height);
WORD VNRTCLOSETARGET(WORD drawTarget);
DWORD VNRTTARGETPIXEL(WORD drawTarget, WORD x, WORD y);  // 0xRRGGBB
WORD VNRTCALLCOUNT(WORD ordinal);
WORD VNRTFAILIMAGES(WORD fail);
}
