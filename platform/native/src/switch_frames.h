// The byte layouts that the mode switches (switch.S) and their C++ half (call16.cpp) share: the
// entry that a far call into 16-bit code starts from, the frame of a 16-bit caller's state that
// a service call builds on the host stack, and what win16_native_enter16 leaves at
// win16_native_saved_rsp. Macros only, so that the assembler reads the same header; call16.cpp
// checks its structures against every offset here.
#pragma once

// Entry: read by win16_native_enter16. EIP and CS are the m16:32 pointer of its far jump.
#define WIN16_SWITCH_ENTRY_EIP 0
#define WIN16_SWITCH_ENTRY_CS 4
#define WIN16_SWITCH_ENTRY_ESP 8
#define WIN16_SWITCH_ENTRY_SS 12
#define WIN16_SWITCH_ENTRY_DS 14
#define WIN16_SWITCH_ENTRY_ES 16
#define WIN16_SWITCH_ENTRY_ECX 20
#define WIN16_SWITCH_ENTRY_ESI 24
#define WIN16_SWITCH_ENTRY_EDI 28
#define WIN16_SWITCH_ENTRY_SIZE 32

// ServiceFrame: written by win16_native_dispatch64, read back after the service, which set EIP
// and CS (the m16:32 pointer of the far jump back), ESP and JUNK.
#define WIN16_SWITCH_FRAME_ESP 0
#define WIN16_SWITCH_FRAME_SS 4
#define WIN16_SWITCH_FRAME_DS 6
#define WIN16_SWITCH_FRAME_ES 8
#define WIN16_SWITCH_FRAME_EIP 12
#define WIN16_SWITCH_FRAME_CS 16
#define WIN16_SWITCH_FRAME_ESI 20
#define WIN16_SWITCH_FRAME_EDI 24
#define WIN16_SWITCH_FRAME_EBP 28
#define WIN16_SWITCH_FRAME_SERVICE 32
#define WIN16_SWITCH_FRAME_JUNK 36
#define WIN16_SWITCH_FRAME_SIZE 40
// What win16_native_dispatch64 takes off the host stack for the frame: win16_native_saved_rsp
// lies 8 bytes off a 16-byte boundary (a call's return address and eight pushes), so this
// leaves RSP aligned at the call of the service.
#define WIN16_SWITCH_FRAME_ROOM 56

// From win16_native_saved_rsp, past the previous saved RSP: the host's SS.
#define WIN16_SWITCH_SAVED_HOST_SS 8
