/* Small FAR PASCAL routines in 16-bit code for the tests of real segments: the table at offset 0
   gives each routine's offset, in the order of Routine in native16_test.cpp (and, after a routine
   whose trap is not its first instruction, the offset of the instruction that traps). The trap
   routines take what they need in the entry registers (CX, SI, DS) and never return. */
    .code16
    .text
    .globl _start
_start:
    .word sub_words, mul_long, nest, read_far, write_far, unbalanced, load_gs, string_copy
    .word load_ss, load_fs
    .word write_ds, write_es, write_fs, write_gs
    .word write_fs_after_call, write_fs_after_call_trap
    .word write_gs_after_call, write_gs_after_call_trap
    .word divide_by_cx, int3, int_3, overflow, overflow_trap, bound_cx, invalid, write_at_si
    .word push_on_cx_si, push_on_cx_si_trap, load_ds_cx, load_fs_then_invalid
    .word load_fs_then_invalid_trap, entry_leftovers, leftovers_after_call, interrupt_21
    .word es_after_call, ds_after_call, ds_after_call_back, steps
    .word clobber_probe, loops_forever, calls_out_forever
    .word leaves_direction_set, leaves_alignment_check_set, irets_with_trap_flag
    .word sets_trap_flag, sets_trap_flag_trap, jumps_to_32_bit_code
    .word reads_unaligned_under_alignment_check, reads_unaligned_under_alignment_check_trap

/* WORD SubWords(WORD a, WORD b): a - b */
sub_words:
    push %bp
    mov %sp, %bp
    mov 8(%bp), %ax
    sub 6(%bp), %ax
    pop %bp
    lret $4

/* DWORD MulLong(WORD a, WORD b): DX:AX */
mul_long:
    push %bp
    mov %sp, %bp
    mov 8(%bp), %ax
    mulw 6(%bp)
    pop %bp
    lret $4

/* WORD Nest(WORD depth, WORD (FAR PASCAL *callback)(WORD)): callback(depth) + depth, with the
   depth kept in SI across the call, which the callee must preserve. */
nest:
    push %bp
    mov %sp, %bp
    push %si
    mov 10(%bp), %si
    push %si
    lcall *6(%bp)
    add %si, %ax
    pop %si
    pop %bp
    lret $6

/* DWORD ReadFar(DWORD far pointer) */
read_far:
    push %bp
    mov %sp, %bp
    lgs 6(%bp), %bx
    mov %gs:(%bx), %eax
    mov %eax, %edx
    shr $16, %edx
    pop %bp
    lret $4

/* VOID WriteFar(DWORD far pointer, WORD value) */
write_far:
    push %bp
    mov %sp, %bp
    lgs 8(%bp), %bx
    mov 6(%bp), %ax
    mov %ax, %gs:(%bx)
    pop %bp
    lret $6

/* Declared with a WORD argument, pops none. */
unbalanced:
    lret

/* WORD LoadGs(WORD selector): returns the selector read back from GS */
load_gs:
    push %bp
    mov %sp, %bp
    mov 6(%bp), %ax
    mov %ax, %gs
    mov %gs, %ax
    pop %bp
    lret $2

/* VOID LoadSs(WORD selector): loads SS from the argument (and never returns with a null one) */
load_ss:
    push %bp
    mov %sp, %bp
    mov 6(%bp), %ax
    mov %ax, %ss
    pop %bp
    lret $2

/* VOID StringCopy(DWORD to, DWORD from, WORD bytes): rep movsb from DS:SI to ES:DI */
string_copy:
    push %bp
    mov %sp, %bp
    push %si
    push %di
    push %ds
    push %es
    mov 6(%bp), %cx
    lds 8(%bp), %si
    les 12(%bp), %di
    cld
    rep movsb
    pop %es
    pop %ds
    pop %di
    pop %si
    pop %bp
    lret $10

/* WORD LoadFs(WORD selector): returns the selector read back from FS */
load_fs:
    push %bp
    mov %sp, %bp
    mov 6(%bp), %ax
    mov %ax, %fs
    mov %fs, %ax
    pop %bp
    lret $2

/* Each writes a byte at offset 1 through a segment register it has not loaded. */
write_ds:
    movb $1, %ds:1
    lret
write_es:
    movb $1, %es:1
    lret
write_fs:
    movb $1, %fs:1
    lret
write_gs:
    movb $1, %gs:1
    lret

/* VOID WriteFsAfterCall(FARPROC callee, WORD selector): loads FS with the selector, far calls
   callee(0) (WORD (FAR PASCAL *)(WORD)), then writes a byte at FS:1. WriteGsAfterCall: GS. */
write_fs_after_call:
    push %bp
    mov %sp, %bp
    mov 6(%bp), %ax
    mov %ax, %fs
    pushw $0
    lcall *8(%bp)
write_fs_after_call_trap:
    movb $1, %fs:1
    pop %bp
    lret $6

write_gs_after_call:
    push %bp
    mov %sp, %bp
    mov 6(%bp), %ax
    mov %ax, %gs
    pushw $0
    lcall *8(%bp)
write_gs_after_call_trap:
    movb $1, %gs:1
    pop %bp
    lret $6

