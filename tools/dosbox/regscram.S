// REGSCRAM.COM: a resident helper that makes the services behave as a real PC's may, for the
// program run after it. It chains interrupts 10h, 14h, 16h and 21h and, on the way back,
// writes garbage into the upper halves of EAX, EBX, ECX, EDX, ESI, EDI, EBP and ESP (the low
// halves as the service returned them): real-mode DOS, the BIOS and the drivers keep only the
// 16-bit registers. It also notes whether interrupts were enabled at the first DOS version
// query (int 21h, AH = 30h) and can raise a break at a chosen DOS call.
//
//   REGSCRAM.COM          stays resident
//   REGSCRAM.COM Bxx      the same, and at the first int 21h call with AH = xx (hex) does what
//                         the BIOS does on Ctrl-Break: a 0000h key in the keyboard buffer,
//                         then interrupt 1Bh
//   REGSCRAM.COM Cxx      the same, and at the first int 21h call with AH = xx acts as DOS
//                         finding Ctrl-C: writes "^C" and a line end, then interrupt 23h, then
//                         carries out the call
//   REGSCRAM.COM R        writes what the resident copy saw to the standard output:
//                           IF n        IF (0 or 1) at the first version query, - if none
//                           FIRED n     1 when the break was raised
//                           INT10 XXXX  calls of each interrupt, in hex (its own included)
//                           INT14 XXXX, INT16 XXXX, INT21 XXXX
//                           KEYS n      1 when a key waits in the keyboard buffer
//                           HOOKS XXXX  how many times an int 21h call came back with the
//                                       timer vector 08h no longer as it was at install
//                           T08 SSSS:OOOO  vector 08h as the last of them left it
//                           TPIC XX     the 8259 mask then
//                           TCS SSSS    the code segment that made that call
//                           T08END SSSS:OOOO  vector 08h at the next int 21h call (the one
//                                       that gives it back): what it held all along between
// Exit status 0; 1 for R when no resident copy is found.
#include "dosutil.inc"

        .equ FLAGS_HIGH_IF, 0x02        // IF is bit 9 of FLAGS: bit 1 of its high byte
        .equ NOT_SEEN, 0xFF
        .equ TRAP_BREAK, 'B'
        .equ TRAP_DOS_CTRL_C, 'C'
        .equ TIMER_VECTOR_ADDRESS, 0x08 * 4

        .text
        .globl _start
_start:
        jmp install

// ---- Resident part -------------------------------------------------------------------------

signature:
        .ascii "REGSCRAM"
        .equ SIGNATURE_LENGTH, 8

old10:  .long 0
old14:  .long 0
old16:  .long 0
old21:  .long 0
count10: .word 0
count14: .word 0
count16: .word 0
count21: .word 0
garbage: .word 0x5A5A
if_at_version: .byte NOT_SEEN
trap_kind: .byte 0                      // 0, TRAP_BREAK or TRAP_DOS_CTRL_C
trap_function: .byte 0
fired:  .byte 0
old08:  .long 0                         // vector 08h at install
hooked_now: .byte 0                     // vector 08h not as at install after the last call
hook_count: .word 0
timer_vector: .long 0                   // T08, TPIC, TCS, T08END of the report
timer_mask: .byte 0
timer_caller: .word 0
timer_vector_end: .long 0

// Calls the previous handler as the caller would have: with the caller's flags (IF, DF, the
// rest) in FLAGS and on the stack. Then returns to the caller with scrambled upper halves.
.macro CHAIN old
        push bp
        mov bp, sp
        push word ptr [bp+6]            // the caller's FLAGS, under its CS:IP
        popf
        pop bp
        pushf
        call dword ptr cs:[\old]
        jmp return_scrambled
.endm

hook10:
        inc word ptr cs:[count10]
        CHAIN old10
hook14:
        inc word ptr cs:[count14]
        CHAIN old14
hook16:
        inc word ptr cs:[count16]
        CHAIN old16

hook21:
        inc word ptr cs:[count21]
        cmp ah, 0x30
        jne 1f
        cmp byte ptr cs:[if_at_version], NOT_SEEN
        jne 1f
        push bp
        mov bp, sp
        push ax
        mov al, [bp+7]                  // high byte of the caller's FLAGS
        and al, FLAGS_HIGH_IF
        shr al, 1
        mov cs:[if_at_version], al
        pop ax
        pop bp
