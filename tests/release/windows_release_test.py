#!/usr/bin/env python3
"""Tests of the Windows release, tolvek-VERSION-windows.zip of build/release/.

  windows_release_test.py contents [paths]   what the zip holds, and its manual
  windows_release_test.py wine-run [paths]   the zip unpacked into a wine prefix's drive C:,
                                             C:\\tolvek\\tolvek.exe run there against kasa-sim
                                             (status 77: no wine here)
"""

import argparse
import pathlib
import sys
import zipfile

from shared import REPO, check_manual, check_news, example_wire, verdict, zip_members

sys.path.insert(0, str(REPO / "tools" / "windows"))
import wine_run  # noqa: E402
import e2e  # noqa: E402  (on the path through shared)

NAMES = ["tolvek.exe", "tolvekw.exe", "CZYTAJ.TXT", "PRZYKLAD.TXT", "NOWOSCI.TXT"]
BOM = "\ufeff".encode("utf-8")


def check_contents(paths, failures):
    zipped = zip_members(paths.zip)
    if sorted(zipped) != sorted(NAMES):
        failures.append(f"the zip holds {sorted(zipped)}, expected {sorted(NAMES)}")
    window = pathlib.Path(paths.exe).with_name("tolvekw.exe")  # the window, beside it
    for name, made_from in (("tolvek.exe", paths.exe), ("tolvekw.exe", window),
                            ("PRZYKLAD.TXT", paths.example)):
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
    check_manual("CZYTAJ.TXT", manual, text, paths.manual, paths.version, "windows", failures)
    news = zipped.get("NOWOSCI.TXT", b"")
    if not news.startswith(BOM):
        failures.append("NOWOSCI.TXT does not begin with a UTF-8 byte order mark")
    check_news("NOWOSCI.TXT", news[len(BOM):].decode("utf-8", errors="replace"), paths.news,
               paths.version, failures)


def check_wine_run(paths, failures):
    prefix = wine_run.make_prefix()
    try:
        with zipfile.ZipFile(paths.zip) as archive:
            archive.extractall(prefix / "drive_c" / "tolvek")
        data = "C:\\tolvek\\PRZYKLAD.TXT"
        result = wine_run.run("C:\\tolvek\\tolvek.exe", ["1", "19200", data], scenario="ack",
                              kasa_sim=paths.kasa_sim, prefix=prefix)
    finally:
        wine_run.remove_prefix(prefix)
    failures += result.problems
    screen = [e2e.banner(data), e2e.port_line(1, 19200), f"Urządzenie: {result.device}",
              f"Urządzenie {result.device} nie podaje stanu linii modemowych: CTS uznano za "
              "włączone", "Program zakończony bezbłędnie"]
    if result.screen != screen:
        failures.append("lines:\n  " + "\n  ".join(result.screen) + "\nexpected:\n  " +
                        "\n  ".join(screen))
    if result.status != 0:
        failures.append(f"exit status {result.status}, expected 0\n{result.error}")
    if result.kasa_wire != example_wire():
        failures.append(f"the register took {len(result.kasa_wire)} bytes, expected the "
                        f"{len(example_wire())} of the command and the example's records")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=["contents", "wine-run"])
    for option in ("zip", "exe", "manual", "example", "version", "kasa-sim", "news"):
        parser.add_argument("--" + option, required=True)
    paths = parser.parse_args()
    failures = []
    if paths.check == "contents":
        check_contents(paths, failures)
    elif not wine_run.wine_available():
        print("wine is not installed (Debian packages wine and wine64): not run")
        return 77
    else:
        check_wine_run(paths, failures)
    return verdict(failures, paths.check)


if __name__ == "__main__":
    sys.exit(main())
