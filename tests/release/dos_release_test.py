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
import zipfile

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools" / "dosbox"))
sys.path.insert(0, str(REPO / "tests" / "e2e"))
import dosbox_run  # noqa: E402
import e2e  # noqa: E402
from screen_text import cp852_table  # noqa: E402
from shared import example_wire, verdict  # noqa: E402

NAMES = ["TOLVEK.EXE", "CZYTAJ.TXT", "PRZYKLAD.TXT"]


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


def readme_operator_texts():
    """The messages of the README's screen table (and the I/O error report) and the numeric
    exit statuses of its status table."""
    readme = (REPO / "README.md").read_text(encoding="utf-8")
    readme = readme[readme.index("## For the operator"):readme.index("## What it needs")]
    messages = re.findall(r"^\| `([^`]+)` \|", readme, re.M)
    messages += re.findall(r"^`(Runtime error [^`]+)`", readme, re.M)
    statuses = re.findall(r"^\| (\d+) \|", readme, re.M)
    return messages, statuses


def check_contents(paths, failures):
    with zipfile.ZipFile(paths.zip) as archive:
        zipped = {info.filename: archive.read(info) for info in archive.infolist()}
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
    if re.search(rb"(?:^|[^\r])\n|\r[^\n]", manual) or not manual.endswith(b"\r\n"):
        failures.append("CZYTAJ.TXT: a line does not end in CR LF")
    high = cp852_table()
    text = "".join(chr(high[b - 0x80]) if b >= 0x80 else chr(b) for b in manual)
    source = pathlib.Path(paths.manual).read_text(encoding="utf-8")
    if text.replace("\r\n", "\n") != source:
        failures.append("CZYTAJ.TXT read as code page 852 is not its source text")
    if not text.startswith(f"TOLVEK {paths.version} "):
        failures.append(f"CZYTAJ.TXT does not begin with the version: {text[:40]!r}")

    messages, statuses = readme_operator_texts()
    if len(messages) < 15 or statuses[:4] != ["0", "1", "2", "255"]:
        failures.append(f"README tables not found: {len(messages)} messages, statuses {statuses}")
    for message in messages:
        if f'"{message.replace("NAME", "NAZWA")}"' not in text:
            failures.append(f'CZYTAJ.TXT does not explain "{message}"')
    for status in statuses:
        if not re.search(rf"^  {status} +\S", text, re.M):
            failures.append(f"CZYTAJ.TXT does not list exit status {status}")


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
    for option in ("zip", "image", "exe", "manual", "example", "helpers", "kasa-sim", "version"):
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
