#!/usr/bin/env python3
"""The Windows installer, tolvek-VERSION-windows.msi of build/release/, as a Windows operator
takes it, under wine in one prefix (status 77: no wine or no wixl here):

- installed for the user (`msiexec /i FILE /qn`): the zip's files, byte for byte, and nothing
  else in %LOCALAPPDATA%\\Programs\\tolvek; the Start menu shortcut "tolvek" to the installed
  tolvekw.exe, with that folder as its working folder and the window's icon; the entry among the
  installed programs with the version and the publisher;
- the installed tolvek.exe sends the example to kasa-sim: the bytes the zip's program sends;
- a next version (these files packed again with a higher version and another manual) replaces
  it: one entry, the next version's files; this version then refuses to install over it;
- uninstalled (`msiexec /x`), nothing of it is left in the user's folders, among the cached
  packages or in the registry but the window's settings (HKCU\\Software\\tolvek\\okno).

  msi_test.py --msi MSI --zip ZIP --pack PACK --wxs WXS --icon ICO --epoch EPOCH_FILE
              --version VERSION --kasa-sim KASA_SIM
"""

import argparse
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

from shared import REPO, example_wire, verdict, zip_members

sys.path.insert(0, str(REPO / "tools" / "windows"))
sys.path.insert(0, str(REPO / "release"))
import pack  # noqa: E402
import wine_run  # noqa: E402

INSTALL_DIR = ("AppData", "Local", "Programs", "tolvek")
SHORTCUT = ("AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", "tolvek.lnk")
UNINSTALL = r"Software\Microsoft\Windows\CurrentVersion\Uninstall"
SETTINGS = r"HKCU\Software\tolvek\okno"


def wine(prefix, *args):
    """A wine command in the prefix's session: (status, its output). The output goes through a
    file: a process the session starts (the installer's service) may keep a pipe open."""
    with tempfile.TemporaryFile() as out:
        status = subprocess.run(["wine", *args], env=wine_run.wine_environment(prefix),
                                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                timeout=60).returncode
        out.seek(0)
        return status, out.read().decode("utf-8", errors="replace")


def windows_path(prefix, path):
    """The Windows name (C:\\...) of a path under the prefix's drive_c."""
    return "C:\\" + "\\".join(path.relative_to(prefix / "drive_c").parts)


def packed_code(code):
    """A product code as the installer's own registry keys write it (each group reversed,
    the last two by bytes)."""
    parts = code.strip("{}").split("-")
    tail = "".join(parts[3:])
    return (parts[0][::-1] + parts[1][::-1] + parts[2][::-1] +
            "".join(tail[i + 1] + tail[i] for i in range(0, len(tail), 2)))


def shortcut(data):
    """The target, working folder and icon of a shell link (.lnk)."""
    flags = struct.unpack_from("<I", data, 0x14)[0]
    at = 0x4C
    if flags & 0x01:  # HasLinkTargetIDList
        at += 2 + struct.unpack_from("<H", data, at)[0]
    target = ""
    if flags & 0x02:  # HasLinkInfo: the target's local path
        size, _, _, _, local = struct.unpack_from("<5I", data, at)
        target = data[at + local:data.index(b"\0", at + local)].decode("latin-1")
        at += size
    strings = {}
    for bit, name in ((0x04, "name"), (0x08, "relative"), (0x10, "workdir"), (0x20, "args"),
                      (0x40, "icon")):
        if flags & bit:
            count = struct.unpack_from("<H", data, at)[0]
            width = 2 if flags & 0x80 else 1  # IsUnicode
            raw = data[at + 2:at + 2 + count * width]
            # Wine counts the closing NUL in; Windows does not.
            strings[name] = raw.decode("utf-16-le" if width == 2 else "latin-1").rstrip("\0")
            at += 2 + count * width
    return target, strings.get("workdir", ""), strings.get("icon", "")


def registry(prefix, key):
    """The values of one registry key, {name: data}; None when there is no such key."""
    status, text = wine(prefix, "reg", "query", key)
    if status != 0:
        return None
    values = {}
    for line in text.splitlines():
        fields = line.strip().split(None, 2)
        if len(fields) >= 2 and fields[1].startswith("REG_"):
            values[fields[0]] = fields[2] if len(fields) == 3 else ""
    return values


