#!/usr/bin/env python3
"""build/host/tolvek on real pseudo-terminals of this machine: what the stand-in kernel of
linux_platform_tests cannot show. Signals from outside (one Ctrl-C during the block lets it
end, said at once on standard error; a second one or SIGTERM ends the run at once with "^C" and
status 255; the device free afterwards),
a device held by another run (the advisory lock refuses it even to root), a device named as the
port argument, and paths that are no serial line (files, folders, /dev/null, the console,
virtual terminals, /dev/tty and /dev/ptmx).

  real_device_test.py TOLVEK KASA_SIM     status 0 passed, 1 failed
"""

import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
from run_common import wait_for_bytes  # noqa: E402

TWO_LINES = b"Chleb\tA\r\nMleko\tB\r\n"
BANNER = "Wydruk kontrolny bazy nazw i stawek z pliku BAZA.TXT"
PORT_LINE = "Port szeregowy: 1, szybkość transmisji: 19200"
DONE = "Program zakończony bezbłędnie"
DEFERRED = ("Przerwanie: blok zostanie dokończony; naciśnij Ctrl-C ponownie, aby przerwać "
            "natychmiast")


def modem_line(device):
    return f"Urządzenie {device} nie podaje stanu linii modemowych: CTS uznano za włączone"


class Register:
    """kasa-sim --pty for one test."""

    def __init__(self, kasa_sim, scenario, folder):
        self.wire = folder / "wire"
        self.process = subprocess.Popen(
            [kasa_sim, "--pty", "--scenario", scenario, "--wire", str(self.wire),
             "--max-seconds", "120"], stdout=subprocess.PIPE)
        self.device = self.process.stdout.readline().decode().strip()

    def stop(self):
        time.sleep(0.2)
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=10)
        return self.wire.read_bytes() if self.wire.exists() else b""


