#!/bin/sh
# The build checks of the DOS program (platform/dos/check_image.sh) against small images that
# each hold one fault, and one that holds none: every fault must fail the check with its own
# message, the clean image must pass.
# Usage: dos_image_check_test.sh <check_image.sh> [<c++ compiler>]
set -u
check=$1
cxx=${2:-g++}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# name | expected message ("" = must pass) | ld options | assembly of the image
run_case() {
  name=$1 expected=$2 ldopts=$3 source=$4
  printf '%s\n' "$source" >"$work/$name.S"
  if ! "$cxx" -m16 -c "$work/$name.S" -o "$work/$name.o" ||
    ! ld -m elf_i386 -Ttext=0x100 -e _start $ldopts -o "$work/$name.elf" "$work/$name.o" ||
    ! objcopy -O binary "$work/$name.elf" "$work/$name.bin"; then
    echo "FAIL $name: the image could not be built"
    failures=$((failures + 1))
    return
  fi
  output=$(sh "$check" "$work/$name.elf" "$work/$name.bin" "$work/$name.o" 2>&1)
  status=$?
  if [ -z "$expected" ]; then
    if [ $status -ne 0 ]; then
      echo "FAIL $name: a clean image was refused: $output"
      failures=$((failures + 1))
    fi
  elif [ $status -eq 0 ] || ! printf '%s' "$output" | grep -q "$expected"; then
    echo "FAIL $name: expected a failure with \"$expected\", got status $status: $output"
    failures=$((failures + 1))
  fi
}

# The 8086 part and what follows, as in the program's entry.
head='.code16
.globl _start, Start386
_start: pushf
pop %ax
test $0x7000, %ax
jnz Start386
int $0x21
Start386:'

run_case clean "" "" "$head
movl \$1, %eax
ret"
run_case x87 "floating-point" "" "$head
fldl (%bx)
ret"
run_case x87_control_word "floating-point" "" "$head
fnstcw (%bx)
ret"
run_case sse "floating-point" "" "$head
movaps %xmm0, %xmm1
ret"
run_case weak_undefined_symbol "undefined symbols" "" "$head
calll memcpy
ret
.weak memcpy"
run_case long_jump_in_cpu_test "8086 does not have" "" ".code16
.globl _start, Start386
_start: pushf
pop %ax
jz Start386
.fill 200, 1, 0x90
Start386: ret"
run_case push_immediate_in_cpu_test "8086 does not have" "" ".code16
.globl _start, Start386
_start: push \$0x7000
popf
Start386: ret"
run_case no_cpu_test_end "Start386 not found" "" ".code16
.globl _start
_start: ret"

if [ $failures -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all DOS image check cases passed"
