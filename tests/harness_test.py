#!/usr/bin/env python3
"""The run harnesses themselves: a run's COM link under wine is its own, and a program that
hangs is killed, with nothing left running, when the run times out and when the harness is
killed outright (as CTest's timeout kills a test).

  harness_test.py
"""

import contextlib
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tools" / "windows"))
sys.path.insert(0, str(REPO / "tools" / "linux"))
import linux_run  # noqa: E402
import wine_run  # noqa: E402

# A program that takes tolvek's arguments, writes its process number beside itself, ignores
# SIGTERM and never ends.
HANGING = """#!/usr/bin/env python3
import os, signal, sys, time
signal.signal(signal.SIGTERM, signal.SIG_IGN)
with open(sys.argv[0] + ".pid", "w") as f:
    f.write(str(os.getpid()))
while True:
    time.sleep(1)
"""


def hanging_program(folder, name):
    program = pathlib.Path(folder, name)
    program.write_text(HANGING)
    program.chmod(0o755)
    return program


def running(program):
    """The process of `program`, while it runs: [its number], else []."""
    try:
        pid = int(pathlib.Path(f"{program}.pid").read_text())
        if str(program).encode() + b"\0--com1" in pathlib.Path(f"/proc/{pid}/cmdline").read_bytes():
            return [pid]
    except (OSError, ValueError):
        pass
    return []


def gone_within(program, seconds):
    deadline = time.monotonic() + seconds
    while running(program) and time.monotonic() < deadline:
        time.sleep(0.05)
    return not running(program)


def links_are_their_own(folder, failures):
    """Run A's device vanishes while A still runs (the register hung up); run B comes: B
    takes another number, A's link stays, and A's end leaves B's link alone."""
    prefix = pathlib.Path(folder, "prefix")
    devices = prefix / "dosdevices"
    devices.mkdir(parents=True)
    device_a, device_b = pathlib.Path(folder, "pty-a"), pathlib.Path(folder, "pty-b")
    device_a.touch()
    device_b.touch()
    with contextlib.ExitStack() as run_b:
        with wine_run.com_link(prefix, device_a) as port_a:
            device_a.unlink()  # A's link now dangles
            port_b = run_b.enter_context(wine_run.com_link(prefix, device_b))
            if port_b == port_a:
                failures.append(f"a second run took {port_a}, held by the first")
            if os.readlink(devices / port_a.lower()) != str(device_a):
                failures.append(f"the second run changed the first run's link {port_a}")
        if not (devices / port_b.lower()).is_symlink() or \
                os.readlink(devices / port_b.lower()) != str(device_b):
            failures.append(f"the first run's end took the second run's link {port_b}")
    if list(devices.iterdir()):
        failures.append("links left after both runs: " +
                        " ".join(p.name for p in devices.iterdir()))


def hung_program_killed_at_timeout(folder, failures):
    program = hanging_program(folder, "hangs-at-timeout")
    started = time.monotonic()
    result = linux_run.run(program, ["1", "19200", "BAZA.TXT"], timeout=1)
    if not result.timed_out or time.monotonic() - started > 10:
        failures.append("a hanging program's run did not time out after 1 s")
    if not gone_within(program, 2):
        failures.append("a hanging program was left running after its run timed out")


def hung_program_killed_with_the_harness(folder, failures):
    program = hanging_program(folder, "hangs-with-harness")
    harness = subprocess.Popen(
        [sys.executable, str(REPO / "tools" / "linux" / "linux_run.py"), "--program",
         str(program), "--scenario", "", "--timeout", "60", "1", "19200", "BAZA.TXT"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        # A harness killed with SIGKILL cannot remove its run's folder: it makes it in ours.
        env=dict(os.environ, TMPDIR=str(folder)))
    try:
        deadline = time.monotonic() + 10
        while not running(program) and time.monotonic() < deadline:
            time.sleep(0.05)
        if not running(program):
            failures.append("the harness never started the program")
            return
        harness.send_signal(signal.SIGKILL)
        harness.wait()
        if not gone_within(program, 2):
            failures.append("the program outlived its harness, killed with SIGKILL")
    finally:
        harness.kill()
        harness.wait()
        for pid in running(program):  # only what this test started
            os.kill(pid, signal.SIGKILL)


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="tolvek-harness-") as folder:
        links_are_their_own(folder, failures)
        hung_program_killed_at_timeout(folder, failures)
        hung_program_killed_with_the_harness(folder, failures)
    for failure in failures:
        print("- " + failure)
    print("FAILED" if failures else "passed: links of their own, hung programs killed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
