#!/usr/bin/env python3
"""Tests of the Windows release, tolvek-VERSION-windows.zip of build/release/.

  windows_release_test.py contents [paths]   what the zip holds, and its manual
"""

import argparse
import pathlib
import sys

from shared import check_manual, verdict, zip_members

NAMES = ["tolvek.exe", "CZYTAJ.TXT", "PRZYKLAD.TXT"]
# The DOS program's start-up refusals, which a Windows program never meets.
DOS_ONLY = ("Program wymaga procesora 386 lub nowszego.", "Za mało pamięci.")
BOM = "\ufeff".encode("utf-8")


def check_contents(paths, failures):
    zipped = zip_members(paths.zip)
    if sorted(zipped) != sorted(NAMES):
        failures.append(f"the zip holds {sorted(zipped)}, expected {sorted(NAMES)}")
    for name, made_from in (("tolvek.exe", paths.exe), ("PRZYKLAD.TXT", paths.example)):
        if zipped.get(name) != pathlib.Path(made_from).read_bytes():
            failures.append(f"{name} differs from {made_from}")
    manual = zipped.get("CZYTAJ.TXT", b"")
    if not manual.startswith(BOM):
        failures.append("CZYTAJ.TXT does not begin with a UTF-8 byte order mark")
    try:
        text = manual[len(BOM):].decode("utf-8")
    except UnicodeDecodeError as error:
        failures.append(f"CZYTAJ.TXT is not UTF-8: {error}")
        return
    check_manual("CZYTAJ.TXT", manual, text, paths.manual, paths.version, failures, DOS_ONLY)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=["contents"])
    for option in ("zip", "exe", "manual", "example", "version"):
        parser.add_argument("--" + option, required=True)
    paths = parser.parse_args()
    failures = []
    check_contents(paths, failures)
    return verdict(failures, paths.check)


if __name__ == "__main__":
    sys.exit(main())
