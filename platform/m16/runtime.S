# The 16-bit run time of a module built by clang -m16: the start-up routine that the Windows 3.1
# loader calls (__libentry), the exit procedure (WEP), the private stacks that every entry thunk
# switches to, and the far call that import thunks and far procedure calls go through.
#
# Compiled code wants SS = DS = ES (pointers to locals are DS-relative) and a stack whose ESP is
# kept whole, so it runs on a 32-bit (B=1) alias selector of DGROUP made here at start-up. A
# library's data is one copy for every task, and a task may yield inside a call out (a message
# box in an event action) while another task enters: so each task inside the module has a stack
# of its own in DGROUP (private_stack.inc), found by GetCurrentTask on every entry. An entry
# thunk saves the caller's SS:ESP in a frame at the top of its task's stack; a far call out
# lowers that top below its live frame and returns to the saved caller's stack, where Windows'
# code expects to run.
#
# What Windows 3.1 may do meanwhile, and what keeps the module sound:
# - it moves unfixed blocks in linear memory and does not follow copies of a descriptor: DGROUP
#   is fixed (GlobalFix) so that the alias stays true, and DS and ES are loaded again after
#   every call out;
# - it frees a task's selectors when the task ends, the alias with them when that task made it:
#   every entry, and every return from a call out, checks the alias and makes it again;
# - it may run on a 286 or in standard mode: the start-up routine uses 286 instructions only
#   until GetWinFlags says 386 enhanced mode, and fails the load cleanly otherwise; WEP uses 286
#   instructions and touches nothing that the start-up may not have made.
#
# Names the NE linker resolves: __seg_DGROUP (segment fixup), __far_NAME (far address of an
# import), __libentry (the header's CS:IP).

    .code16
    .include "stack_layout.inc"
    .include "private_stack.inc"

    .set WF_ENHANCED, 0x0020
    .set GMEM_MOVEABLE, 0x0002
    .set RIGHTS_BIG, 0x4000             # SelectorAccessRights' bit for a 32-bit stack
    # LAR's view of the alias, accessed bit aside: present, ring 3, writable data, B set.
    .set ALIAS_RIGHTS_MASK, 0x0040FE00
    .set ALIAS_RIGHTS, 0x0040F200
    .set DGROUP_LIMIT, 0xFFFF

# ---------------------------------------------------------------------------------------------
    .section .bss
    .balign 16
__m16_stacks:
    .skip M16_TASK_STACKS * M16_STACK_BYTES

    .balign 4
    .globl __m16_current_slot, __m16_alias, __m16_gs_selector
__m16_gs_selector:   .skip 4
__m16_call_target:   .skip 4
__m16_start_command: .skip 4
__m16_current_slot:  .skip 2
__m16_alias:         .skip 2
__m16_alias_task:    .skip 2
__m16_start_instance: .skip 2
__m16_start_heap:    .skip 2
__m16_heap_start:    .skip 2
__m16_segment_handle: .skip 2

    .section .data
    .balign 4
    .globl __m16_stacks_in_use
__m16_stacks_in_use:
    .set stack_number, 0
    .rept M16_TASK_STACKS
    .skip SLOT_FLOOR                    # no task, no frame, no top
    .word __m16_stacks + stack_number * M16_STACK_BYTES
    .skip SLOT_SIZE - SLOT_FLOOR - 2
    .set stack_number, stack_number + 1
    .endr

# ---------------------------------------------------------------------------------------------
    .section .text

# The start-up routine, far-called by the loader once with DI = instance, DS = DGROUP, CX = the
# heap size from the header, ES:SI = the command line. It checks the processor and mode first,
# with 286 instructions only; grows DGROUP to 64 KB so that the local heap runs from the end of
# the module's data to the end of the segment; sets up the heap, fixes DGROUP in linear memory,
# makes the stack alias and calls LibMain(instance, dataSegment, heapSize, commandLine) on the
# private stack of the task that loads it. AX = 0 fails the load.
    .globl __libentry
