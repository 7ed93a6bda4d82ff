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
// first, since its upper half comes back zeroed, and give DS, ES and GS the host's own data
// selector, so that a selector freed later is never reloaded from them (not the null selector:
// loading it costs several times a live one on some processors); FS belongs to the C library and
// is never touched.
//
// Between the switch of SS:ESP and the far jump, and from the landing until RSP is reloaded, the
// 64-bit code runs on the 16-bit stack pointer: a signal arriving there needs SA_ONSTACK.
//
// 16-bit code that loads FS (the strict mode's clobber loads 0 there) leaves FS's base wrong for
// the C library, whose thread storage it is: while win16_native_fs_mode is set, both landings put
// the host thread's base (win16_native_fs_base) back before any C++ runs, with WRFSBASE (mode 1)
// or arch_prctl (mode 2).

    .set ENTRY_EIP, 0
    .set ENTRY_ESP, 8
    .set ENTRY_SS, 12
    .set ENTRY_DS, 14
    .set ENTRY_ES, 16
    .set ENTRY_ECX, 20
    .set ENTRY_ESI, 24
    .set ENTRY_EDI, 28

    .set FRAME_ESP, 0
    .set FRAME_SS, 4
    .set FRAME_DS, 6
    .set FRAME_ES, 8
    .set FRAME_EIP, 12
    .set FRAME_ESI, 20
    .set FRAME_EDI, 24
    .set FRAME_EBP, 28
    .set FRAME_SERVICE, 32
    .set FRAME_JUNK, 36
    .set FRAME_SIZE, 56            // keeps RSP 16-byte aligned at the call below

    .set SYS_ARCH_PRCTL, 158
    .set ARCH_SET_FS, 0x1002

    .set SAVED_HOST_SS, 8          // from win16_native_saved_rsp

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
    .globl win16_native_fs_base, win16_native_fs_mode
    .hidden win16_native_fs_base, win16_native_fs_mode
    .balign 8
win16_native_fs_base:
    .quad 0
win16_native_fs_mode:
    .byte 0

    .text

// Puts the host thread's FS base back, keeping every register that the landings still need.
restore_fs_base:
    cmpb $1, win16_native_fs_mode(%rip)
    jne 1f
    push %rax
    mov win16_native_fs_base(%rip), %rax
    wrfsbase %rax
    pop %rax
    ret
1:  push %rax
    push %rcx
    push %rdx
    push %rsi
    push %rdi
    push %r11
    mov $SYS_ARCH_PRCTL, %eax
    mov $ARCH_SET_FS, %edi
    mov win16_native_fs_base(%rip), %rsi
    syscall
    pop %r11
    pop %rdi
    pop %rsi
    pop %rdx
    pop %rcx
    pop %rax
    ret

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
    mov ENTRY_ES(%r11), %es
    mov ENTRY_DS(%r11), %ds
    mov ENTRY_ECX(%r11), %ecx
    mov ENTRY_ESI(%r11), %esi
    mov ENTRY_EDI(%r11), %edi
    mov ENTRY_SS(%r11), %ss
    mov ENTRY_ESP(%r11), %esp
    ljmpl *ENTRY_EIP(%r11)
    .size win16_native_enter16, . - win16_native_enter16

// Where a far call returns to (and where the fault handler unwinds to): back on the host stack of
// the innermost win16_native_enter16, and out of it.
    .globl win16_native_return64
    .hidden win16_native_return64
    .type win16_native_return64, @function
win16_native_return64:
    mov %esp, win16_native_return_esp(%rip)
    mov win16_native_saved_rsp(%rip), %rsp
    cmpb $0, win16_native_fs_mode(%rip)
    je 1f
    call restore_fs_base
1:
    pop win16_native_saved_rsp(%rip)
    pop %rcx
    mov %cx, %ss
    mov %cx, %ds
    mov %cx, %es
    mov %cx, %gs
    cld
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
    mov %ss, service_ss(%rip)
    mov SAVED_HOST_SS(%rsp), %rax
    mov %ax, %ss
    sub $FRAME_SIZE, %rsp
    mov service_esp(%rip), %eax
    mov %eax, FRAME_ESP(%rsp)
    mov service_ss(%rip), %ax
    mov %ax, FRAME_SS(%rsp)
    mov %ds, FRAME_DS(%rsp)
    mov %es, FRAME_ES(%rsp)
    mov %esi, FRAME_ESI(%rsp)
    mov %edi, FRAME_EDI(%rsp)
    mov %ebp, FRAME_EBP(%rsp)
    mov %ebx, FRAME_SERVICE(%rsp)
    mov SAVED_HOST_SS + FRAME_SIZE(%rsp), %rax
    mov %ax, %ds
    mov %ax, %es
    mov %ax, %gs
    cld
    cmpb $0, win16_native_fs_mode(%rip)
    je 2f
    call restore_fs_base
2:
    mov %rsp, %rdi
    call win16_native_service
    bt $32, %rax
    jc 1f
    mov %rsp, %r11
    mov %eax, %edx
    shr $16, %edx
    mov FRAME_ESI(%r11), %esi
    mov FRAME_EDI(%r11), %edi
    mov FRAME_EBP(%r11), %ebp
    mov FRAME_DS(%r11), %ds
    mov FRAME_ES(%r11), %es
    mov FRAME_JUNK(%r11), %ebx
    test %ebx, %ebx
    jz 3f
    call clobber
3:
    mov FRAME_SS(%r11), %ss
    mov FRAME_ESP(%r11), %esp
    ljmpl *FRAME_EIP(%r11)
1:
    jmp win16_native_return64
    .size win16_native_dispatch64, . - win16_native_dispatch64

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
