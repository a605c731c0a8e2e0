"""What the run harnesses (dosbox_run.py, linux_run.py, wine_run.py) share about the processes
they start: every child runs in a process group of its own and is killed by the kernel when
the harness dies, however it dies (CTest's timeout kills a test with SIGKILL, which no
`finally` sees); a harness stopped by a signal it can catch ends through its `finally`
blocks, which stop each child's whole group."""

import contextlib
import os
import shutil
import signal
import subprocess
import time

# setpriv (util-linux, in every Debian system) sets the parent-death signal and execs the
# command: a plain exec keeps it, so the program itself gets SIGKILL when the harness dies.
_SETPRIV = shutil.which("setpriv")


def _guarded(command):
    command = [str(part) for part in command]
    if _SETPRIV is None:
        return command
    return [_SETPRIV, "--pdeathsig", "KILL", "--", *command]


def start(command, **options):
    """subprocess.Popen(command, **options) as the leader of a new process group (in the
    harness's session), killed when the harness dies."""
    return subprocess.Popen(_guarded(command), process_group=0, **options)


def stop(process, grace=3.0):
    """Stops `process` and everything in its process group: SIGTERM, then, after at most
    `grace` seconds, SIGKILL to whatever of the group is left, then reaps it. The group is
    signalled only while its leader is unreaped (its number cannot belong to another process
    then); a process already reaped is left alone."""
    if process is None or process.returncode is not None:
        return
    deadline = time.monotonic() + grace
    with contextlib.suppress(ProcessLookupError):
        os.killpg(process.pid, signal.SIGTERM)
    while time.monotonic() < deadline:
        # Ended, but not reaped: the group keeps its number until the SIGKILL below.
        if os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT):
            break
        time.sleep(0.02)
    with contextlib.suppress(ProcessLookupError):
        os.killpg(process.pid, signal.SIGKILL)
    process.wait()


def run(command, timeout, **options):
    """Runs `command` to its end or `timeout` seconds: (status, stdout, stderr, timed_out),
    status None on a timeout (the process group is killed). Options as for Popen."""
    process = start(command, **options)
    try:
        out, err = process.communicate(timeout=timeout)
        return process.returncode, out, err, False
    except subprocess.TimeoutExpired:
        stop(process, grace=0.5)
        out, err = process.communicate()
        return None, out, err, True
    finally:
        stop(process, grace=0.5)


def end_on_signals():
    """SIGTERM and SIGHUP end the harness as Ctrl-C does, through its `finally` blocks (so
    that it stops what it started), with the status of the signal."""
    def leave(number, _frame):
        raise SystemExit(128 + number)

    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, leave)
