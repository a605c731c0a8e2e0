#!/usr/bin/env python3
"""Runs a DOS program (tolvek.exe) once in a headless DOSBox, with the cash register simulator
(kasa-sim) on COM1 when a scenario is given, and collects what the run left: the text screen,
the exit status, the interrupt vectors and 8259 mask before and after, every byte and line
change on the serial line with its time, and the register's log and control listing.

DOSBox's COM1 is a nullmodem TCP client. It connects to a tap of ours on loopback, which
forwards everything to kasa-sim unchanged and decodes both directions on the way
(0xFF 0xFF is a data byte 0xFF, 0xFF and a mask is a line change), so the run shows what the
register really received whatever kasa-sim itself logs.

As a command:  dosbox_run.py [options] [--] ARGS...   (ARGS go to the program)
"""

import argparse
import dataclasses
import os
import pathlib
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
import processes  # noqa: E402
import screen_text  # noqa: E402

REPO = pathlib.Path(__file__).resolve().parents[2]
HELPERS = ("SCRDUMP.COM", "VECSNAP.COM", "TICKWAIT.COM", "REGSCRAM.COM", "CELLATTR.COM",
           "VIDMODE.COM")
# Ticks of emulated time between the last command and DOSBox's exit, so that what the UART
# and DOSBox's send buffer still hold reaches the socket.
FINAL_WAIT_TICKS = 4

# Nullmodem line-state bits, DOSBox to peer and peer to DOSBox.
PC_RTS, PC_DTR, PC_BREAK = 0x01, 0x02, 0x04
PEER_CTS, PEER_DSR = 0x01, 0x02


@dataclasses.dataclass
class WireEvent:
    at: float  # seconds since the tap accepted DOSBox's connection
    source: str  # "pc" (DOSBox to register) or "register"
    kind: str  # "byte" or "lines"
    value: int  # the data byte, or the line-state mask


@dataclasses.dataclass
class RunResult:
    screen: list  # screen lines (UTF-8), trailing blanks dropped
    attributes: set  # every attribute byte found on the screen
    screen_size: tuple  # (columns, rows) of the text mode left at the end, (0, 0) unknown
    status: int | None  # the program's exit status, None when it was not recorded
    vectors_before: str
    vectors_after: str
    events: list  # WireEvent, in order
    kasa_log: str
    kasa_listing: str
    kasa_wire: bytes
    services: dict  # REGSCRAM.COM's report ("IF", "FIRED", "INT10".., "KEYS"), when loaded
    timed_out: bool
    workdir: str
    problems: list  # what went wrong in the harness itself

    def bytes_from_pc(self):
        return bytes(e.value for e in self.events if e.source == "pc" and e.kind == "byte")

    def byte_times_from_pc(self):
        return [e.at for e in self.events if e.source == "pc" and e.kind == "byte"]

    def pc_line_states(self):
        return [e.value for e in self.events if e.source == "pc" and e.kind == "lines"]


class NullmodemDecoder:
    """Splits one direction of DOSBox's nullmodem stream into data bytes and line changes."""

    def __init__(self, source, events, clock):
        self.source, self.events, self.clock = source, events, clock
        self.escape = False

    def feed(self, chunk):
        now = self.clock()
        for b in chunk:
            if self.escape:
                self.escape = False
                kind = "byte" if b == 0xFF else "lines"
                self.events.append(WireEvent(now, self.source, kind, b))
            elif b == 0xFF:
                self.escape = True
            else:
                self.events.append(WireEvent(now, self.source, "byte", b))


