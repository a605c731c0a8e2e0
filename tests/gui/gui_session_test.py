#!/usr/bin/env python3
"""The gui tier's session (gui_session.py) fails loudly and ends only its own processes, shown
without wine or a display: stand-in programs on PATH stand for Xvfb, openbox and wine.

  gui_session_test.py      status 0 passed, 1 failed
"""

import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import gui_session  # noqa: E402

# A program that says a fatal error and ends as Xvfb does when it cannot take a display.
FAILING_XVFB = ("#!/bin/sh\n"
                "echo 'Fatal server error: Cannot establish any listening sockets' >&2\nexit 1\n")
IDLE = "#!/bin/sh\nexit 0\n"

# name, the stand-ins on PATH, the start's status, a part of its output, the cases' status
STARTS = [
    ("Xvfb fails", {"Xvfb": FAILING_XVFB, "openbox": IDLE, "wine": IDLE, "wineserver": IDLE},
     1, "Cannot establish any listening sockets", 1),
    ("no Xvfb", {"openbox": IDLE, "wine": IDLE, "wineserver": IDLE}, 0, "Xvfb (xvfb)", 77),
]


def start_failures(folder):
    failures = []
    for name, programs, status, said, case_status in STARTS:
        bin_folder = folder / name.replace(" ", "_")
        bin_folder.mkdir()
        for program, text in programs.items():
            (bin_folder / program).write_text(text)
            (bin_folder / program).chmod(0o755)
        state = folder / f"{bin_folder.name}.json"
        env = dict(os.environ, PATH=str(bin_folder))
        done = subprocess.run([sys.executable, str(HERE / "gui_session.py"), "--start", str(state)],
                              env=env, capture_output=True, text=True, timeout=30)
        if done.returncode != status or said not in done.stdout:
            failures.append(f"{name}: the start ended {done.returncode} saying {done.stdout!r}"
                            f"{done.stderr[-300:]!r}, expected {status} and {said!r}")
        case = subprocess.run([sys.executable, str(HERE / "gui_test.py"), "no_port", "--state",
                               str(state), "--out", str(folder)], env=env, capture_output=True,
                              text=True, timeout=30)
        if case.returncode != case_status or said not in case.stdout:
            failures.append(f"{name}: a case ended {case.returncode} saying {case.stdout!r}, "
                            f"expected {case_status} and {said!r}")
        subprocess.run([sys.executable, str(HERE / "gui_session.py"), "--stop", str(state)],
                       env=env, capture_output=True, timeout=30)
    # A state the start never wrote (it never ran, or was killed first) fails the cases too.
    case = subprocess.run([sys.executable, str(HERE / "gui_test.py"), "no_port", "--state",
                           str(folder / "none.json"), "--out", str(folder)],
                          capture_output=True, text=True, timeout=30)
    if case.returncode != 1:
        failures.append(f"no state: a case ended {case.returncode} saying {case.stdout!r}")
    return failures


def pid_reuse_failures(folder):
    """A state left by a tier that was killed names processes by number; by the next start the
    number may be another process's. --stop ends only the process it started."""
    failures = []
    other = subprocess.Popen(["sleep", "30"])
    try:
        state = folder / "left.json"
        born = gui_session.started_at(other.pid)
        for started, ended in [(born - 1, False), (born, True)]:
            state.write_text(json.dumps({"processes": {"xvfb": [other.pid, started]}}))
            gui_session.stop(str(state))
            try:
                other.wait(timeout=2 if ended else 0.2)
            except subprocess.TimeoutExpired:
                pass
            if (other.poll() is not None) != ended:
                which = "the one started" if ended else "a later one"
                failures.append(f"{which} under the state's number "
                                f"{'left running' if ended else 'ended'}")
            if state.exists():
                failures.append("the state was not removed")
    finally:
        other.kill()
        other.wait()
    return failures


def main():
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="tolvek-gui-session-") as folder:
        failures = start_failures(pathlib.Path(folder)) + pid_reuse_failures(pathlib.Path(folder))
    for failure in failures:
        print("- " + failure)
    print(f"{'FAILED' if failures else 'passed'} in {time.monotonic() - started:.1f} s")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
