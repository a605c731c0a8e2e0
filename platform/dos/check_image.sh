#!/bin/sh
# Checks of the linked DOS program: no symbol left undefined, no floating-point or SIMD
# instruction anywhere in its code, only 8086 instructions from _start to Start386 (the
# processor test must run on anything); then prints the size of the file.
# Usage: check_image.sh <linked ELF> <COM image> <object>...
set -eu
elf=$1
image=$2
shift 2

# ld stops at a plain undefined reference but lets a weak one become address 0, and the linked
# file no longer shows it: every reference of the objects must be defined by one of them or
# by the linker script.
defined=$(nm --defined-only "$elf" "$@" | awk 'NF == 3 { print $3 }' | sort -u)
undefined=$(nm -u "$@" | awk 'NF == 2 { print $2 }' | sort -u | while read -r name; do
  printf '%s\n' "$defined" | grep -qxF "$name" || echo "$name"
done)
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

# Opcodes an 8086 lacks, by first byte: 0F (two-byte opcodes, long conditional jumps),
# 60-6F (pusha/popa, bound, arpl, FS/GS and size prefixes, push/imul immediate, ins/outs),
# C0/C1 (shifts by an immediate), C8/C9 (enter/leave).
symbol() { nm "$elf" | awk -v name="$1" '$3 == name { print "0x" $1 }'; }
start=$(symbol _start)
end=$(symbol Start386)
if [ -z "$start" ] || [ -z "$end" ]; then
  echo "error: _start or Start386 not found in the DOS program" >&2
  exit 1
fi
not8086=$(objdump -d -m i8086 --start-address="$start" --stop-address="$end" "$elf" |
  awk -F'\t' 'NF >= 3 && $2 ~ /^(0f|6[0-9a-f]|c[0189]) / { print }')
if [ -n "$not8086" ]; then
  echo "error: the processor test uses instructions an 8086 does not have:" >&2
  echo "$not8086" >&2
  exit 1
fi

size=$(wc -c <"$image")
echo "tolvek.exe: $size bytes (target 8192)"
if [ "$size" -gt 8192 ]; then
  echo "warning: tolvek.exe is larger than 8 KiB" >&2
fi
