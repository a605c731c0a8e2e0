#!/usr/bin/env python3
"""pack.py's manual texts for an 80-column console: a line of 79 characters is taken (Polish
letters count as one character each, whatever their bytes), a line of 80 is refused with its
number, and so is a control character (DEL and ESC too), in both the DOS and the Windows text.
Its zip: every entry dated the release time in UTC whatever the time zone, made for DOS (no
Unix mode bits), with the archive attribute.

  pack_test.py
"""

import os
import pathlib
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
PACK = HERE.parents[1] / "release" / "pack.py"
FIXTURES = HERE / "fixtures"
sys.path.insert(0, str(HERE))
from shared import verdict  # noqa: E402

# (kind, the text's bytes as read back); the fixtures' second line is the long one.
KINDS = {
    "dos-text": lambda data: data.decode("cp852"),
    "windows-text": lambda data: data.decode("utf-8-sig"),
}


def pack(*args, env=None):
    return subprocess.run([sys.executable, str(PACK), *map(str, args)], capture_output=True,
                          text=True, env=env)


def control_characters(folder, failures):
    """A control character anywhere in a line is refused with its place, none written."""
    for kind in KINDS:
        for char in ("\x7f", "\x1b", "\x07"):
            source = pathlib.Path(folder, "control.txt")
            source.write_text(f"first line\nab{char}c\n", encoding="utf-8")
            out = pathlib.Path(folder, f"{kind}-control-{ord(char):02x}")
            done = pack(kind, source, out)
            expected = f"line 2, column 3: U+{ord(char):04X}"
            if done.returncode != 1 or expected not in done.stderr or out.exists():
                failures.append(f"pack.py {kind} with U+{ord(char):04X}: status "
                                f"{done.returncode}, expected 1 and {expected!r}: "
                                f"{done.stderr!r}")


def zip_entries(folder, failures):
    """Dates in UTC in every time zone; entries made for DOS."""
    epoch = 1700000000  # 2023-11-14 22:13:20 UTC: another day east of Greenwich
    epoch_file = pathlib.Path(folder, "epoch")
    epoch_file.write_text(f"{epoch}\n")
    member = pathlib.Path(folder, "CZYTAJ.TXT")
    member.write_bytes(b"tekst\r\n")
    expected = time.gmtime(epoch)[:6]
    for zone in ("UTC", "XYZ-05:30", "ABC+08"):
        out = pathlib.Path(folder, "release.zip")
        done = pack("zip", epoch_file, out, member, env=dict(os.environ, TZ=zone))
        if done.returncode != 0:
            failures.append(f"pack.py zip (TZ={zone}): status {done.returncode}: {done.stderr}")
            continue
        with zipfile.ZipFile(out) as archive:
            for info in archive.infolist():
                what = f"pack.py zip (TZ={zone}) {info.filename}"
                if info.date_time != expected:
                    failures.append(f"{what}: dated {info.date_time}, not {expected} (UTC)")
                if info.create_system != 0 or info.external_attr != 0x20:
                    failures.append(f"{what}: made by system {info.create_system}, attributes "
                                    f"{info.external_attr:#x}, not DOS's 0 and 0x20")


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="tolvek-pack-") as folder:
        control_characters(folder, failures)
        zip_entries(folder, failures)
        for kind, decode in KINDS.items():
            for fixture, taken in (("line79.txt", True), ("line80.txt", False)):
                source = FIXTURES / fixture
                out = pathlib.Path(folder, f"{kind}-{fixture}")
                done = subprocess.run([sys.executable, str(PACK), kind, str(source), str(out)],
                                      capture_output=True, text=True)
                what = f"pack.py {kind} {fixture}"
                if taken:
                    expected = source.read_text(encoding="utf-8").replace("\n", "\r\n")
                    if done.returncode != 0:
                        failures.append(f"{what}: status {done.returncode}: {done.stderr}")
                    elif decode(out.read_bytes()) != expected:
                        failures.append(f"{what}: the text written is not the source's")
                elif done.returncode != 1 or "line 2: 80 characters" not in done.stderr:
                    failures.append(f"{what}: status {done.returncode}, expected 1 and "
                                    f"'line 2: 80 characters': {done.stderr!r}")
                elif out.exists():
                    failures.append(f"{what}: refused, yet {out.name} was written")
    return verdict(failures, "79 characters taken, 80 and control characters refused; the zip's "
                   "dates in UTC, its entries DOS's")


if __name__ == "__main__":
    sys.exit(main())
