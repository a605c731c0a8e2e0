// VIDMODE.COM XX: sets the video mode XX (hex) through the BIOS (int 10h, AH = 00h), so that
// the next program starts in it. Exit status 0, or 1 without an argument.
#include "dosutil.inc"

        .text
        .globl _start
_start:
        FIRST_ARGUMENT
        cmp byte ptr [si], 0
        je fail
        call read_hex8
        xor ah, ah                      // set mode AL
        int 0x10
        mov al, 0
        EXIT_WITH
fail:
        mov al, 1
        EXIT_WITH

        HEX_INPUT
