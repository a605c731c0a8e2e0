#!/usr/bin/env python3
"""build/host/tolvek on the kernel's own serial drivers: a Debian kernel in QEMU (TCG), the
register simulator on the host. Port 1 of the guest's tolvek is either a second 16550A
(the 8250 driver, /dev/ttyS1) or QEMU's FTDI adapter on an xHCI controller (ftdi_sio,
/dev/ttyUSB0); behind either, QEMU's pseudo-terminal with kasa-sim --tty on it, or, for the
case of CTS never on, QEMU's host-serial chardev on kasa-sim's own pseudo-terminal (QEMU
then reads every modem input as off).

  vm_test.py prepare DIR --tolvek T --hold H --cache C
                                                  the kernel, modules and initramfs into DIR
                                                  (H: hold_exclusive.cpp built static)
  vm_test.py guest GUEST DIR --tolvek T --kasa-sim K
                                                  one boot: the guest's cases one after the
                                                  other, each one's results into DIR/results;
                                                  status 0 ran, 1 the harness failed, 77
                                                  skipped (no QEMU or no DIR/initrd)
  vm_test.py CASE DIR --tolvek T --kasa-sim K     one case's results checked; status 0
                                                  passed, 1 failed, 77 skipped
  vm_test.py --list                               the cases, each with its guest

The guest's side is tests/vm/guest_init.sh. The cases that need the same machine (the same
devices and chardevs) share one boot; the guest ends every other process and gives the
device its boot's settings back between them, and kasa-sim is started anew for each. QEMU
and kasa-sim are ended on every way out (and die with this process), and the guest's folder
is removed.
"""

import argparse
import ctypes
import json
import lzma
import os
import pathlib
import re
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
MODULES = ["usb-common", "usbcore", "xhci-hcd", "xhci-pci", "usbserial", "ftdi_sio", "usbmon"]
BOOT_SECONDS = 40  # from the start of the guest to its first case
CASE_SECONDS = 45  # one case, from the host's word to the guest's end line
BETWEEN_SECONDS = 30  # from a case's end line to the guest's word that it is ready again
UNPLUG_END_SECONDS = 2.0  # from the unplug to the end of tolvek

BANNER = "Wydruk kontrolny bazy nazw i stawek z pliku "
PORT_LINE = "Port szeregowy: 1, szybkość transmisji: 19200"
DEVICE_LINE = "Urządzenie: {}"
DONE = "Program zakończony bezbłędnie"
BUSY = "Urządzenie {} jest zajęte przez inny program"
HELD = BUSY + ": jest otwarte przez program {} (PID {})"
SEND_TIMEOUT = "Timeout nadawania do drukarki"
LOST = "Utracono połączenie z urządzeniem {}"
MAY_HOLD = (r"Kasa mogła otrzymać najwyżej \d+ z \d+ bajtów bloku: sprawdź połączenie i wydruk "
            r"kasy, potem wyślij bazę ponownie|Kasa nie otrzymała bloku: sprawdź połączenie, "
            r"potem wyślij bazę ponownie")

DEVICES = {"8250": "/dev/ttyS1", "ftdi": "/dev/ttyUSB0"}
# What --list shows of each after the device: the driver (the 8250's board device is a PnP
# one, driven by "serial") and, for the adapter, its USB identity.
LISTED_DRIVER = {"8250": "serial", "ftdi": "ftdi_sio, USB 0403:6001"}
# guest: (driver, QEMU's chardev behind the device, the cases in the order they run)
GUESTS = {
    "8250": ("8250", "pty", ["example", "records", "second_run", "exclusive", "held"]),
    # The unplug removes the adapter: the last case of its guest.
    "ftdi": ("ftdi", "pty", ["example", "records", "second_run", "unplug"]),
    # The adapter pulled out at the block's end, once the driver has taken its last byte: a
    # boot of its own (the adapter is gone after it).
    "ftdi_end": ("ftdi", "pty", ["unplug_at_end"]),
    # kasa-sim's own pseudo-terminal as QEMU's host serial line, one kasa-sim for the boot: one
    # case each.
    "8250_cts_never": ("8250", "serial", ["cts_never"]),
    "ftdi_cts_never": ("ftdi", "serial", ["cts_never"]),
}
# case name: (driver, kind, guest)
CASES = {f"{d}_{k}": (d, k, g) for g, (d, _, kinds) in GUESTS.items() for k in kinds}
GUEST_KIND = {"second_run": "second", "cts_never": "cts-never",
              "unplug_at_end": "unplug-end"}  # guest_init.sh's names


