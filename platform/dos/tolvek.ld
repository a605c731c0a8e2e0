/* The DOS program as a tiny-model COM image: code, data, .bss and stack in one 64 KiB segment,
   loaded at offset 0x100 after the program segment prefix. The entry code comes first. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)

/* Room kept for the stack between the end of .bss and the top of the segment. */
STACK_RESERVE = 0x1000;

SECTIONS {
  . = 0x100;
  .text : { *(.start) *(.text .text.*) }
  /* The version string is referred to by nothing and kept all the same. */
  .rodata : { *(.rodata .rodata.*) KEEP(*(.version)) }
  .data : { *(.data .data.*) }
  /* Static constructors would never run: there must be none. */
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  __image_end = .;
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    __bss_end = .;
  }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors*) }
}

ASSERT(SIZEOF(.init_array) == 0, "static constructors are not run in the DOS program")
ASSERT(__bss_end <= 0x10000 - STACK_RESERVE, "code, data and stack do not fit one segment")
