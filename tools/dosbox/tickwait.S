// TICKWAIT.COM [N]: waits until the BIOS tick count has changed N times (default 3), so that
// emulated time passes before the next command (DOSBox drops what its serial port still holds
// when it quits at once).
#include "dosutil.inc"

        .text
        .globl _start
_start:
        FIRST_ARGUMENT
        xor cx, cx                      // N from decimal digits
1:      mov al, [si]
        sub al, '0'
        jb 2f
        cmp al, 9
        ja 2f
        mov bl, al
        mov ax, 10
        mul cx
        mov cx, ax
        xor bh, bh
        add cx, bx
        inc si
        jmp 1b
2:      or cx, cx
        jnz 3f
        mov cx, 3
3:      sti
        mov ax, BIOS_DATA_SEGMENT
        mov es, ax
4:      mov ax, es:[BIOS_TICKS]
5:      cmp ax, es:[BIOS_TICKS]
        je 5b
        loop 4b
        mov al, 0
        EXIT_WITH
