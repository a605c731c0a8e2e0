#!/usr/bin/env python3
"""End-to-end runs, one case per CTest test, of tolvek.exe in DOSBox (its screen, exit status,
the interrupt vectors and 8259 mask around it, and what crossed the serial line to kasa-sim on
COM1), of the Linux build, build/host/tolvek, against kasa-sim on a pseudo-terminal (its
lines, exit status and the bytes the register took), and of the Windows build,
build/windows/tolvek.exe, likewise under wine.

  e2e.py --list [--build linux|windows]  the case names (for a host build: all it can run)
  e2e.py CASE [paths...]                 runs one case in DOSBox; status 0 passed, 1 failed,
                                         77 not run here (no DOSBox)
  e2e.py CASE --build linux [paths]      runs it against the Linux build; 77 for a case marked
                                         as one a pseudo-terminal cannot show
  e2e.py CASE --build windows [paths]    runs it against the Windows build under wine (in the
                                         prefix --wine-prefix-file names, or one of its own);
                                         77 also where wine or mingw-w64 is missing
"""

import argparse
import pathlib
import re
import shutil
import statistics
import sys

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools" / "dosbox"))
sys.path.insert(0, str(REPO / "tools"))
import dosbox_run  # noqa: E402
import processes  # noqa: E402
import run_common  # noqa: E402

sys.path.insert(0, str(REPO / "tools" / "linux"))
import linux_run  # noqa: E402

sys.path.insert(0, str(REPO / "tools" / "windows"))
import wine_run  # noqa: E402

ESC, ACK = 0x1B, 0x06
DOSBOX_ATTRIBUTE = 0x07  # the colours DOSBox's screen has at start
COMMAND = bytes([ESC, 0x3F])
PIC_ONLY_IRQ0 = 0xFE  # the 8259 mask while the program's timer handler is in place
COM_LOAD_OFFSET = 0x100  # DOS loads the image after the program segment prefix
TIMER_ENTRY_START = bytes([0x66, 0x60])  # pushal: the timer entry saves every register first

USAGE = [
    "Wywołanie programu:",  # the trailing blank of the line is trimmed off the screen
    "",
    "tolvek.exe <NrPortu> <SzybkoscTransmisji> <NazwaPliku>",
    "",
    "<NrPortu> - numer portu szeregowego (zakres od 1 do 255)",
    "<SzybkoscTransmisji> - 9600 lub 19200)",
    "<NazwaPliku> - nazwa pliku z danymi do raportu",
]


def banner(name):
    return "Wydruk kontrolny bazy nazw i stawek z pliku " + name


def port_line(port, speed):
    return f"Port szeregowy: {port}, szybkość transmisji: {speed}"


def record(name, rate):
    return rate + name.ljust(28)[:28]


TWO_LINES = b"Chleb\tA\r\nMleko\tB\r\n"
TWO_LINES_BLOCK = (record(b"Chleb", b"A") + record(b"Mleko", b"B") + bytes([ESC, 0x51]))
assert len(TWO_LINES_BLOCK) == 60

LONG_NAME = "C:\\DANE\\KASA\\STAWKI\\NAZWY\\BAZA12.TXT"  # makes the banner 80 columns
assert len(banner(LONG_NAME)) == 80

OK_SCREEN = [banner("BAZA.TXT"), port_line(1, 19200), "Program zakończony bezbłędnie"]


def failed_screen(message):
    return [banner("BAZA.TXT"), port_line(1, 19200), message]


