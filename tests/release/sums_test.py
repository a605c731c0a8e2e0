#!/usr/bin/env python3
"""The release's SHA256SUMS: one line for each piece (NAME...), and `sha256sum -c` takes every
line, as a user checks a download.

  sums_test.py RELEASE_DIR NAME...
"""

import pathlib
import re
import subprocess
import sys

from shared import verdict


def main(folder, names):
    failures = []
    sums = pathlib.Path(folder, "SHA256SUMS")
    listed = re.findall(r"^[0-9a-f]{64}  (\S+)$", sums.read_text(encoding="ascii"), re.M)
    if sorted(listed) != sorted(names):
        failures.append(f"SHA256SUMS lists {sorted(listed)}, expected {sorted(names)}")
    done = subprocess.run(["sha256sum", "-c", "--strict", "SHA256SUMS"], cwd=folder,
                          capture_output=True, text=True)
    if done.returncode != 0:
        failures.append(f"sha256sum -c failed:\n{done.stdout}{done.stderr}")
    return verdict(failures, f"{len(listed)} pieces, each checked")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
