// SCRDUMP.COM FILE: writes the active text page to FILE: one byte of columns and one of rows
// (from the BIOS data area), then the character and attribute bytes as they lie in screen
// memory. Exit status 0, or 1 when the file could not be written.
#include "dosutil.inc"

        .equ BIOS_COLUMNS, 0x4A         // word: characters per row
        .equ BIOS_PAGE_OFFSET, 0x4E     // word: the active page's start in screen memory
        .equ BIOS_LAST_ROW, 0x84        // byte: rows - 1 (EGA and later; 0 before)
        .equ DEFAULT_ROWS, 25

        .text
        .globl _start
_start:
        FIRST_ARGUMENT
        cmp byte ptr [si], 0
        je fail
        push ds
        mov ax, BIOS_DATA_SEGMENT
        mov ds, ax
        mov al, [BIOS_COLUMNS]
        mov ah, [BIOS_LAST_ROW]
        inc ah
        cmp ah, 1
        jne 1f
        mov ah, DEFAULT_ROWS
1:      mov bx, [BIOS_PAGE_OFFSET]
        mov dx, 0xB800                  // colour text memory
        cmp byte ptr [BIOS_VIDEO_MODE], MONO_TEXT_MODE
        jne 2f
        mov dx, 0xB000                  // monochrome text memory
2:      pop ds
        mov [layout], ax
        mov [page_offset], bx
        mov [page_segment], dx
        mov dx, si
        mov ah, 0x3C                    // create file
        xor cx, cx
        int 0x21
        jc fail
        mov bx, ax                      // handle
        mov dx, offset layout
        mov cx, 2
        call write
        mov al, [layout]
        mul byte ptr [layout+1]         // cells
        shl ax, 1
        mov cx, ax
        mov dx, [page_offset]
        push ds
        mov ds, [page_segment]
        call write
        pop ds
        mov ah, 0x3E                    // close
        int 0x21
        jc fail
        mov al, 0
        EXIT_WITH
fail:
        mov al, 1
        EXIT_WITH

// Writes CX bytes from DS:DX to handle BX; all of them or the program fails.
write:
        mov ah, 0x40
        push cx
        int 0x21
        pop cx
        jc fail
        cmp ax, cx
        jne fail
        ret

        .bss
layout: .skip 2                         // columns, rows
page_offset: .skip 2
page_segment: .skip 2
