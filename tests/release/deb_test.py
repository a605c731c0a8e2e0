#!/usr/bin/env python3
"""Installs the Debian package of build/release/ as its users would, uses it, removes it and
checks that nothing of it is left: with dpkg, into a system root of its own made for the run
(its own database and lock, which know the packages it depends on as this system has them),
so that it neither changes this system nor waits for another dpkg, and runs as any user.

  deb_test.py --deb tolvek_VERSION-1_ARCH.deb --version VERSION --program P...
              [--exe build/dos/tolvek.exe --helpers build/dos]
"""

import argparse
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools"))
sys.path.insert(0, str(REPO / "tools" / "dosbox"))
sys.path.insert(0, str(REPO / "tests" / "e2e"))
import dosbox_run  # noqa: E402
import e2e  # noqa: E402
import run_common  # noqa: E402
from shared import EXAMPLE, example_wire, verdict  # noqa: E402

PACKAGE = "tolvek"
EXAMPLE_PATH = f"/usr/share/doc/{PACKAGE}/examples/baza.txt"
ADMIN = "var/lib/dpkg"  # dpkg's database, under the root
# A minimal system may tell dpkg to leave out manual pages and documentation; the test is about
# what the package installs, so it takes them in.
INCLUDE = ["--path-include=/usr/share/man/man1/*", "--path-include=/usr/share/man/pl/man1/*",
           f"--path-include=/usr/share/doc/{PACKAGE}/*"]


def run(*command, check=True, env=None):
    return subprocess.run(command, check=check, capture_output=True, text=True, env=env)


def make_root(root, deb):
    """An empty system root whose dpkg database holds the packages `deb` depends on, each
    with its status on this system (installed or not at all): their files are this system's
    own, which the installed programs use."""
    admin = root / ADMIN
    for folder in ("info", "updates", "triggers"):
        (admin / folder).mkdir(parents=True)
    (admin / "available").touch()
    # "Depends: a (>= 1), b | c" and the like, one line a field.
    fields = re.sub(r"^[A-Za-z-]+: ", "", run("dpkg-deb", "-f", deb, "Depends",
                                               "Pre-Depends").stdout, flags=re.M)
    names = sorted({re.split(r"[\s(:]", item.strip())[0]
                    for item in re.split(r"[,|\n]", fields) if item.strip()})
    stanzas = []
    for name in names:
        shown = run("dpkg-query", "-s", name, check=False)
        if shown.returncode != 0:
            continue  # not on this system: the install must fail on it, as a user's would
        stanzas.append(shown.stdout.strip() + "\n")
        for package in run("dpkg-query", "-W", "-f", "${binary:Package}\n", name).stdout.split():
            (admin / "info" / f"{package}.list").touch()  # its files are not the root's
    (admin / "status").write_text("\n".join(stanzas))


def dpkg(root, *arguments, check=True):
    """dpkg on the root; as a user other than root, with the files owned by that user."""
    force = [] if os.geteuid() == 0 else ["--force-not-root"]
    return run("dpkg", f"--root={root}", *force, *arguments, check=check)


def left_in(root):
    """What the root holds beside dpkg's database and the folders leading to it."""
    keep = {root / ADMIN, *(root / ADMIN).parents}
    return sorted(str(p.relative_to(root)) for p in root.rglob("*")
                  if p not in keep and root / ADMIN not in p.parents)


