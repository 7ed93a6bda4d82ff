// The exports of the Wine check's host-callback module (HOSTCB.def): the host's two run-time
// callbacks, which keep what they are told, and the calls that read it back.
#pragma once

#include "host/records.h"
#include "win16/windows.h"

extern "C" {
win16::WORD WEP(win16::WORD);
yx::RaiseEventCallback RAISEEVENT;
yx::GetExpressionParameterCallback GETEXPRESSIONPARAMETER;
// The number of events raised (the first 64 are kept).
win16::WORD EVENTCOUNT();
// The condition code, parameter and run object of the event `index` (0 first); 0 past the end.
win16::WORD EVENTCODE(win16::WORD index);
win16::DWORD EVENTPARAMETER(win16::WORD index);
win16::DWORD EVENTRUN(win16::WORD index);
// Sets what GETEXPRESSIONPARAMETER gives from now on; returns 1.
win16::WORD SETPARAMETER(win16::DWORD value);
// How often GETEXPRESSIONPARAMETER was called.
win16::WORD PARAMETERCALLS();
}
