#!/usr/bin/env python3
"""build/windows/tolvek.exe under wine, as a program that has its console to itself (as after
a double click; under wine, started from a terminal): it keeps the window until Enter is
pressed, at the end of a run and after `/?` (which shows --help). Its console is a
pseudo-terminal here.

  wine_window_test.py EXE PREFIX_FILE    status 0 passed, 1 failed, 77 no wine here
"""

import os
import pathlib
import pty
import select
import subprocess
import sys
import time

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools" / "windows"))
import wine_run  # noqa: E402

PROMPT = "Naciśnij Enter, aby zamknąć okno."


def read_until(master, process, text, seconds):
    """What the console shows until `text` appears, the program ends, or time runs out."""
    shown = b""
    end = time.monotonic() + seconds
    while time.monotonic() < end and text.encode() not in shown:
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                shown += os.read(master, 65536)
            except OSError:
                break
        elif process.poll() is not None:
            break
    return shown.decode("utf-8", errors="replace")


def check(exe, prefix, args, must_show, failures):
    master, slave = pty.openpty()
    process = subprocess.Popen(["wine", str(pathlib.Path(exe).resolve()), *args], stdin=slave,
                               stdout=slave, stderr=slave, env=wine_run.wine_environment(prefix))
    os.close(slave)
    try:
        shown = read_until(master, process, PROMPT, 20)
        name = " ".join(args)
        if must_show not in shown:
            failures.append(f"{name}: {must_show!r} not shown: {shown[-300:]!r}")
        if PROMPT not in shown:
            failures.append(f"{name}: no prompt to press Enter: {shown[-300:]!r}")
            return
        time.sleep(0.5)
        if process.poll() is not None:
            failures.append(f"{name}: ended with status {process.returncode} without Enter")
            return
        os.write(master, b"\r")
        # A wait for the end, not a bound on it: a wine process's end on a loaded machine, at
        # the start of the suite when every wine test begins at once, took over 10 s.
        try:
            status = process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            failures.append(f"{name}: still running 30 s after Enter")
            return
        if status != 0:
            failures.append(f"{name}: status {status}, expected 0")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        os.close(master)


def main():
    exe, prefix_file = sys.argv[1:3]
    if not wine_run.wine_available():
        print("wine is not installed (Debian packages wine and wine64): not run")
        return 77
    prefix_path = pathlib.Path(prefix_file)
    own = None if prefix_path.exists() else wine_run.make_prefix()
    prefix = own or prefix_path.read_text().strip()
    failures = []
    try:
        with wine_run.session(prefix):
            check(exe, prefix, ["--version"], "tolvek ", failures)
            check(exe, prefix, ["/?"], "--com1", failures)
    finally:
        if own:
            wine_run.remove_prefix(own)
    for failure in failures:
        print("- " + failure)
    print("FAILED" if failures else "passed: the window stays until Enter; /? shows the help")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
