#!/usr/bin/env python3
"""Installs the Debian package of build/release/ as its users would, uses it, removes it and
checks that nothing of it is left. It changes the system, so it runs only as root and only
when the package is not installed already (status 77 otherwise: skipped).

  deb_test.py --deb tolvek_VERSION-1_ARCH.deb --version VERSION --program P...
              [--exe build/dos/tolvek.exe --helpers build/dos]
"""

import argparse
import fcntl
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools" / "dosbox"))
sys.path.insert(0, str(REPO / "tests" / "e2e"))
import dosbox_run  # noqa: E402
import e2e  # noqa: E402
from shared import EXAMPLE, example_wire, verdict  # noqa: E402

PACKAGE = "tolvek"
INSTALLED_EXAMPLE = pathlib.Path(f"/usr/share/doc/{PACKAGE}/examples/baza.txt")
# Where the package's files go, searched for anything of it left behind (by name: other
# programs may install files there meanwhile).
WATCHED = ["/usr/bin", "/usr/share/man", "/usr/share/doc", "/etc"]
# A minimal system may tell dpkg to leave out manual pages and documentation; the test is about
# what the package installs, so it takes them in.
INCLUDE = ["--path-include=/usr/share/man/man1/*", f"--path-include=/usr/share/doc/{PACKAGE}/*"]


def run(*command, check=True):
    return subprocess.run(command, check=check, capture_output=True, text=True)


def installed():
    query = run("dpkg-query", "-W", "-f", "${db:Status-Status}", PACKAGE, check=False)
    return query.returncode == 0 and query.stdout == "installed"


def snapshot(programs):
    names = {PACKAGE, *programs}
    return {str(p) for top in WATCHED for p in pathlib.Path(top).rglob("*")
            if any(name in p.name for name in names)}


def package_paths(deb):
    """The paths the package installs (directories too), from the file itself."""
    names = [line.split()[-1] for line in run("dpkg-deb", "-c", deb).stdout.splitlines()]
    return {os.path.normpath(name.lstrip(".")) for name in names if name.strip("./")}


def check_installed(paths, failures):
    listed = run("dpkg", "-L", PACKAGE).stdout.split()
    for program in paths.program:
        where = shutil.which(program)
        if where != f"/usr/bin/{program}":
            failures.append(f"{program} is at {where}, expected /usr/bin/{program}")
        elif run(where, "--help", check=False).returncode != 0:
            failures.append(f"{where} --help failed")
        page = run("man", "-w", program, check=False).stdout.strip()
        if page != f"/usr/share/man/man1/{program}.1.gz" or page not in listed:
            failures.append(f"man -w {program}: {page or 'no manual page'}")
        text = run("man", "-P", "cat", program, check=False).stdout
        if "SYNOPSIS" not in text or "--help" not in text.replace("\u2010", "-"):
            failures.append(f"man {program} does not render a page with its options")
    for document in ("README", "czytaj.txt", "copyright", "changelog.Debian.gz"):
        if f"/usr/share/doc/{PACKAGE}/{document}" not in listed:
            failures.append(f"/usr/share/doc/{PACKAGE}/{document} is not installed")

    if "tolvek" in paths.program:
        version = run("tolvek", "--version", check=False).stdout.strip()
        if version != f"tolvek {paths.version}":
            failures.append(f"tolvek --version: {version!r}, expected 'tolvek {paths.version}'")
        if "kasa-sim" in paths.program:
            check_pty_run(failures)

    # The DOS program in DOSBox against the installed register simulator.
    if paths.exe and shutil.which("dosbox"):
        result = dosbox_run.run(paths.exe, ["1", "19200", "BAZA.TXT"],
                                {"BAZA.TXT": e2e.TWO_LINES}, "6.22", "ack",
                                kasa_sim=shutil.which("kasa-sim"), helpers=paths.helpers,
                                timeout=40)
        if result.status != 0 or result.bytes_from_pc() != e2e.COMMAND + e2e.TWO_LINES_BLOCK:
            dosbox_run.report(result)
            failures.append("the installed kasa-sim did not take the block")


