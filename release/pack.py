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
  pack.py msi EPOCH_FILE OUT WXS VERSION FILE...
                                     the Windows installer (wixl) of WXS, in a folder holding
                                     each FILE under its own name
  pack.py sums OUT FILE...           SHA256SUMS of each FILE, by its own name, as sha256sum -c
                                     reads them

Names inside the archive and on the floppy are the files' own names, so the caller stages
them under the names the user is to see (8.3 capitals for DOS).

Reproducible: every date a release carries is the release time, which is SOURCE_DATE_EPOCH
when the environment sets it and else the time of the last commit; two builds of one commit
give the same bytes.
"""

import hashlib
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import uuid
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


# The installer's product and package codes are derived from the version, never drawn at random:
# two builds of one version give the same package, and another version is another product.
MSI_NAMESPACE = uuid.UUID("5f0c2d7e-8a41-4b3c-9e26-71d4a8b0c953")
# The summary information's properties set again after wixl: the package code (wixl draws one)
# and the times of creation and last save (wixl writes the time of its run).
SUMMARY_STREAM = "\x05SummaryInformation"
PID_PACKAGE_CODE, PID_CREATED, PID_SAVED = 9, 12, 13
VT_LPSTR, VT_FILETIME = 30, 64
FILETIME_1970 = 116444736000000000  # 100 ns steps from 1601 to 1970


def msi_codes(version):
    """The product code and the package code of `version`, as the installer writes them."""
    return tuple("{%s}" % str(uuid.uuid5(MSI_NAMESPACE, f"tolvek {part} {version}")).upper()
                 for part in ("product", "package"))


class CompoundFile:
    """A compound file (the container of an MSI) opened for changing a stream's bytes in
    place, its length kept."""

    def __init__(self, data):
        self.data = bytearray(data)
        if self.data[:8] != bytes.fromhex("d0cf11e0a1b11ae1"):
            raise PackError("not a compound file")
        self.sector = 1 << struct.unpack_from("<H", data, 0x1E)[0]
        self.mini = 1 << struct.unpack_from("<H", data, 0x20)[0]
        fat_count, self.first_dir = struct.unpack_from("<II", data, 0x2C)
        self.cutoff, first_minifat, _, first_difat, difat_count = \
            struct.unpack_from("<IIIII", data, 0x38)
        difat = list(struct.unpack_from("<109I", data, 0x4C))
        while difat_count:  # further DIFAT sectors, each ending in the next one's number
            entries = struct.unpack_from(f"<{self.sector // 4}I", data,
                                         self.offset(first_difat))
            difat += entries[:-1]
            first_difat, difat_count = entries[-1], difat_count - 1
        self.fat = []
        for number in difat[:fat_count]:
            self.fat += struct.unpack_from(f"<{self.sector // 4}I", data, self.offset(number))
        self.minifat = []
        for number in self.chain(first_minifat, self.fat):
            self.minifat += struct.unpack_from(f"<{self.sector // 4}I", data,
                                               self.offset(number))

    def offset(self, number):
        return (number + 1) * self.sector

    def chain(self, start, table):
        numbers = []
        while start < 0xFFFFFFFA:  # up to ENDOFCHAIN and the reserved numbers
            if start in numbers or start >= len(table):
                raise PackError("a broken sector chain")
            numbers.append(start)
            start = table[start]
        return numbers

    def entries(self):
        """(name, start, size) of each directory entry."""
        for number in self.chain(self.first_dir, self.fat):
            for at in range(self.offset(number), self.offset(number) + self.sector, 128):
                length = struct.unpack_from("<H", self.data, at + 64)[0]
                name = self.data[at:at + max(length - 2, 0)].decode("utf-16-le")
                start, size = struct.unpack_from("<IQ", self.data, at + 116)
                yield name, start, size & 0xFFFFFFFF

    def places(self, name):
        """The file offsets of the bytes of stream `name`, in order."""
        found = {entry[0]: entry for entry in self.entries()}
        if name not in found:
            raise PackError(f"no stream {name!r}")
        _, start, size = found[name]
        if size >= self.cutoff:
            sectors = [(self.offset(n), self.sector) for n in self.chain(start, self.fat)]
        else:  # in the mini stream, which the root entry's chain holds
            root = [self.offset(n) for n in self.chain(found["Root Entry"][1], self.fat)]
            sectors = []
            for n in self.chain(start, self.minifat):
                at = n * self.mini
                sectors.append((root[at // self.sector] + at % self.sector, self.mini))
        places = [at + i for at, length in sectors for i in range(length)]
        return places[:size]

    def read(self, name):
        return bytes(self.data[at] for at in self.places(name))

    def write(self, name, content):
        places = self.places(name)
        if len(content) != len(places):
            raise PackError(f"stream {name!r} would change its length")
        for at, byte in zip(places, content):
            self.data[at] = byte


def set_summary(stream, values):
    """The property set `stream` with the properties `values` (id: the bytes of the value, a
    string with its NUL) replaced; each must be there, a string of the same length."""
    stream = bytearray(stream)
    section = struct.unpack_from("<I", stream, 44)[0]
    count = struct.unpack_from("<I", stream, section + 4)[0]
    found = set()
    for index in range(count):
        pid, at = struct.unpack_from("<II", stream, section + 8 + 8 * index)
        if pid not in values:
            continue
        kind, length = struct.unpack_from("<II", stream, section + at)
        value = values[pid]
        if kind == VT_LPSTR and length == len(value):
            at += 8
        elif kind == VT_FILETIME and len(value) == 8:
            at += 4
        else:
            raise PackError(f"summary property {pid} is of type {kind}, not one to replace")
        stream[section + at:section + at + len(value)] = value
        found.add(pid)
    if found != set(values):
        raise PackError(f"summary properties {sorted(set(values) - found)} not found")
    return bytes(stream)


def make_msi(out, wxs, version, files, epoch):
    """The installer of `wxs` holding `files`, every time in it the release time."""
    if shutil.which("wixl") is None:
        raise PackError("wixl not found: install the Debian package wixl")
    product, package = msi_codes(version)
    out = pathlib.Path(out).resolve()
    with tempfile.TemporaryDirectory(prefix="tolvek-msi-") as folder:
        # The cabinet dates each file by its modification time, in the local time zone.
        for path in map(pathlib.Path, files):
            copy = pathlib.Path(folder, path.name)
            shutil.copyfile(path, copy)
            os.utime(copy, (epoch, epoch))
        made = pathlib.Path(folder, "made.msi")
        subprocess.run(["wixl", "--arch", "x64", "-D", f"Version={version}",
                        "-D", f"ProductCode={product}", "-o", str(made),
                        str(pathlib.Path(wxs).resolve())],
                       cwd=folder, env=dict(os.environ, TZ="UTC"), check=True)
        msi = CompoundFile(made.read_bytes())
    filetime = struct.pack("<Q", FILETIME_1970 + epoch * 10_000_000)
    msi.write(SUMMARY_STREAM, set_summary(msi.read(SUMMARY_STREAM), {
        PID_PACKAGE_CODE: package.encode("ascii") + b"\0",
        PID_CREATED: filetime, PID_SAVED: filetime}))
    out.write_bytes(msi.data)


def write_sums(out, files):
    """One line a file: its SHA-256, two blanks, its name."""
    lines = [f"{hashlib.sha256(pathlib.Path(p).read_bytes()).hexdigest()}  {pathlib.Path(p).name}\n"
             for p in sorted(files, key=lambda p: pathlib.Path(p).name)]
    pathlib.Path(out).write_text("".join(lines), encoding="ascii")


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
        elif len(argv) >= 6 and argv[0] == "msi":
            make_msi(argv[2], argv[3], argv[4], argv[5:], read_epoch(argv[1]))
        elif len(argv) >= 3 and argv[0] == "sums":
            write_sums(argv[1], argv[2:])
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
