// The mode switches between the 64-bit host and 16-bit protected-mode code, and back.
//
// 64 -> 16 (win16_native_enter16): the callee-saved registers, the host's SS and the previous
// saved RSP go on the host stack and RSP into win16_native_saved_rsp; SS:ESP, DS, ES, ECX, ESI
// and EDI become the entry's and a far jump through an m16:32 pointer enters the 16-bit code
// segment.
//
// 16 -> 64: a 16-bit far jump carries a 32-bit offset, so it lands on a small stub below 4 GB
// (in the arena, at the host's 64-bit code selector) that jumps on to win16_native_return64 (a
// far call returned) or win16_native_dispatch64 (a service called). Both load RSP from memory
// first, since its upper half comes back zeroed.
//
// No segment register reaches host memory while 16-bit code runs. Every way back to 64-bit code
// gives DS, ES and GS the empty selector (a present segment that holds no byte, as cheap to load
// as any live selector; not the null selector, which costs several times as much on some
// processors). FS keeps the empty selector with the C library's base (wrfsbase sets the base
// only, the empty selector's limit stays, so 16-bit code finds no byte through FS all the same);
// when 16-bit code loaded FS, its base differs, and FS takes the empty selector and that base
// again. So 16-bit code starts with the empty selector in all four (or with a null selector it
// loaded into FS itself, which faults as well), a selector it left in one is never reloaded after
// being freed, and the C library finds its thread storage. DS and ES are
// then loaded with the entry's or the service's caller's own. Nor does a general register carry
// a host value in: EAX, EBX, EDX and EBP start at 0 (AX held the host's SS, the flat data
// selector, which 16-bit code entered at a wrong offset loaded into DS), and EBX and ECX are 0
// after a service, beside its result in DX:AX and the caller's ESI, EDI and EBP.
//
// Between the switch of SS:ESP and the far jump, and from the landing until RSP is reloaded, the
// 64-bit code runs on the 16-bit stack pointer: a signal arriving there needs SA_ONSTACK.
//
// The strict mode's clobber loads 0 into ES, FS and GS after a service, as Windows' own routines
// may: FS's base is then put back by the same test as after 16-bit code that loaded FS.

#include "switch_frames.h"

// The host's flags back: 16-bit code may leave the direction, trap, alignment-check or
// nested-task flag set, and the host's code expects them clear (popfq leaves the interrupt flag
// as it is). The flags come from win16_native_host_flags, HOST_FLAGS but while the step counter
// steps the host's code too, when they keep the trap flag. Needs a host stack below RSP.
    .set HOST_FLAGS, 0x202
.macro TAKE_HOST_FLAGS
    pushq win16_native_host_flags(%rip)
    popfq
.endm

// See the top: `r16` and `r64` are one scratch register's two widths.
.macro TAKE_EMPTY_SELECTORS r16, r64
    mov win16_native_empty_selector(%rip), \r16
    mov \r16, %ds
    mov \r16, %es
    mov \r16, %gs
    rdfsbase \r64
    cmp win16_native_host_fs_base(%rip), \r64
    je .Lfs_kept\@
    mov win16_native_empty_selector(%rip), \r16
    mov \r16, %fs
    mov win16_native_host_fs_base(%rip), \r64
    wrfsbase \r64
.Lfs_kept\@:
.endm


    .bss
    .balign 8
    .globl win16_native_saved_rsp
    .hidden win16_native_saved_rsp
win16_native_saved_rsp:
    .quad 0
    .globl win16_native_return_esp
    .hidden win16_native_return_esp
win16_native_return_esp:
    .long 0
service_esp:
    .long 0
service_ss:
    .word 0
    .balign 8
    .globl win16_native_host_fs_base
    .hidden win16_native_host_fs_base
win16_native_host_fs_base:
    .quad 0
    .globl win16_native_empty_selector
    .hidden win16_native_empty_selector
win16_native_empty_selector:
    .word 0

    .data
    .balign 8
    .globl win16_native_host_flags
    .hidden win16_native_host_flags