1:      cmp byte ptr cs:[trap_kind], 0
        je 2f
        cmp byte ptr cs:[fired], 0
        jne 2f
        cmp ah, cs:[trap_function]
        jne 2f
        call raise_break
2:      cmp byte ptr cs:[hooked_now], 0
        je 3f
        push ds                         // a call while the timer is hooked: what 08h holds
        push ax
        xor ax, ax
        mov ds, ax
        mov ax, ds:[TIMER_VECTOR_ADDRESS]
        mov cs:[timer_vector_end], ax
        mov ax, ds:[TIMER_VECTOR_ADDRESS+2]
        mov cs:[timer_vector_end+2], ax
        pop ax
        pop ds
3:      push bp
        mov bp, sp
        push word ptr [bp+6]            // the caller's FLAGS, under its CS:IP
        popf
        pop bp
        pushf
        call dword ptr cs:[old21]
        call note_timer_hook
        jmp return_scrambled

// After a DOS call: when vector 08h has just been taken from what it was at install, keeps
// it, the 8259 mask and the caller's code segment. Every register and flag is kept.
note_timer_hook:
        pushf
        push ax
        push bx
        push bp
        push ds
        mov bp, sp                      // [bp+10] our return, [bp+12] caller's IP, [bp+14] CS
        xor ax, ax
        mov ds, ax
        mov ax, ds:[TIMER_VECTOR_ADDRESS]
        mov bx, ds:[TIMER_VECTOR_ADDRESS+2]
        cmp ax, cs:[old08]
        jne 1f
        cmp bx, cs:[old08+2]
        jne 1f
        mov byte ptr cs:[hooked_now], 0
        jmp 2f
1:      cmp byte ptr cs:[hooked_now], 0
        jne 2f
        mov byte ptr cs:[hooked_now], 1
        inc word ptr cs:[hook_count]
        mov cs:[timer_vector], ax
        mov cs:[timer_vector+2], bx
        mov ax, [bp+14]
        mov cs:[timer_caller], ax
        in al, PIC_MASK_PORT
        mov cs:[timer_mask], al
2:      pop ds
        pop bp
        pop bx
        pop ax
        popf
        ret

// The upper half of \wide := the garbage of this call, the lower half kept.
.macro GARBAGE_UPPER wide, low
        ror \wide, 16
        mov \low, cs:[garbage]
        ror \wide, 16
.endm

// The service's result goes back as it is, but for the upper 16 bits of the eight 32-bit
// registers, which get a new garbage value on every call (never 0).
return_scrambled:
        pushf                           // the flags the service returned
        cli                             // SP is briefly not the stack
        ror eax, 16
        mov ax, cs:[garbage]
        add ax, 0x6D2B
        or ah, 0x80
        mov cs:[garbage], ax
        ror eax, 16
        GARBAGE_UPPER ebx, bx
        GARBAGE_UPPER ecx, cx
        GARBAGE_UPPER edx, dx
        GARBAGE_UPPER esi, si
        GARBAGE_UPPER edi, di
        GARBAGE_UPPER ebp, bp
        GARBAGE_UPPER esp, sp
        popf
        retf 2                          // FLAGS as the service left them

// The chosen break, raised once, with the caller's registers kept.
raise_break:
        mov byte ptr cs:[fired], 1
        pusha
        push ds
        push es
        cmp byte ptr cs:[trap_kind], TRAP_BREAK
        jne 3f
        mov ah, 0x05                    // the BIOS's Ctrl-Break key: 0000h in the buffer
        xor cx, cx
        int 0x16
        int 0x1B
        jmp 5f
3:      mov ah, 0x0F                    // active page -> BH
        int 0x10
        mov si, offset ctrl_c_echo
4:      mov al, cs:[si]
        test al, al
        jz 6f
        mov ah, 0x0E                    // teletype output of AL on page BH
        int 0x10
        inc si
        jmp 4b
6:      pop es
        pop ds
        popa
        int 0x23                        // as DOS does: returning with iret carries on
        ret
5:      pop es
        pop ds
        popa
        ret

ctrl_c_echo:
        .asciz "^C\r\n"

resident_end:

// ---- Transient part ------------------------------------------------------------------------

install:
        FIRST_ARGUMENT
        cld
        mov al, [si]
        and al, 0xDF                    // upper case
        cmp al, 'R'
        je report
        cmp al, TRAP_BREAK
        je 1f
        cmp al, TRAP_DOS_CTRL_C
        jne 2f
