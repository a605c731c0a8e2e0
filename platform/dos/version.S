// The version as a readable string in the image ("tolvek 1.0.0"), set apart by NUL bytes so
// that `strings` shows it whole. Nothing refers to it: the linker script keeps it.
#include "tolvek_version.h"

        .section .note.GNU-stack, "", @progbits
        .section .version, "a"
        .byte   0
VersionString:
        .asciz  "tolvek " TOLVEK_VERSION
