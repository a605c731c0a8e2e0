#!/usr/bin/env bash
# Builds everything: build/dos/tolvek.exe (the DOS program), build/host/tolvek-sim (the program
# on the simulated PC), build/host/kasa-sim (the register simulator), the tests and benchmarks.
set -euo pipefail
cd "$(dirname "$0")"
cmake -S . -B build/host -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/host -j"$(nproc)"