class Tap(threading.Thread):
    """Accepts DOSBox's connection, connects to kasa-sim and relays both ways, recording."""

    def __init__(self, register_port):
        super().__init__(daemon=True)
        self.register_port = register_port
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.events = []
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.connected = threading.Event()
        self.problem = None
        self.start_time = None

    def clock(self):
        return time.monotonic() - self.start_time

    def stop(self):
        self.stopping.set()

    def run(self):
        try:
            self._relay()
        except OSError as error:
            self.problem = f"tap: {error}"
        finally:
            self.listener.close()

    def _relay(self):
        self.listener.settimeout(0.2)
        pc = None
        while pc is None:
            if self.stopping.is_set():
                return
            try:
                pc, _ = self.listener.accept()
            except socket.timeout:
                continue
        self.start_time = time.monotonic()
        register = socket.create_connection(("127.0.0.1", self.register_port), timeout=5)
        for s in (pc, register):
            s.setblocking(False)
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.connected.set()
        decoders = {
            pc: (register, NullmodemDecoder("pc", self.events, self.clock)),
            register: (pc, NullmodemDecoder("register", self.events, self.clock)),
        }
        try:
            open_ends = {pc, register}
            while open_ends == {pc, register} and not self.stopping.is_set():
                readable, _, _ = select.select(list(open_ends), [], [], 0.1)
                for s in readable:
                    chunk = s.recv(4096)
                    other, decoder = decoders[s]
                    if not chunk:
                        open_ends.discard(s)
                        continue
                    with self.lock:
                        decoder.feed(chunk)
                    # One chunk in one write: a line change (0xFF, mask) must not be split.
                    other.setblocking(True)
                    other.sendall(chunk)
                    other.setblocking(False)
        finally:
            pc.close()
            register.close()


def _conf(workdir, serial1, dos_version, floppy=None, machine="svga_s3"):
    autoexec = [f'mount c "{workdir}"']
    if floppy:
        autoexec.append(f'imgmount a "{floppy}" -t floppy')
    autoexec.append("c:")
    if dos_version == "6.22":
        autoexec.append("ver set 6 22")
    elif dos_version not in ("5.0", "5.00"):
        major, _, minor = dos_version.partition(".")
        autoexec.append(f"ver set {int(major)} {int(minor or 0)}")
    autoexec.append("RUN.BAT")
    return "\n".join([
        "[sdl]", "fullscreen=false", "output=surface",
        "[dosbox]", f"machine={machine}", "memsize=16",
        "[cpu]", "core=normal", "cputype=auto", "cycles=fixed 20000",
        "[mixer]", "nosound=true",
        "[speaker]", "pcspeaker=false", "tandy=off",
        "[sblaster]", "sbtype=none",
        "[gus]", "gus=false",
        "[midi]", "mpu401=none", "mididevice=none",
        "[serial]", f"serial1={serial1}", "serial2=disabled", "serial3=disabled",
        "serial4=disabled",
        "[dos]", "xms=true", "ems=false", "umb=true", "keyboardlayout=none",
        "[autoexec]", *autoexec, "",
    ])


def _batch(args, command="tolvek.exe", resident=None, start_attribute=None, start_mode=None):
    lines = ["@echo off"]
    if resident is not None:
        lines.append(f"REGSCRAM.COM {resident}".rstrip())
    if start_mode is not None:
        lines.append(f"VIDMODE.COM {start_mode:02X}")
    if start_attribute is not None:
        lines.append(f"CELLATTR.COM {start_attribute:02X}")
    lines += ["VECSNAP.COM VECBEF.TXT", " ".join([command, *args])]
    # IF ERRORLEVEL n is "n or higher": the last true line of an ascending ladder wins. The
    # status is kept in a variable and written once (a redirection in a false IF still creates
    # the file).
    lines += [f"if errorlevel {n} set EL={n}" for n in range(256)]
    lines += [
        "SCRDUMP.COM SCREEN.BIN", "VECSNAP.COM VECAFT.TXT", "echo %EL%>STATUS.TXT",
    ]
    if resident is not None:
        lines.append("REGSCRAM.COM R >SERVICES.TXT")
    lines += [
        f"TICKWAIT.COM {FINAL_WAIT_TICKS}", "exit", "",
    ]
    return "\r\n".join(lines)


def _read_text(path):
    try:
        return pathlib.Path(path).read_text(encoding="utf-8", errors="replace")
    except OSError:
        return ""


def _read_bytes(path):
    try:
        return pathlib.Path(path).read_bytes()
    except OSError:
        return b""


