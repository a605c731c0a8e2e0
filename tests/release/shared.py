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


def readme_operator_texts(skip=()):
    """The messages of the README's screen table (and the I/O error report) and the numeric
    exit statuses of its status table, but the messages in `skip`."""
    readme = (REPO / "README.md").read_text(encoding="utf-8")
    readme = readme[readme.index("## For the operator"):readme.index("## What it needs")]
    messages = re.findall(r"^\| `([^`]+)` \|", readme, re.M)
    messages += re.findall(r"^`(Runtime error [^`]+)`", readme, re.M)
    statuses = re.findall(r"^\| (\d+) \|", readme, re.M)
    return [m for m in messages if m not in skip], statuses


def check_manual(name, data, text, source, version, failures, skip=(), crlf=True):
    """A manual as shipped: `data` its bytes, `text` them decoded. CR LF line ends (LF alone
    when not `crlf`), the text of its source, the version first, every message and exit status
    of the README's tables."""
    if crlf and (re.search(rb"(?:^|[^\r])\n|\r[^\n]", data) or not data.endswith(b"\r\n")):
        failures.append(f"{name}: a line does not end in CR LF")
    if not crlf and (b"\r" in data or not data.endswith(b"\n")):
        failures.append(f"{name}: a line does not end in LF alone")
    if text.replace("\r\n", "\n") != pathlib.Path(source).read_text(encoding="utf-8"):
        failures.append(f"{name} is not the text of its source {source}")
    if not text.startswith(f"TOLVEK {version} "):
        failures.append(f"{name} does not begin with the version: {text[:40]!r}")
    messages, statuses = readme_operator_texts(skip)
    if len(messages) < 13 or statuses[:4] != ["0", "1", "2", "255"]:
        failures.append(f"README tables not found: {len(messages)} messages, statuses {statuses}")
    for message in messages:
        if f'"{message.replace("NAME", "NAZWA")}"' not in text:
            failures.append(f'{name} does not explain "{message}"')
    for status in statuses:
        if not re.search(rf"^  {status} +\S", text, re.M):
            failures.append(f"{name} does not list exit status {status}")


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