# Each case: the arguments, the files beside the program, the DOS version, kasa-sim's
# scenario (None: COM1 present, nothing attached), and what must be seen: the whole screen,
# the exit status, the bytes the register took (None: no register), and the pacing of the
# bytes on the wire ("paced": about one byte per timer tick, "unpaced": the line speed only).
# Every case runs with REGSCRAM.COM resident (the services give back garbage in the upper
# register halves); DOS-only keys: "trap", its argument (Bxx: Ctrl-Break, Cxx: DOS's Ctrl-C,
# at the first DOS call with AH = xx), "start_attribute", the colours under the cursor at
# start, and "attribute", the colours the screen must show then; "machine", DOSBox's video card;
# "start_mode", the video mode set before the run, and "size", the text screen (columns, rows)
# left at the end. "dos_only" marks a case of the DOS platform's own code (the command tail,
# the screen, Ctrl-Break).
# The Linux build runs every other case (DOS 5.0 is its --paced); "pty_cannot" marks one that
# needs what a pseudo-terminal does not have (modem lines), with the reason: the tests over the
# stand-in kernel (tests/linux/) show it instead. The Windows build runs the Linux build's
# cases under wine, on the same pseudo-terminals, with the same lines (its tests over a
# stand-in for Windows, tests/windows/, show what a pseudo-terminal cannot).
# A misbehaving register: "taken", the bytes kasa-sim's register took (fewer than crossed the
# line when it went away); "cts_pauses", how many times at least CTS went off and came back on
# the line; "answer_after", the least seconds from the command to the register's answer (on
# DOSBox's line); "linux_adds", lines the host builds write after the screen's last one (the
# reason the DOS program's bare line leaves out; on a pseudo-terminal the register going away
# closes the device: the build says it lost it, and how much of the block the register may
# hold; "{n}" stands for any number).
CASES = {
    "usage": dict(args=["1", "9600"], screen=USAGE, status=1),
    "file-not-found": dict(
        args=["0", "9600", "NOFILE.TXT"], status=1,
        screen=[banner("NOFILE.TXT"),
                "Nieznany numer portu/szybkość transmisji.Przyjęto parametry domyślne.",
                port_line(1, 9600), "Błąd otwarcia pliku   NOFILE.TXT"],
        linux_adds=["Powód: nie ma takiego pliku; sprawdź nazwę pliku i jego folder"]),
    # COM2 is disabled in DOSBox: its BIOS table entry is 0.
    "no-such-port": dict(
        args=["2", "9600", "BAZA.TXT"], files={"BAZA.TXT": TWO_LINES}, status=1,
        screen=[banner("BAZA.TXT"), port_line(2, 9600), "Brak portu szeregowego 2"]),
    "format-error": dict(
        args=["1", "19200", "BAZA.TXT"], files={"BAZA.TXT": b"\tA\r\nChleb\tA\r\n"},
        scenario="ack", status=1, wire=b"",
        screen=[banner("BAZA.TXT"), port_line(1, 19200), "Błędny format pliku BAZA.TXT"]),
    "ack-dos5-paced": dict(
        args=["1", "19200", "BAZA.TXT"], files={"BAZA.TXT": TWO_LINES}, scenario="ack",
        screen=OK_SCREEN, status=0, wire=COMMAND + TWO_LINES_BLOCK, pacing="paced"),
    "ack-dos622-unpaced": dict(
        args=["1", "19200", "BAZA.TXT"], files={"BAZA.TXT": TWO_LINES}, scenario="ack",
        dos="6.22", screen=OK_SCREEN, status=0, wire=COMMAND + TWO_LINES_BLOCK,
        pacing="unpaced"),
    "nak": dict(
        args=["1", "19200", "BAZA.TXT"], files={"BAZA.TXT": TWO_LINES}, scenario="nak",
        screen=failed_screen("Kasa odpowiedziała NAK na sekwencję sterującą"), status=2,
        wire=COMMAND),
    "other-answer": dict(
        args=["1", "19200", "BAZA.TXT"], files={"BAZA.TXT": TWO_LINES},
        scenario="other=0x00", screen=failed_screen("Niepoprawna odpowiedź z kasy"),
        status=2, wire=COMMAND),
    "no-answer": dict(
        args=["1", "19200", "BAZA.TXT"], files={"BAZA.TXT": TWO_LINES}, scenario="silent",
        screen=failed_screen("Timeout odbierania z drukarki"), status=2, wire=COMMAND),
    # Every byte up to 0x20 separates arguments; here no blank at all between them (a DOSBox
    # batch line keeps only TAB, BS and ESC of the bytes below 0x20).
    "tail-control-separators": dict(
        args=["\x1b1\t19200\x08BAZA.TXT\x1b"], files={"BAZA.TXT": TWO_LINES},
        scenario="ack", dos="6.22", screen=OK_SCREEN, status=0, wire=COMMAND + TWO_LINES_BLOCK,
        dos_only=True),
    # Blinking colours under the cursor at start: the same colours, without the blink.
    "blink-start-colour": dict(
        args=["1", "9600"], screen=USAGE, status=1, start_attribute=0x9F, attribute=0x1F,
        dos_only=True),
    # Ctrl-Break before the first line: acted on once that line is written, nothing after it.
    "ctrl-break": dict(
        args=["1", "19200", "BAZA.TXT"], files={"BAZA.TXT": TWO_LINES}, trap="B30",
        screen=[banner("BAZA.TXT"), "^C"], status=255, dos_only=True),
    # Ctrl-C found by DOS in the file open: DOS writes "^C" itself, the program no second one.
    "dos-ctrl-c": dict(
        args=["1", "19200", "NOFILE.TXT"], trap="C3D", status=255, dos_only=True,
        screen=[banner("NOFILE.TXT"), port_line(1, 19200), "^C",
                "Błąd otwarcia pliku   NOFILE.TXT"]),
    # A text mode is kept whatever its number (0x55: 132x25 text on DOSBox's S3 card); a
    # graphics mode (0x12: 640x480 in 16 colours) becomes 80x25 colour text.
    "text-132-columns": dict(
        args=["1", "9600"], screen=USAGE, status=1, start_mode=0x55, size=(132, 25),
        dos_only=True),
    "graphics-start": dict(
        args=["1", "9600"], screen=USAGE, status=1, start_mode=0x12, dos_only=True),
    # An EGA's mode registers cannot be read: its BIOS's mode number tells (0x10: 640x350).
    "ega-graphics-start": dict(
        args=["1", "9600"], screen=USAGE, status=1, machine="ega", start_mode=0x10,
        dos_only=True),
    # A CGA has no graphics controller to read (the port reads 0xFF): its text is text.
    "cga-text": dict(
        args=["1", "9600"], screen=USAGE, status=1, machine="cga", start_attribute=0x1E,
        attribute=0x1E, dos_only=True),
    # A card that is no VGA (DOSBox's Hercules) in its one text mode, 7: kept, and the lines
    # written at B000 (the screen dump reads B000 only while the BIOS says mode 7).
    "mono-text-mode-7": dict(
        args=["1", "9600"], screen=USAGE, status=1, machine="hercules", start_mode=0x07,
        dos_only=True),
    # The banner fills the 80 columns to the last: the cursor wraps to the next row once, so
    # the port line follows on the very next row.
    "banner-80-columns": dict(
        args=["1", "9600", LONG_NAME], status=1, dos_only=True,
        screen=[banner(LONG_NAME), port_line(1, 9600), "Błąd otwarcia pliku   " + LONG_NAME]),
    "cts-never-on": dict(
        args=["1", "19200", "BAZA.TXT"], files={"BAZA.TXT": TWO_LINES},
        scenario="cts=never", screen=failed_screen("Timeout nadawania do drukarki"),
        status=2, wire=b"", pty_cannot="a pseudo-terminal has no CTS to keep off"),
    # The register goes away after 20 bytes of the block: kasa-sim sends its lines off and closes
    # the connection (DOSBox, seeing the close alone, drops CTS too). The send times out; the
    # bytes DOSBox had already sent are not taken. Paced, so that no build has handed the whole
    # block to its OS's buffer before the register goes.
    "register-gone-mid-block": dict(
        args=["1", "19200", "BAZA.TXT"], files={"BAZA.TXT": TWO_LINES},
        scenario="ack,hangup=20", status=2,
        screen=failed_screen("Timeout nadawania do drukarki"),
        taken=COMMAND + TWO_LINES_BLOCK[:20],
        linux_adds=["Utracono połączenie z urządzeniem {device}",
                    "Kasa mogła otrzymać najwyżej {n} z 60 bajtów bloku: sprawdź połączenie i "
                    "wydruk kasy, potem wyślij bazę ponownie"]),
    # CTS off for 300 ms after every 20 block bytes: each pause is within the send timeout, and
    # the block arrives whole (no pause after its last byte).
    "cts-pauses": dict(
        args=["1", "19200", "BAZA.TXT"], files={"BAZA.TXT": TWO_LINES},
        scenario="ack,cts-pause=20/300ms", screen=OK_SCREEN, status=0,
        wire=COMMAND + TWO_LINES_BLOCK, cts_pauses=2,
        pty_cannot="a pseudo-terminal has no CTS to drop"),
    # The answer 700 ms after the command: late, but within the receive timeout of a second.
    "late-answer": dict(
        args=["1", "19200", "BAZA.TXT"], files={"BAZA.TXT": TWO_LINES},
        scenario="ack,delay=700ms", screen=OK_SCREEN, status=0,
        wire=COMMAND + TWO_LINES_BLOCK, answer_after=0.6),
    # One record more than the register takes: nothing is sent.
    "too-many-records": dict(
        args=["1", "19200", "BAZA.TXT"], scenario="ack", status=1, wire=b"",
        files={"BAZA.TXT": b"".join(b"Towar %03d\tA\r\n" % i for i in range(345))},
        screen=failed_screen("Za dużo rekordów w pliku BAZA.TXT"),
        linux_adds=["Powód: plik ma 345 rekordów, a kasa przyjmuje najwyżej 344"]),
}


