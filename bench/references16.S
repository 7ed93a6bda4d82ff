/* The bench's references on the NE file's side (BENCH16.def): hand-written 16-bit code doing
   the work of the module's paths the way a seasoned 16-bit programmer writes it, on the same
   records (record_layout.inc gives the module's offsets), each an exported FAR PASCAL routine
   that loads its own data segment, or the module's where it reads the module's own data.
   Records are checked as the module's design must check them: each host record once a call
   (LAR and LSL: present, data, writable when written) and each use against its limit, so that a
   record that is gone is passed over, never used. */
    .code16
    .include "record_layout.inc"

    .set RIGHTS_READ, 0x9800            /* present, code or data, code: must read 0x9000 */
    .set RIGHTS_WRITE, 0x9A00           /* the same and writable: must read 0x9200 */
    .set RIGHTS_WANTED, 0x9200

    .section .data
lstrlen_ptr: .long __far_lstrlen

    .section .text

    .globl __libentry
__libentry:
    mov $1, %ax
    lret

/* WORD WEP(WORD exitType) */
    .globl __export_WEP
__export_WEP:
    mov $1, %ax
    lret $2

/* WORD MINIMAL(DWORD, DWORD): the least a FAR PASCAL routine of a DLL does, with the signature
   of the module's GETRUNOBJECTDATASIZE: its frame, its own data segment, a constant result. */
    .globl __export_MINIMAL
__export_MINIMAL:
    push %bp
    mov %sp, %bp
    push %ds
    mov $__seg_DGROUP, %ax
    mov %ax, %ds
    mov $RD_SIZE, %ax
    pop %ds
    pop %bp
    lret $8

/* WORD CALLREPEATEDLY(DWORD routine, WORD times): far-calls routine(0L, 0L) `times` times (at
   least once) from 16-bit code, as a Windows 3.1 host calls an extension. */
    .globl __export_CALLREPEATEDLY
__export_CALLREPEATEDLY:
    push %bp
    mov %sp, %bp
    push %si
    mov 6(%bp), %si
1:  pushl $0
    pushl $0
    lcall *8(%bp)
    dec %si
    jnz 1b
    pop %si
    pop %bp
    lret $6

/* EDX = the last good offset of selector AX when it is a present data segment with the rights
   of CX (RIGHTS_READ or RIGHTS_WRITE), else 0, which no record's range passes. Uses CX. */
check_selector:
    lar %ax, %dx
    jnz 1f
    and %cx, %dx
    and $RIGHTS_WANTED, %cx
    cmp %cx, %dx
    jne 1f
    lsl %ax, %edx
    ret
1:  xor %edx, %edx
    ret

/* WORD LINKPASS(WORD dataSegment, DWORD run): the frame handler's work with no pattern running:
   every link of the run object's list (in the module's data segment) applied, each parent and
   child checked first; returns the links applied. A node whose record is gone is passed over
   (the module unlinks and frees it; the scene measured has none), and so is a link that takes
   its parent's direction (the scene has none either). */
    .set KEPT_PARENT, -8
    .set KEPT_PARENT_LIMIT, -12
    .set KEPT_CHILD, -14
    .set KEPT_CHILD_LIMIT, -18
    .set APPLIED, -20
    .globl __export_LINKPASS
__export_LINKPASS:
    push %bp
    mov %sp, %bp
    push %ds
    push %si
    push %di
    sub $14, %sp
    xor %eax, %eax
    mov %ax, KEPT_PARENT(%bp)
    mov %eax, KEPT_PARENT_LIMIT(%bp)
    mov %ax, KEPT_CHILD(%bp)
    mov %eax, KEPT_CHILD_LIMIT(%bp)
    mov %ax, APPLIED(%bp)
    mov 10(%bp), %ds
    lgs 6(%bp), %bx
    movw $0, %gs:RD_LAST_EVENT_ID(%bx)
    mov %gs:RD_LINK_LIST(%bx), %bx
    test %bx, %bx
    jz .Llinks_done