def entries(prefix, code):
    """The installed-programs entries of `code`, in either hive."""
    found = {}
    for hive in ("HKCU", "HKLM"):
        values = registry(prefix, f"{hive}\\{UNINSTALL}\\{code}")
        if values is not None:
            found[hive] = values
    return found


def registry_lines(prefix, codes):
    """Lines of the user's registry and the installer's machine keys that name tolvek or one of
    `codes` (braced or as the installer packs them)."""
    marks = ["tolvek"] + [c.lower() for code in codes for c in (code, packed_code(code))]
    found = []
    for key in ("HKCU", r"HKLM\Software\Microsoft\Windows\CurrentVersion"):
        export = prefix / "drive_c" / "registry.reg"
        status, text = wine(prefix, "reg", "export", key, "C:\\registry.reg", "/y")
        if status != 0:
            found.append(f"reg export {key} failed: {text.strip()}")
            continue
        lines = export.read_bytes().decode("utf-16").splitlines()
        export.unlink()
        found += [line for line in lines if any(mark in line.lower() for mark in marks)]
    return found


def check_installed(prefix, home, codes, version, files, icon, failures, when):
    """The files, the shortcut and the entry of the version with `codes` installed."""
    folder = home.joinpath(*INSTALL_DIR)
    present = {p.name: p.read_bytes() for p in folder.iterdir()} if folder.is_dir() else {}
    if sorted(present) != sorted(files):
        failures.append(f"{when}: {folder} holds {sorted(present)}, expected {sorted(files)}")
    for name, data in files.items():
        if name in present and present[name] != data:
            failures.append(f"{when}: the installed {name} is not the package's")
    link = home.joinpath(*SHORTCUT)
    if not link.is_file():
        failures.append(f"{when}: no Start menu shortcut {link}")
    else:
        target, workdir, icon_file = shortcut(link.read_bytes())
        exe = windows_path(prefix, folder / "tolvekw.exe")
        if target.lower() != exe.lower():
            failures.append(f"{when}: the shortcut's target is {target!r}, expected {exe!r}")
        if workdir.rstrip("\\").lower() != windows_path(prefix, folder).lower():
            failures.append(f"{when}: the shortcut's working folder is {workdir!r}")
        icon_path = prefix / "drive_c" / pathlib.PureWindowsPath(icon_file).relative_to("C:\\")
        if not icon_file or not icon_path.is_file() or icon_path.read_bytes() != icon:
            failures.append(f"{when}: the shortcut's icon {icon_file!r} is not the window's")
    product = codes[0]
    found = entries(prefix, product)
    if len(found) != 1:
        failures.append(f"{when}: {len(found)} installed-programs entries for {product}")
    for values in found.values():
        for name, wanted in (("DisplayName", "tolvek"), ("DisplayVersion", version),
                             ("Publisher", "tolvek")):
            if values.get(name) != wanted:
                failures.append(f"{when}: the entry's {name} is {values.get(name)!r}, "
                                f"expected {wanted!r}")


def next_version(version):
    major, minor, patch = map(int, version.split("."))
    return f"{major}.{minor}.{patch + 1}"


