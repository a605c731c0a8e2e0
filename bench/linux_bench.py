#!/usr/bin/env python3
"""Benchmark of the Linux build over a pseudo-terminal with kasa-sim (prints figures, asserts
nothing): the CPU time a paced transfer of 344 records uses per minute of wall time (sampled
for --seconds of the nine-minute transfer, then ended with SIGTERM), and the wall and CPU time
of an unpaced transfer of 344 records at 19200 baud.

  bench/linux_bench.py [--tolvek build/host/tolvek] [--kasa-sim build/host/kasa-sim]
                       [--seconds 30]
"""

import argparse
import os
import pathlib
import signal
import subprocess
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
RECORDS = 344


def register(kasa_sim, folder):
    process = subprocess.Popen([kasa_sim, "--pty", "--scenario", "ack", "--wire",
                                str(folder / "wire"), "--max-seconds", "1200"],
                               stdout=subprocess.PIPE)
    return process, process.stdout.readline().decode().strip()


def transfer(tolvek, kasa_sim, folder, paced, seconds=None):
    """(wall seconds, CPU seconds of tolvek, bytes the register took, exit status)."""
    reg, device = register(kasa_sim, folder)
    command = [tolvek, "--com1", device] + (["--paced"] if paced else []) + [
        "1", "19200", "BAZA.TXT"]
    start = time.monotonic()
    run = subprocess.Popen(command, cwd=folder, stdout=subprocess.DEVNULL)
    if seconds is not None:
        time.sleep(seconds)
        run.send_signal(signal.SIGTERM)
    _, status, usage = os.wait4(run.pid, 0)
    wall = time.monotonic() - start
    run.returncode = os.waitstatus_to_exitcode(status)
    time.sleep(0.2)
    reg.send_signal(signal.SIGTERM)
    reg.wait(timeout=10)
    wire = folder / "wire"
    taken = len(wire.read_bytes()) if wire.exists() else 0
    return wall, usage.ru_utime + usage.ru_stime, taken, run.returncode


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tolvek", default=str(REPO / "build" / "host" / "tolvek"))
    parser.add_argument("--kasa-sim", default=str(REPO / "build" / "host" / "kasa-sim"))
    parser.add_argument("--seconds", type=float, default=30.0)
    options = parser.parse_args()
    with tempfile.TemporaryDirectory() as d:
        folder = pathlib.Path(d)
        (folder / "BAZA.TXT").write_bytes(
            b"".join(b"Towar %03d\tA\r\n" % i for i in range(RECORDS)))
        block = 2 + RECORDS * 29 + 2

        wall, cpu, taken, status = transfer(options.tolvek, options.kasa_sim, folder, False)
        print(f"unpaced, {RECORDS} records ({block} bytes with the command) at 19200 baud over "
              f"a pseudo-terminal: {wall:.3f} s wall, {cpu * 1000:.1f} ms CPU, "
              f"{taken} bytes taken, status {status}")

        wall, cpu, taken, status = transfer(options.tolvek, options.kasa_sim, folder, True,
                                            options.seconds)
        per_minute = cpu * 60 / wall
        print(f"paced, {RECORDS} records: {taken} of {block} bytes in the first {wall:.1f} s "
              f"({taken / wall:.1f} bytes/s, the whole block about "
              f"{block / max(taken / wall, 1e-9) / 60:.1f} min); CPU {cpu * 1000:.1f} ms, "
              f"{per_minute * 1000:.1f} ms per minute of wall time "
              f"({per_minute / 60 * 100:.3f} % of one core)")


if __name__ == "__main__":
    main()
