/* A DOS .COM image: one segment, loaded at offset 0x100 after the program segment prefix. */
OUTPUT_FORMAT(binary)
SECTIONS {
  . = 0x100;
  .text : { *(.text) *(.rodata*) *(.data) }
  .bss (NOLOAD) : { *(.bss) *(COMMON) }
  /DISCARD/ : { *(.note*) *(.comment) *(.eh_frame) }
}