win16_native_host_flags:
    .quad HOST_FLAGS

    .text

// uint64_t win16_native_enter16(const Entry* entry): EDX:EAX as the 16-bit code left them.
    .globl win16_native_enter16
    .hidden win16_native_enter16
    .type win16_native_enter16, @function
win16_native_enter16:
    push %rbx
    push %rbp
    push %r12
    push %r13
    push %r14
    push %r15
    xor %eax, %eax
    mov %ss, %ax
    push %rax
    push win16_native_saved_rsp(%rip)
    mov %rsp, win16_native_saved_rsp(%rip)
    mov %rdi, %r11
    mov WIN16_SWITCH_ENTRY_ES(%r11), %es
    mov WIN16_SWITCH_ENTRY_DS(%r11), %ds
    mov WIN16_SWITCH_ENTRY_ECX(%r11), %ecx
    mov WIN16_SWITCH_ENTRY_ESI(%r11), %esi
    mov WIN16_SWITCH_ENTRY_EDI(%r11), %edi
    xor %eax, %eax
    xor %ebx, %ebx
    xor %edx, %edx
    xor %ebp, %ebp
    mov WIN16_SWITCH_ENTRY_SS(%r11), %ss
    mov WIN16_SWITCH_ENTRY_ESP(%r11), %esp
    ljmpl *WIN16_SWITCH_ENTRY_EIP(%r11)
    .size win16_native_enter16, . - win16_native_enter16

// Where a far call returns to (and where the fault handler unwinds to): back on the host stack of
// the innermost win16_native_enter16, and out of it.
    .globl win16_native_return64
    .hidden win16_native_return64
    .type win16_native_return64, @function
win16_native_return64:
    mov %esp, win16_native_return_esp(%rip)
    mov win16_native_saved_rsp(%rip), %rsp
    TAKE_HOST_FLAGS
    pop win16_native_saved_rsp(%rip)
    pop %rcx
    mov %cx, %ss
    TAKE_EMPTY_SELECTORS %cx, %rcx
    shl $32, %rdx
    mov %eax, %eax
    or %rdx, %rax
    pop %r15
    pop %r14
    pop %r13
    pop %r12
    pop %rbp
    pop %rbx
    ret
    .size win16_native_return64, . - win16_native_return64

// Where a 16-bit service stub lands, EBX holding the service number: a frame of the 16-bit
// caller's state on the host stack below the innermost far call, win16_native_service(frame),
// and back to the 16-bit code at the return address and stack pointer that it left in the frame.
// When it asks for an unwind (bit 32 of its result), the innermost far call ends instead.
    .globl win16_native_dispatch64
    .hidden win16_native_dispatch64
    .type win16_native_dispatch64, @function
win16_native_dispatch64:
    mov %esp, service_esp(%rip)
    mov win16_native_saved_rsp(%rip), %rsp
    TAKE_HOST_FLAGS
    mov %ss, service_ss(%rip)
    mov WIN16_SWITCH_SAVED_HOST_SS(%rsp), %rax
    mov %ax, %ss
    sub $WIN16_SWITCH_FRAME_ROOM, %rsp
    mov service_esp(%rip), %eax
    mov %eax, WIN16_SWITCH_FRAME_ESP(%rsp)
    mov service_ss(%rip), %ax
    mov %ax, WIN16_SWITCH_FRAME_SS(%rsp)
    mov %ds, WIN16_SWITCH_FRAME_DS(%rsp)
    mov %es, WIN16_SWITCH_FRAME_ES(%rsp)
    mov %esi, WIN16_SWITCH_FRAME_ESI(%rsp)
    mov %edi, WIN16_SWITCH_FRAME_EDI(%rsp)
    mov %ebp, WIN16_SWITCH_FRAME_EBP(%rsp)
    mov %ebx, WIN16_SWITCH_FRAME_SERVICE(%rsp)
    TAKE_EMPTY_SELECTORS %ax, %rax
    mov %rsp, %rdi
    call win16_native_service
    bt $32, %rax
    jc 1f
    mov %rsp, %r11
    mov %eax, %edx
    shr $16, %edx
    mov WIN16_SWITCH_FRAME_ESI(%r11), %esi
    mov WIN16_SWITCH_FRAME_EDI(%r11), %edi
    mov WIN16_SWITCH_FRAME_EBP(%r11), %ebp
    mov WIN16_SWITCH_FRAME_DS(%r11), %ds
    mov WIN16_SWITCH_FRAME_ES(%r11), %es
    mov WIN16_SWITCH_FRAME_JUNK(%r11), %ebx
    xor %ecx, %ecx
    test %ebx, %ebx
    jz 3f
    call clobber
