/* A 16-bit Windows program that is a small host of the module, run twice at once under Wine's own
   task switching. Each copy loads the module, registers, makes a run object and runs "(e1)(e2)"
   through the action table; inside each raiseEvent it runs a message loop (PeekMessage and
   Yield, twenty turns), as a message box would. The first copy starts the second with WinExec
   from inside its first event, so the second enters the module while the first is inside it.
   Each copy notes in TASKS.LOG when it goes into and out of an event, and writes its verdict to
   TASK1.TXT or TASK2.TXT (the second is the one with a previous instance): "ok" when it got its
   own two events back, with their values, in its own task. Two global atoms make the copies cross
   in the module whatever the scheduler does: the first stays in its first event until the second
   is inside its own, and the second stays there until the first has come out. */
#include "wine_facts.h"

    .code16
    .set GHND, 0x0042
    .set SW_SHOWNORMAL, 1
    .set TURNS_INSIDE_AN_EVENT, 20
    .set EVENTS, 2
    .set PM_REMOVE, 1
    .set OF_WRITE, 1
    .set FILE_END, 2
    .set TURNS_TO_WAIT, 2000000

/* Windows' 16 bytes of instance data come first; InitTask fills them in. */
    .section .dgroup.image, "aw"
    .space 16

    .data
InitTask:           .long __far_InitTask
WaitEvent:          .long __far_WaitEvent
InitApp:            .long __far_InitApp
WinExec:            .long __far_WinExec
LoadLibrary:        .long __far_LoadLibrary
GetProcAddress:     .long __far_GetProcAddress
GlobalAlloc:        .long __far_GlobalAlloc
GlobalLock:         .long __far_GlobalLock
GetCurrentTask:     .long __far_GetCurrentTask
Yield:              .long __far_Yield
Lcreat:             .long __far_Lcreat
Lwrite:             .long __far_Lwrite
Lclose:             .long __far_Lclose
Lopen:              .long __far_Lopen
Llseek:             .long __far_Llseek
PeekMessage:        .long __far_PeekMessage
GlobalAddAtom:      .long __far_GlobalAddAtom
GlobalFindAtom:     .long __far_GlobalFindAtom
GlobalDeleteAtom:   .long __far_GlobalDeleteAtom

program:            .asciz "TWOTASKS.EXE"
module:             .asciz "YXACTIVE.VNX"
registration:       .asciz "GETRUNOBJECTINFOS"
dataSize:           .asciz "GETRUNOBJECTDATASIZE"
create:             .asciz "CREATERUNOBJECT"
command:            .asciz "(e1)(e2)"
firstFile:          .asciz "TASK1.TXT"
secondFile:         .asciz "TASK2.TXT"
logFile:            .asciz "TASKS.LOG"
secondInside:       .asciz "TWOTASKS: the second copy is inside"
firstOut:           .asciz "TWOTASKS: the first copy is out"
goesIn:             .ascii "1 in\r\n"
    .set NOTE_LENGTH, . - goesIn
comesOut:           .ascii "1 out\r\n"
    .set OUT_LENGTH, . - comesOut
good:               .ascii "ok\r\n"
    .set GOOD_LENGTH, . - good
bad:                .ascii "wrong\r\n"
    .set BAD_LENGTH, . - bad

    .balign 2
instance:           .word 0
previous:           .word 0
library:            .word 0
myTask:             .word 0
runHeader:          .long 0
runInfos:           .long 0
run:                .long 0
runCommand:         .long 0
export:             .long 0
raised:             .word 0
turnsLeft:          .long 0
strayEvents:        .word 0
values:             .word 0, 0, 0, 0
message:            .space 18

    .text

/* The far address of export `name` of the module, in `export`. */
.macro EXPORT name
    pushw library
    pushw %ds
    pushw $\name
    lcall *GetProcAddress
    movw %ax, export
    movw %dx, export + 2
.endm

/* A zero-filled global block of `bytes`, locked, in DX:AX. */
.macro GLOBAL_BLOCK bytes
    pushw $GHND
    pushl $\bytes
    lcall *GlobalAlloc
    pushw %ax
    lcall *GlobalLock
.endm

    .globl __appentry
__appentry:
    lcall *InitTask
    testw %ax, %ax
    jz .Lexit
    movw %di, instance
    movw %si, previous
    pushw $0
    lcall *WaitEvent
    pushw instance
    lcall *InitApp
    lcall *GetCurrentTask
    movw %ax, myTask
    cmpw $0, previous
    jne 1f
    pushw %ds
    pushw $logFile
    pushw $0
    lcall *Lcreat
    pushw %ax
    lcall *Lclose