PACED_GAP_MS = (40, 70)  # the median gap between paced bytes: one timer tick, 54.9 ms


def check_pacing(result, pacing, failures):
    times = result.byte_times_from_pc()
    if len(times) < 10:
        failures.append(f"pacing: only {len(times)} bytes on the wire")
        return
    gaps_ms = [(b - a) * 1000 for a, b in zip(times, times[1:])]
    median = statistics.median(gaps_ms)
    # A paced byte waits for the next timer tick (55 ms), not one more; unpaced bytes leave
    # back to back at 19200 baud and DOSBox sends them to the socket in batches, so most gaps
    # are zero.
    if pacing == "paced" and not PACED_GAP_MS[0] <= median <= PACED_GAP_MS[1]:
        failures.append(f"pacing: median gap {median:.1f} ms between bytes, expected a tick "
                        f"({PACED_GAP_MS[0]}-{PACED_GAP_MS[1]} ms)")
    if pacing == "unpaced" and median > 10:
        failures.append(f"no pacing expected: median gap {median:.1f} ms between bytes")


def check_lines(result, failures):
    """Once the port is open the register sees RTS on and DTR off, up to the end."""
    states = result.pc_line_states()
    if not states:
        failures.append("no line state from the PC on the wire")
        return
    first_byte = next((e.at for e in result.events if e.source == "pc" and e.kind == "byte"),
                      None)
    checked = [states[-1]]
    if first_byte is not None:
        before = [e.value for e in result.events
                  if e.source == "pc" and e.kind == "lines" and e.at <= first_byte]
        checked += before[-1:]
    for mask in checked:
        if not (mask & dosbox_run.PC_RTS) or mask & dosbox_run.PC_DTR:
            failures.append(f"line state {dosbox_run.describe_lines(mask)}: expected RTS on "
                            "and DTR off")