__libentry:
    pushw %bp
    movw %sp, %bp
    pushw %ds
    pushw %si
    pushw %di
    movw $__seg_DGROUP, %ax
    movw %ax, %ds
    movw %di, __m16_start_instance
    movw %cx, __m16_start_heap
    movw %si, __m16_start_command
    movw %es, __m16_start_command+2
    lcallw *__m16_import_GetWinFlags
    RELOAD_DS %bx
    testw $WF_ENHANCED, %ax
    jnz 1f
    xorw %ax, %ax
    jmp .Lreturn
# From here on the processor is a 386 or better.
1:  pushw %gs
    pushw %ds
    lcallw *__m16_import_GlobalHandle
    RELOAD_DS %bx
    movw %ax, __m16_segment_handle
    pushw %ax
    lcallw *__m16_import_GlobalSize
    RELOAD_DS %bx
    # The heap starts where the loader's allocation had put it: the allocation less the heap.
    testw %dx, %dx
    jz 1f
    movw $0xFFFF, %ax
1:  subw __m16_start_heap, %ax
    jc .Lfail
    addw $3, %ax
    andw $0xFFFC, %ax
    movw %ax, __m16_heap_start

    pushw __m16_segment_handle
    pushl $0x10000
    pushw $GMEM_MOVEABLE
    lcallw *__m16_import_GlobalReAlloc
    RELOAD_DS %bx
    testw %ax, %ax
    jz .Lfail

    pushw %ds
    pushw __m16_heap_start
    pushw $0xFFFF
    lcallw *__m16_import_LocalInit
    RELOAD_DS %bx
    testw %ax, %ax
    jz .Lfail

    # The alias is a copy of DGROUP's descriptor, which Windows does not follow when the block
    # moves: fixed, DGROUP stays where the alias says (and DATA FIXED would page-lock it).
    pushw __m16_segment_handle
    lcallw *__m16_import_GlobalFix
    RELOAD_DS %bx

    calll __m16_make_alias
    jc .Lfail
    calll __m16_enter
    jc .Lfail
    SWITCH_TO_PRIVATE_STACK 0
    pushl __m16_start_command
    movzwl __m16_start_heap, %eax
    pushl %eax
    movw %ds, %ax
    movzwl %ax, %eax
    pushl %eax
    movzwl __m16_start_instance, %eax
    pushl %eax
    calll LibMain
    LEAVE_PRIVATE_STACK 16
    jmp .Ldone
.Lfail:
    xorw %ax, %ax
.Ldone:
    popw %gs
.Lreturn:
    popw %di
    popw %si
    popw %ds
    popw %bp
    lretw

# WORD FAR PASCAL WEP(WORD exitType): the exit procedure, on the caller's stack with 286
# instructions only. It frees the stack alias when there is one that is still the module's (the
# start-up may have failed before making it, on a 286 among others) and returns 1.
    .globl __export_WEP
__export_WEP:
    pushw %bp
    movw %sp, %bp
    pushw %ds
    movw $__seg_DGROUP, %ax
    movw %ax, %ds
    cmpw $0, __m16_alias
    je 1f
    # An alias was made, so the processor is a 386.
    calll __m16_alias_is_ours
    jne 1f
    pushw __m16_alias
    lcallw *__m16_import_FreeSelector
    RELOAD_DS %ax
    movw $0, __m16_alias
1:  movw $1, %ax
    popw %ds
    popw %bp
    lretw $2

# ZF set when __m16_alias is DGROUP's 32-bit alias: a live, present, writable data selector with
# the big bit and DGROUP's limit. ECX is used.
__m16_alias_is_ours:
    lar __m16_alias, %ecx
    jnz 1f
    andl $ALIAS_RIGHTS_MASK, %ecx
    cmpl $ALIAS_RIGHTS, %ecx
    jne 1f
    lsl __m16_alias, %ecx
    cmpl $DGROUP_LIMIT, %ecx
1:  retl

