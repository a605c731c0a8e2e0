// Entry of the DOS program (a tiny-model COM image at offset 0x100) and the interrupt entries.
// Everything from _start to Start386 is 8086 code (the build checks it): the processor test
// and the refusal on anything older than a 386.

        .section .note.GNU-stack, "", @progbits

        .section .start, "ax"
        .code16
        .globl  _start
_start:
        // An 8086/8088 keeps flags bits 12-15 set; a 286 in real mode keeps them clear. The
        // test changes IF, IOPL and NT: the flags as found are given back after it.
        pushf
        pushf
        pop     %ax
        and     $0x0FFF, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        and     $0xF000, %ax
        cmp     $0xF000, %ax
        je      .Lno386
        mov     $0x7000, %ax
        push    %ax
        popf
        pushf
        pop     %ax
        test    $0x7000, %ax
        jnz     Start386
.Lno386:
        popf
        mov     $.Lno386_text, %dx
.Lrefuse:
        mov     $0x09, %ah
        int     $0x21
        mov     $0x4C01, %ax
        int     $0x21

        .globl  Start386
Start386:
        // 386 or later from here on. One 64 KiB segment must belong to the program: the
        // word at PSP:0002 is the segment just past the memory block DOS gave it.
        popf
        cld
        movw    0x0002, %ax
        movw    %cs, %bx
        sub     %bx, %ax
        cmp     $0x1000, %ax
        jb      .Lno_memory
        movw    $0x1000, %bx         // give back the rest of the block (ES = PSP)
        movb    $0x4A, %ah
        int     $0x21
        jc      .Lno_memory

        movw    $0xFFFC, %sp         // stack at the top of the segment
        movw    $__bss_start, %di    // DOS leaves whatever was in memory past the file
        movw    $__bss_end, %cx
        sub     %di, %cx
        xor     %al, %al
        rep     stosb

        // Ctrl-Break, DOS's Ctrl-C exit and critical errors go to our entries for the whole
        // run; the vectors found are kept for DosExit.
        mov     $HookTable, %si
        mov     $SavedVectors, %di
.Lhook_next:
        lodsb                        // vector number; 0 ends the table
        test    %al, %al
        jz      .Lhooked
        push    %ax
        mov     $0x35, %ah           // get vector: ES:BX
        int     $0x21
        mov     %bx, (%di)
        mov     %es, 2(%di)
        add     $4, %di
        push    %cs
        pop     %es
        lodsw                        // our entry
        mov     %ax, %dx
        pop     %ax
        mov     $0x25, %ah           // set vector from DS:DX
        int     $0x21
        jmp     .Lhook_next
.Lhooked:
        movzwl  %sp, %esp            // the C++ code reaches its stack through ESP
        calll   DosStart             // the console found
        calll   _Z10RunProgramv      // RunProgram(), the program: its status in AL
        calll   _ZN8platform10EndProgramEh  // platform::EndProgram(status): never returns

.Lno_memory:
        mov     $.Lno_memory_text, %dx
        jmp     .Lrefuse

.Lno386_text:
        .ascii  "Program wymaga procesora 386 lub nowszego.\r\n$"
.Lno_memory_text:
        .ascii  "Za ma\210o pami\251ci.\r\n$"     // code page 852

// ---- Exit ------------------------------------------------------------------------------------

// DosExit(status), called from C++ (first argument in AL): gives back the vectors hooked at
// start and ends the process with the status.
        .text
        .code16
        .globl  DosExit
DosExit:
        push    %ax
        mov     $HookTable, %si
        mov     $SavedVectors, %di
.Lunhook_next:
        lodsb
        test    %al, %al
        jz      .Lunhooked
        mov     $0x25, %ah
        lds     (%di), %dx
        int     $0x21
        push    %cs
        pop     %ds
        add     $4, %di
        add     $2, %si
        jmp     .Lunhook_next
.Lunhooked:
        pop     %ax
        mov     $0x4C, %ah
        int     $0x21

        .section .rodata
