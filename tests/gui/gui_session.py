#!/usr/bin/env python3
"""The gui tier's session: one Xvfb with openbox (without a window manager wine waits 2 s on
every window close) and one wine prefix, shared by the cases, and the driver (gui_driver.exe,
run in the same wine session) that drives tolvekw.exe by messages.

  gui_session.py --start STATE      Xvfb, openbox and the prefix; their facts into STATE
  gui_session.py --stop STATE       ends what --start started, removes the prefix

Each process is ended by its own id; the display is the one Xvfb chose (-displayfd), so
several checkouts run their tiers side by side.
"""

import json
import os
import pathlib
import signal
import subprocess
import sys
import time

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools" / "windows"))
sys.path.insert(0, str(REPO / "tools"))
import wine_run  # noqa: E402

SCREEN = "1280x1024x24"


def available():
    import shutil
    return wine_run.wine_available() and all(shutil.which(p) for p in ("Xvfb", "openbox"))


def start(state_file):
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", SCREEN,
                             "-nolisten", "tcp"], pass_fds=[write], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            break
        number += chunk
    os.close(read)
    display = ":" + number.decode().strip()
    env = dict(os.environ, DISPLAY=display)
    openbox = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    prefix = wine_run.make_prefix()
    # That session runs without a display (wine's desktop then has none): the cases start one
    # with it.
    env = wine_run.wine_environment(prefix)
    subprocess.run(["wineserver", "-k"], env=env, check=False, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env, check=False, timeout=20)
    state = dict(display=display, xvfb=xvfb.pid, openbox=openbox.pid, prefix=str(prefix))
    pathlib.Path(state_file).write_text(json.dumps(state))
    return state


def stop(state_file):
    path = pathlib.Path(state_file)
    if not path.exists():
        return
    state = json.loads(path.read_text())
    wine_run.remove_prefix(state["prefix"])
    for name in ("openbox", "xvfb"):
        try:
            os.kill(state[name], signal.SIGTERM)
        except ProcessLookupError:
            pass
    path.unlink()


def environment(state):
    env = wine_run.wine_environment(state["prefix"])
    env["DISPLAY"] = state["display"]
    return env


class Driver:
    """gui_driver.exe in the prefix's session: one command a line, one answer a line."""

    def __init__(self, state, driver_exe, cwd):
        self.state = state
        env = environment(state)
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", f"-p{wine_run.SESSION_SECONDS}"], env=env, **quiet,
                       check=False)
        self.process = subprocess.Popen(["wine", str(driver_exe)], env=environment(state),
                                        cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, start_new_session=True)

    def __call__(self, *fields):
        line = "\t".join(str(f) for f in fields) + "\n"
        self.process.stdin.write(line.encode())
        self.process.stdin.flush()
        answer = self.process.stdout.readline().decode("utf-8", "replace").rstrip("\r\n")
        parts = answer.split("\t")
        if parts[0] != "ok":
            raise RuntimeError(f"driver: {fields[0]}: {answer or 'no answer'}")
        return parts[1:]

    def value(self, *fields):
        answer = self(*fields)
        return answer[0] if answer else ""

    def close(self):
        try:
            self.process.stdin.write(b"quit\n")
            self.process.stdin.flush()
            self.process.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()


def wine_pid(prefix, exe_name):
    """The Linux pid of the wine process that runs `exe_name` in `prefix` (for xdotool)."""
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            cmdline = (entry / "cmdline").read_bytes().split(b"\0")
            environ = (entry / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if any(arg.lower().endswith(exe_name.lower().encode()) for arg in cmdline[:1]) and \
                f"WINEPREFIX={prefix}".encode() in environ:
            return int(entry.name)
    return None


def wait_until(check, seconds=10.0, step=0.05):
    """check() until it is true or time runs out; its last value."""
    end = time.monotonic() + seconds
    while True:
        value = check()
        if value or time.monotonic() > end:
            return value
        time.sleep(step)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("--start", "--stop"):
        print(__doc__)
        return 2
    if sys.argv[1] == "--start":
        stop(sys.argv[2])  # what a killed tier left
        if available():
            start(sys.argv[2])
    else:
        stop(sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
