#!/usr/bin/env python3
"""Makes the pieces of a release: DOS text files, zip archives and floppy images.

  pack.py dos-text SRC OUT           UTF-8 text to a DOS text file: code page 852, CR LF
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
# adds an empty line: a DOS text for the screen keeps to 79.
DOS_TEXT_COLUMNS = 79


class PackError(Exception):
    pass


def dos_text(source):
    """The UTF-8 text `source` as code page 852 bytes with CR LF line ends."""
    to_cp852 = {point: 0x80 + i for i, point in enumerate(cp852_table())}
    out = bytearray()
    lines = source.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for number, line in enumerate(lines, 1):
        if len(line) > DOS_TEXT_COLUMNS:
            raise PackError(f"line {number}: {len(line)} characters, at most "
                            f"{DOS_TEXT_COLUMNS} fit the screen")
        for column, char in enumerate(line, 1):
            point = ord(char)
            if 0x20 <= point < 0x7F:
                out.append(point)
            elif point in to_cp852:
                out.append(to_cp852[point])
            else:
                raise PackError(f"line {number}, column {column}: U+{point:04X} "
                                f"{'is a control character' if point < 0x20 else 'is not in code page 852'}")
        out += b"\r\n"
    return bytes(out)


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
        if len(argv) == 3 and argv[0] == "dos-text":
            text = pathlib.Path(argv[1]).read_text(encoding="utf-8")
            pathlib.Path(argv[2]).write_bytes(dos_text(text))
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
