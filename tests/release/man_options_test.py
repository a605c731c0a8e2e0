#!/usr/bin/env python3
"""A manual page names exactly the options that its program's --help shows.

  man_options_test.py PROGRAM PAGE
"""

import re
import subprocess
import sys

from shared import verdict

OPTION = re.compile(r"(?<![\w-])--[a-z][a-z0-9-]*")
# "--com1 DEVICE ... --com4 DEVICE" in a help text names --com2 and --com3 too.
RANGE = re.compile(r"--([a-z]+)(\d)\b[^.\n]*\.\.\. --\1(\d)\b")


def options(text):
    found = set(OPTION.findall(text))
    for name, first, last in RANGE.findall(text):
        found |= {f"--{name}{n}" for n in range(int(first), int(last) + 1)}
    return found


def main(program, page):
    shown = subprocess.run([program, "--help"], capture_output=True, text=True, check=True)
    in_help = options(shown.stdout) | {"--help"}  # it has just answered to it
    with open(page, encoding="utf-8") as source:
        text = source.read().replace("\\-", "-").replace("\\fR", "")
    # The examples may show other programs' options too (kasa-sim beside tolvek).
    in_page = options(text.split("\n.SH EXAMPLES")[0])
    failures = [f"{page} does not describe {o}" for o in sorted(in_help - in_page)]
    failures += [f"{page} describes {o}, which {program} --help does not show"
                 for o in sorted(in_page - in_help)]
    if in_help == {"--help"}:
        failures.append(f"{program} --help shows no options")
    return verdict(failures, f"{len(in_help)} options in both")


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