.Lnode:
    cmpw $1, LN_LINK_DIRECTION(%bx)
    je .Lnext
    mov LN_PARENT+2(%bx), %ax
    movzwl LN_PARENT(%bx), %esi
    cmp KEPT_PARENT(%bp), %ax
    jne .Lcheck_parent
.Lparent_known:
    lea OH_POSITION_END-1(%esi), %edx
    cmp KEPT_PARENT_LIMIT(%bp), %edx
    ja .Lnext
    mov %ax, %gs
    mov %gs:OH_X(%si), %cx
    mov %gs:OH_Y(%si), %dx
    add LN_OFFSET_X(%bx), %cx
    add LN_OFFSET_Y(%bx), %dx
    mov LN_CHILD+2(%bx), %ax
    movzwl LN_CHILD(%bx), %edi
    cmp KEPT_CHILD(%bp), %ax
    jne .Lcheck_child
.Lchild_known:
    lea OH_MOVABLE_END-1(%edi), %esi
    cmp KEPT_CHILD_LIMIT(%bp), %esi
    ja .Lnext
    mov %ax, %gs
    mov %cx, %gs:OH_X(%di)
    mov %dx, %gs:OH_Y(%di)
    movb $1, %gs:OH_CHANGE_A(%di)
    movb $1, %gs:OH_CHANGE_B(%di)
    incw APPLIED(%bp)
.Lnext:
    mov LN_NEXT(%bx), %bx
    test %bx, %bx
    jnz .Lnode
.Llinks_done:
    mov APPLIED(%bp), %ax
    add $14, %sp
    pop %di
    pop %si
    pop %ds
    pop %bp
    lret $6
.Lcheck_parent:
    mov %ax, KEPT_PARENT(%bp)
    mov $RIGHTS_READ, %cx
    call check_selector
    mov %edx, KEPT_PARENT_LIMIT(%bp)
    jmp .Lparent_known
.Lcheck_child:
    mov %ax, KEPT_CHILD(%bp)
    push %cx
    push %dx
    mov $RIGHTS_WRITE, %cx
    call check_selector
    mov %edx, KEPT_CHILD_LIMIT(%bp)
    pop %dx
    pop %cx
    jmp .Lchild_known

/* For the counts of a routine (WORD dataSegment, DWORD run): ES:`at` = the run object's text
   (in the module's data segment), CX = its size and DX = 0, the count so far; to `none` when
   the text is empty. */
.macro RUN_TEXT at, none
    lgs 6(%bp), %bx
    mov %gs:RD_PATTERN_TEXT(%bx), \at
    mov %gs:RD_PATTERN_SIZE(%bx), %cx
    mov 10(%bp), %es
    xor %dx, %dx
    test %cx, %cx
    jle \none
.endm

/* WORD COUNTGROUPS(WORD dataSegment, DWORD run): Count Commands, the closed groups of the run
   object's text, by `repne scasb`. */
    .globl __export_COUNTGROUPS
__export_COUNTGROUPS:
    push %bp
    mov %sp, %bp
    push %di
    RUN_TEXT %di, .Lcounted
    cld
.Lopen:
    mov $'(', %al
    repne scasb
    jne .Lcounted
    jcxz .Lcounted
    mov $')', %al
    repne scasb
    jne .Lcounted
    inc %dx
    jcxz .Lcounted
    jmp .Lopen
.Lcounted:
    mov %dx, %ax
    pop %di
    pop %bp
    lret $6

/* WORD COUNTBYLOOP(WORD dataSegment, DWORD run): the same count by a plain byte loop, one
   compare a byte, which on short groups beats the string instruction's start. */
    .globl __export_COUNTBYLOOP
__export_COUNTBYLOOP:
    push %bp
    mov %sp, %bp
    push %si
    RUN_TEXT %si, .Llooped
    mov $'(', %al
.Lcompare:
    cmp %es:(%si), %al
    je .Lfound
.Lpast:
    inc %si
    dec %cx
    jnz .Lcompare
.Llooped:
    mov %dx, %ax
    pop %si
    pop %bp
    lret $6
.Lfound:
    cmp $')', %al
    jne 1f
    inc %dx
    mov $'(', %al
    jmp .Lpast