def check(paths, prefix, failures):
    zipped = zip_members(paths.zip)
    icon = pathlib.Path(paths.icon).read_bytes()
    home = next(p for p in (prefix / "drive_c" / "users").iterdir()
                if (p / "AppData").is_dir() and p.name != "Public")
    setup = prefix / "drive_c" / "setup"
    setup.mkdir()
    this = setup / pathlib.Path(paths.msi).name
    shutil.copyfile(paths.msi, this)
    # The next version: the same programs, another manual, a higher version.
    upgrade = next_version(paths.version)
    staged = setup / "next"
    staged.mkdir()
    for name, data in zipped.items():
        (staged / name).write_bytes(data + (b"\r\n" + upgrade.encode() + b"\r\n"
                                            if name == "CZYTAJ.TXT" else b""))
    (staged / "tolvekw.ico").write_bytes(icon)
    following = setup / f"tolvek-{upgrade}-windows.msi"
    made = subprocess.run([sys.executable, paths.pack, "msi", paths.epoch, str(following),
                           paths.wxs, upgrade, *(str(staged / n) for n in zipped),
                           str(staged / "tolvekw.ico")], capture_output=True, text=True)
    if made.returncode != 0:
        failures.append(f"the next version was not made: {made.stderr}")
        return
    next_files = {n: (staged / n).read_bytes() for n in zipped}
    shutil.rmtree(staged)
    codes, next_codes = pack.msi_codes(paths.version), pack.msi_codes(upgrade)
    cached = set((prefix / "drive_c" / "windows" / "Installer").glob("*"))

    with wine_run.session(prefix):
        status, out = wine(prefix, "msiexec", "/i", windows_path(prefix, this), "/qn")
        if status != 0:
            failures.append(f"msiexec /i ended with status {status}: {out}")
            return
        check_installed(prefix, home, codes, paths.version, zipped, icon, failures, "installed")
        folder = home.joinpath(*INSTALL_DIR)
        data = windows_path(prefix, folder / "PRZYKLAD.TXT")
        result = wine_run.run(windows_path(prefix, folder / "tolvek.exe"), ["1", "19200", data],
                              scenario="ack", kasa_sim=paths.kasa_sim, prefix=prefix)
        failures += result.problems
        if result.status != 0 or result.kasa_wire != example_wire():
            failures.append(f"the installed tolvek.exe ended with status {result.status}, the "
                            f"register took {len(result.kasa_wire)} bytes, expected the "
                            f"{len(example_wire())} of the example\n{result.error}")

        status, out = wine(prefix, "msiexec", "/i", windows_path(prefix, following), "/qn")
        if status != 0:
            failures.append(f"the next version's msiexec /i ended with status {status}: {out}")
        check_installed(prefix, home, next_codes, upgrade, next_files, icon, failures,
                        "after the next version")
        if entries(prefix, codes[0]):
            failures.append(f"after the next version {paths.version} is still installed")
        status, _ = wine(prefix, "msiexec", "/i", windows_path(prefix, this), "/qn")
        if status == 0:
            failures.append(f"{paths.version} installed over {upgrade}")
        check_installed(prefix, home, next_codes, upgrade, next_files, icon, failures,
                        f"after {paths.version} again")

        # The window's settings, which are the operator's.
        wine(prefix, "reg", "add", SETTINGS, "/v", "port", "/d", "COM7", "/f")
        status, out = wine(prefix, "msiexec", "/x", windows_path(prefix, following), "/qn")
        if status != 0:
            failures.append(f"msiexec /x ended with status {status}: {out}")
        left = [str(p) for p in home.rglob("*") if "tolvek" in p.name.lower()
                or any(code.lower() in p.name.lower() for code in codes + next_codes)]
        if left:
            failures.append("left after the uninstall: " + ", ".join(left))
        kept = set((prefix / "drive_c" / "windows" / "Installer").glob("*"))
        if kept - cached:
            failures.append(f"cached packages left: {sorted(map(str, kept - cached))}")
        keys = registry_lines(prefix, codes + next_codes)
        settings = ["[HKEY_CURRENT_USER\\Software\\tolvek]",
                    "[HKEY_CURRENT_USER\\Software\\tolvek\\okno]"]
        if keys != settings:
            failures.append("the registry after the uninstall names:\n  " + "\n  ".join(keys) +
                            "\nexpected only:\n  " + "\n  ".join(settings))
        if (registry(prefix, SETTINGS) or {}).get("port") != "COM7":
            failures.append("the window's settings did not stay")


def main():
    parser = argparse.ArgumentParser()
    for option in ("msi", "zip", "pack", "wxs", "icon", "epoch", "version", "kasa-sim"):
        parser.add_argument("--" + option, required=True)
    paths = parser.parse_args()
    if not wine_run.wine_available() or shutil.which("wixl") is None:
        print("wine or wixl is not installed (Debian packages wine, wine64, wixl): not run")
        return 77
    failures = []
    prefix = wine_run.make_prefix()
    try:
        check(paths, prefix, failures)
    finally:
        wine_run.remove_prefix(prefix)
    return verdict(failures, "installed, run, replaced by the next version, removed")


if __name__ == "__main__":
    sys.exit(main())
