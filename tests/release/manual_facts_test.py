#!/usr/bin/env python3
"""The table of what the operator meets (release/operator_facts.py) against the program and
the documents: each line's words are in its builds' sources, the host options are what the
program's --help shows, and every manual, manual page and README section holds the lines,
exit statuses and options of its build; the register simulator's scenario items are read by
cashreg/ and named by its README, its manual page and kasa-sim --help; the window's labels are
worded in window/ and named by the Windows manual.

  manual_facts_test.py [--tolvek PROGRAM] [--kasa-sim PROGRAM]
      the Linux tolvek and kasa-sim, whose --help texts are compared
"""

import argparse
import functools
import re
import subprocess
import sys

from shared import REPO, check_facts, facts, flat, options_named, troff_text, verdict

# Where each build's lines are worded.
SOURCES = {
    "dos": ("run", "protocol", "platform/dos"),
    "linux": ("run", "protocol", "app", "platform/host"),
    "windows": ("run", "protocol", "app", "platform/host"),
}
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def unescape(literal):
    """A literal's text: octal escapes are code page 852 bytes (the DOS start-up's texts)."""
    literal = re.sub(r"\\([0-7]{1,3})", lambda m: bytes([int(m.group(1), 8)]).decode("cp852"),
                     literal)
    return re.sub(r"\\(.)", lambda m: {"r": "", "n": ""}.get(m.group(1), m.group(1)), literal)


def literals(folders):
    """The string literals of the C++ and assembly files under `folders`, adjacent ones
    joined, comments left out."""
    found = []
    for folder in folders:
        for path in sorted((REPO / folder).rglob("*")):
            if path.suffix not in (".cpp", ".h", ".S") or not path.is_file():
                continue
            code = "\n".join(re.sub(r'^((?:[^"\n]*"[^"\n]*")*[^"\n]*?)//.*$', r"\1", line)
                             for line in path.read_text(encoding="utf-8").splitlines())
            last_end, joined = None, None
            for match in LITERAL.finditer(code):
                text = unescape(match.group(1))
                if joined is not None and code[last_end:match.start()].strip() == "":
                    joined += text
                else:
                    if joined is not None:
                        found.append(joined)
                    joined = text
                last_end = match.end()
            if joined is not None:
                found.append(joined)
    return found


def worded(fragment, texts):
    """Whether `fragment` is the program's own words: within one literal, or joined from
    literals as the program appends them: the end of one, whole ones, the start of another
    (and bytes that are no words, such as a bracket appended alone)."""
    whole = set(texts)

    def fits(piece, first, last):
        if not re.search(r"\w", piece):
            return True
        if first and last:
            return any(piece in text for text in texts)
        if first:
            return any(text.endswith(piece) for text in texts)
        if last:
            return any(text.startswith(piece) for text in texts)
        return piece in whole

    @functools.lru_cache(maxsize=None)
    def rest_worded(start):
        if start == len(fragment):
            return True
        return any(fits(fragment[start:end], start == 0, end == len(fragment)) and
                   rest_worded(end) for end in range(len(fragment), start, -1))

    return rest_worded(0)


def check_sources(table, failures):
    texts = {build: literals(folders) for build, folders in SOURCES.items()}
    for line, builds in table.LINES:
        for build in builds:
            for fragment in re.split(r"\{\*?\}", line):
                if fragment and not worded(fragment, texts[build]):
                    failures.append(f'the {build} program does not word "{fragment}" '
                                    f'of "{line}"')


def check_help(table, program, failures):
    shown = subprocess.run([program, "--help"], capture_output=True, text=True, check=True)
    in_help = options_named(shown.stdout) | {"--help"}  # it has just answered to it
    listed = set(table.options_of("linux"))
    failures += [f"{program} --help shows {o}, which the table of operator facts lacks"
                 for o in sorted(in_help - listed)]
    failures += [f"the table of operator facts has {o}, which {program} --help does not show"
                 for o in sorted(listed - in_help)]


def check_documents(table, failures):
    for name, build, wanted in table.DOCUMENTS:
        path = REPO / name
        if not path.exists():
            failures.append(f"{name}, a document of the table, does not exist")
            continue
        check_facts(name, path.read_text(encoding="utf-8"), build, wanted, failures)
    readme = (REPO / "README.md").read_text(encoding="utf-8")
    for start, end, holds in table.README_SECTIONS:
        section = readme[readme.index(start):readme.index(end)]
        lines = [line for line, builds in table.LINES if holds(builds)]
        check_facts(f"README.md {start[3:]!r}", section, None, ("lines",), failures, lines)
        if start == "## For the operator":
            check_facts(f"README.md {start[3:]!r}", section, "dos", ("statuses",), failures)


def check_scenarios(table, kasa_sim, failures):
    read = literals(["cashreg"])
    texts = {}
    for name, heading, next_heading in table.SCENARIO_DOCUMENTS:
        text = (REPO / name).read_text(encoding="utf-8")
        if heading not in text:
            failures.append(f"{name} has no section {heading!r}")
            continue
        section = text[text.index(heading):]
        end = section.find(next_heading, len(heading))
        section = section if end < 0 else section[:end]
        texts[f"{name} ({heading})"] = troff_text(section) if name.endswith(".1.in") else section
    if kasa_sim:
        texts[f"{kasa_sim} --help"] = subprocess.run(
            [kasa_sim, "--help"], capture_output=True, text=True, check=True).stdout
    for item in table.SCENARIO_ITEMS:
        if item not in read:
            failures.append(f'cashreg/ does not read the scenario item "{item}"')
        named = re.compile(rf"(?<![\w-]){re.escape(item)}(?![\w-])")
        for name, text in texts.items():
            if not named.search(text):
                failures.append(f'{name} does not name the scenario item "{item}"')


def check_window(table, failures):
    worded_in = [text.replace("&", "") for text in literals(["window"])]
    worded_in += [text.replace("&", "") for path in sorted((REPO / "window").rglob("*.rc.in"))
                  for text in re.findall(r'"([^"\n]*)"', path.read_text(encoding="utf-8"))]
    manual = flat((REPO / table.WINDOW_MANUAL).read_text(encoding="utf-8"))
    for label in table.WINDOW_LABELS:
        if not any(label in text for text in worded_in):
            failures.append(f'window/ has no control labelled "{label}"')
        if not re.search(rf"(?<!\w){re.escape(label)}(?!\w)", manual):
            failures.append(f'{table.WINDOW_MANUAL} does not name the window\'s "{label}"')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tolvek")
    parser.add_argument("--kasa-sim")
    programs = parser.parse_args()
    table = facts()
    failures = []
    check_sources(table, failures)
    if programs.tolvek:
        check_help(table, programs.tolvek, failures)
    check_documents(table, failures)
    check_scenarios(table, programs.kasa_sim, failures)
    check_window(table, failures)
    return verdict(failures, f"{len(table.LINES)} lines, {len(table.STATUSES)} statuses and "
                             f"{len(table.OPTIONS)} options in the program and "
                             f"{len(table.DOCUMENTS) + len(table.README_SECTIONS)} documents, "
                             f"{len(table.SCENARIO_ITEMS)} scenario items, "
                             f"{len(table.WINDOW_LABELS)} window labels")


if __name__ == "__main__":
    sys.exit(main())
