#!/usr/bin/env bash
# Builds everything: build/dos/tolvek.exe (the DOS program), build/host/tolvek (the Linux
# program), build/windows/tolvek.exe (the Windows program), build/host/tolvek-sim (the program
# on the simulated PC), build/host/kasa-sim (the register simulator), the tests and benchmarks.
# --release: also what users install, into build/release/ (the target `release`).
# Three CMake trees, each writing only inside itself: build/dos and build/windows first, then
# build/host, which takes their programs through named variables for its tests and the release.
set -euo pipefail
cd "$(dirname "$0")"
targets=()
for arg in "$@"; do
  case $arg in
    --release) targets=(--target all release) ;;
    *) echo "usage: ./build.sh [--release]" >&2; exit 2 ;;
  esac
done
# The DOS program and the DOSBox harness's DOS helpers, by g++ -m16, at the top of build/dos/.
cmake -S . -B build/dos -DTOLVEK_BUILD=dos -DCMAKE_CXX_COMPILER=g++ >/dev/null
cmake --build build/dos -j"$(nproc)"
host=(-DTOLVEK_DOS_EXE="$PWD/build/dos/tolvek.exe" -DTOLVEK_DOS_HELPERS="$PWD/build/dos"
  -DTOLVEK_RELEASE_DIR="$PWD/build/release")
# The Windows program: cross-built by mingw-w64 into build/windows/.
if command -v x86_64-w64-mingw32-g++ >/dev/null; then
  cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/windows -j"$(nproc)"
  host+=(-DTOLVEK_WINDOWS_EXE="$PWD/build/windows/tolvek.exe")
else
  echo "build.sh: no x86_64-w64-mingw32-g++ (Debian package g++-mingw-w64-x86-64):" \
    "build/windows/tolvek.exe is not built" >&2
  host+=(-DTOLVEK_WINDOWS_EXE=)
fi
cmake -S . -B build/host -DCMAKE_BUILD_TYPE=RelWithDebInfo "${host[@]}" >/dev/null
cmake --build build/host -j"$(nproc)" "${targets[@]}"
