"""What the two host run harnesses (linux/linux_run.py, windows/wine_run.py) share: the cash
register simulator on a pseudo-terminal and what it leaves, a bare pseudo-terminal where no
register answers, the run's folder, the record of a run and its report, and their common
command-line options."""

import contextlib
import dataclasses
import os
import pathlib
import select
import signal
import subprocess
import sys
import tempfile
import time

import processes

# What the program sent last reaches the register before it is stopped: kasa-sim's wire file
# has not grown for SETTLE_SECONDS (a loaded machine may run kasa-sim long after the program
# ended), within SETTLE_BOUND_SECONDS.
SETTLE_SECONDS = 0.2
SETTLE_BOUND_SECONDS = 10.0


@dataclasses.dataclass
class RunResult:
    screen: list  # lines of standard output and standard error, in order (UTF-8)
    error: str  # standard error apart, when a harness keeps it apart
    status: int | None  # None when the run did not end in time
    device: str  # the device given as port 1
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


@contextlib.contextmanager
def run_folder(prefix, files):
    """A folder of the run's own holding `files` (name: bytes), removed after the block."""
    with tempfile.TemporaryDirectory(prefix=prefix) as folder:
        workdir = pathlib.Path(folder)
        for name, data in (files or {}).items():
            (workdir / name).write_bytes(data)
        yield workdir


@contextlib.contextmanager
def line_device(kasa_sim, scenario, workdir, timeout, problems):
    """The device of port 1 for the block: the pseudo-terminal of kasa-sim --pty with
    `scenario`, stopped at the end of a block that ends normally (so that it writes its
    files), or with no scenario a bare one that nothing answers on, both ends held open (the
    program opens and closes the device, like a COM port with nothing attached). Yields the
    device ("" when kasa-sim gave none: said in `problems`)."""
    register, bare = None, []
    try:
        if scenario:
            register, device = start_register(kasa_sim, scenario, workdir, timeout, problems)
        else:
            master, slave = os.openpty()
            bare = [master, slave]
            device = os.ttyname(slave)
        yield device
        if register:
            settle(workdir / "kasa.wire")
            stop_register(register, problems)
    finally:
        processes.stop(register)  # on every way out; nothing to do once it has ended
        for fd in bare:
            os.close(fd)


def settle(wire):
    """Until the wire file has not grown for SETTLE_SECONDS (at most SETTLE_BOUND_SECONDS)."""
    def size():
        return wire.stat().st_size if wire.exists() else 0
    end = time.monotonic() + SETTLE_BOUND_SECONDS
    seen, since = size(), time.monotonic()
    while time.monotonic() < end and time.monotonic() - since < SETTLE_SECONDS:
        time.sleep(0.02)
        if size() != seen:
            seen, since = size(), time.monotonic()


def wait_for_bytes(wire, count, seconds):
    """True once the register has taken `count` bytes (kasa-sim writes its --wire file as they
    come), False when `seconds` pass first."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if wire.exists() and len(wire.read_bytes()) >= count:
            return True
        time.sleep(0.01)
    return False


def collect(workdir, screen, error, status, device, timed_out, problems, missing):
    """The run's record, with what the register left in `workdir`."""
    def read(name):
        return (workdir / name).read_bytes() if (workdir / name).exists() else b""

    log = read("kasa.log").decode(errors="replace")
    return RunResult(
        screen=screen, error=error, status=status, device=device, byte_times=parse_log(log),
        kasa_log=log, kasa_listing=read("listing.txt").decode(errors="replace"),
        kasa_wire=read("kasa.wire"), timed_out=timed_out, problems=problems, missing=missing)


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


def add_arguments(parser, kasa_sim):
    """The options both harnesses take as commands, but the program's own."""
    parser.add_argument("--kasa-sim", default=str(kasa_sim))
    parser.add_argument("--scenario", default="ack")
    parser.add_argument("--paced", action="store_true")
    parser.add_argument("--file", action="append", default=[], metavar="NAME=PATH")
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--brief", action="store_true")


def files_of(options):
    """The run's files from the --file NAME=PATH options: name: bytes."""
    files = {}
    for item in options.file:
        name, _, path = item.partition("=")
        files[name] = pathlib.Path(path).read_bytes()
    return files


def reported(result, options):
    """The run reported as --brief asks; the harness's exit status: the program's, 1 when it
    did not end."""
    report(result, brief=options.brief)
    return result.status if result.status is not None else 1


def command_tail(paced, options, args):
    """What follows the ports on the program's command line."""
    return (["--paced"] if paced else []) + list(options) + ["--"] + list(args)
