# The smallest module that exercises every kind of NE fixup under Wine's loader: a start-up
# routine and WEP that succeed, and two exports that return, from DGROUP (reached through a
# segment fixup), the far addresses that the loader wrote there for an export and an import.
    .code16
    .text
    .globl __libentry
__libentry:
    movw $1, %ax
    lretw

    .globl __export_WEP
__export_WEP:
    movw $1, %ax
    lretw $2

    .globl __export_FARTOWEP
__export_FARTOWEP:
    movw $__seg_DGROUP, %ax
    movw %ax, %es
    movw %es:far_wep, %ax
    movw %es:far_wep + 2, %dx
    lretw

    .globl __export_FARTOIMPORT
__export_FARTOIMPORT:
    movw $__seg_DGROUP, %ax
    movw %ax, %es
    movw %es:far_import, %ax
    movw %es:far_import + 2, %dx
    lretw

    .data
far_wep:
    .long __far_WEP
far_import:
    .long __far_GetVersion
