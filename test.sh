#!/usr/bin/env bash
# Installs what the build and the tests need when it is missing, builds everything and runs
# every test: unit and simulation tests on the host, end-to-end runs of tolvek.exe in DOSBox,
# the release (made by one of the tests) as its users take it.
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
command -v man >/dev/null || missing+=(man-db)
command -v x86_64-w64-mingw32-g++ >/dev/null || missing+=(g++-mingw-w64-x86-64)
command -v wine >/dev/null || missing+=(wine)
[ -x /usr/lib/wine/wine64 ] || missing+=(wine64)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
  else
    sudo apt-get update
    sudo DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
  fi
fi

./build.sh
ctest --test-dir build/host --output-on-failure -j"$(nproc)" "$@"