def check_pty_run(failures):
    """The installed tolvek sends the installed example to the installed kasa-sim on a
    pseudo-terminal."""
    if not INSTALLED_EXAMPLE.exists() or INSTALLED_EXAMPLE.read_bytes() != EXAMPLE.read_bytes():
        failures.append(f"{INSTALLED_EXAMPLE} is not the example file")
        return
    with tempfile.TemporaryDirectory(prefix="tolvek-deb-") as folder:
        device_file, wire = pathlib.Path(folder, "device"), pathlib.Path(folder, "wire")
        register = subprocess.Popen(
            ["kasa-sim", "--pty", "--path-file", str(device_file), "--wire", str(wire),
             "--idle-exit", "30", "--max-seconds", "60"], stdout=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 10
            while not (device := device_file.exists() and device_file.read_text().strip()):
                if time.monotonic() > deadline or register.poll() is not None:
                    failures.append("kasa-sim --pty gave no device")
                    return
                time.sleep(0.02)
            sent = subprocess.run(["tolvek", "--com1", device, "1", "19200",
                                   str(INSTALLED_EXAMPLE)],
                                  capture_output=True, text=True, timeout=30)
        finally:
            register.send_signal(signal.SIGTERM)  # it writes its files and ends
            register.wait(timeout=10)
        lines = sent.stdout.splitlines()
        if sent.returncode != 0 or lines[-1:] != ["Program zakończony bezbłędnie"]:
            failures.append(f"the installed tolvek on {device}: status {sent.returncode}\n"
                            f"{sent.stdout}{sent.stderr}")
        if wire.read_bytes() != example_wire():
            failures.append(f"the installed kasa-sim took {len(wire.read_bytes())} bytes, "
                            f"expected the {len(example_wire())} of the example")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--deb", required=True)
    parser.add_argument("--version", required=True, help="the version the package carries")
    parser.add_argument("--program", action="append", required=True,
                        help="a program of the package (its name in /usr/bin)")
    parser.add_argument("--exe", help="tolvek.exe, run in DOSBox against the installed kasa-sim")
    parser.add_argument("--helpers", help="the DOSBox harness's DOS helpers")
    paths = parser.parse_args()
    if os.geteuid() != 0:
        print("installing a package needs root: not run (CI runs it as root)")
        return 77
    for tool in ("dpkg", "man"):
        if shutil.which(tool) is None:
            print(f"{tool} is not installed: not run")
            return 77
    # Two runs of the suite at once on one machine take turns: neither may remove the package
    # while the other uses it.
    lock = open(os.path.join(tempfile.gettempdir(), "tolvek-deb-test.lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    if installed():
        print(f"the package {PACKAGE} is installed on this system already: not run")
        return 77

    before = snapshot(paths.program)
    contents = package_paths(paths.deb)
    shared = {p for p in contents if os.path.lexists(p)}  # /usr/bin and the like
    failures = []
    try:
        run("dpkg", *INCLUDE, "-i", paths.deb)
        check_installed(paths, failures)
    except subprocess.CalledProcessError as error:
        failures.append(f"{' '.join(error.cmd)}: status {error.returncode}\n{error.stderr}")
    finally:
        purge = run("dpkg", "--purge", PACKAGE, check=False)
        if purge.returncode != 0:
            failures.append(f"dpkg --purge {PACKAGE}: {purge.stderr}")

    if installed() or run("dpkg-query", "-W", PACKAGE, check=False).returncode == 0:
        failures.append(f"dpkg still knows the package {PACKAGE} after --purge")
    left = sorted((snapshot(paths.program) - before) |
                  {p for p in contents - shared if os.path.lexists(p)})
    if left:
        failures.append("left after removal: " + " ".join(left))
    for program in paths.program:
        if shutil.which(program) or run("man", "-w", program, check=False).returncode == 0:
            failures.append(f"{program} or its manual page is still found after removal")

    return verdict(failures, f"{paths.deb} installed, used and removed")


if __name__ == "__main__":
    sys.exit(main())
