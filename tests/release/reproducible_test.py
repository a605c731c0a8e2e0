#!/usr/bin/env python3
"""Two builds of one commit give the same bytes: the packing step of the release (the zips,
the floppy image, the Debian package) is made again into two folders, from copies of its
inputs dated differently and at two different times, and the results must be the same bytes,
and the same as the release the build made. The Windows program carries no time of its link.

  reproducible_test.py --pack pack.py --epoch EPOCH_FILE --cpack CPACK --cpack-config CONFIG
      --release-dir DIR --deb NAME [--zip NAME FILE... ] [--floppy NAME LABEL FILE...]
"""

import argparse
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from shared import verdict

DAY = 86400


def pe_time(exe):
    """The TimeDateStamp of a PE file's header."""
    data = pathlib.Path(exe).read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<I", data, pe + 8)[0]


def stage(files, folder, when):
    """Copies of `files` in `folder`, dated `when`."""
    folder.mkdir(parents=True)
    copies = []
    for path in map(pathlib.Path, files):
        copy = folder / path.name
        shutil.copyfile(path, copy)
        os.utime(copy, (when, when))
        copies.append(str(copy))
    return copies


def make(paths, out, when):
    """The release's packing step into `out`, from inputs dated `when`: its files by name."""
    pack = [sys.executable, paths.pack]
    made = {}
    for number, (name, *files) in enumerate(paths.zip):
        inputs = stage(files, out / f"zip{number}", when)
        subprocess.run(pack + ["zip", paths.epoch, str(out / name), *inputs], check=True)
        made[name] = out / name
    for number, (name, label, *files) in enumerate(paths.floppy):
        inputs = stage(files, out / f"floppy{number}", when)
        subprocess.run(pack + ["floppy", paths.epoch, str(out / name), label, *inputs],
                       check=True)
        made[name] = out / name
    subprocess.run(pack + ["with-epoch", paths.epoch, paths.cpack, "--config", paths.cpack_config,
                           "-B", str(out / "cpack"), "-D", f"CPACK_OUTPUT_FILE_PREFIX={out}"],
                   check=True, stdout=subprocess.DEVNULL)
    made[paths.deb] = out / paths.deb
    return made


def main():
    parser = argparse.ArgumentParser()
    for option in ("pack", "epoch", "cpack", "cpack-config", "release-dir", "deb"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--zip", nargs="+", action="append", default=[], metavar="NAME FILE")
    parser.add_argument("--floppy", nargs="+", action="append", default=[],
                        metavar="NAME LABEL FILE")
    parser.add_argument("--windows-exe", help="the Windows program, whose header is checked")
    paths = parser.parse_args()
    failures = []
    if paths.windows_exe and pe_time(paths.windows_exe) != 0:
        stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(pe_time(paths.windows_exe)))
        failures.append(f"{paths.windows_exe} carries the time of its link ({stamp})")
    with tempfile.TemporaryDirectory(prefix="tolvek-reproducible-") as folder:
        now = int(time.time())
        first = make(paths, pathlib.Path(folder, "first"), now)
        time.sleep(1.1)  # a time of the run that went into the files would differ now
        second = make(paths, pathlib.Path(folder, "second"), now - 3 * DAY)
        for name, path in first.items():
            if path.read_bytes() != second[name].read_bytes():
                failures.append(f"{name}: two makings from the same inputs differ")
            released = pathlib.Path(paths.release_dir, name)
            if not released.exists() or released.read_bytes() != path.read_bytes():
                failures.append(f"{name}: the release the build made differs from this making")
    return verdict(failures, f"{len(first)} files made twice, the same bytes")


if __name__ == "__main__":
    sys.exit(main())
