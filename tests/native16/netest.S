/* The code and data of the NE loader's test module (NETEST.def): each export a FAR PASCAL
   routine that loads its own data segment through a segment fixup. */
    .code16

    .section .data
    .globl data_marker
data_marker:
    .word 0x1234
start_di:    .word 0
start_cx:    .word 0
start_ds:    .word 0
/* Far pointers the loader fills: an import by ordinal and an entry of this module. */
lstrlen_ptr: .long __far_lstrlen
own_subwords: .long __far_SUBWORDS
wep_hook:    .long 0

    .section .text

/* LibEntry: DI = instance, CX = heap size, DS = the data segment. */
    .globl __libentry
__libentry:
    push %ds
    mov $__seg_DGROUP, %ax
    mov %ax, %ds
    mov %di, start_di
    mov %cx, start_cx
    pop %ax
    mov %ax, start_ds
    mov $1, %ax
    lret

/* WORD SUBWORDS(WORD a, WORD b): a - b */
    .globl __export_SUBWORDS
__export_SUBWORDS:
    push %bp
    mov %sp, %bp
    mov 8(%bp), %ax
    sub 6(%bp), %ax
    pop %bp
    lret $4

/* DWORD STARTREGISTERS(): CX in DX, DI in AX as the start-up routine found them; or 0 when DS
   then was not the data segment. */
    .globl __export_STARTREGISTERS
__export_STARTREGISTERS:
    push %ds
    mov $__seg_DGROUP, %ax
    mov %ax, %ds
    mov start_ds, %dx
    cmp %ax, %dx
    jne 1f
    mov start_cx, %dx
    mov start_di, %ax
    pop %ds
    lret
1:  xor %ax, %ax
    xor %dx, %dx
    pop %ds
    lret

/* WORD TEXTLENGTH(DWORD text): KERNEL's lstrlen through the imported far pointer. */
    .globl __export_TEXTLENGTH
__export_TEXTLENGTH:
    push %bp
    mov %sp, %bp
    push %ds
    mov $__seg_DGROUP, %ax
    mov %ax, %ds
    pushl 6(%bp)
    lcall *lstrlen_ptr
    pop %ds
    pop %bp
    lret $4

/* DWORD OWNSUBWORDS(): the far pointer to SUBWORDS that the loader put in the data segment. */
    .globl __export_OWNSUBWORDS
__export_OWNSUBWORDS:
    push %ds
    mov $__seg_DGROUP, %ax
    mov %ax, %ds
    mov own_subwords, %ax
    mov own_subwords+2, %dx
    pop %ds
    lret

/* VOID SETWEPHOOK(DWORD callback): WEP calls callback(its argument) */
    .globl __export_SETWEPHOOK
__export_SETWEPHOOK:
    push %bp
    mov %sp, %bp
    push %ds
    mov $__seg_DGROUP, %ax
    mov %ax, %ds
    mov 6(%bp), %eax
    mov %eax, wep_hook
    pop %ds
    pop %bp
    lret $4

/* WORD WEP(WORD exitType) */
    .globl __export_WEP
__export_WEP:
    push %bp
    mov %sp, %bp
    push %ds
    mov $__seg_DGROUP, %ax
    mov %ax, %ds
    cmpl $0, wep_hook
    je 1f
    push 6(%bp)
    lcall *wep_hook
1:  mov $1, %ax
    pop %ds
    pop %bp
    lret $2

/* WORD READDATA(WORD offset): the word at that offset of the data segment */
    .globl __export_READDATA
__export_READDATA:
    push %bp
    mov %sp, %bp
    push %ds
    push %bx
    mov $__seg_DGROUP, %ax
    mov %ax, %ds
    mov 6(%bp), %bx
    mov (%bx), %ax
    pop %bx
    pop %ds
    pop %bp
    lret $2

    .section .note.GNU-stack, "", @progbits