1:

    pushw %ds
    pushw $module
    lcall *LoadLibrary
    cmpw $32, %ax
    jb .Lverdict
    movw %ax, library

    GLOBAL_BLOCK RH_EXTENT
    movw %ax, runHeader
    movw %dx, runHeader + 2
    les runHeader, %bx
    movw $raise_event, %es:RH_RAISE_EVENT(%bx)
    movw %cs, %es:RH_RAISE_EVENT + 2(%bx)
    GLOBAL_BLOCK RUN_INFOS_SIZE
    movw %ax, runInfos
    movw %dx, runInfos + 2
    EXPORT registration
    pushl $0
    pushl runInfos
    lcall *export
    les runInfos, %bx
    les %es:RI_ACTION_TABLE(%bx), %bx
    movl %es:4 * ACT_RUN_COMMAND(%bx), %eax
    movl %eax, runCommand

    EXPORT dataSize
    pushl $0
    pushl $0
    lcall *export
    pushw $GHND
    pushw $0
    pushw %ax
    lcall *GlobalAlloc
    pushw %ax
    lcall *GlobalLock
    movw %ax, run
    movw %dx, run + 2
    les run, %bx
    movl runHeader, %eax
    movl %eax, %es:OH_RUN_HEADER(%bx)
    EXPORT create
    pushl run
    pushl $0
    pushl $0
    lcall *export

    pushl run
    pushw %ds
    pushw $command
    pushl $0
    lcall *runCommand

.Lverdict:
    movw $firstFile, %dx
    cmpw $0, previous
    je 1f
    movw $secondFile, %dx
1:  pushw %ds
    pushw %dx
    pushw $0
    lcall *Lcreat
    movw %ax, %si
    movw $good, %di
    movw $GOOD_LENGTH, %cx
    cmpw $EVENTS, raised
    jne 2f
    cmpw $0, strayEvents
    jne 2f
    cmpw $1, values
    jne 2f
    cmpw $2, values + 2
    je 3f
2:  movw $bad, %di
    movw $BAD_LENGTH, %cx
3:  call write_and_close
.Lexit:
    movw $0x4C00, %ax
    int $0x21

/* Appends the `length` bytes at DS:DI to TASKS.LOG, with this copy's number in the first. */
note:
    movb $'1', %al
    cmpw $0, previous
    je 1f
    movb $'2', %al
1:  movb %al, (%di)
    pushw %ds
    pushw $logFile
    pushw $OF_WRITE
    lcall *Lopen
    movw %ax, %si
    pushw %si
    pushl $0
    pushw $FILE_END
    lcall *Llseek
    call write_and_close
    ret

/* Writes the CX bytes at DS:DI to the file SI and closes it. */
write_and_close:
    pushw %si
    pushw %ds
    pushw %di
    pushw %cx
    lcall *Lwrite
    pushw %si
    lcall *Lclose
    ret

/* Lets the other copy run until the global atom named at DS:DI is there (at most TURNS_TO_WAIT
   turns: enough for a second copy that a loaded machine starts late), then deletes it. The count
   is kept in memory, since Windows keeps only the low halves of the registers across a call. */
wait_for:
    movl $TURNS_TO_WAIT, turnsLeft
1:  pushw %ds
    pushw %di
    lcall *GlobalFindAtom
    testw %ax, %ax
    jnz 2f
    lcall *Yield
    decl turnsLeft
    jnz 1b
    ret
2:  pushw %ax
    lcall *GlobalDeleteAtom
    ret

/* Adds the global atom named at DS:DI. */
announce:
    pushw %ds
    pushw %di
    lcall *GlobalAddAtom
    ret

/* VOID FAR PASCAL raiseEvent(SEGPTR run, WORD code, DWORD parameter): the module calls back on
   this copy's own stack, so SS is its data segment. It notes the value and the task it came in,
   meets the other copy in its first event (the first copy starts the second there), and runs a
   message loop, in which the other copy runs. */
raise_event:
    pushw %bp
    movw %sp, %bp
    pushw %ds
    pushw %si
    pushw %di
    movw %ss, %ax
    movw %ax, %ds
    movw $goesIn, %di
    movw $NOTE_LENGTH, %cx
    call note
    lcall *GetCurrentTask
    cmpw myTask, %ax
    je 1f
    incw strayEvents
1:  movw raised, %bx
    cmpw $EVENTS, %bx
    jae 2f
    shlw $1, %bx
    movw 6(%bp), %ax
    movw %ax, values(%bx)
2:  incw raised
    cmpw $1, raised
    jne 3f
    cmpw $0, previous
    jne 5f
    pushw %ds
    pushw $program
    pushw $SW_SHOWNORMAL
    lcall *WinExec
    movw $secondInside, %di
    call wait_for
    jmp 3f
5:  movw $secondInside, %di
    call announce
    movw $firstOut, %di
    call wait_for
3:  movw $TURNS_INSIDE_AN_EVENT, %si
4:  pushw %ds
    pushw $message
    pushw $0
    pushw $0
    pushw $0
    pushw $PM_REMOVE
    lcall *PeekMessage
    lcall *Yield
    decw %si
    jnz 4b
    movw $comesOut, %di
    movw $OUT_LENGTH, %cx
    call note
    cmpw $0, previous
    jne 6f
    cmpw $1, raised
    jne 6f
    movw $firstOut, %di
    call announce
6:  popw %di
    popw %si
    popw %ds
    popw %bp
    lret $10

    .section .note.GNU-stack, "", @progbits
