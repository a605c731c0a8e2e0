#!/usr/bin/env python3
"""Makes the pieces of a release: DOS text files, zip archives and floppy images.

  pack.py dos-text SRC OUT           UTF-8 text to a DOS text file: code page 852, CR LF
  pack.py windows-text SRC OUT       UTF-8 text to a Windows text file: UTF-8 with a byte order
                                     mark, CR LF
  pack.py zip OUT FILE...            a zip holding each FILE under its own name
  pack.py floppy OUT LABEL FILE...   a 1.44 MB FAT12 floppy image (mtools) holding each FILE

Names inside the archive and on the floppy are the files' own names, so the caller stages
them under the names the user is to see (8.3 capitals for DOS).
"""

import os
import pathlib
import shutil
import subprocess
import sys
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tools" / "dosbox"))
from screen_text import cp852_table  # noqa: E402  (the program's own code page 852 table)

# TYPE writes a line of 80 characters to the last column, the cursor wraps and CR LF then
# adds an empty line: a text for an 80-column console keeps to 79.
TEXT_COLUMNS = 79


class PackError(Exception):
    pass


def console_text(source, encode, start=b""):
    """The UTF-8 text `source` as a text file for an 80-column console: each line of at most 79
    characters, without control characters, encoded by `encode` (bytes, or None for a
    character it cannot take), ended by CR LF; `start` first."""
    out = bytearray(start)
    lines = source.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for number, line in enumerate(lines, 1):
        if len(line) > TEXT_COLUMNS:
            raise PackError(f"line {number}: {len(line)} characters, at most "
                            f"{TEXT_COLUMNS} fit the screen")
        for column, char in enumerate(line, 1):
            encoded = encode(char) if ord(char) >= 0x20 and ord(char) != 0x7F else None
            if encoded is None:
                raise PackError(f"line {number}, column {column}: U+{ord(char):04X} "
                                f"{'is a control character' if ord(char) < 0x20 else 'cannot be written'}")
            out += encoded
        out += b"\r\n"
    return bytes(out)


def dos_text(source):
    """Code page 852, CR LF."""
    to_cp852 = {chr(point): bytes([0x80 + i]) for i, point in enumerate(cp852_table())}
    return console_text(source, lambda c: c.encode("ascii") if c < "\x80" else to_cp852.get(c))


def windows_text(source):
    """UTF-8 with a byte order mark (so Notepad and the console take it as UTF-8), CR LF."""
    return console_text(source, lambda c: c.encode("utf-8"), start="\ufeff".encode("utf-8"))


def make_zip(out, files):
    out = pathlib.Path(out)
    out.unlink(missing_ok=True)
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for path in files:
            path = pathlib.Path(path)
            info = zipfile.ZipInfo.from_file(path, path.name)
            info.create_system = 0  # made for DOS: no Unix mode bits
            info.external_attr = 0x20  # the DOS archive attribute
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, path.read_bytes())


def make_floppy(out, label, files):
    for tool in ("mformat", "mcopy"):
        if shutil.which(tool) is None:
            raise PackError(f"{tool} not found: install the Debian package mtools")
    out = pathlib.Path(out)
    out.unlink(missing_ok=True)
    # Images made here need no drive entry in an mtools configuration.
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    run = lambda *command: subprocess.run(command, check=True, env=env)  # noqa: E731
    # -C creates the image, -f 1440 the 3.5" 1.44 MB format (FAT12).
    run("mformat", "-i", str(out), "-C", "-f", "1440", "-v", label, "::")
    for path in files:
        # -m: the date of the file, as in the zip.
        run("mcopy", "-i", str(out), "-m", str(path), "::" + pathlib.Path(path).name)


def main(argv):
    try:
        if len(argv) == 3 and argv[0] in ("dos-text", "windows-text"):
            text = pathlib.Path(argv[1]).read_text(encoding="utf-8")
            convert = dos_text if argv[0] == "dos-text" else windows_text
            pathlib.Path(argv[2]).write_bytes(convert(text))
        elif len(argv) >= 3 and argv[0] == "zip":
            make_zip(argv[1], argv[2:])
        elif len(argv) >= 4 and argv[0] == "floppy":
            make_floppy(argv[1], argv[2], argv[3:])
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except PackError as error:
        print(f"pack.py {argv[0]} {argv[1]}: {error}", file=sys.stderr)
        return 1
    except (OSError, subprocess.CalledProcessError) as error:
        print(f"pack.py {argv[0]}: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