3:
    mov WIN16_SWITCH_FRAME_SS(%r11), %ss
    mov WIN16_SWITCH_FRAME_ESP(%r11), %esp
    ljmpl *WIN16_SWITCH_FRAME_EIP(%r11)
1:
    jmp win16_native_return64
    .size win16_native_dispatch64, . - win16_native_dispatch64

// void win16_native_take_empty_selectors(): the state that every way back leaves, taken once
// before the first entry into 16-bit code. Loading FS gives it the empty selector's own base,
// which the macro then finds is not the C library's.
    .globl win16_native_take_empty_selectors
    .hidden win16_native_take_empty_selectors
    .type win16_native_take_empty_selectors, @function
win16_native_take_empty_selectors:
    mov win16_native_empty_selector(%rip), %ax
    mov %ax, %fs
    TAKE_EMPTY_SELECTORS %ax, %rax
    ret
    .size win16_native_take_empty_selectors, . - win16_native_take_empty_selectors

// The handler of the processor's fault signals, around win16_native_fault_handler (fault.cpp):
// 16-bit code may have loaded FS, which leaves the C library without its thread storage, so for
// a signal that interrupted code outside the host's code segment FS gets the C library's base for
// the handler, and every signal gets its own base back after it. So does a signal in the host's
// own code that finds FS's base 0, which no thread of the C library has: the clobber's null FS,
// loaded just before the far jump back into 16-bit code, zeroes the base on some processors, and
// that jump faults when its code segment was discarded. The context's CS is at
// win16_native_context_cs_offset of the ucontext_t in RDX.
    .globl win16_native_fault_signal
    .hidden win16_native_fault_signal
    .type win16_native_fault_signal, @function
win16_native_fault_signal:
    // The kernel clears the trap and direction flags for a handler, but not the alignment check
    // that 16-bit code may have set, under which the handler's first unaligned read would trap.
    pushq $HOST_FLAGS
    popfq
    push %rbx
    rdfsbase %rbx
    test %rbx, %rbx
    jz 2f
    mov win16_native_context_cs_offset(%rip), %rax
    movzwl (%rdx,%rax), %eax
    cmp win16_native_host_cs(%rip), %ax
    je 1f
2:  mov win16_native_host_fs_base(%rip), %rax
    wrfsbase %rax
1:
    call win16_native_fault_handler
    wrfsbase %rbx
    pop %rbx
    ret
    .size win16_native_fault_signal, . - win16_native_fault_signal

// What Windows' own routines may leave behind them, with EBX the junk the service chose: the
// high halves of every 32-bit register scrambled (only AX, DX, SI, DI and BP keep their 16 bits),
// BX and CX junk, and 0 in ES, FS and GS.
clobber:
    mov %ebx, %ecx
    and $0xFFFF0000, %ecx
    movzwl %ax, %eax
    or %ecx, %eax
    movzwl %dx, %edx
    or %ecx, %edx
    movzwl %si, %esi
    or %ecx, %esi
    movzwl %di, %edi
    or %ecx, %edi
    movzwl %bp, %ebp
    or %ecx, %ebp
    xor %ecx, %ecx
    mov %cx, %es
    mov %cx, %fs
    mov %cx, %gs
    mov %ebx, %ecx
    rol $16, %ecx
    ret

    .section .note.GNU-stack, "", @progbits