# Makes DGROUP's 32-bit alias and keeps it in __m16_alias, with the task that made it (whose end
# frees it) in __m16_alias_task; CF set when no selector can be had. AX, BX, CX, DX and ES are
# used.
__m16_make_alias:
    pushw %ds
    lcallw *__m16_import_AllocSelector
    RELOAD_DS %bx
    testw %ax, %ax
    jz 1f
    movw %ax, __m16_alias
    pushw %ax
    pushw $0                            # get
    pushw $0
    lcallw *__m16_import_SelectorAccessRights
    RELOAD_DS %bx
    orw $RIGHTS_BIG, %ax
    pushw __m16_alias
    pushw $1                            # set
    pushw %ax
    lcallw *__m16_import_SelectorAccessRights
    RELOAD_DS %bx
    lcallw *__m16_import_GetCurrentTask
    movw %ax, __m16_alias_task
    clc
    retl
1:  stc
    retl

# The alias that another task made checked (the task that runs cannot have ended, so the alias
# it made needs no check) and, when that task has ended (its selectors freed) or the selector
# names something else now, made again. CF set when no alias can be had. BX, SI and DI are kept;
# AX, CX, DX and ES are used.
__m16_check_alias:
    calll __m16_alias_is_ours
    jne 2f
    clc
    retl
2:  pushw %bx
    calll __m16_make_alias
    popw %bx
    retl

# The stack of the record at BX emptied: no frame, its top at its end. EAX is used.
.macro EMPTY_STACK
    movw $0, SLOT_FRAME(%bx)
    movzwl SLOT_FLOOR(%bx), %eax
    addl $M16_STACK_BYTES, %eax
    movl %eax, SLOT_TOP(%bx)
.endm

# The entry of the running task, near-called by every entry thunk (and the start-up routine) on
# the caller's stack with the caller's DS: DS = DGROUP, BX = the record of the task's stack (a
# free one, or one of a task that has ended, for a task that has none) made the current one, the
# alias checked, and room for an entry on the stack. Then the entry frame is made (EDX at it, see
# ENTRY_FRAME) for SWITCH_TO_PRIVATE_STACK, the segments forgotten, and ES = DS with the
# direction flag clear as compiled code wants them. CF set when the entry must not run: no stack
# is left for another task, the alias cannot be had, or the stack has less room than an entry
# needs; EDX and ES are used then. EAX and ECX are used. The path of a task that has the first
# stack, enters from outside the module and made the alias runs straight on. What every entry
# does alike is here, once, rather than in each of the thunks.
#
# An entry nested in a call out of the task comes from deeper in the caller's stack than the
# frame it nests in. One that does not finds that frame left without returning (a fault ended the
# calls, or they were unwound): the task's stack starts over, rather than losing the room.
    .globl __m16_enter
__m16_enter:
    movw $__seg_DGROUP, %ax
    LOAD_SEGMENT_IF_OTHER %ds, %ax, %cx
    # GetCurrentTask reads a word of KERNEL's: it keeps DS, and nothing can move meanwhile.
    lcallw *__m16_import_GetCurrentTask
    movw $__m16_stacks_in_use, %bx
    cmpw %ax, SLOT_TASK(%bx)
    jne .Lanother_stack
.Lstack_found:
    cmpw $0, SLOT_FRAME(%bx)
    jne .Linside
.Lframes_checked:
    cmpw %ax, __m16_alias_task
    jne .Lanother_alias
.Lalias_checked:
    movl SLOT_TOP(%bx), %ecx
    movzwl SLOT_FLOOR(%bx), %edx
    subl %edx, %ecx
    movw %ds, %ax
    LOAD_SEGMENT_IF_OTHER %es, %ax, %dx
    cld
    FORGET_SEGMENTS
    # CF is the room's test, which nothing after it changes.
    cmpl $M16_ENTRY_ROOM, %ecx
    jb .Lrefused
    movw %bx, __m16_current_slot
    ENTRY_FRAME
    retl
.Lrefused:
    stc
    retl

