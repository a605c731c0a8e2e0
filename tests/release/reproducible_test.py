#!/usr/bin/env python3
"""Two builds of one commit give the same bytes: the packing step of the release (the zips,
the floppy image, the Windows installer, the Debian package) is made again into two folders, from copies of its
inputs dated differently and at two different times, and the results must be the same bytes,
and the same as the release the build made. Then the source tree is copied into another
folder and built there afresh (the DOS, Windows and host trees as ./build.sh lays them out),
and that release must be the same bytes as the first: no folder of a build goes into what it
makes. The Windows programs carry no time of their link.

  reproducible_test.py --pack pack.py --epoch EPOCH_FILE --cpack CPACK --cpack-config CONFIG
      --release-dir DIR --deb NAME [--zip NAME FILE... ] [--floppy NAME LABEL FILE...]
      [--msi NAME WXS VERSION FILE...]
      [--windows-exe EXE]... [--rebuild SOURCE_DIR WORK_DIR --host-tree DIR [--dos-tree DIR]
      [--windows-tree DIR]]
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
    for number, (name, wxs, version, *files) in enumerate(paths.msi):
        inputs = stage(files, out / f"msi{number}", when)
        subprocess.run(pack + ["msi", paths.epoch, str(out / name), wxs, version, *inputs],
                       check=True)
        made[name] = out / name
    subprocess.run(pack + ["with-epoch", paths.epoch, paths.cpack, "--config", paths.cpack_config,
                           "-B", str(out / "cpack"), "-D", f"CPACK_OUTPUT_FILE_PREFIX={out}"],
                   check=True, stdout=subprocess.DEVNULL)
    made[paths.deb] = out / paths.deb
    return made


def cache_value(tree, name):
    """A variable of a CMake tree's cache, or "" when it has none."""
    for line in pathlib.Path(tree, "CMakeCache.txt").read_text().splitlines():
        key, _, value = line.partition("=")
        if key.split(":")[0] == name:
            return value
    return ""


def rebuild(paths, source, work):
    """The release of a copy of `source` built in `work/tree`, as ./build.sh builds it (each
    tree with the cache settings of its first build), dated the first release's time."""
    shutil.rmtree(work, ignore_errors=True)
    tree = work / "tree"
    # The build trees and git's own folder, at the top of the tree, are no source.
    shutil.copytree(source, tree, symlinks=True,
                    ignore=lambda folder, names: ({"build", ".git"} & set(names)
                                                  if pathlib.Path(folder) == source else set()))
    env = dict(os.environ, SOURCE_DATE_EPOCH=pathlib.Path(paths.epoch).read_text().strip())

    def build(name, first, options, targets):
        folder = tree / "build" / name
        options = options + [f"-D{key}={cache_value(first, key)}"
                             for key in ("CMAKE_BUILD_TYPE", "CMAKE_CXX_COMPILER")
                             if cache_value(first, key)]
        for command in (["cmake", "-S", str(tree), "-B", str(folder)] + options,
                        ["cmake", "--build", str(folder), "--parallel", "2", "--target", *targets]):
            done = subprocess.run(command, env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)
            if done.returncode != 0:
                raise RuntimeError(f"{' '.join(command)} failed:\n{done.stdout}")
        return folder

    host = [f"-DTOLVEK_RELEASE_DIR={work / 'release'}", "-DTOLVEK_DOS_EXE=",
            "-DTOLVEK_WINDOWS_EXE="]
    if paths.dos_tree:
        dos = build("dos", paths.dos_tree, ["-DTOLVEK_BUILD=dos"], ["tolvek_dos"])
        host += [f"-DTOLVEK_DOS_EXE={dos / 'tolvek.exe'}", f"-DTOLVEK_DOS_HELPERS={dos}"]
    if paths.windows_tree:
        # The toolchain file as the first tree names it (./build.sh: from the source tree's
        # top), the copy's own where it is one of the source tree's.
        toolchain = source / cache_value(paths.windows_tree, "CMAKE_TOOLCHAIN_FILE")
        if toolchain.resolve().is_relative_to(source):
            toolchain = tree / toolchain.resolve().relative_to(source)
        # The console program and the window, both in the Windows zip.
        windows = build("windows", paths.windows_tree, [f"-DCMAKE_TOOLCHAIN_FILE={toolchain}"],
                        ["tolvek", "tolvekw"])
        host.append(f"-DTOLVEK_WINDOWS_EXE={windows / 'tolvek.exe'}")
    build("host", paths.host_tree, host, ["release"])
    return work / "release"


def main():
    parser = argparse.ArgumentParser()
    for option in ("pack", "epoch", "cpack", "cpack-config", "release-dir", "deb"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--zip", nargs="+", action="append", default=[], metavar="NAME FILE")
    parser.add_argument("--floppy", nargs="+", action="append", default=[],
                        metavar="NAME LABEL FILE")
    parser.add_argument("--msi", nargs="+", action="append", default=[],
                        metavar="NAME WXS VERSION FILE")
    parser.add_argument("--windows-exe", action="append", default=[],
                        help="a Windows program, whose header is checked (once for each)")
    parser.add_argument("--rebuild", nargs=2, metavar=("SOURCE_DIR", "WORK_DIR"),
                        help="build a copy of the source tree in WORK_DIR and compare")
    parser.add_argument("--host-tree", help="the host tree that made the release")
    parser.add_argument("--dos-tree", help="the DOS tree whose tolvek.exe it packed")
    parser.add_argument("--windows-tree",
                        help="the Windows tree whose tolvek.exe and tolvekw.exe it packed")
    paths = parser.parse_args()
    failures = []
    for exe in paths.windows_exe:
        if pe_time(exe) != 0:
            stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(pe_time(exe)))
            failures.append(f"{exe} carries the time of its link ({stamp})")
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
    if paths.rebuild:
        source, work = (pathlib.Path(p).resolve() for p in paths.rebuild)
        rebuilt = rebuild(paths, source, work)
        for name in [*first, "SHA256SUMS"]:
            again = rebuilt / name
            if not again.exists():
                failures.append(f"{name}: the build in {work} made none")
            elif again.read_bytes() != pathlib.Path(paths.release_dir, name).read_bytes():
                failures.append(f"{name}: the build in {work} made other bytes than the release")
        if not failures:
            shutil.rmtree(work)  # what differed is kept to be looked at
    return verdict(failures, f"{len(first)} files made twice, the same bytes"
                   + (", and the same again from a build in another folder" if paths.rebuild
                      else ""))


if __name__ == "__main__":
    sys.exit(main())