divide_by_cx:
    div %cx
int3:
    int3
int_3:
    int $3
overflow:
    mov $0x7F, %al
    add %al, %al
overflow_trap:
    into
/* DS:SI holds the bounds, two words */
bound_cx:
    bound %cx, (%si)
invalid:
    ud2
write_at_si:
    movb $1, (%si)
/* SS = CX, SP = SI, then a push */
push_on_cx_si:
    mov %cx, %ss
    mov %si, %sp
push_on_cx_si_trap:
    push %ax
load_ds_cx:
    mov %cx, %ds
/* FS = CX, then an invalid instruction: the handler runs with a 16-bit FS */
load_fs_then_invalid:
    mov %cx, %fs
load_fs_then_invalid_trap:
    ud2

/* DWORD EntryLeftovers(): EAX | EBX | EDX | EBP as the far call entered */
entry_leftovers:
    or %ebx, %eax
    or %edx, %eax
    or %ebp, %eax
    mov %eax, %edx
    shr $16, %edx
    lret

/* DWORD LeftoversAfterCall(FARPROC callee): EBX | ECX after callee(0) returned */
leftovers_after_call:
    push %bp
    mov %sp, %bp
    pushw $0
    lcall *6(%bp)
    mov %ebx, %eax
    or %ecx, %eax
    mov %eax, %edx
    shr $16, %edx
    pop %bp
    lret $4

interrupt_21:
    int $0x21

/* WORD EsAfterCall(FARPROC callee, WORD selector): loads ES with the selector, far calls
   callee(selector), returns ES. DsAfterCall: the same with DS (put back before it returns). */
es_after_call:
    push %bp
    mov %sp, %bp
    mov 6(%bp), %ax
    mov %ax, %es
    push %ax
    lcall *8(%bp)
    mov %es, %ax
    pop %bp
    lret $6

ds_after_call:
    push %bp
    mov %sp, %bp
    push %ds
    mov 6(%bp), %ax
    mov %ax, %ds
    push %ax
    lcall *8(%bp)
ds_after_call_back:
    mov %ds, %ax
    pop %ds
    pop %bp
    lret $6

/* WORD Steps(WORD turns): for the instruction counter, a loop of `turns` turns (at least one)
   and one instruction of each kind it must tell apart; returns nothing of use. Its 2 * turns + 20
   instructions take turns + 1 branches: turns - 1 back, the jump to the next instruction, and the
   far return. */
steps:
    push %bp
    mov %sp, %bp
    mov 6(%bp), %cx
1:  dec %cx
    jnz 1b
    jmp 2f
2:  cmp %cx, %cx
    jne 3f
    push %es
    sub $16, %sp
    mov %sp, %di
    push %ss
    pop %es
    mov $16, %cx
    rep stosb
    add $16, %sp
    pop %es
    mov %ss, %ax
    mov %ax, %ss
    mov 6(%bp), %ax
3:  pop %bp
    lret $2
/* DWORD ClobberProbe(FARPROC service): calls service() with 0x5A5A in the high halves of EBX,
   ESI, EDI and EBP and SS in ES; returns what is left in the high half of ESI in AX and ES in
   DX. */
clobber_probe:
    push %bp
    mov %sp, %bp
    push %si
    push %es
    mov $0x5A5A0000, %esi
    push %ss
    pop %es
    lcall *6(%bp)
    mov %esi, %eax
    shr $16, %eax
    mov %es, %dx
    pop %es
    pop %si
    pop %bp
    lret $4

/* A routine that never returns nor calls out. */
loops_forever:
    jmp loops_forever

/* void CallsOutForever(FARPROC service): calls service() for as long as it returns 0. */
calls_out_forever:
    push %bp
    mov %sp, %bp
1:  lcall *6(%bp)
    test %ax, %ax
    jz 1b
    pop %bp
    lret $4

/* Routines that leave flags set that the host's code must not inherit; each returns 0. */
leaves_direction_set:
    xor %ax, %ax
    xor %dx, %dx
    std
    lret
leaves_alignment_check_set:
    pushfl
    orl $0x40000, (%esp)
    popfl
    xor %ax, %ax
    xor %dx, %dx
    lret
/* A return by iret with the trap flag in the flags it pops: the trap comes after the first
   instruction at the return address. */
irets_with_trap_flag:
    pop %ax
    pop %dx
    pushf
    pop %cx
    or $0x100, %cx
    push %cx
    push %dx
    push %ax
    xor %ax, %ax
    xor %dx, %dx
    iret

/* The trap flag set inside the routine: the trap comes after the instruction after popf. */
sets_trap_flag:
    pushf
    pop %ax
    or $0x100, %ax
    push %ax
    popf
    nop
sets_trap_flag_trap:
    lret

/* A far jump to the process's 32-bit code selector, at offset 0. */
jumps_to_32_bit_code:
    ljmp $0x23, $0

/* The alignment check set, then a read of four bytes at an odd offset of the stack. */
reads_unaligned_under_alignment_check:
    pushfl
    orl $0x40000, (%esp)
    popfl
    mov %sp, %bx
reads_unaligned_under_alignment_check_trap:
    movl %ss:1(%bx), %eax
    lret
