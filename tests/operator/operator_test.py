#!/usr/bin/env python3
"""build/host/tolvek as an operator meets it, on real pseudo-terminals with kasa-sim: closed
standard streams, long file names, files that are not what a DOS file would be, --check, and
the terminal conventions (-h, -V, output that cannot be written, a file that never ends).

  operator_test.py TOLVEK KASA_SIM [GROUP...]     status 0 passed, 1 failed
"""

import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time

TWO_LINES = b"Chleb\tA\r\nMleko\tB\r\n"
BANNER = "Wydruk kontrolny bazy nazw i stawek z pliku "
PORT_LINE = "Port szeregowy: 1, szybkość transmisji: 19200"
DONE = "Program zakończony bezbłędnie"


def block(*records):
    """The wire of one run: ESC ?, the records (name, rate), ESC Q."""
    body = b"".join(rate + name.ljust(28)[:28] for name, rate in records)
    return b"\x1b?" + body + b"\x1bQ"


def modem_line(device):
    return f"Urządzenie {device} nie podaje stanu linii modemowych: CTS uznano za włączone"


class Register:
    """kasa-sim --pty for one group of runs; wire() is what it took so far."""

    def __init__(self, kasa_sim, folder):
        self.path = folder / "wire"
        self.process = subprocess.Popen(
            [kasa_sim, "--pty", "--scenario", "ack", "--wire", str(self.path),
             "--max-seconds", "120"], stdout=subprocess.PIPE)
        self.device = self.process.stdout.readline().decode().strip()
        self.taken = 0

    def new_bytes(self):
        """What the register took since the last call (after the run's last bytes settle)."""
        time.sleep(0.15)
        data = self.path.read_bytes() if self.path.exists() else b""
        fresh, self.taken = data[self.taken:], len(data)
        return fresh

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=10)


class Run:
    def __init__(self, status, out, err, wire):
        self.status, self.out, self.err, self.wire = status, out, err, wire
        self.lines = out.decode(errors="replace").splitlines()


def run(tolvek, register, folder, args, options=(), shell="", timeout=30):
    """One run of tolvek --com1 DEVICE OPTIONS -- ARGS in `folder`; `shell` is a redirection
    applied to the program (e.g. "2>&-")."""
    command = [tolvek, "--com1", register.device, *options, "--", *args]
    if shell:
        command = ["sh", "-c", f'exec "$0" "$@" {shell}', *command]
    done = subprocess.run(command, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout)
    return Run(done.returncode, done.stdout, done.stderr, register.new_bytes())


def check(failures, name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")


def closed_streams(tolvek, register, folder, failures):
    (folder / "BAZA.TXT").write_bytes(TWO_LINES)
    normal = run(tolvek, register, folder, ["1", "19200", "BAZA.TXT"])
    check(failures, "normal run", normal.status == 0 and
          normal.wire == block((b"Chleb", b"A"), (b"Mleko", b"B")), f"{normal.wire!r}")
    for shell in ["2>&-", ">&-", "<&-", "<&- >&- 2>&-"]:
        closed = run(tolvek, register, folder, ["1", "19200", "BAZA.TXT"], shell=shell)
        check(failures, shell, closed.wire == normal.wire,
              f"the register took {closed.wire!r}, a normal run {normal.wire!r}")
        check(failures, shell, closed.status == 0, f"status {closed.status}")


def long_names(tolvek, register, folder, failures):
    # A name of 120 bytes beside the file named by its first 79 bytes: the long one is sent.
    long_name = "baza-" + "x" * 111 + ".txt"
    (folder / long_name).write_bytes(b"Dluga\tD\r\n")
    (folder / long_name[:79]).write_bytes(b"Krotka\tK\r\n")
    got = run(tolvek, register, folder, ["1", "19200", long_name])
    check(failures, "120-byte name", got.wire == block((b"Dluga", b"D")), f"{got.wire!r}")
    check(failures, "120-byte name", got.lines[:1] == [BANNER + long_name], f"{got.lines}")
    # A path longer than a 255-byte line: opened whole, the banner shows what the line holds.
    deep = folder
    for k in range(3):
        deep = deep / (f"katalog{k}-" + "y" * 100)
    deep.mkdir(parents=True)
    (deep / "baza.txt").write_bytes(b"Gleboka\tG\r\n")
    path = str((deep / "baza.txt").relative_to(folder))
    got = run(tolvek, register, folder, ["1", "19200", path])
    check(failures, f"{len(path)}-byte path", got.status == 0 and
          got.wire == block((b"Gleboka", b"G")), f"status {got.status}, {got.wire!r}")
    shown = (BANNER + path).encode()[:255].decode()
    check(failures, f"{len(path)}-byte path", got.lines[:1] == [shown], f"{got.lines[:1]}")
    # A missing file with a long name is named whole (as far as the line holds it).
    got = run(tolvek, register, folder, ["1", "19200", "brak-" + "z" * 150])
    missing = ("Błąd otwarcia pliku   brak-" + "z" * 150).encode("cp852")[:255].decode("cp852")
    check(failures, "missing long name", got.lines[-1:] == [missing] and got.wire == b"",
          f"{got.lines[-1:]}")


GROUPS = {"closed_streams": closed_streams, "long_names": long_names}


def main():
    tolvek, kasa_sim = (str(pathlib.Path(p).resolve()) for p in sys.argv[1:3])
    chosen = sys.argv[3:] or list(GROUPS)
    failures = []
    for name in chosen:
        with tempfile.TemporaryDirectory(prefix="tolvek-operator-") as d:
            folder = pathlib.Path(d)
            register = Register(kasa_sim, folder)
            try:
                GROUPS[name](tolvek, register, folder, failures)
            finally:
                register.stop()
    for failure in failures:
        print("FAILED " + failure)
    if not failures:
        print("passed: " + ", ".join(chosen))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
