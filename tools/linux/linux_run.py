#!/usr/bin/env python3
"""Runs the Linux build (build/host/tolvek) once against the cash register simulator on a
pseudo-terminal, and collects what the run left: the operator's lines, the exit status, the
bytes the register took with their times, and the register's log and control listing.

Port 1 is the pseudo-terminal kasa-sim --pty made (or, with no scenario, a bare one that
nothing answers on, like a COM1 with nothing attached); port 2 is a device that does not exist.

As a command:  linux_run.py [options] [--] ARGS...   (ARGS go to the program)
"""

import argparse
import pathlib
import subprocess
import sys

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools"))
import processes  # noqa: E402
import run_common  # noqa: E402


def run(program, args, files=None, scenario=None, paced=False, kasa_sim=None, timeout=40.0,
        options=(), progress=False):
    """One run of `program` ARGS in a folder of its own holding `files` (name: bytes);
    `progress`: the program's standard error goes to ours (its progress line on a terminal)."""
    problems = []
    status, timed_out, out, err = None, False, b"", b""
    with run_common.run_folder("tolvek-linux-", files) as workdir:
        missing = str(workdir / "no-such-device")
        with run_common.line_device(kasa_sim, scenario, workdir, timeout, problems) as device:
            command = [str(program), "--com1", device, "--com2", missing]
            command += run_common.command_tail(paced, options, args)
            if not problems:
                # Standard error among standard output's lines, as a terminal shows them
                # (the program's failure lines go there).
                status, out, err, timed_out = processes.run(
                    command, timeout, cwd=workdir, stdout=subprocess.PIPE,
                    stderr=None if progress else subprocess.STDOUT)
                err = err or b""
                if timed_out:
                    problems.append(f"the run did not end within {timeout:.0f} s: killed")
        return run_common.collect(workdir, out.decode(errors="replace").splitlines(),
                                  err.decode(errors="replace"), status, device, timed_out,
                                  problems, missing)


def main():
    processes.end_on_signals()
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=str(REPO / "build" / "host" / "tolvek"))
    run_common.add_arguments(parser, REPO / "build" / "host" / "kasa-sim")
    parser.add_argument("--progress", action="store_true",
                        help="the program's progress line on this terminal")
    parser.add_argument("args", nargs="*")
    options = parser.parse_args()
    return run_common.reported(
        run(options.program, options.args, run_common.files_of(options), options.scenario,
            options.paced, options.kasa_sim, options.timeout, progress=options.progress), options)


if __name__ == "__main__":
    sys.exit(main())
