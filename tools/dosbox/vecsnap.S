// VECSNAP.COM FILE: writes the interrupt vectors 08h, 1Bh, 23h, 24h and the 8259 interrupt
// mask to FILE as text lines "08 SSSS:OOOO" ... "PIC XX", so that two snapshots taken around
// a program can be compared. Exit status 0, or 1 when the file could not be written.
#include "dosutil.inc"

        .text
        .globl _start
_start:
        FIRST_ARGUMENT
        cmp byte ptr [si], 0
        je fail
        mov [name], si
        cld
        mov di, offset buffer
        mov si, offset vectors
next_vector:
        lodsb
        cmp al, 0
        je vectors_done
        push si
        mov dl, al
        call put_hex8
        mov al, ' '
        stosb
        mov al, dl
        mov ah, 0x35                    // get interrupt vector -> ES:BX
        push di
        int 0x21
        pop di
        mov ax, ds
        push es
        mov es, ax                      // ES back to our segment for stosb
        pop ax
        call put_hex16
        mov al, ':'
        stosb
        mov ax, bx
        call put_hex16
        call put_line_end
        pop si
        jmp next_vector
vectors_done:
        mov ax, 'P' | ('I' << 8)
        stosw
        mov ax, 'C' | (' ' << 8)
        stosw
        in al, PIC_MASK_PORT
        call put_hex8
        call put_line_end

        mov dx, [name]
        mov ah, 0x3C                    // create file
        xor cx, cx
        int 0x21
        jc fail
        mov bx, ax
        mov cx, di
        sub cx, offset buffer
        mov dx, offset buffer
        mov ah, 0x40                    // write
        int 0x21
        jc fail
        mov ah, 0x3E                    // close
        int 0x21
        jc fail
        mov al, 0
        EXIT_WITH
fail:
        mov al, 1
        EXIT_WITH

        HEX_OUTPUT

        .data
vectors: .byte 0x08, 0x1B, 0x23, 0x24, 0

        .bss
name:   .skip 2
buffer: .skip 128