def check_register(result, case, failures):
    """What a misbehaving register did, as it must have for the case to show it."""
    if "taken" in case and result.kasa_wire != case["taken"]:
        failures.append(f"kasa-sim's register took {result.kasa_wire.hex(' ')}\n  expected "
                        f"{case['taken'].hex(' ')}")
    events = [e for e in getattr(result, "events", []) if e.source == "register"]
    if "cts_pauses" in case:
        levels = [bool(e.value & dosbox_run.PEER_CTS) for e in events if e.kind == "lines"]
        pauses = sum(1 for a, b in zip(levels, levels[1:]) if not a and b)
        if pauses < case["cts_pauses"]:
            failures.append(f"CTS came back {pauses} times, expected {case['cts_pauses']}")
    if "answer_after" in case and hasattr(result, "events"):
        command = [e.at for e in result.events
                   if e.source == "pc" and e.kind == "byte" and e.value == 0x3F]
        answer = [e.at for e in events if e.kind == "byte"]
        if not command or not answer or answer[0] - command[0] < case["answer_after"]:
            failures.append(f"the answer came sooner than {case['answer_after']} s after the "
                            "command")


def check_services(result, case, failures):
    """What REGSCRAM.COM saw: the program's calls went through it, with interrupts enabled
    at the DOS version query; a trap raised and its keyboard input discarded."""
    seen = result.services
    if not seen.get("INT10"):
        failures.append("REGSCRAM.COM saw no video call: not resident?")
    if seen.get("IF") != "1":
        failures.append(f"interrupts at the DOS version query: IF {seen.get('IF')}, expected 1")
    if "trap" in case:
        if seen.get("FIRED") != "1":
            failures.append(f"the trap {case['trap']} was not raised")
        if seen.get("KEYS") != "0":
            failures.append("keyboard input left waiting after the break")


