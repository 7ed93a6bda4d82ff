/* Small FAR PASCAL routines in 16-bit code for the tests of real segments: the table at offset 0
   gives each routine's offset, in the order of Routine in native16_test.cpp. */
    .code16
    .text
    .globl _start
_start:
    .word sub_words, mul_long, nest, read_far, write_far, unbalanced, load_gs, string_copy
    .word load_ss, steps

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
