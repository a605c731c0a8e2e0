#!/usr/bin/env python3
"""tolvek.exe --list under wine, in a prefix of its own whose registry the test writes: the COM
ports of the port map (HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM) in the order an operator reads
them, each with its Device Manager name where the Ports class has one and the adapter's location
where SetupAPI knows it (two "USB Serial Port" adapters told apart); a device of the Ports class
that the port map does not hold (not present) is not listed; no port at all is one line on
standard error and status 1.

  wine_port_list_test.py EXE    status 0 passed, 1 failed, 77 no wine here
"""

import pathlib
import subprocess
import sys

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools" / "windows"))
import wine_run  # noqa: E402

PORT_MAP = r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM"
ENUM = r"HKLM\System\CurrentControlSet\Enum\ROOT\PORTS"
PORTS_CLASS = "{4D36E978-E325-11CE-BFC1-08002BE10318}"


def reg(env, *args):
    subprocess.run(["wine", "reg", *args, "/f"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60, check=False)


def ports_class_device(env, number, port, name, location=None):
    key = rf"{ENUM}\{number:04d}"
    reg(env, "add", key, "/v", "ClassGUID", "/t", "REG_SZ", "/d", PORTS_CLASS)
    reg(env, "add", key, "/v", "FriendlyName", "/t", "REG_SZ", "/d", name)
    if location:
        reg(env, "add", key, "/v", "LocationInformation", "/t", "REG_SZ", "/d", location)
    reg(env, "add", key + r"\Device Parameters", "/v", "PortName", "/t", "REG_SZ", "/d", port)


def listing(exe, env):
    done = subprocess.run(["wine", exe, "--list"], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60, check=False)
    return done.returncode, done.stdout.decode("utf-8", "replace").splitlines(), \
        done.stderr.decode("utf-8", "replace").splitlines()


def main():
    exe = sys.argv[1]
    if not wine_run.wine_available():
        print("wine is not installed (Debian packages wine and wine64): not run")
        return 77
    prefix = wine_run.make_prefix()
    failures = []
    try:
        # The port map is volatile: written and read in one session.
        with wine_run.session(prefix):
            env = wine_run.wine_environment(prefix)
            # Only the ports the test writes: wine maps the host's serial devices of its own.
            reg(env, "delete", PORT_MAP, "/va")
            status, out, err = listing(exe, env)
            expected = ["Nie znaleziono żadnego portu szeregowego"]
            if (status, out, err) != (1, [], expected):
                failures.append(f"no port: status {status}, out {out}, err {err}; expected 1, [],"
                                f" {expected}")

            # Neither the order they are written in nor that of their names is the port order.
            for value, port in [(r"\Device\ProlificSerial0", "COM200"),
                                (r"\Device\VCP0", "COM10"), (r"\Device\Serial1", "COM9"),
                                (r"\Device\VCP1", "COM12")]:
                reg(env, "add", PORT_MAP, "/v", value, "/t", "REG_SZ", "/d", port)
            # Two adapters of one make, told apart by the socket they are plugged into.
            ports_class_device(env, 0, "COM10", "USB Serial Port", "Port_#0002.Hub_#0001")
            ports_class_device(env, 1, "COM200", "Prolific USB-to-Serial Comm Port (COM200)")
            # Unplugged: not listed.
            ports_class_device(env, 2, "COM11", "USB Serial Port (COM11)")
            ports_class_device(env, 3, "COM12", "USB Serial Port", "Port_#0003.Hub_#0001")
            status, out, err = listing(exe, env)
            expected = [r"COM9: \Device\Serial1",
                        r"COM10: USB Serial Port, \Device\VCP0, położenie Port_#0002.Hub_#0001",
                        r"COM12: USB Serial Port, \Device\VCP1, położenie Port_#0003.Hub_#0001",
                        r"COM200: Prolific USB-to-Serial Comm Port (COM200), "
                        r"\Device\ProlificSerial0"]
            if (status, out, err) != (0, expected, []):
                failures.append(f"three ports: status {status}, out {out}, err {err}; expected 0,"
                                f" {expected}, []")
    finally:
        wine_run.remove_prefix(prefix)
    for failure in failures:
        print("FAILED " + failure)
    if not failures:
        print("passed: the port map listed, in order, with Device Manager names")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