1:      mov [trap_kind], al
        inc si
        call read_hex8
        mov [trap_function], al
2:      mov ax, 0x3508                  // the timer vector as found -> ES:BX
        int 0x21
        mov [old08], bx
        mov [old08+2], es
        mov si, offset hook_table
3:      lodsb                           // vector number, 0 ends the table
        test al, al
        jz 4f
        mov dl, al
        mov ah, 0x35                    // get vector -> ES:BX
        int 0x21
        lodsw                           // where to keep the old vector
        mov di, ax
        mov [di], bx
        mov [di+2], es
        lodsw                           // our hook
        xchg dx, ax                     // DX = hook, AL = vector number
        mov ah, 0x25                    // set vector from DS:DX
        int 0x21
        jmp 3b
4:      mov dx, offset resident_end + 15
        shr dx, 4                       // paragraphs from the PSP
        mov ax, 0x3100                  // stay resident, status 0
        int 0x21

report:
        mov ax, 0x3521                  // the resident copy is where int 21h points
        int 0x21
        mov di, offset signature
        mov si, di
        mov cx, SIGNATURE_LENGTH
        repe cmpsb                      // DS:SI ours, ES:DI the resident one
        jne not_found
        push es
        pop fs                          // FS = the resident copy
        push ds
        pop es                          // ES:DI = the report buffer
        mov di, offset buffer
        mov ax, 'I' | ('F' << 8)
        stosw
        mov al, ' '
        stosb
        mov al, fs:[if_at_version]
        add al, '0'
        cmp byte ptr fs:[if_at_version], NOT_SEEN
        jne 1f
        mov al, '-'
1:      stosb
        call put_line_end
        mov si, offset fired_label
        call put_label
        mov al, fs:[fired]
        add al, '0'
        stosb
        call put_line_end
        mov bx, offset count10
        mov si, offset count_labels
2:      cmp byte ptr [si], 0
        je 3f
        call put_label
        mov ax, fs:[bx]
        call put_hex16
        call put_line_end
        add bx, 2
        jmp 2b
3:      mov si, offset keys_label
        call put_label
        mov ah, 0x01                    // key waiting? ZF clear when one does
        int 0x16
        mov al, '0'
        jz 4f
        mov al, '1'
4:      stosb
        call put_line_end
        mov si, offset hooks_label
        call put_label
        mov ax, fs:[hook_count]
        call put_hex16
        call put_line_end
        mov si, offset t08_label
        call put_label
        mov bx, offset timer_vector
        call put_far
        mov si, offset tpic_label
        call put_label
        mov al, fs:[timer_mask]
        call put_hex8
        call put_line_end
        mov si, offset tcs_label
        call put_label
        mov ax, fs:[timer_caller]
        call put_hex16
        call put_line_end
        mov si, offset t08end_label
        call put_label
        mov bx, offset timer_vector_end
        call put_far
        mov cx, di
        mov dx, offset buffer
        sub cx, dx
        mov bx, 1                       // standard output
        mov ah, 0x40
        int 0x21
        mov al, 0
        EXIT_WITH
not_found:
        mov al, 1
        EXIT_WITH

// Appends the far address at FS:BX as SSSS:OOOO and a line end to ES:DI.
put_far:
        mov ax, fs:[bx+2]
        call put_hex16
        mov al, ':'
        stosb
        mov ax, fs:[bx]
        call put_hex16
        jmp put_line_end

// Appends the NUL-ended text at DS:SI to ES:DI; SI is left past its NUL.
put_label:
        lodsb
        test al, al
        jz 1f
        stosb
        jmp put_label
1:      ret

        HEX_OUTPUT
        HEX_INPUT

        .data
hook_table:                             // vector, where its old value is kept, our hook
        .byte 0x10
        .word old10, hook10
        .byte 0x14
        .word old14, hook14
        .byte 0x16
        .word old16, hook16
        .byte 0x21
        .word old21, hook21
        .byte 0
fired_label: .asciz "FIRED "
count_labels:                           // in the order of count10.. count21
        .asciz "INT10 "
        .asciz "INT14 "
        .asciz "INT16 "
        .asciz "INT21 "
        .byte 0
keys_label: .asciz "KEYS "
hooks_label: .asciz "HOOKS "
t08_label: .asciz "T08 "
tpic_label: .asciz "TPIC "
tcs_label: .asciz "TCS "
t08end_label: .asciz "T08END "

        .bss
buffer: .skip 256