def _stop(process):
    processes.stop(process)


def _start_register(kasa_sim, scenario, workdir, limit, progress, progress_block=None):
    port_file = os.path.join(workdir, "kasa.port")
    command = [
        kasa_sim, "--port", "0", "--port-file", port_file, "--scenario", scenario,
        "--log", os.path.join(workdir, "kasa.log"), "--wire", os.path.join(workdir, "kasa.wire"),
        "--listing", os.path.join(workdir, "kasa.listing"), "--max-seconds", str(int(limit) + 5),
        # Ends shortly after DOSBox closes the connection; never idle for that long before.
        "--idle-exit", str(int(limit) + 5),
    ]
    if progress:
        command.append("--progress")
        if progress_block:
            command += ["--progress-block", str(progress_block)]
    out = None if progress else open(os.path.join(workdir, "kasa.out"), "wb")
    # With progress shown, its stderr goes to the terminal; the port number it prints is only
    # for the port file's readers.
    process = processes.start(command, stdout=out or subprocess.DEVNULL,
                              stderr=subprocess.STDOUT if out else None)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        text = _read_text(port_file).strip()
        if text.isdigit():
            return process, int(text)
        if process.poll() is not None:
            raise RuntimeError(f"kasa-sim ended with status {process.returncode} before listening"
                               f": {_read_text(os.path.join(workdir, 'kasa.out')).strip()}")
        time.sleep(0.02)
    _stop(process)
    raise RuntimeError("kasa-sim wrote no port number within 10 s")


def _services(text):
    """REGSCRAM.COM's report: {"IF": "1", "INT10": 0x1F, ...}; hex counts as numbers."""
    found = {}
    for line in text.splitlines():
        key, _, value = line.partition(" ")
        found[key] = int(value, 16) if key.startswith("INT") else value
    return found


