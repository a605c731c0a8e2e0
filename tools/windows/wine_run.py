#!/usr/bin/env python3
"""Runs the Windows build (build/windows/tolvek.exe) once under wine against the cash register
simulator on a pseudo-terminal, and collects what the run left, as tools/linux/linux_run.py does
for the Linux build: the operator's lines, the exit status, the bytes the register took with
their times, and the register's log and control listing.

Wine makes COM*n* of a prefix the device its link dosdevices/com*n* names. Port 1 is given as
`--com1 COM`*n*, *n* a number of its own among COM200..COM254, linked to the pseudo-terminal
kasa-sim --pty made (or, with no scenario, a bare one that nothing answers on), held by a lock
of the run's own so that no other run touches that link; port 2 is COM199,
which has neither a link nor an entry under HKLM\\Software\\Wine\\Ports, so it does not exist.
Wine itself links only the first few COM numbers, to the host's serial devices, when a session
starts: numbers this high are never touched, and runs in one prefix can go side by side.

A prefix takes wine about 5 s to make; runs then take a fraction of a second each. So a prefix
is made once for many runs (`--make-prefix FILE` writes its folder to FILE, `--remove-prefix
FILE` ends its session and removes it: the CTest fixture of the wine tests), or for one run.

As a command:  wine_run.py [options] [--] ARGS...   (ARGS go to the program)
"""

import argparse
import contextlib
import fcntl
import os
import pathlib
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools"))
import processes  # noqa: E402
import run_common  # noqa: E402

FIRST_PORT, LAST_PORT = 200, 254
MISSING_PORT = "COM199"
PREFIX_NAME = "tolvek-wine-"
PORT_LOCKS = "tolvek-com-locks"  # the prefix's folder of one lock file per COM number
SESSION_SECONDS = 60  # the session outlives its last run by this much, then ends by itself
# What the session's holder is told to say once it runs, and says (a caret escapes the next
# character: the answer differs from the command, whether that is echoed or not).
SESSION_COMMAND, SESSION_MARK = b"echo tolvek^-wine^-session\r\n", b"tolvek-wine-session"


def wine_available():
    return shutil.which("wine") is not None and shutil.which("wineserver") is not None


