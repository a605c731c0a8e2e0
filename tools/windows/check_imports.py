#!/usr/bin/env python3
"""Checks that build/windows/tolvek.exe imports no DLL beyond Windows' own (a static build:
the C++ runtime, libgcc and winpthread are inside the program).

  check_imports.py EXE [--max-bytes N]   status 0 passed, 1 failed, 77 not run (no mingw-w64)

--max-bytes: the program may be at most N bytes long as well.
"""

import pathlib
import shutil
import subprocess
import sys

OBJDUMP = "x86_64-w64-mingw32-objdump"
COMPILER = "x86_64-w64-mingw32-g++"
# DLLs every Windows has in its system folder.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "shell32.dll", "winmm.dll", "user32.dll",
               "advapi32.dll", "ntdll.dll", "setupapi.dll", "comctl32.dll", "comdlg32.dll",
               "gdi32.dll", "ole32.dll"}


def imports(exe):
    dump = subprocess.run([OBJDUMP, "-p", str(exe)], capture_output=True, text=True, check=True)
    return [line.split(":", 1)[1].strip() for line in dump.stdout.splitlines()
            if line.strip().startswith("DLL Name:")]


def main():
    exe = pathlib.Path(sys.argv[1])
    limit = int(sys.argv[3]) if len(sys.argv) == 4 and sys.argv[2] == "--max-bytes" else None
    if shutil.which(COMPILER) is None or shutil.which(OBJDUMP) is None:
        print("mingw-w64 is not installed (Debian package g++-mingw-w64-x86-64): not run")
        return 77
    if not exe.exists():
        print(f"{exe} is missing: ./build.sh builds it")
        return 1
    dlls = imports(exe)
    foreign = [dll for dll in dlls if dll.lower() not in SYSTEM_DLLS]
    print("imports: " + ", ".join(dlls))
    if not dlls or foreign:
        print("not Windows' own: " + (", ".join(foreign) or "no import table found"))
        return 1
    if limit is not None and exe.stat().st_size > limit:
        print(f"{exe.stat().st_size} bytes, more than {limit}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
