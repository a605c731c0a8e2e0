#!/usr/bin/env bash
# Installs what the build and the tests need when it is missing, builds everything and runs
# every test: unit and simulation tests on the host, end-to-end runs of tolvek.exe in DOSBox,
# the release (made by one of the tests) as its users take it; then the host side again with
# AddressSanitizer, UndefinedBehaviorSanitizer and assertions (build/sanitize, clang): the same
# host tests, and every fuzz target for a short time from its seed corpus. The Linux build also
# runs on the kernel's own serial drivers in a QEMU guest (tests/vm, label vm).
set -euo pipefail
cd "$(dirname "$0")"

missing=()
command -v g++ >/dev/null || missing+=(g++)
command -v cmake >/dev/null || missing+=(cmake)
command -v ld >/dev/null || missing+=(binutils)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
command -v dosbox >/dev/null || missing+=(dosbox)
command -v python3 >/dev/null || missing+=(python3)
command -v mformat >/dev/null || missing+=(mtools)
command -v dpkg-shlibdeps >/dev/null || missing+=(dpkg-dev)
command -v file >/dev/null || missing+=(file)
command -v wixl >/dev/null || missing+=(wixl)
command -v man >/dev/null || missing+=(man-db)
command -v x86_64-w64-mingw32-g++ >/dev/null || missing+=(g++-mingw-w64-x86-64)
command -v wine >/dev/null || missing+=(wine)
[ -x /usr/lib/wine/wine64 ] || missing+=(wine64)
command -v qemu-system-x86_64 >/dev/null || missing+=(qemu-system-x86)
dpkg -s busybox-static >/dev/null 2>&1 || missing+=(busybox-static)
command -v clang++ >/dev/null || missing+=(clang)
compgen -G "$(clang++ -print-resource-dir 2>/dev/null || echo /none)/lib/linux/libclang_rt.fuzzer-*.a" \
  >/dev/null || missing+=(libclang-rt-dev)
# The window's tests (label gui): a display, a window manager, real X input. Installed without
# what they recommend (openbox would bring a desktop's worth).
lean=()
command -v Xvfb >/dev/null || lean+=(xvfb)
command -v openbox >/dev/null || lean+=(openbox)
command -v xdotool >/dev/null || lean+=(xdotool)
if [ ${#missing[@]} -gt 0 ] || [ ${#lean[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]} ${lean[*]}"
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  "${as_root[@]}" apt-get update
  if [ ${#missing[@]} -gt 0 ]; then
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
  fi
  if [ ${#lean[@]} -gt 0 ]; then
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y \
      --no-install-recommends "${lean[@]}"
  fi
fi

# The kernel the VM tests boot (tests/vm), kept in build/vm once fetched.
tests/vm/fetch_kernel.sh build/vm

./build.sh
# The tests mostly wait (on timers, paced lines, emulated PCs: a DOSBox run uses about a quarter
# of a core), so a machine of fewer than four cores runs two at a time on each.
test_jobs=$(nproc)
[ "$test_jobs" -lt 4 ] && test_jobs=$((test_jobs * 2))
ctest --test-dir build/host --output-on-failure -j"$test_jobs" "$@"

# A sanitizer report or a fuzz finding ends its test with a failure. The tree knows
# build/windows/tolvek.exe where ./build.sh made it (its import check runs here too).
windows_exe=
[ -f build/windows/tolvek.exe ] && windows_exe=$PWD/build/windows/tolvek.exe
cmake -S . -B build/sanitize -DCMAKE_CXX_COMPILER=clang++ -DTOLVEK_SANITIZE=ON -DTOLVEK_FUZZ=ON \
  -DTOLVEK_WINDOWS_EXE="$windows_exe" >/dev/null
cmake --build build/sanitize -j"$(nproc)"
# The runs of tolvek.exe under wine (label wine-e2e) are left out here: they run the same
# build/windows/tolvek.exe that build/host's tests ran, against a register whose sanitized build
# the Linux build's runs here exercise.
ctest --test-dir build/sanitize --output-on-failure -j"$test_jobs" -LE "fuzz|wine-e2e" "$@"
# The fuzz runs after the tests: they keep every core they get busy, and some tests time a peer.
ctest --test-dir build/sanitize --output-on-failure -j"$(nproc)" -L fuzz "$@"