HookTable:
        .byte   0x1B                 // BIOS Ctrl-Break
        .word   BreakEntry
        .byte   0x23                 // DOS Ctrl-C exit, so that DOS never ends the process itself
        .word   DosBreakEntry
        .byte   0x24                 // DOS critical error
        .word   CriticalErrorEntry
        .byte   0

// ---- Services for the C++ code ---------------------------------------------------------

// DOS, the BIOS and the drivers under them keep only the 16-bit registers, while the C++ code
// keeps 32-bit values in any register. Each of these runs one interrupt for it with the
// registers as given, keeps ESI, EDI and EBP whole (its callers name EAX..EDX as changed),
// returns the flags as the service left them and leaves ESP's upper half zero.
        .text
        .code16
        .globl  VideoInterrupt, SerialInterrupt, KeyboardInterrupt, DosInterrupt
// Some BIOSes also change DS or ES in their video services: both are kept too.
VideoInterrupt:
        push    %ds
        push    %es
        pushl   %esi
        pushl   %edi
        pushl   %ebp
        int     $0x10
        popl    %ebp
        popl    %edi
        popl    %esi
        pop     %es
        pop     %ds
        movzwl  %sp, %esp
        retl
SerialInterrupt:
        pushl   %esi
        pushl   %edi
        pushl   %ebp
        int     $0x14
        jmp     .Lservice_done
KeyboardInterrupt:
        pushl   %esi
        pushl   %edi
        pushl   %ebp
        int     $0x16
        jmp     .Lservice_done
DosInterrupt:
        pushl   %esi
        pushl   %edi
        pushl   %ebp
        int     $0x21
.Lservice_done:
        popl    %ebp
        popl    %edi
        popl    %esi
        movzwl  %sp, %esp
        retl

// ---- Interrupt entries ---------------------------------------------------------------------

        .text
        .code16

// Ctrl-Break (1Bh) and DOS's Ctrl-C exit (23h): only note the break (bits of BreakPending,
// named in dos_platform.cpp); it is acted on at the next console line. DOS enters 23h after
// it has written "^C" and a line end itself. Returning from 23h with iret lets DOS go on with
// the interrupted call.
        .globl  BreakEntry, DosBreakEntry
BreakEntry:
        orb     $0x01, %cs:BreakPending
        iret
DosBreakEntry:
        orb     $0x03, %cs:BreakPending
        iret

// Critical errors (24h): answer "fail", so that the DOS call returns an error code.
        .globl  CriticalErrorEntry
CriticalErrorEntry:
        mov     $3, %al
        iret

// Timer interrupt (08h) while a transfer runs: saves every register the C++ code may change,
// reaches the program's data from CS, runs TimerTick on the program's own stack (switching to
// a private one should the interrupted code run on another) with the direction flag clear.
        .globl  TimerInterruptEntry
TimerInterruptEntry:
        pushal
        push    %ds
        push    %es
        push    %fs
        push    %gs
        mov     %cs, %ax
        mov     %ax, %ds
        mov     %ax, %es
        cld
        mov     %ss, %bx
        cmp     %ax, %bx
        jne     .Lforeign_stack
        movzwl  %sp, %esp
        calll   _Z9TimerTickv        // TimerTick()
        jmp     .Ltimer_done
.Lforeign_stack:
        mov     %bx, ForeignStack+4
        movl    %esp, ForeignStack
        mov     %ax, %ss
        movl    $TimerStackTop, %esp
        calll   _Z9TimerTickv        // TimerTick()
        lss     ForeignStack, %esp
.Ltimer_done:
        pop     %gs
        pop     %fs
        pop     %es
        pop     %ds
        popal
        iret

        .bss
        .globl  BreakPending
BreakPending:
        .byte   0
        .balign 4
SavedVectors:                        // offset, segment of each vector in HookTable
        .space  3 * 4
        .balign 4
ForeignStack:                        // ESP then SS of the interrupted code
        .long   0
        .word   0
        .balign 4
        .space  512
TimerStackTop:
