// CELLATTR.COM XX: gives the screen cell under the cursor the attribute XX (hex), keeping its
// character, so that the next program finds those colours at the cursor. Exit status 0, or 1
// without an argument.
#include "dosutil.inc"

        .text
        .globl _start
_start:
        FIRST_ARGUMENT
        cmp byte ptr [si], 0
        je fail
        call read_hex8
        mov dl, al
        mov ah, 0x0F                    // active page -> BH
        int 0x10
        mov ah, 0x08                    // character and attribute at the cursor -> AL, AH
        int 0x10
        mov bl, dl
        mov cx, 1
        mov ah, 0x09                    // write AL with attribute BL, CX times, at the cursor
        int 0x10
        mov al, 0
        EXIT_WITH
fail:
        mov al, 1
        EXIT_WITH

        HEX_INPUT
