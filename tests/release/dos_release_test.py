#!/usr/bin/env python3
"""Tests of the DOS release, the zip and the floppy image of build/release/.

  dos_release_test.py contents [paths]     what the zip and the floppy hold, and the manual
  dos_release_test.py floppy-run [paths]   DOSBox runs A:\\TOLVEK.EXE from the floppy image
                                           against kasa-sim (status 77: no DOSBox here)
"""

import argparse
import pathlib
import re
import shutil
import struct
import subprocess
import sys

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools" / "dosbox"))
sys.path.insert(0, str(REPO / "tests" / "e2e"))
import dosbox_run  # noqa: E402
import e2e  # noqa: E402
from screen_text import cp852_table  # noqa: E402
from shared import check_manual, check_news, example_wire, verdict, zip_members  # noqa: E402

NAMES = ["TOLVEK.EXE", "CZYTAJ.TXT", "PRZYKLAD.TXT", "NOWOSCI.TXT"]


def floppy_file(image, name):
    return subprocess.run(["mcopy", "-i", str(image), "-n", "::" + name, "-"], check=True,
                          capture_output=True).stdout


def root_directory(image):
    """The root directory entries of a FAT12 image as (name, attribute), read from its boot
    sector's layout; and the file system type the boot sector names."""
    data = pathlib.Path(image).read_bytes()
    sector, _, reserved, fats, entries, _, _, fat_sectors = struct.unpack_from("<HBHBHHBH",
                                                                              data, 11)
    start = (reserved + fats * fat_sectors) * sector
    found = []
    for i in range(entries):
        entry = data[start + 32 * i:start + 32 * i + 32]
        if entry[0] == 0:
            break
        if entry[0] == 0xE5:
            continue
        base, ext = entry[:8].decode("ascii").rstrip(), entry[8:11].decode("ascii").rstrip()
        found.append((base + ("." + ext if ext else ""), entry[11]))
    return found, data[54:62], len(data)


def check_contents(paths, failures):
    zipped = zip_members(paths.zip)
    if sorted(zipped) != sorted(NAMES):
        failures.append(f"the zip holds {sorted(zipped)}, expected {sorted(NAMES)}")

    entries, fs_type, size = root_directory(paths.image)
    if size != 1474560 or fs_type != b"FAT12   ":
        failures.append(f"the image is {size} bytes, {fs_type!r}: not a 1.44 MB FAT12 floppy")
    # Attribute 0x0F marks a long-name entry, which an 8.3 name in capitals does not need; 0x08
    # the volume label, 0x10 a directory.
    files = sorted(name for name, attribute in entries if attribute & 0x18 == 0)
    labels = [name for name, attribute in entries if attribute & 0x18 == 0x08]
    if files != sorted(NAMES) or len(labels) + len(files) != len(entries) or len(labels) != 1:
        failures.append(f"the floppy's root holds {entries}, expected {NAMES} and a label")

    expected = {"TOLVEK.EXE": pathlib.Path(paths.exe).read_bytes(),
                "PRZYKLAD.TXT": pathlib.Path(paths.example).read_bytes()}
    for name in NAMES:
        on_floppy = floppy_file(paths.image, name)
        if on_floppy != zipped.get(name):
            failures.append(f"{name} on the floppy differs from {name} in the zip")
        if name in expected and on_floppy != expected[name]:
            failures.append(f"{name} differs from the file it was made from")

    manual = zipped.get("CZYTAJ.TXT", b"")
    high = cp852_table()
    text = "".join(chr(high[b - 0x80]) if b >= 0x80 else chr(b) for b in manual)
    check_manual("CZYTAJ.TXT", manual, text, paths.manual, paths.version, "dos", failures)
    news = zipped.get("NOWOSCI.TXT", b"")
    check_news("NOWOSCI.TXT", "".join(chr(high[b - 0x80]) if b >= 0x80 else chr(b) for b in news),
               paths.news, paths.version, failures)
    # DOSBox shows code page 852 only after this command.
    if not re.search(r"^ +keyb pl$", text.replace("\r\n", "\n"), re.M):
        failures.append("CZYTAJ.TXT does not tell DOSBox users to type keyb pl")


def check_floppy_run(paths, failures):
    file_name = "A:\\PRZYKLAD.TXT"
    result = dosbox_run.run(None, ["1", "19200", file_name], dos_version="6.22",
                            scenario="ack", kasa_sim=paths.kasa_sim, helpers=paths.helpers,
                            timeout=40, floppy=paths.image, command="A:\\TOLVEK.EXE")
    failures += result.problems
    screen = [e2e.banner(file_name), e2e.port_line(1, 19200), "Program zakończony bezbłędnie"]
    if result.screen != screen:
        failures.append("screen differs from:\n  " + "\n  ".join(screen))
    if result.status != 0:
        failures.append(f"exit status {result.status}, expected 0")
    taken, expected = result.bytes_from_pc(), example_wire(paths.example)
    if taken != expected:
        failures.append(f"the register took {len(taken)} bytes, expected the {len(expected)} "
                        "of the command and the example's records")
    if failures:
        dosbox_run.report(result)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=["contents", "floppy-run"])
    for option in ("zip", "image", "exe", "manual", "example", "helpers", "kasa-sim", "version",
                   "news"):
        parser.add_argument("--" + option, required=True)
    paths = parser.parse_args()
    if shutil.which("mcopy") is None:
        print("mtools is not installed (Debian package mtools): not run")
        return 77
    failures = []
    if paths.check == "contents":
        check_contents(paths, failures)
    else:
        if shutil.which("dosbox") is None:
            print("dosbox is not installed (Debian package dosbox): not run")
            return 77
        check_floppy_run(paths, failures)
    return verdict(failures, paths.check)


if __name__ == "__main__":
    sys.exit(main())
