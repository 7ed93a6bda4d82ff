# The 16-bit run time of a module built by clang -m16: the start-up routine that the Windows 3.1
# loader calls (__libentry), the private stack that every entry thunk switches to, and the far
# call that import thunks and far procedure calls go through.
#
# Compiled code wants SS = DS = ES (pointers to locals are DS-relative) and a stack whose ESP is
# kept whole, so it runs on a 32-bit (B=1) alias selector of DGROUP made here at start-up. An entry
# thunk saves the caller's SS:ESP (putting the pair it replaces on the private stack, so that a
# call back in from a callback nests) and a far call out lowers the private stack's top below
# its live frame and returns to the saved caller's stack, where Windows' code expects to run.
#
# Names the NE linker resolves: __seg_DGROUP (segment fixup), __far_NAME (far address of an
# import), __libentry (the header's CS:IP).

    .code16
    .include "private_stack.inc"

# ---------------------------------------------------------------------------------------------
    .section .bss
    .balign 16
__m16_stack:
    .skip 8192
    .globl __m16_stack_end
__m16_stack_end:

    .balign 4
    .globl __m16_caller_esp, __m16_caller_ss, __m16_alias, __m16_gs_selector
__m16_caller_esp:    .skip 4
__m16_caller_ss:     .skip 2
__m16_alias:         .skip 2
__m16_gs_selector:   .skip 4
__m16_call_target:   .skip 4
__m16_start_command: .skip 4
__m16_start_instance: .skip 2
__m16_start_heap:    .skip 2
__m16_heap_start:    .skip 2
__m16_segment_handle: .skip 2

    .section .data
    .balign 4
    .globl __m16_stack_top
__m16_stack_top:
    .long __m16_stack_end

# ---------------------------------------------------------------------------------------------
    .section .text

# The start-up routine, far-called by the loader once with DI = instance, DS = DGROUP, CX = the
# heap size from the header, ES:SI = the command line. It grows DGROUP to 64 KB so that the local
# heap runs from the end of the module's data to the end of the segment (and the segment never
# has to grow, or move under the stack alias, later), sets up the heap, makes the stack alias and
# calls LibMain(instance, dataSegment, heapSize, commandLine) on the private stack. AX = 0 fails
# the load.
    .globl __libentry
__libentry:
    pushw %bp
    movw %sp, %bp
    pushw %ds
    pushw %gs
    pushw %si
    pushw %di
    movw $__seg_DGROUP, %ax
    movw %ax, %ds
    movw %di, __m16_start_instance
    movw %cx, __m16_start_heap
    movw %si, __m16_start_command
    movw %es, __m16_start_command+2

    pushw %ds
    lcallw *__m16_import_GlobalHandle
    movw %ax, __m16_segment_handle
    pushw %ax
    lcallw *__m16_import_GlobalSize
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
    pushw $0x0002                       # GMEM_MOVEABLE
    lcallw *__m16_import_GlobalReAlloc
    testw %ax, %ax
    jz .Lfail
    movw %ds, %ax                       # the segment's base may have changed
    movw %ax, %ds

    pushw %ds
    pushw __m16_heap_start
    pushw $0xFFFF
    lcallw *__m16_import_LocalInit
    testw %ax, %ax
    jz .Lfail

    pushw %ds
    lcallw *__m16_import_AllocSelector
    testw %ax, %ax
    jz .Lfail
    movw %ax, __m16_alias
    pushw %ax
    pushw $0                            # get
    pushw $0
    lcallw *__m16_import_SelectorAccessRights
    orw $0x4000, %ax                    # the big bit: a 32-bit stack
    pushw __m16_alias
    pushw $1                            # set
    pushw %ax
    lcallw *__m16_import_SelectorAccessRights

    ENTER_PRIVATE_STACK
    pushw %ds
    popw %es
    cld
    pushl __m16_start_command
    movzwl __m16_start_heap, %eax
    pushl %eax
    movw %ds, %ax
    movzwl %ax, %eax
    pushl %eax
    movzwl __m16_start_instance, %eax
    pushl %eax
    calll LibMain
    addl $16, %esp
    LEAVE_PRIVATE_STACK
    jmp .Ldone
.Lfail:
    xorw %ax, %ax
.Ldone:
    popw %di
    popw %si
    popw %gs
    popw %ds
    popw %bp
    lretw

# Frees the stack alias once the module's exit procedure has returned (called by WEP's thunk on
# the caller's stack, DS = DGROUP).
    .globl __m16_release_alias
__m16_release_alias:
    pushw %ax
    pushw __m16_alias
    lcallw *__m16_import_FreeSelector
    movw $0, __m16_alias
    popw %ax
    retl

# DWORD __m16_call_far(FARPROC target, const void* arguments, DWORD bytes) (cdecl, near): far
# calls `target` on the saved caller's stack with the `bytes` bytes at `arguments` (DS-relative,
# laid out as the PASCAL call's stack: the last argument at the lowest address) pushed, and
# returns DX:AX as one long. The callee pops its arguments.
    .globl __m16_call_far
__m16_call_far:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl __m16_stack_top
    movl %esp, __m16_stack_top
    movl 8(%ebp), %eax
    movl %eax, __m16_call_target
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    movw __m16_caller_ss, %ax
    movl __m16_caller_esp, %edx
    movw %ax, %ss
    movl %edx, %esp
    shrl $1, %ecx
    jz 2f
1:  pushw -2(%esi,%ecx,2)
    decl %ecx
    jnz 1b
2:  lcallw *__m16_call_target
    movw $__seg_DGROUP, %bx
    LOAD_SEGMENT_IF_OTHER %ds, %bx, %cx
    movw %ax, %si                       # ESI is restored below
    FORGET_SEGMENTS
    movw %si, %ax
    movw __m16_alias, %bx
    movw %bx, %ss
    movl __m16_stack_top, %esp
    popl __m16_stack_top
    movw %ds, %bx
    LOAD_SEGMENT_IF_OTHER %es, %bx, %cx
    cld
    shll $16, %edx
    movzwl %ax, %eax
    orl %edx, %eax
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl

    .section .note.GNU-stack, "", @progbits