def run(program, args, files=None, dos_version="5.0", scenario=None, kasa_sim=None,
        helpers=None, timeout=60.0, progress=False, keep=False, floppy=None,
        command="tolvek.exe", resident=None, start_attribute=None, start_mode=None,
        machine="svga_s3", progress_block=None):
    """Runs `program` as tolvek.exe with `args` and returns a RunResult.

    files: {DOS name: bytes} put beside the program. scenario: kasa-sim's scenario text, or
    None for no register (COM1 present but unconnected). floppy: a floppy image, mounted as
    drive A: (a copy: the run may write to it); command: what the batch file runs, for
    example A:\\TOLVEK.EXE (program may then be None). resident: REGSCRAM.COM's argument
    ("" for none) to load it before the program, None not to. start_attribute: the colours
    given to the cell under the cursor before the program starts (None: as DOSBox has them);
    start_mode: the video mode set before (None: DOSBox's 80x25 text). machine: DOSBox's
    machine (svga_s3, vgaonly, ega, cga, hercules...). progress_block: the block's expected
    bytes, for kasa-sim's progress off a terminal (each quarter of it, not each byte)."""
    helpers = pathlib.Path(helpers or REPO / "build" / "dos")
    kasa_sim = kasa_sim or str(REPO / "build" / "host" / "kasa-sim")
    workdir = tempfile.mkdtemp(prefix="tolvek-dosbox-")
    problems = []
    register = tap = dosbox = None
    timed_out = False
    try:
        if program:
            shutil.copyfile(program, os.path.join(workdir, "TOLVEK.EXE"))
        if floppy:
            floppy = shutil.copyfile(floppy, os.path.join(workdir, "A.IMG"))
        for name in HELPERS:
            shutil.copyfile(helpers / name, os.path.join(workdir, name))
        for name, data in (files or {}).items():
            pathlib.Path(workdir, name).write_bytes(data)
        pathlib.Path(workdir, "RUN.BAT").write_bytes(
            _batch(args, command, resident, start_attribute, start_mode).encode("latin-1"))

        serial1 = "dummy"
        if scenario is not None:
            register, register_port = _start_register(kasa_sim, scenario, workdir, timeout,
                                                      progress, progress_block)
            tap = Tap(register_port)
            tap.start()
            serial1 = f"nullmodem server:127.0.0.1 port:{tap.port}"
        conf = os.path.join(workdir, "dosbox.conf")
        pathlib.Path(conf).write_text(_conf(workdir, serial1, dos_version, floppy, machine),
                                      encoding="ascii")

        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=workdir)
        with open(os.path.join(workdir, "dosbox.out"), "wb") as out:
            dosbox = processes.start(["dosbox", "-conf", conf, "-noconsole"], cwd=workdir,
                                     env=env, stdout=out, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)
            try:
                dosbox.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                timed_out = True
                problems.append(f"DOSBox did not finish within {timeout:g} s: stopped")
                _stop(dosbox)
        if tap:
            if not tap.connected.is_set():
                problems.append("DOSBox never connected COM1 to the register")
            tap.stop()
            tap.join(timeout=5)
            if tap.problem:
                problems.append(tap.problem)
        if register:
            # The register sees its connection end and writes its files; give it a moment.
            try:
                register.wait(timeout=5)
            except subprocess.TimeoutExpired:
                problems.append("kasa-sim did not end after the connection closed: stopped")
                _stop(register)
    except BaseException:
        if not keep:
            shutil.rmtree(workdir, ignore_errors=True)
        raise
    finally:
        _stop(dosbox)
        _stop(register)
        if tap:
            tap.stop()

    dump = _read_bytes(os.path.join(workdir, "SCREEN.BIN"))
    screen, attributes, size = [], set(), (0, 0)
    try:
        size = screen_text.screen_size(dump)
        screen = screen_text.screen_lines(dump)
        attributes = {a for row in screen_text.screen_attributes(dump) for a in row}
    except ValueError as error:
        problems.append(f"no screen dump: {error}")
    status_text = _read_text(os.path.join(workdir, "STATUS.TXT")).strip()
    status = int(status_text) if status_text.isdigit() else None
    if status is None:
        problems.append(f"no exit status recorded ({status_text!r})")
    services = _services(_read_text(os.path.join(workdir, "SERVICES.TXT")))
    if resident is not None and not services:
        problems.append("no report from REGSCRAM.COM")
    result = RunResult(
        screen=screen, attributes=attributes, screen_size=size, status=status,
        vectors_before=_read_text(os.path.join(workdir, "VECBEF.TXT")),
        vectors_after=_read_text(os.path.join(workdir, "VECAFT.TXT")),
        events=list(tap.events) if tap else [],
        kasa_log=_read_text(os.path.join(workdir, "kasa.log")),
        kasa_listing=_read_text(os.path.join(workdir, "kasa.listing")),
        kasa_wire=_read_bytes(os.path.join(workdir, "kasa.wire")),
        services=services,
        timed_out=timed_out, workdir=workdir, problems=problems)
    if not keep:
        shutil.rmtree(workdir, ignore_errors=True)
    return result


def describe_lines(mask):
    names = [n for bit, n in ((PC_RTS, "RTS"), (PC_DTR, "DTR"), (PC_BREAK, "break"))
             if mask & bit]
    return "+".join(names) or "none"


def report(result, out=sys.stdout, brief=False):
    """Prints the run for people; brief: the screen, the listing and the exit status only."""
    w = lambda text="": print(text, file=out)  # noqa: E731
    status = result.status if result.status is not None else "not recorded"
    w(f"== screen ({result.screen_size[0]}x{result.screen_size[1]}) ==")
    for line in result.screen:
        w(line)
    if brief:
        if result.kasa_listing:
            w("== control listing ==")
            w(result.kasa_listing.rstrip("\n"))
        w(f"== exit status: {status} ==")
        for problem in result.problems:
            w(f"!! {problem}")
        return
    w(f"== exit status: {status} ==")
    same = result.vectors_before == result.vectors_after
    w(f"== vectors 08h 1Bh 23h 24h and 8259 mask: {'as found' if same else 'CHANGED'} ==")
    if not same:
        w("before:\n" + result.vectors_before + "after:\n" + result.vectors_after)
    if result.events:
        data = result.bytes_from_pc()
        w(f"== the register took {len(data)} bytes ==")
        for i in range(0, len(data), 16):
            w(" ".join(f"{b:02X}" for b in data[i:i + 16]))
        w("== line changes from the PC ==")
        for e in result.events:
            if e.source == "pc" and e.kind == "lines":
                w(f"{e.at * 1000:9.1f} ms  {describe_lines(e.value)}")
    if result.services:
        w("== REGSCRAM.COM: " + ", ".join(
            f"{k} {v:04X}" if isinstance(v, int) else f"{k} {v}"
            for k, v in result.services.items()) + " ==")
    if result.kasa_log:
        w("== register log ==")
        w(result.kasa_log.rstrip("\n"))
    if result.kasa_listing:
        w("== control listing ==")
        w(result.kasa_listing.rstrip("\n"))
    for problem in result.problems:
        w(f"!! {problem}")


