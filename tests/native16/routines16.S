/* Small FAR PASCAL routines in 16-bit code for the tests of real segments: the table at offset 0
   gives each routine's offset, in the order of Routine in native16_test.cpp. */
    .code16
    .text
    .globl _start
_start:
    .word sub_words, mul_long, nest, read_far, write_far, unbalanced, load_gs, string_copy
    .word load_ss
    .word clobber_probe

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
