#!/usr/bin/env python3
"""Turns a text-screen dump of SCRDUMP.COM (a byte of columns, a byte of rows, then the
character and attribute bytes as in screen memory) into UTF-8 lines. Characters are code page 852, decoded with the program's own table in
text/text.h; trailing blanks of each line and blank lines at the bottom are dropped."""

import pathlib
import re
import sys

TEXT_H = pathlib.Path(__file__).resolve().parents[2] / "text" / "text.h"


def cp852_table(text_h=TEXT_H):
    """The 128 code points of bytes 0x80..0xFF, read from the kHigh table of text.h."""
    source = pathlib.Path(text_h).read_text(encoding="utf-8")
    match = re.search(r"kHigh\[128\]\s*=\s*\{([^}]*)\}", source)
    if not match:
        raise RuntimeError(f"no kHigh table in {text_h}")
    points = [int(v, 16) for v in re.findall(r"0x[0-9A-Fa-f]+", match.group(1))]
    if len(points) != 128:
        raise RuntimeError(f"kHigh in {text_h} has {len(points)} entries, not 128")
    return points


_HIGH = None


def decode_byte(byte):
    global _HIGH
    if byte >= 0x80:
        if _HIGH is None:
            _HIGH = cp852_table()
        return chr(_HIGH[byte - 0x80])
    if byte == 0x00:
        return " "
    if byte < 0x20 or byte == 0x7F:
        return "\ufffd"  # a control byte shown as a glyph on a PC: marked, not guessed
    return chr(byte)


def screen_size(dump):
    """(columns, rows) of the dumped screen."""
    if len(dump) < 2 or len(dump) != 2 + dump[0] * dump[1] * 2:
        raise ValueError(f"screen dump of {len(dump)} bytes does not hold the screen its "
                         "first two bytes give")
    return dump[0], dump[1]


def screen_lines(dump):
    """The screen as a list of lines, trailing blanks and blank bottom lines removed."""
    columns, rows = screen_size(dump)
    dump = dump[2:]
    lines = []
    for row in range(rows):
        cells = dump[row * columns * 2:(row + 1) * columns * 2:2]
        lines.append("".join(decode_byte(b) for b in cells).rstrip(" "))
    while lines and not lines[-1]:
        lines.pop()
    return lines


def screen_attributes(dump):
    """The attribute byte of every cell, row by row."""
    columns, rows = screen_size(dump)
    dump = dump[2:]
    return [list(dump[row * columns * 2 + 1:(row + 1) * columns * 2:2]) for row in range(rows)]


def main(argv):
    if len(argv) != 2:
        print("usage: screen_text.py SCREEN.BIN", file=sys.stderr)
        return 2
    for line in screen_lines(pathlib.Path(argv[1]).read_bytes()):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