def records_file():
    """344 records, the most a block holds, CP852 with CR LF."""
    rates = "ABCDEFG"
    lines = [f"Towar {n:03d} ze sklepu\t{rates[n % 7]}\r\n" for n in range(1, 345)]
    return "".join(lines).encode("ascii")


SHORT_FILE = b"Chleb\tA\r\nMleko\tB\r\n"  # a paced block of 62 bytes, about 3.4 s
# The 344 records' block on the wire, and how much of it the register has when the adapter is
# pulled out at its end: the guest's driver holds at most 16 bytes of it then.
RECORDS_WIRE = 2 + 344 * 29 + 2
UNPLUG_AT = RECORDS_WIRE - 16
CONSOLE_REFUSED = ("Urządzenie /dev/ttyS0 to konsola systemu, nie port kasy; podaj port kasy "
                   "opcją --com1, porty obecne w systemie pokazuje tolvek --list")


def die_with_parent():
    """In the child: SIGKILL when the harness goes, however it goes."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


# ---- prepare ------------------------------------------------------------------------------

def cpio_newc(entries):
    """An uncompressed initramfs: entries (path, mode, bytes or link target)."""
    out = bytearray()
    for ino, (path, mode, data) in enumerate(entries + [("TRAILER!!!", 0, b"")], start=1):
        name = path.encode() + b"\0"
        fields = [ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name), 0]
        out += b"070701" + b"".join(b"%08X" % f for f in fields) + name
        out += b"\0" * (-len(out) % 4) + data
        out += b"\0" * (-len(out) % 4)
    return bytes(out)


def shared_libraries(binary):
    """The files ldd names for `binary` (the loader included)."""
    text = subprocess.run(["ldd", binary], capture_output=True, text=True, check=True).stdout
    found = []
    for line in text.splitlines():
        m = re.search(r"(/\S+) \(0x", line)
        if m:
            found.append(m.group(1))
    return found


def without_debug(binary, scratch):
    """The bytes of `binary` without its debugging sections."""
    out = scratch / "stripped"
    subprocess.run(["objcopy", "--strip-debug", binary, str(out)], check=True)
    data = out.read_bytes()
    out.unlink()
    return data


XEN_ELFNOTE_PHYS32_ENTRY = 18  # the note of the 32-bit entry QEMU starts an ELF kernel at
PT_NOTE = 4


def direct_kernel(bzimage):
    """The kernel an x86 boot image holds (xz-compressed ELF) when QEMU can start it directly
    (the entry note above): the guest then does not decompress it in TCG, about 2 s of each
    boot. None when it is no such image."""
    start = bzimage.find(b"\xfd7zXZ\x00")
    if start < 0:
        return None
    try:
        elf = lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(bzimage[start:])
    except lzma.LZMAError:
        return None
    if elf[:5] != b"\x7fELF\x02":  # 64-bit
        return None
    phoff, = struct.unpack_from("<Q", elf, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", elf, 0x36)
    for i in range(phnum):
        kind, _, offset, _, _, size = struct.unpack_from("<IIQQQQ", elf, phoff + i * phentsize)
        if kind != PT_NOTE:
            continue
        at, end = offset, offset + size
        while at + 12 <= end:
            namesz, descsz, note = struct.unpack_from("<III", elf, at)
            name = elf[at + 12:at + 12 + namesz].rstrip(b"\0")
            if name == b"Xen" and note == XEN_ELFNOTE_PHYS32_ENTRY:
                return elf
            at += 12 + (namesz + 3) // 4 * 4 + (descsz + 3) // 4 * 4
    return None


def unpack_kernel(folder, deb):
    """The kernel (vmlinuz; vmlinux where QEMU can start it directly) and the modules of the
    package `deb` in DIR and DIR/kernel, unpacked again only when the package is another."""
    kernel = folder / "kernel"
    info = deb.stat()
    key = f"{deb.name} {info.st_size} {info.st_mtime_ns}\n"
    stamp = kernel / "from"
    if stamp.exists() and stamp.read_text() == key:
        return kernel
    shutil.rmtree(kernel, ignore_errors=True)
    unpacked = kernel / "package"
    unpacked.mkdir(parents=True)
    tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(deb)], capture_output=True,
                         check=True).stdout
    subprocess.run(["tar", "-x", "-C", str(unpacked), "--wildcards", "./boot/vmlinuz-*",
                    *[f"*/{m}.ko" for m in MODULES]], input=tar, check=True)
    for m in MODULES:
        shutil.copy(next(unpacked.glob(f"lib/modules/*/kernel/**/{m}.ko")), kernel / f"{m}.ko")
    vmlinuz = next((unpacked / "boot").glob("vmlinuz-*"))
    shutil.copy(vmlinuz, folder / "vmlinuz")
    elf = direct_kernel(vmlinuz.read_bytes())
    (folder / "vmlinux").unlink(missing_ok=True)
    if elf:
        (folder / "vmlinux").write_bytes(elf)
    else:
        print(f"{vmlinuz.name}: no kernel QEMU starts directly in it; the guests boot the image")
    shutil.rmtree(unpacked)
    stamp.write_text(key)
    return kernel


def prepare(folder, tolvek, hold, cache):
    debs = sorted(cache.glob("linux-image-*-amd64_*.deb")) if cache.is_dir() else []
    if not debs:
        print(f"no kernel package in {cache}: ./test.sh fetches it"
              " (tests/vm/fetch_kernel.sh)", file=sys.stderr)
        return 1
    folder.mkdir(parents=True, exist_ok=True)
    for left in [*folder.glob("guest-*"), *folder.glob("check-*")]:  # a timeout killed
        shutil.rmtree(left, ignore_errors=True)
    kernel = unpack_kernel(folder, debs[-1])

    entries = []
    dirs = ["bin", "data", "dev", "etc", "lib", "lib/modules", "lib64", "proc", "run", "sys",
            "tmp", "var"]
    for d in dirs:
        entries.append((d, stat.S_IFDIR | 0o755, b""))
    entries.append(("var/lock", stat.S_IFLNK | 0o777, b"/run/lock"))
    busybox = pathlib.Path("/bin/busybox").read_bytes()
    entries.append(("bin/busybox", stat.S_IFREG | 0o755, busybox))
    applets = subprocess.run(["/bin/busybox", "--list"], capture_output=True, text=True,
                             check=True).stdout.split()
    for a in applets:
        if a not in ("busybox", "init"):
            entries.append((f"bin/{a}", stat.S_IFLNK | 0o777, b"busybox"))
    entries.append(("init", stat.S_IFREG | 0o755, (HERE / "guest_init.sh").read_bytes()))
    # The programs without their debugging sections: a smaller initramfs, the same code.
    entries.append(("bin/tolvek", stat.S_IFREG | 0o755, without_debug(tolvek, folder)))
    entries.append(("bin/hold_exclusive", stat.S_IFREG | 0o755, without_debug(hold, folder)))
    seen = set()
    for lib in shared_libraries(tolvek):
        real = pathlib.Path(lib).resolve()
        # Each library once, at the path ldd names; /lib/NAME links to it.
        names = sorted({lib.lstrip("/"), f"lib/{pathlib.Path(lib).name}"},
                       key=lambda n: n != lib.lstrip("/"))
        for name in names:
            if name in seen:
                continue
            for parent in reversed(pathlib.PurePath(name).parents[:-1]):
                if str(parent) not in dirs and str(parent) not in seen:
                    seen.add(str(parent))
                    entries.append((str(parent), stat.S_IFDIR | 0o755, b""))
            seen.add(name)
            if name == lib.lstrip("/"):
                entries.append((name, stat.S_IFREG | 0o755, real.read_bytes()))
            else:
                entries.append((name, stat.S_IFLNK | 0o777, lib.encode()))
    for m in MODULES:
        entries.append((f"lib/modules/{m}.ko", stat.S_IFREG | 0o644,
                        (kernel / f"{m}.ko").read_bytes()))
    entries.append(("etc/passwd", stat.S_IFREG | 0o644,
                    b"root:x:0:0:root:/:/bin/sh\nkasjer:x:1000:1000:kasjer:/tmp:/bin/sh\n"))
    entries.append(("etc/group", stat.S_IFREG | 0o644, b"root:x:0:\ndialout:x:20:kasjer\n"))
    entries.append(("data/baza.txt", stat.S_IFREG | 0o644,
                    (HERE.parents[1] / "examples" / "baza.txt").read_bytes()))
    entries.append(("data/records.txt", stat.S_IFREG | 0o644, records_file()))
    entries.append(("data/short.txt", stat.S_IFREG | 0o644, SHORT_FILE))
    (folder / "initrd").write_bytes(cpio_newc(entries))
    return 0


# ---- one guest ----------------------------------------------------------------------------

class Guest:
    """QEMU with the guest of one driver and chardev, its console read line by line as it
    comes, the host's words to the guest on QEMU's standard input."""

    def __init__(self, folder, work, driver, chardev):
        self.monitor_path = work / "monitor"
        kernel = folder / "vmlinux"
        if not kernel.exists():
            kernel = folder / "vmlinuz"
        attach = (["-serial", "chardev:reg"] if driver == "8250" else
                  ["-device", "qemu-xhci", "-device", "usb-serial,id=ftdi,chardev=reg"])
        command = [
            "qemu-system-x86_64", "-accel", "tcg,thread=multi", "-cpu", "max", "-M", "pc",
            "-m", "512", "-nic", "none", "-nodefaults", "-display", "none", "-no-reboot",
            "-kernel", str(kernel), "-initrd", str(folder / "initrd"),
            "-append", f"console=ttyS0 loglevel=1 panic=-1 tolvek_driver={driver}",
            "-serial", "stdio", "-chardev", chardev, *attach,
            "-monitor", f"unix:{self.monitor_path},server=on,wait=off", "-S"]
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        preexec_fn=die_with_parent)
        self.lines = []  # (host time, line)
        self.errors = []
        self.pty = None
        self.pty_seen = threading.Event()
        threading.Thread(target=self._console, daemon=True).start()
        threading.Thread(target=self._stderr, daemon=True).start()

    def _console(self):
        # QEMU names its pseudo-terminal here too, before the guest runs.
        for raw in self.process.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            m = re.search(r"redirected to (/dev/pts/\d+) \(label reg\)", line)
            if m:
                self.pty = m.group(1)
                self.pty_seen.set()
            self.lines.append((time.monotonic(), line))
        self.pty_seen.set()

    def _stderr(self):
        for raw in self.process.stderr:
            self.errors.append(raw.decode("utf-8", "replace").rstrip())

    def say(self, words):
        """One line to the guest's console."""
        try:
            self.process.stdin.write(words.encode() + b"\n")
            self.process.stdin.flush()
        except (BrokenPipeError, ValueError):
            raise RuntimeError(f"QEMU took no input ({words!r}): {self.errors}")

    def monitor(self, command):
        """One command on QEMU's monitor, done when the monitor prompts again (a connection
        closed before QEMU read it may lose the command)."""
        prompt = b"(qemu) "
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(10)
            # QEMU makes the socket's file before it listens on it: refused in between.
            end = time.monotonic() + 10
            while True:
                try:
                    s.connect(str(self.monitor_path))
                    break
                except (ConnectionRefusedError, FileNotFoundError):
                    if time.monotonic() > end or self.process.poll() is not None:
                        raise
                    time.sleep(0.05)
            seen = b""
            for send in (None, command.encode() + b"\n"):
                if send:
                    s.sendall(send)
                    seen = b""
                while prompt not in seen:
                    chunk = s.recv(4096)
                    if not chunk:
                        raise RuntimeError(f"QEMU's monitor closed during {command!r}")
                    seen += chunk

    def wait_line(self, prefix, deadline, since=0):
        """The index of the first console line from `since` on that starts with `prefix`;
        None at the deadline or once QEMU has ended without it."""
        while True:
            ended = self.process.poll() is not None
            for i in range(since, len(self.lines)):
                if self.lines[i][1].startswith(prefix):
                    return i
            if ended or time.monotonic() >= deadline:
                return None
            time.sleep(0.01)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


