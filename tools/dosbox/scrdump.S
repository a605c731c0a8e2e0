// SCRDUMP.COM FILE: writes the 80x25 text screen, character and attribute bytes as they lie
// in screen memory (4000 bytes), to FILE. Exit status 0, or 1 when the file could not be
// written.
#include "dosutil.inc"

        .equ SCREEN_BYTES, 80 * 25 * 2

        .text
        .globl _start
_start:
        FIRST_ARGUMENT
        cmp byte ptr [si], 0
        je fail
        mov dx, si
        mov ah, 0x3C                    // create file
        xor cx, cx
        int 0x21
        jc fail
        mov bx, ax                      // handle
        push ds
        mov ax, BIOS_DATA_SEGMENT
        mov ds, ax
        mov dx, 0xB800                  // colour text memory
        cmp byte ptr [BIOS_VIDEO_MODE], MONO_TEXT_MODE
        jne 1f
        mov dx, 0xB000                  // monochrome text memory
1:      mov ds, dx
        xor dx, dx
        mov cx, SCREEN_BYTES
        mov ah, 0x40                    // write
        int 0x21
        pop ds
        jc fail
        cmp ax, SCREEN_BYTES
        jne fail
        mov ah, 0x3E                    // close
        int 0x21
        jc fail
        mov al, 0
        EXIT_WITH
fail:
        mov al, 1
        EXIT_WITH