.Lanother_stack:
    movw $M16_TASK_STACKS - 1, %cx
1:  addw $SLOT_SIZE, %bx
    cmpw %ax, SLOT_TASK(%bx)
    je .Lstack_found
    loop 1b
    calll __m16_claim_stack
    jc .Lrefused
    jmp .Lstack_found

.Linside:
    movzwl SLOT_FRAME(%bx), %edx
    movw %ss, %cx
    cmpw %cx, FRAME_CALLER_SS(%edx)
    jne .Lframes_checked
    movw %sp, %cx
    addw $ENTER_RETURN_BYTES, %cx       # the thunk's
    cmpw FRAME_CALLER_ESP(%edx), %cx
    jb .Lframes_checked
    pushw %ax
    EMPTY_STACK
    popw %ax
    jmp .Lframes_checked

.Lanother_alias:
    pushw %ax
    calll __m16_check_alias
    popw %ax
    jc .Lrefused
    jmp .Lalias_checked

# A stack for task AX, which has none: BX = its record, a free one or one whose task has ended
# (its frames went with it), with its top at the stack's end; CF set when every stack belongs to
# a live task. AX is kept; CX, DX and ES are used.
__m16_claim_stack:
    pushw %si
    movw %ax, %si
    movw $__m16_stacks_in_use, %bx
    movw $M16_TASK_STACKS, %cx
1:  cmpw $0, SLOT_TASK(%bx)
    je 3f
    addw $SLOT_SIZE, %bx
    loop 1b
    movw $__m16_stacks_in_use, %bx
    movw $M16_TASK_STACKS, %cx
2:  pushw %cx
    pushw %bx
    pushw SLOT_TASK(%bx)
    lcallw *__m16_import_IsTask
    RELOAD_DS %bx
    popw %bx
    popw %cx
    testw %ax, %ax
    jz 3f
    addw $SLOT_SIZE, %bx
    loop 2b
    movw %si, %ax
    popw %si
    stc
    retl
3:  movw %si, SLOT_TASK(%bx)
    EMPTY_STACK
    movw %si, %ax
    popw %si
    clc
    retl

# DWORD __m16_call_far(FARPROC target, const void* arguments, DWORD bytes) (cdecl, near): far
# calls `target` on the saved caller's stack with the `bytes` bytes at `arguments` (DS-relative,
# laid out as the PASCAL call's stack: the last argument at the lowest address) pushed, and
# returns DX:AX as one long. The callee pops its arguments. DI holds the task's stack record
# across the call: Windows' routines keep DI, as they keep SI, BP and DS, in 16 bits.
    .globl __m16_call_far
__m16_call_far:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movw __m16_current_slot, %di
    pushl SLOT_TOP(%di)
    movl %esp, SLOT_TOP(%di)
    movl 8(%ebp), %eax
    movl %eax, __m16_call_target
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    movw SLOT_FRAME(%di), %bx
    lssl FRAME_CALLER_ESP(%bx), %esp
    shrl $1, %ecx
    jz 2f
1:  pushw -2(%esi,%ecx,2)
    decl %ecx
    jnz 1b
2:  lcallw *__m16_call_target
    RELOAD_DS %bx
    movw %di, __m16_current_slot
    movw SLOT_TASK(%di), %bx
    cmpw %bx, __m16_alias_task
    jne .Lcheck_alias_after_call
.Lback_from_call:
    movw %ax, %si                       # ESI is restored below
    FORGET_SEGMENTS
    movw %si, %ax
    movw __m16_alias, %bx
    movw %bx, %ss
    movl SLOT_TOP(%di), %esp
    popl SLOT_TOP(%di)
    movw %ds, %bx
    movw %bx, %es
    cld
    shll $16, %edx
    movzwl %ax, %eax
    orl %edx, %eax
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl
.Lcheck_alias_after_call:
    pushw %dx
    pushw %ax
    calll __m16_check_alias
    popw %ax
    popw %dx
    jmp .Lback_from_call

    .section .note.GNU-stack, "", @progbits
