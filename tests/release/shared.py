"""What the release tests share: the block the example file makes, and the verdict."""

import pathlib
import sys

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


def verdict(failures, passed):
    """The failures one a line, then the verdict as the exit status."""
    for failure in failures:
        print("- " + failure)
    print("FAILED" if failures else "passed: " + passed)
    return 1 if failures else 0