def start(tolvek, folder, device, *options):
    return subprocess.Popen([tolvek, "--com1", device, *options, "1", "19200", "BAZA.TXT"],
                            cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def lines(process, timeout=20):
    out, _ = process.communicate(timeout=timeout)
    return out.decode().splitlines()


def check(failures, name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")


def signals(tolvek, kasa_sim, failures):
    # (name, signals sent after 10 block bytes, whether the whole block goes out)
    for name, sent, whole in [("one Ctrl-C", [signal.SIGINT], True),
                              ("two Ctrl-C", [signal.SIGINT, signal.SIGINT], False),
                              ("SIGTERM", [signal.SIGTERM], False)]:
        with tempfile.TemporaryDirectory() as d:
            folder = pathlib.Path(d)
            (folder / "BAZA.TXT").write_bytes(TWO_LINES)
            register = Register(kasa_sim, "ack", folder)
            run = start(tolvek, folder, register.device, "--paced")
            check(failures, name, wait_for_bytes(register.wire, 12, 10), "no bytes went out")
            for number in sent:
                run.send_signal(number)
                time.sleep(0.05)
            started = time.time()
            got = lines(run)
            took = time.time() - started
            # The device is free again: a new run opens it.
            again = start(tolvek, folder, register.device)
            again_lines = lines(again)
            wire = register.stop()
            # One Ctrl-C lets the block end: the run ends as the transaction did.
            check(failures, name, run.returncode == (0 if whole else 255),
                  f"status {run.returncode}")
            # Both streams as a terminal shows them: the first Ctrl-C's line at once, the
            # immediate end's count of the block (its number left out here) before "^C".
            want = [BANNER, PORT_LINE, f"Urządzenie: {register.device}",
                    modem_line(register.device)]
            want += [DEFERRED] if sent[0] == signal.SIGINT else []
            want += [DONE] if whole else ["Przerwano natychmiast: kasa otrzymała najwyżej", "^C"]
            shown = [line.split(" najwyżej ")[0] + " najwyżej" if " najwyżej " in line else line
                     for line in got]
            check(failures, name, shown == want, f"lines {got}")
            if whole:
                check(failures, name, wire.startswith(b"\x1b?" + b"AChleb") and len(wire) >= 62,
                      f"the block did not go out whole: {len(wire)} bytes")
            else:
                check(failures, name, took < 1.0 and len(wire) < 62 + 62,
                      f"not ended at once: {took:.2f} s, {len(wire)} bytes")
            # After a block cut short the register still waits for the rest of it, and takes
            # the new command as data: the run ends without its answer, but it got the device.
            check(failures, name, again.returncode == (0 if whole else 2) and
                  len(again_lines) == 5, f"the device was not given back: {again_lines}")


def busy(tolvek, kasa_sim, failures):
    with tempfile.TemporaryDirectory() as d:
        folder = pathlib.Path(d)
        (folder / "BAZA.TXT").write_bytes(TWO_LINES)
        register = Register(kasa_sim, "ack", folder)
        first = start(tolvek, folder, register.device, "--paced")
        wait_for_bytes(register.wire, 4, 10)
        second = start(tolvek, folder, register.device)
        second_lines = lines(second)
        first_lines = lines(first)
        wire = register.stop()
        check(failures, "busy", second.returncode == 1, f"status {second.returncode}")
        # The first run is named by its lock file where /var/lock lets it make one.
        busy_line = f"Urządzenie {register.device} jest zajęte przez inny program"
        lock_file = "/var/lock/LCK.." + register.device[len("/dev/"):].replace("/", "_")
        named = f"{busy_line}: plik blokady {lock_file} należy do programu tolvek (PID {first.pid})"
        check(failures, "busy", second_lines == [
            BANNER, PORT_LINE, f"Urządzenie: {register.device}",
            named if os.access("/var/lock", os.W_OK) else busy_line], f"lines {second_lines}")
        check(failures, "busy", first.returncode == 0 and len(wire) == 62,
              f"the first run was disturbed: {first_lines}, {len(wire)} bytes")


def not_serial(tolvek, failures):
    with tempfile.TemporaryDirectory() as d:
        folder = pathlib.Path(d)
        (folder / "BAZA.TXT").write_bytes(TWO_LINES)
        # Terminals that are no line: refused before they are opened (opening /dev/ptmx would
        # make a pseudo-terminal and send the block into it).
        terminals = [p for p in ["/dev/ptmx", "/dev/tty", "/dev/console", "/dev/tty0"]
                     if os.path.exists(p)]
        for path in ["/dev/null", str(folder / "BAZA.TXT"), str(folder)] + terminals:
            run = start(tolvek, folder, path)
            got = lines(run)
            check(failures, path, run.returncode == 1, f"status {run.returncode}")
            check(failures, path, got == [BANNER, PORT_LINE, f"Urządzenie: {path}",
                                           f"{path} nie jest portem szeregowym"],
                  f"lines {got}")


def device_argument(tolvek, kasa_sim, failures):
    """The device named as the port argument is port 1: the block goes to it."""
    with tempfile.TemporaryDirectory() as d:
        folder = pathlib.Path(d)
        (folder / "BAZA.TXT").write_bytes(TWO_LINES)
        register = Register(kasa_sim, "ack", folder)
        run = subprocess.Popen([tolvek, register.device, "19200", "BAZA.TXT"], cwd=folder,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        got = lines(run)
        wire = register.stop()
        want = [BANNER, PORT_LINE, f"Urządzenie: {register.device}",
                modem_line(register.device), DONE]
        check(failures, "device argument", run.returncode == 0 and len(wire) == 62 and
              got == want, f"status {run.returncode}, {len(wire)} bytes, {got}")


def main():
    tolvek, kasa_sim = (str(pathlib.Path(p).resolve()) for p in sys.argv[1:3])
    failures = []
    signals(tolvek, kasa_sim, failures)
    busy(tolvek, kasa_sim, failures)
    not_serial(tolvek, failures)
    device_argument(tolvek, kasa_sim, failures)
    for failure in failures:
        print("FAILED " + failure)
    if not failures:
        print("passed: signals, a busy device, paths that are no serial line, a device as the port")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
