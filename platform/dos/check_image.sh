#!/bin/sh
# Checks of the linked DOS program: no floating-point or SIMD instruction anywhere in its code,
# no symbol left undefined; then prints the size of the file.
# Usage: check_image.sh <linked ELF> <COM image>
set -eu
elf=$1
image=$2

undefined=$(nm -u "$elf")
if [ -n "$undefined" ]; then
  echo "error: undefined symbols in the DOS program:" >&2
  echo "$undefined" >&2
  exit 1
fi

# The mnemonic is the third tab-separated field of objdump's listing. x87 mnemonics begin with
# "f" (a lone "fs" is a segment prefix); SSE/MMX show as xmm/mm registers.
floating=$(objdump -d -m i8086 --no-show-raw-insn "$elf" |
  awk -F'\t' 'NF >= 2 {
      split($2, w, " "); m = w[1]
      if ((m ~ /^f/ && m != "fs") || $2 ~ /%(x|y)?mm[0-9]|%st/) print
    }')
if [ -n "$floating" ]; then
  echo "error: floating-point instructions in the DOS program:" >&2
  echo "$floating" >&2
  exit 1
fi

size=$(wc -c <"$image")
echo "tolvek.exe: $size bytes (target 8192)"
if [ "$size" -gt 8192 ]; then
  echo "warning: tolvek.exe is larger than 8 KiB" >&2
fi
