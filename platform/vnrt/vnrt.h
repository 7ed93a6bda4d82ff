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

// What the drawing routines were handed, for checking a caller: the place of the last call to a
// routine (by ordinal) in the order of all calls, 0 for none; the mode of the last DRAWIMAGE;
// byte `index` of the descriptor as the last MAKEIMAGE found it (0xFFFF past its 24 bytes);
// 1 when the bitmap that the last MAKEIMAGE was handed was still there at the last DRAWIMAGE.
DWORD VNRTCALLORDER(WORD ordinal);
WORD VNRTDRAWMODE();
WORD VNRTDESCRIPTORBYTE(WORD index);
WORD VNRTBITMAPATDRAW();
// The result that RELEASEIMAGE gives for an image it releases, 1 until told otherwise.
WORD VNRTRELEASERESULT(WORD result);
}