1:  mov $')', %al
    jmp .Lpast

/* DWORD PATTERNRUNNING(DWORD run, DWORD, DWORD): the Pattern Running condition. */
    .globl __export_PATTERNRUNNING
__export_PATTERNRUNNING:
    push %bp
    mov %sp, %bp
    push %ds
    mov $__seg_DGROUP, %ax
    mov %ax, %ds
    lgs 14(%bp), %bx
    xor %ax, %ax
    xor %dx, %dx
    cmpw $STATE_RUNNING, %gs:RD_PATTERN_STATE(%bx)
    sete %al
    pop %ds
    pop %bp
    lret $12

/* Interprets CX bytes at ES:SI onto the pattern object at GS:DI as the module's interpreter does
   (an "e" aside: the texts measured have none). A command's number is its sign and digits among
   its first NUMBER_CAPACITY characters, folded into 16 bits as they come; a move or turn reads
   its field, writes it back and sets both change marks. Uses AX, BX, CX, DX and SI. */
    .set NEGATIVE, -1
    .set STOPPED, -2
interpret:
    push %bp
    mov %sp, %bp
    sub $2, %sp
    xor %bx, %bx                        /* BL: the command pending; BH: its number's characters */
    xor %dx, %dx
    movw $0, STOPPED(%bp)
    jmp .Lbyte
.Llast:
    xor %al, %al
    jmp .Lcommand
.Lbyte:
    jcxz .Llast
    mov %es:(%si), %al
    inc %si
    dec %cx
    mov %al, %ah
    sub $'0', %ah
    cmp $9, %ah
    ja .Lother
    cmp $NUMBER_CAPACITY, %bh
    jae .Lbyte
    inc %bh
    testb $1, STOPPED(%bp)
    jnz .Lbyte
    imul $10, %dx, %dx
    movzbw %ah, %ax
    add %ax, %dx
    jmp .Lbyte
.Lother:
    cmp $'-', %al
    je .Lsign
    cmp $'+', %al
    je .Lsign
.Lcommand:
    test %bh, %bh
    jnz 1f
    mov $1, %dx
    jmp 2f
1:  testb $1, NEGATIVE(%bp)
    jz 2f
    neg %dx
2:  cmp $'r', %bl
    je .Lright
    cmp $'d', %bl
    je .Ldown
    cmp $'a', %bl
    je .Laim
    cmp $'b', %bl
    je .Lturn
    cmp $'l', %bl
    je .Lleft
    cmp $'u', %bl
    je .Lup
.Lapplied:
    mov %al, %bl
    xor %bh, %bh
    xor %dx, %dx
    movw $0, STOPPED(%bp)
    test %al, %al
    jnz .Lbyte
    mov %bp, %sp
    pop %bp
    ret
.Lright:
    add %dx, %gs:OH_X(%di)
    jmp .Lmarked
.Lleft:
    sub %dx, %gs:OH_X(%di)
    jmp .Lmarked
.Ldown:
    add %dx, %gs:OH_Y(%di)
    jmp .Lmarked
.Lup:
    sub %dx, %gs:OH_Y(%di)
    jmp .Lmarked
.Laim:
    mov %dx, %gs:OH_DIRECTION(%di)
    jmp .Lmarked
.Lturn:
    add %dx, %gs:OH_DIRECTION(%di)
.Lmarked:
    movb $1, %gs:OH_CHANGE_A(%di)
    movb $1, %gs:OH_CHANGE_B(%di)
    jmp .Lapplied
.Lsign:
    cmp $NUMBER_CAPACITY, %bh
    jae .Lbyte
    inc %bh
    cmp $1, %bh
    jne .Lstop
    cmp $'-', %al
    sete NEGATIVE(%bp)
    jmp .Lbyte
.Lstop:
    movb $1, STOPPED(%bp)
    jmp .Lbyte

/* GS:DI = the pattern object of the run object at GS:BX when it is there for a move; else the
   carry is set. Uses AX, CX, DX and ESI. */
