#!/usr/bin/env python3
"""The gui tier's session: one Xvfb with openbox (without a window manager wine waits 2 s on
every window close) and one wine prefix, shared by the cases, and the driver (gui_driver.exe,
run in the same wine session) that drives tolvekw.exe by messages.

  gui_session.py --start STATE      Xvfb, openbox and the prefix; their facts into STATE
  gui_session.py --stop STATE       ends what --start started, removes the prefix

--start fails (status 1) with its reason when the session does not start, and writes the reason
into STATE, so that a case never takes a failed start for a system without wine; with a program
missing it writes what is missing, and the cases say so and are not run. Each process is ended
by its own id, and only while that id is still the process --start started (ids are used again);
the display is the one Xvfb chose (-displayfd), so several checkouts run their tiers side by
side.
"""

import contextlib
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools" / "windows"))
sys.path.insert(0, str(REPO / "tools"))
import wine_run  # noqa: E402

SCREEN = "2560x1600x24"


class SessionFailed(Exception):
    """The session could not be started; the reason."""


def missing():
    """The programs the session needs that this system lacks, with their Debian packages."""
    needed = {"wine": "wine", "wineserver": "wine", "Xvfb": "xvfb", "openbox": "openbox"}
    return [f"{program} ({package})" for program, package in needed.items()
            if shutil.which(program) is None]


def started_at(pid):
    """When the process `pid` started (clock ticks after boot), None when there is none: what
    tells a process from a later one under the same number (numbers are used again, soon on a
    busy machine)."""
    try:
        stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    return int(stat.rsplit(")", 1)[1].split()[19])  # field 22, after the name in parentheses


def start_xvfb(log):
    """Xvfb on the first free display (-displayfd): (the process, the display)."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", SCREEN,
                             "-nolisten", "tcp"], pass_fds=[write], stdin=subprocess.DEVNULL,
                            stdout=log, stderr=log, start_new_session=True)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            break
        number += chunk
    os.close(read)
    if not number.strip().isdigit():
        status = xvfb.wait()
        log.seek(0)
        raise SessionFailed(f"Xvfb ended with status {status} before it named its display: " +
                            log.read().decode(errors="replace").strip()[-600:])
    return xvfb, ":" + number.decode().strip()


def start(state_file):
    """Xvfb, openbox and the prefix; their facts into STATE, written as each is started (a
    start killed halfway leaves what --stop ends). A failure's reason goes in as "failed"."""
    state = dict(processes={})
    path = pathlib.Path(state_file)

    def started(name, process):
        state["processes"][name] = [process.pid, started_at(process.pid)]
        path.write_text(json.dumps(state))
    try:
        with tempfile.TemporaryFile() as log:
            xvfb, state["display"] = start_xvfb(log)
        started("xvfb", xvfb)
        env = dict(os.environ, DISPLAY=state["display"])
        started("openbox", subprocess.Popen(["openbox", "--sm-disable"], env=env,
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL, start_new_session=True))
        try:
            state["prefix"] = str(wine_run.make_prefix())
        except subprocess.CalledProcessError as failure:
            raise SessionFailed(f"wineboot ended with status {failure.returncode}") from None
        path.write_text(json.dumps(state))
        # That session runs without a display (wine's desktop then has none): the cases start
        # one with it.
        env = wine_run.wine_environment(state["prefix"])
        subprocess.run(["wineserver", "-k"], env=env, check=False, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=env, check=False, timeout=20)
    except (OSError, subprocess.SubprocessError) as failure:
        state["failed"] = f"{type(failure).__name__}: {failure}"
    except SessionFailed as failure:
        state["failed"] = str(failure)
    path.write_text(json.dumps(state))
    return state


def stop(state_file):
    """Ends what --start started (only processes that are still the ones it started) and
    removes the prefix."""
    path = pathlib.Path(state_file)
    if not path.exists():
        return
    try:
        state = json.loads(path.read_text())
    except ValueError:
        state = {}  # a start cut short while it wrote
    if "prefix" in state:
        wine_run.remove_prefix(state["prefix"])
    for pid, started in state.get("processes", {}).values():
        if started is not None and started_at(pid) == started:
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGTERM)
    path.unlink()


def environment(state):
    env = wine_run.wine_environment(state["prefix"])
    env["DISPLAY"] = state["display"]
    return env


def unescape(field):
    """A driver's answer field as the control holds it: \\n, \\t and \\\\ read back."""
    out, i = [], 0
    while i < len(field):
        if field[i] == "\\" and i + 1 < len(field) and field[i + 1] in "nt\\":
            out.append({"n": "\n", "t": "\t", "\\": "\\"}[field[i + 1]])
            i += 2
        else:
            out.append(field[i])
            i += 1
    return "".join(out)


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
        return [unescape(part) for part in parts[1:]]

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
    stop(sys.argv[2])  # with --start: what a killed tier left
    if sys.argv[1] == "--stop":
        return 0
    lacking = missing()
    if lacking:
        # The cases then say so and are not run (./test.sh installs these).
        reason = "not installed: " + ", ".join(lacking)
        pathlib.Path(sys.argv[2]).write_text(json.dumps(dict(unavailable=reason)))
        print(f"no gui session: {reason}")
        return 0
    state = start(sys.argv[2])
    if "failed" in state:
        print(f"FAILED: the gui session did not start: {state['failed']}")
        return 1
    print(f"gui session on display {state['display']}, prefix {state['prefix']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
