#!/usr/bin/env python3
"""pack.py's manual texts for an 80-column console: a line of 79 characters is taken (Polish
letters count as one character each, whatever their bytes), a line of 80 is refused with its
number, in both the DOS and the Windows text.

  pack_test.py
"""

import pathlib
import subprocess
import sys
import tempfile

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


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="tolvek-pack-") as folder:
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
    return verdict(failures, "79 characters taken, 80 refused")


if __name__ == "__main__":
    sys.exit(main())
