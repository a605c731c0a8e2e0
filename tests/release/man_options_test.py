#!/usr/bin/env python3
"""A manual page names exactly the options that its program's --help shows.

  man_options_test.py PROGRAM PAGE
"""

import re
import subprocess
import sys

from shared import options_named, verdict


def options(text):
    """The long options a text names."""
    return {o for o in options_named(text) if o.startswith("--")}


def main(program, page):
    shown = subprocess.run([program, "--help"], capture_output=True, text=True, check=True)
    in_help = options(shown.stdout) | {"--help"}  # it has just answered to it
    with open(page, encoding="utf-8") as source:
        text = source.read().replace("\\-", "-").replace("\\fR", "")
    # The examples may show other programs' options too (kasa-sim beside tolvek).
    in_page = options(re.split(r"\n\.SH (?:EXAMPLES|PRZYKŁADY)", text)[0])
    failures = [f"{page} does not describe {o}" for o in sorted(in_help - in_page)]
    failures += [f"{page} describes {o}, which {program} --help does not show"
                 for o in sorted(in_page - in_help)]
    if in_help == {"--help"}:
        failures.append(f"{program} --help shows no options")
    return verdict(failures, f"{len(in_help)} options in both")


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
