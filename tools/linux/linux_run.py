#!/usr/bin/env python3
"""Runs the Linux build (build/host/tolvek) once against the cash register simulator on a
pseudo-terminal, and collects what the run left: the operator's lines, the exit status, the
bytes the register took with their times, and the register's log and control listing.

Port 1 is the pseudo-terminal kasa-sim --pty made (or, with no scenario, a bare one that
nothing answers on, like a COM1 with nothing attached); port 2 is a device that does not exist.

As a command:  linux_run.py [options] [--] ARGS...   (ARGS go to the program)
"""

import argparse
import dataclasses
import os
import pathlib
import select
import signal
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools"))
import processes  # noqa: E402


@dataclasses.dataclass
class RunResult:
    screen: list  # lines of standard output and standard error, in order (UTF-8)
    error: str  # standard error apart, when a harness keeps it apart
    status: int | None  # None when the run did not end in time
    device: str  # the pseudo-terminal given as port 1
    byte_times: list  # (seconds, byte) for every byte the register took
    kasa_log: str
    kasa_listing: str
    kasa_wire: bytes
    timed_out: bool
    problems: list  # what went wrong in the harness itself
    missing: str = ""  # the device given as port 2, which does not exist

    def bytes_from_pc(self):
        return self.kasa_wire

    def byte_times_from_pc(self):
        return [at for at, _ in self.byte_times]


def parse_log(log):
    """(time, byte) of every "from-pc XX" line of kasa-sim's log."""
    taken = []
    for line in log.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] == "from-pc":
            taken.append((float(parts[0]), int(parts[2], 16)))
    return taken


def start_register(kasa_sim, scenario, workdir, timeout, problems):
    """kasa-sim --pty; returns the process and the device it printed."""
    command = [str(kasa_sim), "--pty", "--scenario", scenario,
               "--log", str(workdir / "kasa.log"), "--wire", str(workdir / "kasa.wire"),
               "--listing", str(workdir / "listing.txt"), "--max-seconds", str(int(timeout) + 30)]
    process = processes.start(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    ready, _, _ = select.select([process.stdout], [], [], 10)
    device = process.stdout.readline().decode().strip() if ready else ""
    if not device:
        problems.append("kasa-sim --pty printed no device: " + process.stderr.read1().decode())
    return process, device


def stop_register(process, problems):
    process.send_signal(signal.SIGTERM)  # it writes its files and ends
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        processes.stop(process, grace=0)
        problems.append("kasa-sim did not end on SIGTERM")
    if process.returncode not in (0, None):
        problems.append(f"kasa-sim ended with status {process.returncode}: "
                        + process.stderr.read().decode())


def run(program, args, files=None, scenario=None, paced=False, kasa_sim=None, timeout=40.0,
        options=(), progress=False):
    """One run of `program` ARGS in a folder of its own holding `files` (name: bytes);
    `progress`: the program's standard error goes to ours (its progress line on a terminal)."""
    problems = []
    with tempfile.TemporaryDirectory(prefix="tolvek-linux-") as folder:
        workdir = pathlib.Path(folder)
        for name, data in (files or {}).items():
            (workdir / name).write_bytes(data)
        register = None
        bare = []
        status, timed_out, out, err = None, False, b"", b""
        try:
            if scenario:
                register, device = start_register(kasa_sim, scenario, workdir, timeout,
                                                  problems)
            else:
                # Both ends held open: the program opens and closes the device, nothing
                # answers.
                master, slave = os.openpty()
                bare = [master, slave]
                device = os.ttyname(slave)
            command = [str(program), "--com1", device, "--com2",
                       str(workdir / "no-such-device")]
            command += (["--paced"] if paced else []) + list(options) + ["--"] + list(args)
            if not problems:
                # Standard error among standard output's lines, as a terminal shows them
                # (the program's failure lines go there).
                status, out, err, timed_out = processes.run(
                    command, timeout, cwd=workdir, stdout=subprocess.PIPE,
                    stderr=None if progress else subprocess.STDOUT)
                err = err or b""
                if timed_out:
                    problems.append(f"the run did not end within {timeout:.0f} s: killed")
            if register:
                time.sleep(0.2)  # what the program sent last reaches the register
                stop_register(register, problems)
        finally:
            processes.stop(register)  # on every way out; nothing to do once it has ended
            for fd in bare:
                os.close(fd)
        read = lambda name: (workdir / name).read_bytes() if (workdir / name).exists() else b""  # noqa: E731
        log = read("kasa.log").decode(errors="replace")
        return RunResult(
            screen=out.decode(errors="replace").splitlines(), error=err.decode(errors="replace"),
            status=status, device=device, byte_times=parse_log(log), kasa_log=log,
            kasa_listing=read("listing.txt").decode(errors="replace"), kasa_wire=read("kasa.wire"),
            timed_out=timed_out, problems=problems, missing=str(workdir / "no-such-device"))


def report(result, out=sys.stdout, brief=False):
    """Prints the run for people; brief: the screen, the listing and the exit status only."""
    w = lambda text="": print(text, file=out)  # noqa: E731
    w("== screen ==")
    for line in result.screen:
        w(line)
    if result.kasa_listing:
        w("== control listing ==")
        w(result.kasa_listing.rstrip("\n"))
    if result.status is None and brief:
        # The program did not run or did not end: why, instead of a status it never had.
        w("== tolvek did not run to its end ==")
        for problem in result.problems:
            w("!! " + problem)
        return
    w(f"== exit status: {result.status if result.status is not None else 'none'} ==")
    if brief:
        return
    if result.error:
        w("== standard error ==")
        w(result.error.rstrip("\n"))
    w(f"== the register took {len(result.kasa_wire)} bytes ==")
    w(result.kasa_wire.hex(" "))
    for problem in result.problems:
        w("harness: " + problem)


def main():
    processes.end_on_signals()
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=str(REPO / "build" / "host" / "tolvek"))
    parser.add_argument("--kasa-sim", default=str(REPO / "build" / "host" / "kasa-sim"))
    parser.add_argument("--scenario", default="ack")
    parser.add_argument("--paced", action="store_true")
    parser.add_argument("--file", action="append", default=[], metavar="NAME=PATH")
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--brief", action="store_true")
    parser.add_argument("--progress", action="store_true",
                        help="the program's progress line on this terminal")
    parser.add_argument("args", nargs="*")
    options = parser.parse_args()
    files = {}
    for item in options.file:
        name, _, path = item.partition("=")
        files[name] = pathlib.Path(path).read_bytes()
    result = run(options.program, options.args, files, options.scenario, options.paced,
                 options.kasa_sim, options.timeout, progress=options.progress)
    report(result, brief=options.brief)
    return result.status if result.status is not None else 1


if __name__ == "__main__":
    sys.exit(main())
