#!/usr/bin/env python3
"""wine_run.py's session: a block run in `session(prefix)` never starts the wine session
itself, also where the session that was running when the block began ends inside it (its
last other process leaves, and its server was started by a wine process, which does not
outlive it). Started by a program of the block, the session's own processes would hold that
program's standard streams for their whole life and read its console.

  wine_session_test.py     status 0 passed, 1 failed, 77 no wine here
"""

import contextlib
import os
import pathlib
import subprocess
import sys
import tempfile

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools" / "windows"))
sys.path.insert(0, str(REPO / "tests" / "release"))
import wine_run  # noqa: E402
from shared import verdict  # noqa: E402

SERVER_END_SECONDS = 5  # how long a server that does not outlive its session is given to end


def holders(path):
    """The processes of this user but this one that have `path` open."""
    found = []
    for pid in set(filter(str.isdigit, os.listdir("/proc"))) - {str(os.getpid())}:
        try:
            if any(os.readlink(f"/proc/{pid}/fd/{fd}") == str(path)
                   for fd in os.listdir(f"/proc/{pid}/fd")):
                found.append(pathlib.Path(f"/proc/{pid}/cmdline").read_bytes()
                             .replace(b"\0", b" ").decode(errors="replace").strip())
        except OSError:
            pass  # ended, or not ours
    return found


def main():
    if not wine_run.wine_available():
        print("wine is not installed (Debian packages wine and wine64): not run")
        return 77
    failures = []
    prefix = wine_run.make_prefix()
    env = wine_run.wine_environment(prefix)
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # No server: the next wine process starts one of its own, which ends with its session.
        subprocess.run(["wineserver", "-k"], env=env, **quiet, check=False)
        subprocess.run(["wineserver", "-w"], env=env, **quiet, timeout=30, check=False)
        other = subprocess.Popen(["wine", "cmd"], env=env, stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wine", "cmd", "/c", "exit"], env=env, **quiet, timeout=60, check=False)
        with tempfile.NamedTemporaryFile(prefix="tolvek-session-") as output:
            with wine_run.session(prefix):
                other.stdin.close()  # the session's last process but the block's own
                other.wait(timeout=30)
                # Had the session no process of the block, its server would end now (in about
                # 2 s here): the run then started a session of its own.
                with contextlib.suppress(subprocess.TimeoutExpired):
                    subprocess.run(["wineserver", "-w"], env=env, **quiet,
                                   timeout=SERVER_END_SECONDS, check=False)
                subprocess.run(["wine", "cmd", "/c", "echo", "run"], env=env,
                               stdin=subprocess.DEVNULL, stdout=output, stderr=output,
                               timeout=60, check=False)
                if pathlib.Path(output.name).read_bytes().strip() != b"run":
                    failures.append("the run in the block did not run")
                left = holders(output.name)
                if left:
                    failures.append("the run started the session: its processes hold the "
                                    "run's output: " + "; ".join(left))
    finally:
        if other.poll() is None:
            other.kill()
            other.wait()
        wine_run.remove_prefix(prefix)
    return verdict(failures, "a run in the block finds the session running")


if __name__ == "__main__":
    sys.exit(main())