def wine_environment(prefix):
    env = dict(os.environ)
    env.update(WINEPREFIX=str(prefix), WINEDEBUG="-all", LC_ALL="C.UTF-8",
               # No prompts for the .NET and HTML runtimes, no menu entries.
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def start_server(prefix):
    """The prefix's wineserver, made to outlive its last process by SESSION_SECONDS when none
    runs (a server that a wine process starts by itself ends with its last process, and with it
    the session and its volatile registry keys); nothing when one runs."""
    subprocess.run(["wineserver", f"-p{SESSION_SECONDS}"], env=wine_environment(prefix),
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)


@contextlib.contextmanager
def session(prefix, timeout=60.0):
    """The prefix's wine session, running for the whole block. The process that starts a
    session passes its standard streams on to the session's own processes (services, devices,
    the desktop), which outlive it: a program that started it would share its console with
    them, and they read from it (an Enter typed at the program is lost). So the session is
    started by a process of its own, a command interpreter that waits on a pipe for as long as
    the block runs: no process of the block ever finds the session ended and starts it."""
    start_server(prefix)
    holder = processes.start(["wine", "cmd"], env=wine_environment(prefix),
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
    try:
        holder.stdin.write(SESSION_COMMAND)
        holder.stdin.flush()
        said, deadline = b"", time.monotonic() + timeout
        while SESSION_MARK not in said:
            left = max(deadline - time.monotonic(), 0)
            ready, _, _ = select.select([holder.stdout], [], [], left)
            chunk = os.read(holder.stdout.fileno(), 4096) if ready else b""
            if not chunk:
                raise RuntimeError(f"no wine session in {prefix}: {said[-200:]!r}")
            said += chunk
        yield
    finally:
        with contextlib.suppress(OSError):
            holder.stdin.close()  # the interpreter reads the end of its input and ends
        try:
            holder.wait(timeout=10)
        except subprocess.TimeoutExpired:
            processes.stop(holder, grace=0.5)
        holder.stdout.close()


def make_prefix():
    """A new prefix in a temporary folder, its server made to outlive its last process; its
    folder."""
    prefix = pathlib.Path(tempfile.mkdtemp(prefix=PREFIX_NAME))
    start_server(prefix)
    subprocess.run(["wineboot", "-i"], env=wine_environment(prefix), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120, check=True)
    return prefix


def socket_folders(prefix, temp_roots=None):
    """The wineserver's folder of `prefix`: server-DEV-INODE, named after the prefix folder's
    device and inode, in a folder of its own that wine made under the temporary folder
    (wine-XXXXXX) or in /tmp/.wine-UID. Only folders of this user."""
    info = os.stat(prefix)
    name = f"server-{info.st_dev:x}-{info.st_ino:x}"
    roots = temp_roots or sorted({tempfile.gettempdir(), "/tmp"})
    found = []
    for root in map(pathlib.Path, roots):
        for parent in [*root.glob("wine-*"), root / f".wine-{os.getuid()}"]:
            folder = parent / name
            if folder.is_dir() and not folder.is_symlink() and folder.stat().st_uid == os.getuid():
                found.append(folder)
    return found


def remove_prefix(prefix, temp_roots=None):
    """Ends the prefix's session, removes the prefix and its wineserver's folder (only those:
    other runs' folders stay). The folder wine made for that server goes too once it is empty;
    /tmp/.wine-UID, which servers share, stays."""
    prefix = pathlib.Path(prefix)
    # Only a folder this script made.
    if not prefix.name.startswith(PREFIX_NAME) or not (prefix / "dosdevices").is_dir():
        return
    sockets = socket_folders(prefix, temp_roots)
    env = wine_environment(prefix)
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-k"], env=env, **quiet, check=False)
    with contextlib.suppress(subprocess.TimeoutExpired):
        subprocess.run(["wineserver", "-w"], env=env, **quiet, timeout=10, check=False)
    # The server's folder goes while the prefix still holds its inode: the folder is named
    # after that inode, and a prefix another run makes once this one is gone may get it again.
    for folder in sockets:
        shutil.rmtree(folder, ignore_errors=True)
        if folder.parent.name.startswith("wine-"):
            with contextlib.suppress(OSError):
                folder.parent.rmdir()  # only when empty
    shutil.rmtree(prefix, ignore_errors=True)


@contextlib.contextmanager
def com_link(prefix, device):
    """COMn linked to `device`, n the first number no other run holds; yields "COMn". A run
    holds its number by a lock on a file of the prefix for as long as it uses the link, and
    only the holder makes, replaces or removes that link: a link found under a number nobody
    holds is one a run left when it was killed."""
    devices = pathlib.Path(prefix) / "dosdevices"
    locks = pathlib.Path(prefix) / PORT_LOCKS
    locks.mkdir(exist_ok=True)
    for n in range(FIRST_PORT, LAST_PORT + 1):
        lock = open(locks / f"com{n}", "w")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)  # given back when the run ends
            break
        except BlockingIOError:
            lock.close()
    else:
        raise RuntimeError(f"every COM{FIRST_PORT}..COM{LAST_PORT} is held in {prefix}")
    link = devices / f"com{n}"
    try:
        with contextlib.suppress(FileNotFoundError):
            link.unlink()
        os.symlink(device, link)
        yield f"COM{n}"
    finally:
        with contextlib.suppress(FileNotFoundError):
            link.unlink()
        lock.close()


def screen_lines(out, problems):
    """Lines of standard output, which a file or a pipe gets in UTF-8 with CR LF."""
    text = out.decode("utf-8", errors="replace")
    if text and not text.endswith("\r\n"):
        problems.append("standard output does not end with CR LF")
    if text.replace("\r\n", "").count("\n") or text.replace("\r\n", "").count("\r"):
        problems.append("a line of standard output does not end with CR LF")
    return text.split("\r\n")[:-1] if text else []


def run(exe, args, files=None, scenario=None, paced=False, kasa_sim=None, timeout=40.0,
        options=(), prefix=None, interrupts=()):
    """One run of `exe` (a host path, or a Windows one in the prefix) ARGS under wine in a
    folder of its own holding `files` (name: bytes), in `prefix` (None: a prefix of its own,
    made and removed). `interrupts`: for each, the bytes the register must have taken before a
    SIGINT goes to the program (which wine gives it as Ctrl-C)."""
    if prefix is None:
        own = make_prefix()
        try:
            return run(exe, args, files, scenario, paced, kasa_sim, timeout, options, own,
                       interrupts)
        finally:
            remove_prefix(own)
    problems = []
    status, timed_out, out, port = None, False, b"", ""
    with session(prefix), run_common.run_folder("tolvek-windows-", files) as workdir:
        with run_common.line_device(kasa_sim, scenario, workdir, timeout, problems) as device:
            if not problems:
                with com_link(prefix, device) as port:
                    # A host path from anywhere (the run is in a folder of its own), or a path
                    # inside the prefix as Windows names it (C:\tolvek\tolvek.exe).
                    program = pathlib.Path(exe).resolve() if pathlib.Path(exe).exists() else exe
                    command = ["wine", str(program), "--com1", port, "--com2", MISSING_PORT]
                    command += run_common.command_tail(paced, options, args)
                    status, timed_out = run_program(command, workdir, prefix, timeout,
                                                    interrupts, problems)
                    out = (workdir / "stdout").read_bytes()
        return run_common.collect(workdir, screen_lines(out, problems), "", status, port,
                                  timed_out, problems, MISSING_PORT)


def run_program(command, workdir, prefix, timeout, interrupts, problems):
    """Runs the wine `command` in `workdir` to its end or `timeout` seconds, its output in the
    file stdout there; `interrupts` as for run(). (status, timed_out)."""
    status, timed_out, process = None, False, None
    deadline = time.time() + timeout
    # Files, not pipes: a process of the wine session may hold a copy of them. Standard error
    # into the same file, in order with standard output as a terminal shows them (the
    # program's failure lines go there).
    try:
        with open(workdir / "stdout", "wb") as stdout:
            process = processes.start(command, cwd=workdir, stdin=subprocess.DEVNULL,
                                      stdout=stdout, stderr=subprocess.STDOUT,
                                      env=wine_environment(prefix))
            for count in interrupts:
                if not run_common.wait_for_bytes(workdir / "kasa.wire", count,
                                                 deadline - time.time()):
                    problems.append(f"the register never took {count} bytes")
                    break
                process.send_signal(signal.SIGINT)
            try:
                status = process.wait(timeout=max(deadline - time.time(), 0.1))
            except subprocess.TimeoutExpired:
                timed_out = True
                problems.append(f"the run did not end within {timeout:.0f} s: killed")
    finally:
        processes.stop(process, grace=0.5)  # on every way out; nothing to do once it has ended
    return status, timed_out


def main():
    processes.end_on_signals()
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", default=str(REPO / "build" / "windows" / "tolvek.exe"))
    run_common.add_arguments(parser, REPO / "build" / "host" / "kasa-sim")
    parser.add_argument("--prefix", help="a wine prefix made by --make-prefix")
    parser.add_argument("--make-prefix", metavar="FILE",
                        help="make a prefix, write its folder to FILE, and end")
    parser.add_argument("--remove-prefix", metavar="FILE",
                        help="end the session of the prefix FILE names, remove it, and end")
    parser.add_argument("args", nargs="*")
    options = parser.parse_args()
    if options.make_prefix or options.remove_prefix:
        path = pathlib.Path(options.make_prefix or options.remove_prefix)
        if path.exists():  # a prefix that was not removed, or this one
            remove_prefix(path.read_text().strip())
            path.unlink()
        if options.make_prefix and wine_available():
            path.write_text(f"{make_prefix()}\n")
        return 0
    if not wine_available():
        print("wine is not installed (Debian packages wine and wine64)", file=sys.stderr)
        return 1
    return run_common.reported(
        run(options.exe, options.args, run_common.files_of(options), options.scenario,
            options.paced, options.kasa_sim, options.timeout, prefix=options.prefix), options)


if __name__ == "__main__":
    sys.exit(main())