def main(argv=None):
    processes.end_on_signals()
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default=str(REPO / "build" / "dos" / "tolvek.exe"))
    parser.add_argument("--helpers", default=str(REPO / "build" / "dos"),
                        help="folder with SCRDUMP.COM, VECSNAP.COM, TICKWAIT.COM")
    parser.add_argument("--kasa-sim", default=str(REPO / "build" / "host" / "kasa-sim"))
    parser.add_argument("--file", action="append", default=[], metavar="DOSNAME=HOSTPATH",
                        help="a file put beside the program under its DOS name")
    parser.add_argument("--dos", default="5.0", help="DOS version DOSBox reports (5.0, 6.22)")
    parser.add_argument("--scenario", help="kasa-sim scenario on COM1 (none: no register)")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds for the whole run")
    parser.add_argument("--progress", action="store_true", help="show kasa-sim's progress")
    parser.add_argument("--progress-block", type=int, metavar="BYTES",
                        help="the block's expected size: off a terminal, the progress is shown "
                             "at each quarter of it")
    parser.add_argument("--keep", action="store_true", help="keep the run's folder")
    parser.add_argument("--floppy", metavar="IMAGE",
                        help="mount a copy of a floppy image as A: and run A:\\TOLVEK.EXE")
    parser.add_argument("--brief", action="store_true",
                        help="show only the screen, the control listing and the exit status")
    parser.add_argument("--scramble", nargs="?", const="", metavar="TRAP",
                        help="load REGSCRAM.COM first (upper register halves scrambled across "
                             "services; TRAP Bxx: Ctrl-Break, Cxx: DOS's Ctrl-C at int 21h "
                             "AH=xx)")
    parser.add_argument("--start-attribute", type=lambda v: int(v, 16), metavar="XX",
                        help="colours (hex) of the cell under the cursor at start")
    parser.add_argument("--start-mode", type=lambda v: int(v, 16), metavar="XX",
                        help="video mode (hex) set before the program starts")
    parser.add_argument("--machine", default="svga_s3", help="DOSBox's machine (ega, cga...)")
    parser.add_argument("args", nargs="*", help="the program's arguments")
    options = parser.parse_args(argv)
    files = {}
    for item in options.file:
        name, sep, path = item.partition("=")
        if not sep:
            parser.error(f"--file {item}: expected DOSNAME=HOSTPATH")
        files[name] = pathlib.Path(path).read_bytes()
    try:
        floppy = options.floppy
        result = run(None if floppy else options.program, options.args, files, options.dos,
                     options.scenario, options.kasa_sim, options.helpers, options.timeout,
                     options.progress, options.keep, floppy,
                     "A:\\TOLVEK.EXE" if floppy else "tolvek.exe", options.scramble,
                     options.start_attribute, options.start_mode, options.machine,
                     options.progress_block)
    except (OSError, RuntimeError) as error:
        print(f"dosbox_run: {error}", file=sys.stderr)
        return 125
    report(result, brief=options.brief)
    if options.keep:
        print(f"== files kept in {result.workdir} ==")
    if result.status is None:
        return 125
    return result.status


if __name__ == "__main__":
    sys.exit(main())
