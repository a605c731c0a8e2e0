#!/usr/bin/env python3
"""Makes the pieces of a release: DOS text files, zip archives and floppy images.

  pack.py dos-text SRC OUT           UTF-8 text to a DOS text file: code page 852, CR LF
  pack.py windows-text SRC OUT       UTF-8 text to a Windows text file: UTF-8 with a byte order
                                     mark, CR LF
  pack.py linux-text SRC OUT         UTF-8 text checked for an 80-column terminal, LF
  pack.py epoch SOURCE_DIR OUT       the release time (SOURCE_DATE_EPOCH) into OUT, rewritten
                                     only when it changes
  pack.py fill SRC OUT EPOCH_FILE NAME=VALUE...
                                     SRC with @NAME@ replaced, and @DATE@ (YYYY-MM-DD) and
                                     @DATE_RFC2822@ from the release time
  pack.py zip EPOCH_FILE OUT FILE...            a zip holding each FILE under its own name
  pack.py floppy EPOCH_FILE OUT LABEL FILE...   a 1.44 MB FAT12 floppy image (mtools) holding
                                                each FILE
  pack.py with-epoch EPOCH_FILE COMMAND...      COMMAND with SOURCE_DATE_EPOCH set (cpack)

Names inside the archive and on the floppy are the files' own names, so the caller stages
them under the names the user is to see (8.3 capitals for DOS).

Reproducible: every date a release carries is the release time, which is SOURCE_DATE_EPOCH
when the environment sets it and else the time of the last commit; two builds of one commit
give the same bytes.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import time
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


def linux_text(source):
    """UTF-8 with LF, for an 80-column terminal (less, cat)."""
    return console_text(source, lambda c: c.encode("utf-8")).replace(b"\r\n", b"\n")


def release_epoch(source_dir):
    """SOURCE_DATE_EPOCH when set; else the time of the last commit; else (a tree without git)
    the time of the top CMakeLists.txt."""
    given = os.environ.get("SOURCE_DATE_EPOCH", "")
    if given:
        if not given.isdigit():
            raise PackError(f"SOURCE_DATE_EPOCH={given!r} is not a number of seconds")
        return int(given)
    try:
        # A checkout owned by another user (CI as root) is still this tree's history.
        tree = pathlib.Path(source_dir).resolve()
        commit = subprocess.run(["git", "-c", f"safe.directory={tree}", "-C", str(tree), "log",
                                 "-1", "--format=%ct"],
                                capture_output=True, text=True, check=True).stdout.strip()
        if commit.isdigit():
            return int(commit)
    except (OSError, subprocess.CalledProcessError):
        pass
    return int(pathlib.Path(source_dir, "CMakeLists.txt").stat().st_mtime)


def write_epoch(source_dir, out):
    out = pathlib.Path(out)
    text = f"{release_epoch(source_dir)}\n"
    if not out.exists() or out.read_text() != text:  # what depends on it is made again only then
        out.write_text(text)


def read_epoch(epoch_file):
    text = pathlib.Path(epoch_file).read_text().strip()
    if not text.isdigit():
        raise PackError(f"{epoch_file} holds no release time: {text!r}")
    return int(text)


def fill(source, epoch, values):
    """@NAME@ replaced by its value; every @WORD@ must be known."""
    moment = time.gmtime(epoch)
    known = dict(values, DATE=time.strftime("%Y-%m-%d", moment),
                 DATE_RFC2822=time.strftime("%a, %d %b %Y %H:%M:%S +0000", moment))

    def value(match):
        if match.group(1) not in known:
            raise PackError(f"@{match.group(1)}@ has no value")
        return known[match.group(1)]
    return re.sub(r"@([A-Z][A-Z0-9_]*)@", value, source)


def make_zip(out, files, epoch):
    out = pathlib.Path(out)
    out.unlink(missing_ok=True)
    # Every file dated the release time (a zip holds 1980 to 2107).
    stamp = time.gmtime(min(max(epoch, 315532800), 4354819199))[:6]
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for path in files:
            path = pathlib.Path(path)
            info = zipfile.ZipInfo(path.name, stamp)
            info.create_system = 0  # made for DOS: no Unix mode bits
            info.external_attr = 0x20  # the DOS archive attribute
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, path.read_bytes())


def make_floppy(out, label, files, epoch):
    for tool in ("mformat", "mcopy"):
        if shutil.which(tool) is None:
            raise PackError(f"{tool} not found: install the Debian package mtools")
    out = pathlib.Path(out)
    out.unlink(missing_ok=True)
    # Images made here need no drive entry in an mtools configuration. mtools dates what it
    # writes SOURCE_DATE_EPOCH (the files too, without -m, as in the zip); the volume serial
    # number, random otherwise, is the release time's.
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", SOURCE_DATE_EPOCH=str(epoch))
    run = lambda *command: subprocess.run(command, check=True, env=env)  # noqa: E731
    # -C creates the image, -f 1440 the 3.5" 1.44 MB format (FAT12).
    run("mformat", "-i", str(out), "-C", "-f", "1440", "-v", label,
        "-N", f"{epoch & 0xFFFFFFFF:08X}", "::")
    for path in files:
        run("mcopy", "-i", str(out), str(path), "::" + pathlib.Path(path).name)


def main(argv):
    try:
        converters = {"dos-text": dos_text, "windows-text": windows_text,
                      "linux-text": linux_text}
        if len(argv) == 3 and argv[0] in converters:
            text = pathlib.Path(argv[1]).read_text(encoding="utf-8")
            pathlib.Path(argv[2]).write_bytes(converters[argv[0]](text))
        elif len(argv) == 3 and argv[0] == "epoch":
            write_epoch(argv[1], argv[2])
        elif len(argv) >= 4 and argv[0] == "fill":
            values = dict(item.partition("=")[::2] for item in argv[4:])
            text = pathlib.Path(argv[1]).read_text(encoding="utf-8")
            pathlib.Path(argv[2]).write_text(fill(text, read_epoch(argv[3]), values),
                                             encoding="utf-8")
        elif len(argv) >= 4 and argv[0] == "zip":
            make_zip(argv[2], argv[3:], read_epoch(argv[1]))
        elif len(argv) >= 5 and argv[0] == "floppy":
            make_floppy(argv[2], argv[3], argv[4:], read_epoch(argv[1]))
        elif len(argv) >= 3 and argv[0] == "with-epoch":
            env = dict(os.environ, SOURCE_DATE_EPOCH=str(read_epoch(argv[1])))
            return subprocess.run(argv[2:], env=env, check=False).returncode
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