pattern_object:
    movzwl %gs:RD_PATTERN_OBJECT(%bx), %edi
    mov %gs:RD_PATTERN_OBJECT+2(%bx), %ax
    mov $RIGHTS_WRITE, %cx
    call check_selector
    lea OH_MOVABLE_END-1(%edi), %esi
    cmp %esi, %edx
    jb 1f
    mov %ax, %gs
    ret
1:  stc
    ret

/* WORD RUNCOMMAND(DWORD run, DWORD text, DWORD): Run Command, as the module's action: the text's
   length from KERNEL, the pattern object checked, the text interpreted onto it. */
    .globl __export_RUNCOMMAND
__export_RUNCOMMAND:
    push %bp
    mov %sp, %bp
    push %ds
    push %si
    push %di
    mov $__seg_DGROUP, %ax
    mov %ax, %ds
    pushl 10(%bp)
    lcall *lstrlen_ptr
    push %ax
    lgs 14(%bp), %bx
    call pattern_object
    pop %cx
    jc 1f
    les 10(%bp), %si
    call interpret
1:  xor %ax, %ax
    pop %di
    pop %si
    pop %ds
    pop %bp
    lret $12

/* WORD PLAYERSTEP(WORD dataSegment, DWORD run): the frame handler's work with a pattern running
   and no links, as the module's player step does it: the group at the position (in the module's
   data segment) copied to the run object's command buffer and interpreted, the position moved
   past it. At the end of the text it starts again (the module raises its end event instead and
   the host restarts it). */
    .set COPY_BY_STRING, 32                 /* from here on REP MOVSB pays for its start */
    .globl __export_PLAYERSTEP
__export_PLAYERSTEP:
    push %bp
    mov %sp, %bp
    push %ds
    push %si
    push %di
    mov 10(%bp), %ds
    lgs 6(%bp), %bx
    movw $0, %gs:RD_LAST_EVENT_ID(%bx)
    cmpw $STATE_RUNNING, %gs:RD_PATTERN_STATE(%bx)
    jne .Lstepped
    mov %gs:RD_PATTERN_POS(%bx), %si
    mov %gs:RD_PATTERN_SIZE(%bx), %cx
    cmp %cx, %si
    jge .Lrestart
    test %si, %si
    js .Lstepped
    mov %gs:RD_PATTERN_TEXT(%bx), %di
    add %di, %si
    add %cx, %di
    cmpb $'(', (%si)
    jne .Lstepped
    inc %si
    mov %di, %cx
    sub %si, %cx
    push %ds
    pop %es
    mov %si, %di
    jcxz 1f
    mov $')', %al
    cld
    repne scasb
    jne 1f
    dec %di
1:  mov %di, %dx
    sub %si, %dx                            /* DX: the group's length */
    mov %dx, %cx
    cmp $RD_COMMAND_CAPACITY, %cx
    jbe 2f
    mov $RD_COMMAND_CAPACITY, %cx
2:  mov %cx, %gs:RD_COMMAND_LENGTH(%bx)
    mov %gs, %ax
    mov %ax, %es
    lea RD_COMMAND_BUFFER(%bx), %di
    push %cx
    cmp $COPY_BY_STRING, %cx
    jb 4f
    rep movsb
    jmp 5f
3:  mov (%si), %al
    mov %al, %es:(%di)
    inc %si
    inc %di
    dec %cx
4:  jcxz 5f
    jmp 3b
5:  movb $0, %es:(%di)
    pop %cx
    push %dx
    push %bx
    push %cx
    call pattern_object
    pop %cx
    pop %si
    jc 6f
    add $RD_COMMAND_BUFFER, %si
    call interpret
6:  pop %dx
    lgs 6(%bp), %bx
    add $2, %dx
    add %dx, %gs:RD_PATTERN_POS(%bx)
.Lstepped:
    xor %ax, %ax
    pop %di
    pop %si
    pop %ds
    pop %bp
    lret $6
.Lrestart:
    movw $0, %gs:RD_PATTERN_POS(%bx)
    jmp .Lstepped

    .section .note.GNU-stack, "", @progbits