def start_register(kasa_sim, work, *mode, scenario="ack"):
    wire = work / "wire"
    process = subprocess.Popen(
        [kasa_sim, *mode, "--scenario", scenario, "--wire", str(wire), "--max-seconds",
         str(CASE_SECONDS)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        stdin=subprocess.DEVNULL, preexec_fn=die_with_parent)
    return process, wire


def stop_register(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def wait_for(predicate, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.01)
    return predicate()


def reference_wire(tolvek, kasa_sim, work, data):
    """The bytes the same run puts on a pseudo-terminal of this machine."""
    folder = work / "pty"
    folder.mkdir()
    (folder / "baza.txt").write_bytes(data)
    register, wire = start_register(kasa_sim, folder, "--pty")
    try:
        device = register.stdout.readline().decode().strip()
        subprocess.run([tolvek, "--com1", device, "1", "19200", "baza.txt"], cwd=folder,
                       capture_output=True, timeout=30, stdin=subprocess.DEVNULL)
        time.sleep(0.2)
    finally:
        stop_register(register)
    return wire.read_bytes() if wire.exists() else b""


def parse(lines):
    """The guest's @@ lines: statuses, lines of each run, samples and the rest."""
    got = {"status": {}, "out": {}, "err": {}, "sample": [], "problem": [], "stuck": [],
           "left": [], "lockfile": [], "other": {}}
    for _, line in lines:
        if not line.startswith("@@"):
            continue
        key, _, rest = line[2:].partition(" ")
        if key == "status":
            run, _, value = rest.partition(" ")
            got["status"][run] = int(value) if value.strip().isdigit() else value
        elif key in ("out", "err"):
            run, _, text = rest.partition(" ")
            got[key].setdefault(run, []).append(text)
        elif key in ("sample", "problem", "stuck", "left", "lockfile"):
            got[key].append(rest)
        else:
            got["other"][key] = rest
    # What a terminal would show of each run: the failure lines (standard error) come after the
    # run's other lines, and standard error there is no terminal, so it holds nothing else.
    got["shown"] = {run: got["out"].get(run, []) + got["err"].get(run, [])
                    for run in set(got["out"]) | set(got["err"])}
    return got


def modem_states_8250(samples):
    """(tx, rts, dtr) of each /proc/tty/driver/serial line of ttyS1."""
    states = []
    for s in samples:
        m = re.search(r"tx:(\d+)", s)
        if m:
            flags = s.split()[-1].split("|")
            states.append((int(m.group(1)), "RTS" in flags, "DTR" in flags))
    return states


FTDI_SET_MODEM_CTRL = "01"


def modem_states_ftdi(samples):
    """(rts, dtr) after each modem-control request ftdi_sio sent (usbmon's text lines:
    "... S Co:1:002:0 s 40 01 0303 0000 0000 0"), starting from both off."""
    rts = dtr = False
    states = []
    for s in samples:
        f = s.split()
        if len(f) >= 9 and f[2] == "S" and f[3].startswith("Co:") and f[5] == "40" \
                and f[6] == FTDI_SET_MODEM_CTRL:
            value = int(f[7], 16)
            if value & 0x100:
                dtr = bool(value & 0x1)
            if value & 0x200:
                rts = bool(value & 0x2)
            states.append((rts, dtr))
    return states


def check_outputs(driver, states_from, got, problems, run="first"):
    """RTS on and DTR off while the run held the line, from the driver's own state."""
    samples = got["sample"]
    if driver == "8250":
        states = modem_states_8250(samples)
        # The count goes on from the guest's earlier cases: this one's from where it stood.
        base = int(got["other"].get("tx-before") or 0)
        final = max((tx for tx, _, _ in states), default=0)
        during = [(rts, dtr) for tx, rts, dtr in states if base < tx < final]
        if len(during) < states_from:
            problems.append(f"{len(during)} samples of ttyS1 during the block, fewer than "
                            f"{states_from}")
    else:
        states = modem_states_ftdi(samples)
        # From the run's own setting (DTR off after the open raised it) to the close.
        start = next((i for i, (rts, dtr) in enumerate(states) if rts and not dtr), None)
        end = next((i for i in range(len(states) - 1, -1, -1) if states[i][0]), None)
        if start is None or end is None:
            problems.append(f"no run with RTS on and DTR off in the modem requests {states}")
            return
        during = states[start:end + 1]
    bad = [s for s in during if s != (True, False)]
    if bad:
        problems.append(f"{run} run: RTS/DTR {bad[0]} seen while the block went out "
                        f"(expected RTS on, DTR off)")


def expect(problems, what, got, want):
    if got != want:
        problems.append(f"{what}: {got!r}, expected {want!r}")


def results_path(folder, name):
    return folder / "results" / f"{name}.json"


def write_results(folder, name, **results):
    path = results_path(folder, name)
    path.parent.mkdir(exist_ok=True)
    part = path.with_suffix(".part")
    part.write_text(json.dumps(results))
    part.replace(path)


def run_guest(guest_name, folder, tolvek, kasa_sim):
    """One boot, its cases one after the other; each case's console lines (those of the boot
    before the first case included), the bytes kasa-sim took and the harness's problems into
    DIR/results/CASE.json, for the case's own test to check."""
    driver, chardev, kinds = GUESTS[guest_name]
    names = [f"{driver}_{kind}" for kind in kinds]
    for name in names:
        results_path(folder, name).unlink(missing_ok=True)
    skipped = None
    if not shutil.which("qemu-system-x86_64"):
        skipped = "qemu-system-x86_64 missing (Debian package qemu-system-x86)"
    elif not (folder / "initrd").exists():
        skipped = f"{folder}/initrd missing: the fixture vm_prepare did not run"
    if skipped:
        print(skipped)
        for name in names:
            write_results(folder, name, skipped=skipped)
        return 77
    work = pathlib.Path(tempfile.mkdtemp(prefix=f"guest-{guest_name}-", dir=folder))
    guest = register = None
    held = -1
    finished = []
    failure = None
    try:
        if chardev == "serial":
            register, wire = start_register(kasa_sim, work, "--pty")
            pts = register.stdout.readline().decode().strip()
            guest = Guest(folder, work, driver, f"serial,id=reg,path={pts}")
        else:
            guest = Guest(folder, work, driver, "pty,id=reg")
            guest.pty_seen.wait(10)
            if not guest.pty:
                raise RuntimeError(f"QEMU gave no pseudo-terminal: {guest.errors}")
            # Held open for the whole boot: the kasa-sim of one case closing its end does not
            # hang up QEMU's (which would drop what the guest sends until it looked again).
            held = os.open(guest.pty, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            as_made = termios.tcgetattr(held)
        booted = time.monotonic()
        guest.monitor("cont")
        boot_lines = None
        since = 0
        # The first case after the boot, each further one after the guest's cleaning up.
        deadline = booted + BOOT_SECONDS
        for kind, name in zip(kinds, names):
            ready = guest.wait_line("@@ready", deadline, since)
            if ready is None:
                raise RuntimeError(f"the guest did not come to the case {name}")
            if boot_lines is None:
                boot_lines = guest.lines[:ready]
                print(f"guest {guest_name}: {time.monotonic() - booted:.1f} s to the first case")
            since = ready + 1
            if chardev == "pty":
                case_work = work / name
                case_work.mkdir()
                # The pseudo-terminal as QEMU made it, and nothing of an earlier case in it
                # (kasa-sim --tty fails on one it left raw: none of its changes is taken).
                termios.tcsetattr(held, termios.TCSANOW, as_made)
                termios.tcflush(held, termios.TCIFLUSH)
                register, wire = start_register(kasa_sim, case_work, "--tty", guest.pty)
                if not wait_for(wire.exists, 5):
                    raise RuntimeError("kasa-sim did not start")
            started = time.monotonic()
            guest.say(f"go {GUEST_KIND.get(kind, kind)}")
            problems = []
            unplugged = None
            if kind in ("unplug", "unplug_at_end"):
                # Mid-block: the command answered and some records out; or at the block's end,
                # its last bytes in the guest's driver.
                at = 20 if kind == "unplug" else UNPLUG_AT
                if not wait_for(lambda: wire.exists() and len(wire.read_bytes()) >= at,
                                CASE_SECONDS / 2):
                    problems.append(f"the register did not get {at} bytes")
                else:
                    guest.monitor("device_del ftdi")
                    unplugged = time.monotonic()
            end = guest.wait_line("@@end ", started + CASE_SECONDS, since)
            if end is None:
                problems.append("the guest did not finish the case in time")
            time.sleep(0.1)
            stop_register(register)
            register = None
            lines = boot_lines + guest.lines[since - 1:len(guest.lines) if end is None
                                             else end + 1]
            write_results(folder, name, lines=lines, problems=problems, unplugged=unplugged,
                          wire=(wire.read_bytes() if wire.exists() else b"").hex(),
                          seconds=time.monotonic() - started)
            finished.append(name)
            print(f"case {name}: {time.monotonic() - started:.1f} s")
            if end is None:
                raise RuntimeError(f"the guest stopped in the case {name}")
            since = end + 1
            deadline = time.monotonic() + BETWEEN_SECONDS
        guest.say("off")
        try:
            guest.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            print("the guest did not power off")
        print(f"guest {guest_name}: {time.monotonic() - booted:.1f} s in all")
    except (RuntimeError, OSError, subprocess.SubprocessError) as e:
        failure = f"harness: {e}"
        print(failure)
    finally:
        if guest:
            guest.stop()
        if register:
            stop_register(register)
        if held >= 0:
            os.close(held)
        shutil.rmtree(work, ignore_errors=True)
    for name in names:
        if name not in finished:
            write_results(folder, name, lines=guest.lines if guest else [], unplugged=None,
                          wire="", seconds=0,
                          problems=[failure or f"the guest stopped before the case {name}"])
    return 1 if failure else 0


def check_case(name, folder, tolvek, kasa_sim):
    """One case's results, as its guest's run left them in DIR/results."""
    driver, kind, guest_name = CASES[name]
    device = DEVICES[driver]
    path = results_path(folder, name)
    if not path.exists():
        print(f"FAIL: no results in {path}: vm_guest_{guest_name} did not run")
        return 1
    results = json.loads(path.read_text())
    if results.get("skipped"):
        print(results["skipped"])
        return 77
    console = [(at, line) for at, line in results["lines"]]
    wire_bytes = bytes.fromhex(results["wire"])
    unplugged = results["unplugged"]
    problems = list(results["problems"])
    work = pathlib.Path(tempfile.mkdtemp(prefix=f"check-{name}-", dir=folder))
    try:
        data = {"example": (HERE.parents[1] / "examples" / "baza.txt").read_bytes(),
                "records": records_file()}.get(kind, SHORT_FILE)
        got = parse(console)
        problems += [f"guest: {p}" for p in got["problem"]]
        path_line = BANNER + {"example": "/data/baza.txt",
                              "records": "/data/records.txt"}.get(kind, "/data/baza.txt")

        if kind in ("example", "records"):
            expect(problems, "status", got["status"].get("first"), 0)
            expect(problems, "lines", got["out"].get("first"),
                   [path_line, PORT_LINE, DEVICE_LINE.format(device), DONE])
            want = reference_wire(tolvek, kasa_sim, work, data)
            if not want or wire_bytes != want:
                problems.append(f"the wire ({len(wire_bytes)} bytes) differs from the "
                                f"pseudo-terminal's ({len(want)} bytes)")
            # The example's block goes out between two samples, often; 344 records do not.
            check_outputs(driver, 3 if kind == "records" else 0, got, problems)
            # --list on the kernel's own sysfs: the ports that have hardware behind them (the
            # console's ttyS0 and the register's device; no 8250 line without a UART, no
            # virtual terminal), the register's device with its driver.
            listed = got["out"].get("list") or []
            expect(problems, "--list status", got["status"].get("list"), 0)
            expect(problems, "--list's ports", [line.split(":")[0] for line in listed],
                   ["/dev/ttyS0", device])
            if not any(line.startswith(f"{device}: {LISTED_DRIVER[driver]}") for line in listed):
                problems.append(f"--list shows no {device} with {LISTED_DRIVER[driver]!r}: "
                                f"{listed}")
            # The guest's console (console=ttyS0): marked, and refused before it is opened.
            if not any(line.startswith("/dev/ttyS0: ") and
                       line.endswith(", konsola systemu, nie port kasy") for line in listed):
                problems.append(f"--list does not mark /dev/ttyS0 as the console: {listed}")
            if kind == "example":
                expect(problems, "the console's run's status", got["status"].get("console"), 1)
                expect(problems, "the console's run's lines", got["shown"].get("console"),
                       [path_line, PORT_LINE, DEVICE_LINE.format("/dev/ttyS0"), CONSOLE_REFUSED])
        elif kind == "cts_never":
            expect(problems, "status", got["status"].get("first"), 2)
            expect(problems, "lines", got["out"].get("first"),
                   [path_line, PORT_LINE, DEVICE_LINE.format(device)])
            # On standard error the timeout, and after it, where the driver still holds the
            # bytes CTS kept back (a USB adapter), the line that says they were dropped.
            expect(problems, "failure line", (got["err"].get("first") or [])[:1],
                   [SEND_TIMEOUT])
            expect(problems, "bytes on the wire", wire_bytes, b"")
        elif kind == "second_run":
            short = BANNER + "/data/short.txt"
            expect(problems, "first run's status", got["status"].get("first"), 0)
            expect(problems, "first run's lines", got["out"].get("first"),
                   [short, PORT_LINE, DEVICE_LINE.format(device), DONE])
            # The first run named by its lock file, to root and to the user.
            named = re.compile(re.escape(BUSY.format(device)) + r": plik blokady "
                               r"/var/lock/LCK\.\.\S+ należy do programu tolvek \(PID \d+\)")
            for run in ("root", "user"):
                expect(problems, f"{run} run's status", got["status"].get(run), 1)
                shown = got["shown"].get(run) or []
                expect(problems, f"{run} run's lines", shown[:3],
                       [BANNER + "/data/baza.txt", PORT_LINE, DEVICE_LINE.format(device)])
                if len(shown) != 4 or not named.fullmatch(shown[3]):
                    problems.append(f"{run} run's lines {shown}: the first run not named")
            want = reference_wire(tolvek, kasa_sim, work, SHORT_FILE)
            if not want or wire_bytes != want:
                problems.append(f"the first run's block is not whole: {len(wire_bytes)} "
                                f"bytes on the wire, {len(want)} on a pseudo-terminal")
            check_outputs(driver, 10, got, problems)
        elif kind == "exclusive":
            # Another program holds the device in exclusive mode: root sees it among the
            # processes; the user does not (another user's), and the kernel refuses the open.
            holder = got["other"].get("holder")
            for run, line in (("first", HELD.format(device, "hold_exclusive", holder)),
                              ("user", BUSY.format(device))):
                expect(problems, f"{run} run's status", got["status"].get(run), 1)
                expect(problems, f"{run} run's lines", got["shown"].get(run),
                       [path_line, PORT_LINE, DEVICE_LINE.format(device), line])
            expect(problems, "bytes on the wire", wire_bytes, b"")
            expect(problems, "the other program's exclusive mode after the run",
                   got["other"].get("hold"), "exclusive 1")
        elif kind == "held":
            # A program that only holds the port open is named, root's to root and the
            # user's own to the user; nothing goes into its traffic.
            for run, key in (("first", "holder"), ("user", "holder-user")):
                expect(problems, f"{run} run's status", got["status"].get(run), 1)
                expect(problems, f"{run} run's lines", got["shown"].get(run),
                       [path_line, PORT_LINE, DEVICE_LINE.format(device),
                        HELD.format(device, "sleep", got["other"].get(key))])
            expect(problems, "bytes on the wire", wire_bytes, b"")
        elif kind == "unplug_at_end":
            # The adapter gone before the block's end was seen to leave it (QEMU's adapter never
            # shows its transmitter empty): the send timeout, the lost device, never the
            # closing line.
            expect(problems, "status", got["status"].get("first"), 2)
            lines = got["shown"].get("first") or []
            expect(problems, "lines", lines[:-1],
                   [BANNER + "/data/records.txt", PORT_LINE, DEVICE_LINE.format(device),
                    SEND_TIMEOUT, LOST.format(device)])
            # Then how much of the block the register may hold.
            if not lines or not re.fullmatch(MAY_HOLD, lines[-1]):
                problems.append(f"lines {lines}: the last is not how much the register may hold")
            if len(wire_bytes) < UNPLUG_AT:
                problems.append(f"unplugged before the block's end: {len(wire_bytes)} bytes")
        elif kind == "unplug":
            expect(problems, "status", got["status"].get("first"), 2)
            lines = got["shown"].get("first") or []
            # The lost-device line, then how much of the block the register may hold.
            if (len(lines) < 2 or lines[-2] != LOST.format(device) or
                    not re.fullmatch(MAY_HOLD, lines[-1])):
                problems.append(f"lines {lines}: the last are not {LOST.format(device)!r} and "
                                f"how much the register may hold")
            ended = next((at for at, line in console if line == "@@ended"), None)
            if ended is None:
                problems.append("tolvek never ended")
            elif unplugged is not None:
                took = ended - unplugged
                print(f"tolvek ended {took:.2f} s after the unplug")
                if took > UNPLUG_END_SECONDS:
                    problems.append(f"tolvek ended {took:.2f} s after the unplug "
                                    f"(at most {UNPLUG_END_SECONDS} s)")
            problems += [f"stuck in the kernel: {s}" for s in got["stuck"]]
            problems += [f"still running: {s}" for s in got["left"]]
        if kind not in ("unplug", "unplug_at_end"):
            expect(problems, "the device's settings at the end", got["other"].get("stty-after"),
                   got["other"].get("stty-before"))
        expect(problems, "lock files left in /var/lock", got["lockfile"], [])
        print(f"case {name}: {results['seconds']:.1f} s in the guest")
    except (RuntimeError, OSError, subprocess.SubprocessError) as e:
        problems.append(f"harness: {e}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if problems or os.environ.get("VM_TEST_CONSOLE"):
        print("console:")
        for _, line in console:
            print("  " + line)
    for p in problems:
        print("FAIL: " + p)
    return 1 if problems else 0


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--list":
        print("\n".join(f"{name} {guest}" for name, (_, _, guest) in CASES.items()))
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("case")
    parser.add_argument("folder", type=pathlib.Path)
    parser.add_argument("more", nargs="?")
    parser.add_argument("--tolvek", required=True)
    parser.add_argument("--kasa-sim")
    parser.add_argument("--cache", type=pathlib.Path)
    parser.add_argument("--hold")
    args = parser.parse_args()
    args.tolvek = os.path.abspath(args.tolvek)
    args.kasa_sim = args.kasa_sim and os.path.abspath(args.kasa_sim)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # ends through the finally clauses
    if args.case == "prepare":
        return prepare(args.folder, args.tolvek, args.hold, args.cache)
    if args.case == "guest":
        if str(args.folder) not in GUESTS or not args.more:
            parser.error(f"guest GUEST DIR: GUEST one of {', '.join(GUESTS)}")
        return run_guest(str(args.folder), pathlib.Path(args.more), args.tolvek, args.kasa_sim)
    if args.case not in CASES:
        parser.error(f"no case {args.case!r} (--list)")
    return check_case(args.case, args.folder, args.tolvek, args.kasa_sim)


if __name__ == "__main__":
    sys.exit(main())
