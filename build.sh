#!/usr/bin/env bash
# Builds everything: build/dos/tolvek.exe (the DOS program), build/host/tolvek-sim (the program
# on the simulated PC), build/host/kasa-sim (the register simulator), the tests and benchmarks.
# --release: also what users install, into build/release/ (the target `release`).
set -euo pipefail
cd "$(dirname "$0")"
targets=()
for arg in "$@"; do
  case $arg in
    --release) targets=(--target all release) ;;
    *) echo "usage: ./build.sh [--release]" >&2; exit 2 ;;
  esac
done
cmake -S . -B build/host -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/host -j"$(nproc)" "${targets[@]}"
