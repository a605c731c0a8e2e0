"""What the release tests share: an archive's files, the checks of a manual, the block the
example file makes, and the verdict."""

import pathlib
import re
import sys
import zipfile

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
import e2e  # noqa: E402

EXAMPLE = REPO / "examples" / "baza.txt"


def example_wire(example=EXAMPLE):
    """The bytes the register takes for the example: the command, then the records of its
    lines (CR LF, one TAB) and ESC Q."""
    lines = pathlib.Path(example).read_bytes().split(b"\r\n")[:-1]
    block = b"".join(e2e.record(*line.split(b"\t")) for line in lines)
    return e2e.COMMAND + block + bytes([e2e.ESC, 0x51])


def zip_members(path):
    with zipfile.ZipFile(path) as archive:
        return {info.filename: archive.read(info) for info in archive.infolist()}


def facts():
    """The table of what the operator meets (release/operator_facts.py)."""
    if str(REPO / "release") not in sys.path:
        sys.path.insert(0, str(REPO / "release"))
    import operator_facts  # noqa: E402
    return operator_facts


def line_pattern(line):
    """A line of the table as a pattern over a document's text: {} one word, {*} a few."""
    parts = re.split(r"(\{\*?\})", line)
    wild = {"{}": r"[^\s„”]+?", "{*}": r"[^„”\n]{1,100}?"}
    return re.compile("".join(wild.get(p, re.escape(p)) for p in parts))


OPTION = re.compile(r"(?<![\w-])--?[a-zA-Z][a-z0-9-]*")
# "--com1 DEVICE ... --com4 DEVICE" names --com2 and --com3 too.
OPTION_RANGE = re.compile(r"--([a-z]+)(\d)\b[^.\n]*\.\.\. --\1(\d)\b")


def options_named(text):
    """The options a text names, a range of numbered ones included."""
    found = set(OPTION.findall(text))
    for name, first, last in OPTION_RANGE.findall(text):
        found |= {f"--{name}{n}" for n in range(int(first), int(last) + 1)}
    return found


def flat(text):
    """A document's text with its lines joined: a quoted line wrapped in a manual is whole."""
    return re.sub(r"\r?\n[ \t]*", " ", text)


def troff_text(source):
    """A manual page's source as the words it shows: the font macros' arguments joined, the
    escapes the pages use read, the other requests left out."""
    shown = []
    for line in source.splitlines():
        if line.startswith(".\\\"") or line.startswith("'\\\""):
            continue
        macro = re.match(r"\.(\w+)\s*(.*)", line)
        if macro:
            name, rest = macro.groups()
            words = [w[1:-1].replace('""', '"') if w.startswith('"') else w
                     for w in re.findall(r'"(?:[^"]|"")*"|\S+', rest)]
            if name in ("B", "I", "SH", "SS"):
                shown.append(" ".join(words))
            elif name in ("BI", "IB", "BR", "RB", "IR", "RI"):
                shown.append("".join(words))
            continue
        shown.append(line)
    text = " ".join(shown)  # troff fills the lines
    for escape, char in (("\\-", "-"), ("\\(dq", '"'), ("\\e", "\\"), ("\\(bu", "*"),
                         ("\\&", ""), ("\\ ", " ")):
        text = text.replace(escape, char)
    return re.sub(r"\\f[BIRP]", "", text)


def check_facts(name, text, build, wanted, failures, lines=None):
    """A document of `build` holds what `wanted` names of the table: "lines" (each line of the
    build), "quoted" (each line it quotes is one of them), "statuses" (each exit status in a
    list of them), "options" (each option). A manual page is given as its source, and read as
    the words it shows. `lines`, when given, are the lines to look for instead of the
    build's."""
    table = facts()
    source = text
    if text.startswith("'\\\"") or text.startswith(".TH"):
        text = troff_text(text)
    joined = flat(text)
    if "lines" in wanted:
        for line in table.lines_of(build) if lines is None else lines:
            if not line_pattern(line).search(joined):
                failures.append(f'{name} does not explain "{line}"')
    if "quoted" in wanted:
        # The other way round: a line the manual quotes at a line's start (its lists of
        # messages, its troubleshooting) is a line of its build; "..." marks a line cut short.
        patterns = [line_pattern(line) for line in table.lines_of(build)]
        for opening, closing in (("\u201e", "\u201d"), ('"', '"')):
            for quoted in re.findall(rf"^{opening}((?:[^\n]|\n )*?){closing}(?=[ ,]|$)", text,
                                     re.M):
                quoted = quoted.replace("\n ", " ")
                if quoted.rstrip().endswith("...") or any(p.fullmatch(quoted) for p in patterns):
                    continue
                failures.append(f'{name} quotes "{quoted}", which is no line of the {build} '
                                "program in the table of operator facts")
    if "statuses" in wanted:
        for status in table.STATUSES:
            word = {"other": "(?:other|inny)"}.get(status, status)
            if not re.search(rf"(?:^ +|^\.B |^\| |^\.TP\n){word}(?: +\S| \||$)", source, re.M):
                failures.append(f"{name} does not list exit status {status}")
    if "options" in wanted:
        named = options_named(text)
        for option in table.options_of(build):
            if option not in named:
                failures.append(f"{name} does not describe {option}")


def check_manual(name, data, text, source, version, build, failures, crlf=True):
    """A manual as shipped: `data` its bytes, `text` them decoded. CR LF line ends (LF alone
    when not `crlf`), the text of its source, the version first, every line and exit status of
    its build in the table of operator facts."""
    if crlf and (re.search(rb"(?:^|[^\r])\n|\r[^\n]", data) or not data.endswith(b"\r\n")):
        failures.append(f"{name}: a line does not end in CR LF")
    if not crlf and (b"\r" in data or not data.endswith(b"\n")):
        failures.append(f"{name}: a line does not end in LF alone")
    if text.replace("\r\n", "\n") != pathlib.Path(source).read_text(encoding="utf-8"):
        failures.append(f"{name} is not the text of its source {source}")
    if not text.startswith(f"TOLVEK {version} "):
        failures.append(f"{name} does not begin with the version: {text[:40]!r}")
    check_facts(name, text, build, ("lines", "statuses"), failures)


def check_news(name, text, source, version, failures):
    """What changed in each version, as shipped: the text of its source, the newest version,
    which comes first, this one."""
    text = text.replace("\r\n", "\n")
    if text != pathlib.Path(source).read_text(encoding="utf-8"):
        failures.append(f"{name} is not the text of its source {source}")
    versions = re.findall(r"^Wersja (\S+)$", text, re.M)
    if not versions or versions[0] != version:
        failures.append(f"{name}: the newest version it tells of is {versions[:1]}, not "
                        f"{version}: say what changed in it")


def verdict(failures, passed):
    """The failures one a line, then the verdict as the exit status."""
    for failure in failures:
        print("- " + failure)
    print("FAILED" if failures else "passed: " + passed)
    return 1 if failures else 0