def check_timer_hooked(result, image, failures):
    """While the program sends, vector 08h holds its own timer entry and the 8259 mask lets
    IRQ0 alone through: REGSCRAM.COM kept both as the DOS call that hooked the vector left
    them, and what the vector held when the next DOS call (the one that gives it back) came."""
    seen = result.services
    hooks = int(seen.get("HOOKS", "0"), 16)
    vector, caller = seen.get("T08", ""), seen.get("TCS")
    if hooks == 0:
        failures.append("vector 08h was never hooked through DOS while the program ran")
        return
    if seen.get("TPIC") != f"{PIC_ONLY_IRQ0:02X}":
        failures.append(f"8259 mask {seen.get('TPIC')} with the timer hooked, expected "
                        f"{PIC_ONLY_IRQ0:02X} (IRQ0 alone)")
    segment, _, offset = vector.partition(":")
    entry = int(offset or "0", 16) - COM_LOAD_OFFSET
    if segment != caller or not 0 <= entry < len(image) or \
            image[entry:entry + len(TIMER_ENTRY_START)] != TIMER_ENTRY_START:
        failures.append(f"vector 08h {vector} with the timer hooked is not the program's "
                        f"timer entry (program segment {caller})")
    if seen.get("T08END") != vector:
        failures.append(f"vector 08h {seen.get('T08END')} at the end of the transfer, "
                        f"{vector} when it was hooked")


def run_case(name, case, paths):
    result = dosbox_run.run(
        paths.program, case["args"], case.get("files"), case.get("dos", "5.0"),
        case.get("scenario"), paths.kasa_sim, paths.helpers, timeout=paths.timeout,
        resident=case.get("trap", ""), start_attribute=case.get("start_attribute"),
        start_mode=case.get("start_mode"), machine=case.get("machine", "svga_s3"))
    failures = list(result.problems)
    if result.screen != case["screen"]:
        failures.append("screen differs from:\n  " + "\n  ".join(case["screen"]))
    # Cleared and written in the colours found at start, without blinking: one attribute.
    expected = {case.get("attribute", DOSBOX_ATTRIBUTE)}
    if result.attributes != expected:
        failures.append("screen attributes " + " ".join(f"{a:02X}" for a in
                                                        sorted(result.attributes)) +
                        f", expected {min(expected):02X}")
    if result.screen_size != case.get("size", (80, 25)):
        failures.append("text screen of {}x{} at the end, expected {}x{}".format(
            *result.screen_size, *case.get("size", (80, 25))))
    check_services(result, case, failures)
    if not result.vectors_before or result.vectors_before != result.vectors_after:
        failures.append("vectors 08h 1Bh 23h 24h or the 8259 mask not as found")
    if "wire" in case:
        check_lines(result, failures)
    if case.get("wire", case.get("taken")):
        check_timer_hooked(result, pathlib.Path(paths.program).read_bytes(), failures)
    check_outcome(result, case, failures)
    return verdict(name, result, dosbox_run.report, failures)


def check_outcome(result, case, failures):
    """What every build must show alike: the exit status, the bytes the register took, their
    pacing and what the register itself saw."""
    if result.status != case["status"]:
        failures.append(f"exit status {result.status}, expected {case['status']}")
    if "wire" in case and result.bytes_from_pc() != case["wire"]:
        failures.append(f"the register took {result.bytes_from_pc().hex(' ')}\n  expected "
                        f"{case['wire'].hex(' ') or 'nothing'}")
    if "pacing" in case:
        check_pacing(result, case["pacing"], failures)
    check_register(result, case, failures)


def verdict(title, result, report, failures):
    """Prints the case's outcome; the status for CTest."""
    if failures:
        print(f"FAILED {title}")
        report(result)
        for failure in failures:
            print("- " + failure)
        return 1
    print(f"passed {title}: status {result.status}, {len(result.bytes_from_pc())} bytes taken")
    return 0


def linux_screen(case, device, missing):
    """The DOS screen with the lines a host build adds: the port's device after the port line
    (and, for a device without modem lines, that CTS counts as on), and where to look after
    "Brak portu szeregowego"."""
    to_list = "; porty obecne w systemie pokazuje tolvek --list"
    screen = []
    for line in case["screen"]:
        screen.append(line)
        if line.startswith("Port szeregowy: 1,"):
            screen += [f"Urządzenie: {device}",
                       f"Urządzenie {device} nie podaje stanu linii modemowych: "
                       "CTS uznano za włączone"]
        elif line.startswith("Port szeregowy: 2,"):
            screen.append(f"Urządzenie: {missing}")
        elif line == "Brak portu szeregowego 2":
            screen.append(f"Nie znaleziono urządzenia {missing}{to_list}")
    return screen + [line.format(device=device, n="{n}") for line in case.get("linux_adds", [])]