def check_installed(root, paths, failures):
    listed = dpkg(root, "-L", PACKAGE).stdout.split()
    manuals = root / "usr/share/man"
    for program in paths.program:
        where = root / "usr/bin" / program
        if not os.access(where, os.X_OK) or f"/usr/bin/{program}" not in listed:
            failures.append(f"/usr/bin/{program} is not installed as a program")
        elif run(str(where), "--help", check=False).returncode != 0:
            failures.append(f"/usr/bin/{program} --help failed")
        page = run("man", "-M", str(manuals), "-w", program, check=False).stdout.strip()
        if page != str(manuals / f"man1/{program}.1.gz") or \
                f"/usr/share/man/man1/{program}.1.gz" not in listed:
            failures.append(f"man -w {program}: {page or 'no manual page'}")
        text = run("man", "-M", str(manuals), "-P", "cat", program, check=False).stdout
        if "SYNOPSIS" not in text or "--help" not in text.replace("\u2010", "-"):
            failures.append(f"man {program} does not render a page with its options")
    # tolvek's page in Polish, as man -L pl finds it (man looks in a language's folder of the
    # manual path it is given by MANPATH, not by -M).
    polish = dict(os.environ, MANPATH=str(manuals))
    page = run("man", "-L", "pl", "-w", PACKAGE, check=False, env=polish).stdout.strip()
    if page != str(manuals / f"pl/man1/{PACKAGE}.1.gz") or \
            f"/usr/share/man/pl/man1/{PACKAGE}.1.gz" not in listed:
        failures.append(f"man -L pl -w {PACKAGE}: {page or 'no manual page'}")
    text = run("man", "-L", "pl", "-P", "cat", PACKAGE, check=False, env=polish).stdout
    if "SKŁADNIA" not in text or "--help" not in text.replace("\u2010", "-"):
        failures.append(f"man -L pl {PACKAGE} does not render the Polish page with its options")
    for document in ("README", "czytaj.txt", "copyright", "changelog.Debian.gz"):
        if f"/usr/share/doc/{PACKAGE}/{document}" not in listed:
            failures.append(f"/usr/share/doc/{PACKAGE}/{document} is not installed")

    tolvek, kasa_sim = root / "usr/bin/tolvek", root / "usr/bin/kasa-sim"
    if "tolvek" in paths.program:
        version = run(str(tolvek), "--version", check=False).stdout.strip()
        if version != f"tolvek {paths.version}":
            failures.append(f"tolvek --version: {version!r}, expected 'tolvek {paths.version}'")
        if "kasa-sim" in paths.program:
            check_pty_run(tolvek, kasa_sim, root / EXAMPLE_PATH.lstrip("/"), failures)

    # The DOS program in DOSBox against the installed register simulator.
    if paths.exe and shutil.which("dosbox"):
        result = dosbox_run.run(paths.exe, ["1", "19200", "BAZA.TXT"],
                                {"BAZA.TXT": e2e.TWO_LINES}, "6.22", "ack",
                                kasa_sim=str(kasa_sim), helpers=paths.helpers, timeout=40)
        if result.status != 0 or result.bytes_from_pc() != e2e.COMMAND + e2e.TWO_LINES_BLOCK:
            dosbox_run.report(result)
            failures.append("the installed kasa-sim did not take the block")


def check_pty_run(tolvek, kasa_sim, example, failures):
    """The installed tolvek sends the installed example to the installed kasa-sim on a
    pseudo-terminal."""
    if not example.exists() or example.read_bytes() != EXAMPLE.read_bytes():
        failures.append(f"{EXAMPLE_PATH} is not the example file")
        return
    with tempfile.TemporaryDirectory(prefix="tolvek-deb-") as folder:
        device_file, wire = pathlib.Path(folder, "device"), pathlib.Path(folder, "wire")
        register = subprocess.Popen(
            [str(kasa_sim), "--pty", "--path-file", str(device_file), "--wire", str(wire),
             "--idle-exit", "30", "--max-seconds", "60"], stdout=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 10
            while not (device := device_file.exists() and device_file.read_text().strip()):
                if time.monotonic() > deadline or register.poll() is not None:
                    failures.append("kasa-sim --pty gave no device")
                    return
                time.sleep(0.02)
            sent = subprocess.run([str(tolvek), "--com1", device, "1", "19200", str(example)],
                                  capture_output=True, text=True, timeout=30)
            # The program ends once the block is in the pseudo-terminal: the register takes
            # it from there in its own time.
            run_common.wait_for_bytes(wire, len(example_wire()), 10)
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
    for tool in ("dpkg", "dpkg-deb", "dpkg-query", "man"):
        if shutil.which(tool) is None:
            print(f"{tool} is not installed (Debian packages dpkg, man-db): not run")
            return 77

    failures = []
    with tempfile.TemporaryDirectory(prefix="tolvek-deb-root-") as folder:
        root = pathlib.Path(folder)
        make_root(root, paths.deb)
        try:
            dpkg(root, *INCLUDE, "-i", paths.deb)
            check_installed(root, paths, failures)
        except subprocess.CalledProcessError as error:
            failures.append(f"{' '.join(error.cmd)}: status {error.returncode}\n{error.stderr}")
        finally:
            purge = dpkg(root, "--purge", PACKAGE, check=False)
            if purge.returncode != 0:
                failures.append(f"dpkg --purge {PACKAGE}: {purge.stderr}")
        if dpkg(root, "-s", PACKAGE, check=False).returncode == 0:
            failures.append(f"dpkg still knows the package {PACKAGE} after --purge")
        if left_in(root):
            failures.append("left after removal: " + " ".join(left_in(root)))
        for program in paths.program:
            if run("man", "-M", str(root / "usr/share/man"), "-w", program,
                   check=False).returncode == 0:
                failures.append(f"the manual page of {program} is still found after removal")
        if run("man", "-L", "pl", "-w", PACKAGE, check=False,
               env=dict(os.environ, MANPATH=str(root / "usr/share/man"))).returncode == 0:
            failures.append(f"the Polish manual page of {PACKAGE} is still found after removal")

    return verdict(failures, f"{paths.deb} installed, used and removed")


if __name__ == "__main__":
    sys.exit(main())