def same_lines(shown, expected):
    """The lines as expected; "{n}" in an expected line stands for any number."""
    if len(shown) != len(expected):
        return False
    for line, want in zip(shown, expected):
        pattern = r"\d+".join(re.escape(part) for part in want.split("{n}"))
        if not re.fullmatch(pattern, line):
            return False
    return True


def check_host_run(name, case, result, build):
    """A run of a host build: its lines, status and wire as those of the DOS program."""
    failures = list(result.problems)
    expected = linux_screen(case, result.device, result.missing)
    # The table holds the screen as DOS shows it, trailing blanks dropped.
    if not same_lines([line.rstrip(" ") for line in result.screen], expected):
        failures.append("lines differ from:\n  " + "\n  ".join(expected))
    check_outcome(result, case, failures)
    return verdict(f"{name} ({build} build)", result, run_common.report, failures)


def run_linux_case(name, case, paths):
    result = linux_run.run(
        paths.tolvek, case["args"], case.get("files"), case.get("scenario"),
        paced=case.get("dos", "5.0") != "6.22", kasa_sim=paths.kasa_sim, timeout=paths.timeout)
    return check_host_run(name, case, result, "Linux")


def run_windows_case(name, case, paths):
    prefix = None
    if paths.wine_prefix_file and pathlib.Path(paths.wine_prefix_file).exists():
        prefix = pathlib.Path(paths.wine_prefix_file).read_text().strip()
    result = wine_run.run(
        paths.exe, case["args"], case.get("files"), case.get("scenario"),
        paced=case.get("dos", "5.0") != "6.22", kasa_sim=paths.kasa_sim, timeout=paths.timeout,
        prefix=prefix)
    return check_host_run(name, case, result, "Windows")


def linux_cases():
    return [name for name, case in CASES.items() if not case.get("dos_only")]


def main():
    processes.end_on_signals()  # a run stopped from outside stops what it started
    parser = argparse.ArgumentParser()
    parser.add_argument("case", nargs="?")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--build", choices=["dos", "linux", "windows"], default="dos")
    parser.add_argument("--tolvek", default=str(REPO / "build" / "host" / "tolvek"))
    parser.add_argument("--exe", default=str(REPO / "build" / "windows" / "tolvek.exe"))
    parser.add_argument("--wine-prefix-file",
                        help="a file naming a prefix made by wine_run.py --make-prefix")
    parser.add_argument("--program", default=str(REPO / "build" / "dos" / "tolvek.exe"))
    parser.add_argument("--helpers", default=str(REPO / "build" / "dos"))
    parser.add_argument("--kasa-sim", default=str(REPO / "build" / "host" / "kasa-sim"))
    parser.add_argument("--timeout", type=float, default=40.0)
    paths = parser.parse_args()
    if paths.list:
        print(";".join(CASES if paths.build == "dos" else linux_cases()))
        return 0
    if paths.case not in CASES:
        parser.error(f"unknown case {paths.case!r}; cases: {', '.join(CASES)}")
    case = CASES[paths.case]
    if paths.build != "dos":
        if case.get("dos_only"):
            parser.error(f"{paths.case} is a case of the DOS platform only")
        if case.get("pty_cannot"):
            print(f"not run on a pseudo-terminal: {case['pty_cannot']}")
            return 77
    if paths.build == "windows":
        if not wine_run.wine_available():
            print("wine is not installed (Debian packages wine and wine64): not run")
            return 77
        if not pathlib.Path(paths.exe).exists() and shutil.which("x86_64-w64-mingw32-g++") is None:
            print("mingw-w64 is not installed (Debian package g++-mingw-w64-x86-64): not run")
            return 77
    elif paths.build == "dos" and shutil.which("dosbox") is None:
        print("dosbox is not installed (Debian package dosbox): not run")
        return 77
    program = {"dos": paths.program, "linux": paths.tolvek, "windows": paths.exe}[paths.build]
    needed = [program] + ([paths.kasa_sim] if case.get("scenario") else [])
    for path in needed:
        if not pathlib.Path(path).exists():
            print(f"{path} is missing: build it first")
            return 1
    runner = {"dos": run_case, "linux": run_linux_case, "windows": run_windows_case}
    return runner[paths.build](paths.case, case, paths)


if __name__ == "__main__":
    sys.exit(main())
