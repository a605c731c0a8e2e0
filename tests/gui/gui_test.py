#!/usr/bin/env python3
"""The window program (tolvekw.exe) under wine in Xvfb, one case a run, in the session
gui_session.py started (one display, one prefix for all cases). The window is driven by
messages from gui_driver.exe in the same wine session and, for the keyboard and one click, by
real X input (xdotool, aimed by the wine process's pid); kasa-sim on a pseudo-terminal is the
register, mapped to a COM port whose port map and Ports class entries the driver writes.

  gui_test.py --list
  gui_test.py CASE --state STATE --window EXE --driver EXE --console EXE --kasa-sim KASA --out DIR

Status 0 passed, 1 failed (also when the session failed to start), 77 not run (no wine, Xvfb
or openbox here).
"""

import argparse
import contextlib
import json
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parents[1]
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(REPO / "tools" / "windows"))
sys.path.insert(0, str(REPO / "tools"))
import gui_session  # noqa: E402
import processes  # noqa: E402
import run_common  # noqa: E402
import wine_run  # noqa: E402

# The dialog's controls (window/win32/resource.h).
FILE, BROWSE, PORT, REFRESH, SPEED, NO_PORT = 1001, 1002, 1004, 1005, 1007, 1008
PREVIEW, NOTES, VERDICT, CONVERT, PROGRESS, STATUS, ADVICE = 1010, 1012, 1013, 1014, 1015, 1016, 1017
LOG, SAVE_LOG, PACED, SEND, CANCEL = 1019, 1020, 1021, 1, 2

EXAMPLE = (REPO / "examples" / "baza.txt").read_bytes()
TWO_LINES = b"Chleb\tA\r\nMleko\tB\r\n"
OK_LINE = "Program zakończony bezbłędnie"
COMMAND = b"\x1b\x3f"


def windows_path(path):
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


class Case:
    """One case's window, register and files, in a folder of its own."""

    def __init__(self, options, folder):
        self.options = options
        self.state = json.loads(pathlib.Path(options.state).read_text())
        self.folder = folder
        self.driver = gui_session.Driver(self.state, windows_path(options.driver), folder)
        self.register = None
        self.links = contextlib.ExitStack()
        self.problems = []
        self.driver("noports")
        self.driver("forget")

    def file(self, name, data):
        path = self.folder / name
        path.write_bytes(data)
        return path

    def register_port(self, scenario, name="USB Serial Port"):
        """kasa-sim on a pseudo-terminal as COMn, in the port map with its Ports class name."""
        self.register, device = run_common.start_register(self.options.kasa_sim, scenario,
                                                         self.folder, 60, self.problems)
        port = self.links.enter_context(wine_run.com_link(self.state["prefix"], device))
        self.driver("port", port, f"{name} ({port})")
        return port

    def start(self, *argument):
        self.driver("start", windows_path(self.options.window), *argument)
        self.wait_idle()

    def text(self, control):
        return self.driver.value("text", control)

    def enabled(self, control):
        return self.driver.value("enabled", control) == "1"

    def wait_text(self, control, part, seconds=15.0):
        if not gui_session.wait_until(lambda: part in self.text(control), seconds):
            raise AssertionError(f"control {control} never showed {part!r}: {self.text(control)!r}")

    def wait_idle(self):
        """The preview read (or there was none to read)."""
        gui_session.wait_until(lambda: self.text(STATUS) != "Czytanie pliku...", 10)

    def wire(self):
        time.sleep(0.2)  # what was sent last reaches the register
        path = self.folder / "kasa.wire"
        return path.read_bytes() if path.exists() else b""

    def send(self):
        """Send pressed (the run has begun when the dialog has handled it), then its end."""
        self.driver("press", SEND)
        gui_session.wait_until(lambda: self.text(CANCEL) == "&Zamknij", 30, 0.1)

    def log(self):
        return self.text(LOG).split("\n")

    def close(self):
        with contextlib.suppress(RuntimeError):
            self.driver("close")
            self.driver("wait")
        self.driver.close()
        if self.register:
            run_common.stop_register(self.register, self.problems)
        self.links.close()


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def expect(actual, expected, what):
    if actual != expected:
        raise AssertionError(f"{what}: {actual!r}, expected {expected!r}")


def console_wire(options, name, data, encoding=None):
    """What tolvek.exe sends of the same file (the command line's bytes)."""
    result = wine_run.run(options.console, ["1", "19200", name], {name: data}, "ack",
                          kasa_sim=options.kasa_sim,
                          options=["--encoding", encoding] if encoding else [],
                          prefix=json.loads(pathlib.Path(options.state).read_text())["prefix"])
    return result.kasa_wire, result.screen


# ---- The cases ----

def case_example_sent(c):
    """The example file: its preview row by row, sent, the same bytes and last line as the
    command line's."""
    port = c.register_port("ack")
    path = c.file("PRZYKLAD.TXT", EXAMPLE)
    c.start(str(path.name))
    rows = [" ".join(r.split("\t")) for r in "\t".join(c.driver("rows")).split(" | ")]
    expect(rows[0], "1 A 0x41 [Chleb żytni·················]", "the first preview row")
    expect(len(rows), 6, "preview rows")
    expect(rows[3], "4 A 0x41 [Śledź w oleju···············]", "the fourth preview row")
    expect(c.text(VERDICT), "Wynik: kasa otrzymałaby cały blok: rekordów 6, bajtów 176", "verdict")
    check(c.driver("items", PORT)[0].startswith(f"{port}: USB Serial Port ({port})"),
          f"the port's friendly name: {c.driver('items', PORT)}")
    check(c.enabled(SEND), "Send enabled")
    c.send()
    expect(c.text(STATUS), OK_LINE, "the result line")
    check("wydruk kontrolny" in c.text(ADVICE), f"the advice: {c.text(ADVICE)}")
    expect(c.driver("progress"), ["176", "176"], "the progress bar at the end")
    wire = c.wire()
    expected, screen = console_wire(c.options, "PRZYKLAD.TXT", EXAMPLE)
    expect(wire, expected, "the wire bytes against tolvek.exe's")
    check(OK_LINE in c.log() and OK_LINE in screen, f"the run's lines in the log: {c.log()}")


def failed_run(scenario, line, advice):
    def run(c):
        c.register_port(scenario)
        c.start(str(c.file("BAZA.TXT", TWO_LINES).name))
        c.send()
        expect(c.text(STATUS), line, "the result line")
        check(advice in c.text(ADVICE), f"the advice: {c.text(ADVICE)!r}")
        check(line in c.log(), f"the log: {c.log()}")
    return run


def case_log_saved(c):
    """The log saved to a file: every line of the run and the advice, UTF-8, CR LF."""
    c.register_port("nak")
    c.start(str(c.file("BAZA.TXT", TWO_LINES).name))
    c.send()
    check(c.enabled(SAVE_LOG), "Save log enabled after the run")
    shown = c.log()
    c.driver("click", SAVE_LOG)
    target = c.folder / "Dziennik łódź.txt"
    c.driver("savefile", windows_path(target))
    check(gui_session.wait_until(lambda: target.exists() and target.stat().st_size > 0, 10),
          "no log file written")
    time.sleep(0.2)  # the write done
    saved = target.read_bytes()
    expected = "".join(line + "\r\n" for line in shown).encode()
    expect(saved, expected, "the log file's bytes against the log box")
    lines = saved.decode().split("\r\n")
    check("Kasa odpowiedziała NAK na sekwencję sterującą" in lines, f"the NAK line: {lines}")
    check(lines[-2].startswith("Kasa nie jest gotowa"), f"the advice last: {lines}")


def case_log_path(c):
    """A file in the folders newdev and tabele (its Windows path holds "\\n" and "\\t"): the
    file box and the log's first line hold the path as it is."""
    c.register_port("nak")
    path = c.folder / "newdev" / "tabele" / "BAZA.TXT"
    path.parent.mkdir(parents=True)
    path.write_bytes(TWO_LINES)
    c.start(windows_path(path))
    expect(c.text(FILE), windows_path(path), "the file's name")
    c.send()
    expect(c.log()[0], "Wydruk kontrolny bazy nazw i stawek z pliku " + windows_path(path),
           "the log's first line")


def case_busy(c):
    """A port a run of tolvek.exe holds: the window's run gets the busy line, sends nothing."""
    port = c.register_port("ack")
    path = c.file("BAZA.TXT", TWO_LINES)
    first = processes.start(["wine", str(pathlib.Path(c.options.console).resolve()), "--paced",
                             "--com1", port, "1", "19200", path.name], cwd=c.folder,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=gui_session.environment(c.state))
    try:
        check(run_common.wait_for_bytes(c.folder / "kasa.wire", 4, time.time() + 20),
              "the first run sent nothing")
        c.start(str(path.name))
        c.send()
        expect(c.text(STATUS), f"Urządzenie {port} jest zajęte przez inny program",
               "the result line")
        check("Zamknij program" in c.text(ADVICE), f"the advice: {c.text(ADVICE)!r}")
        first.wait(timeout=20)
        expect(len(c.wire()), 2 + 60, "the wire: the first run's bytes only")
    finally:
        processes.stop(first)


def case_no_port(c):
    """No port at all: one line that says so and what to do; Send stays off."""
    c.start(str(c.file("BAZA.TXT", TWO_LINES).name))
    expect(c.text(NO_PORT), "Nie znaleziono żadnego portu szeregowego: podłącz przejściówkę i "
           "naciśnij Odśwież", "the no-port line")
    check(not c.enabled(SEND) and not c.enabled(PORT), "Send and the port list off")


def case_utf8_converted(c):
    """A UTF-8 file: named, offered the conversion, converted, sent as --encoding utf-8 sends
    it."""
    c.register_port("ack")
    data = "Żółw\tA\r\nŚledź\tB\r\n".encode()
    c.start(str(c.file("UTF8.TXT", data).name))
    check("wygląda na UTF-8" in c.text(NOTES), f"the notes: {c.text(NOTES)!r}")
    check(not c.enabled(SEND) and c.enabled(CONVERT), "Send off, conversion on")
    expect(c.text(CONVERT), "&Konwertuj z UTF-8", "the conversion's button")
    c.driver("click", CONVERT)
    c.wait_text(VERDICT, "kasa otrzymałaby cały blok")
    check("[Żółw" in c.driver("rows")[2], f"the converted name: {c.driver('rows')}")
    c.send()
    expect(c.text(STATUS), OK_LINE, "the result line")
    expected, _ = console_wire(c.options, "UTF8.TXT", data, "utf-8")
    expect(c.wire(), expected, "the wire bytes against tolvek.exe --encoding utf-8")


def refused(name, data, note):
    def run(c):
        c.register_port("ack")
        c.start(str(c.file(name, data).name))
        check(note in c.text(NOTES), f"the notes: {c.text(NOTES)!r}")
        expect(c.text(VERDICT), "Wynik: uruchomienie zostałoby odrzucone, nic nie zostałoby "
               "wysłane", "verdict")
        check(not c.enabled(SEND) and not c.enabled(CONVERT), "Send and the conversion off")
        c.driver("click", SEND)  # even so
        time.sleep(0.3)
        expect(c.wire(), b"", "the wire")
    return run


def case_dropped(c):
    """A file dropped on the window is the one read and shown."""
    c.start()
    path = c.file("Zażółć gęślą.txt", TWO_LINES)
    c.driver("drop", windows_path(path))
    c.wait_text(VERDICT, "rekordów 2, bajtów 60")
    expect(c.text(FILE), windows_path(path), "the file's name")


def case_argument(c):
    """The one argument ("Open with", a file dropped on the icon) is the file."""
    path = c.file("Łódź " + "d" * 150 + ".txt", TWO_LINES)
    c.start(windows_path(path))
    expect(c.text(FILE), windows_path(path), "the file's name")
    c.wait_text(VERDICT, "rekordów 2, bajtów 60")


def case_device_plugged(c):
    """A port that arrives while the window is open is selected and marked new."""
    c.driver("port", "COM3", "Communications Port (COM3)")
    c.start()
    expect(c.driver("items", PORT), ["COM3: Communications Port (COM3), \\Device\\COM3"], "ports")
    c.driver("port", "COM9", "USB Serial Port (COM9)")
    c.driver("devicechange")
    gui_session.wait_until(lambda: len(c.driver("items", PORT)) == 2, 5)
    expect(c.driver("items", PORT)[1], "COM9: USB Serial Port (COM9), \\Device\\COM9 (nowy)",
           "the new port's entry")
    expect(c.driver.value("cursel", PORT), "1", "the new port selected")


def paced_run(c, data):
    c.register_port("ack")
    c.start(str(c.file("BAZA.TXT", data).name))
    c.driver("click", PACED)
    c.driver("press", SEND)
    gui_session.wait_until(lambda: int(c.driver("progress")[0]) >= 8, 20, 0.05)


def case_cancel_before_block(c):
    """Cancel while the run waits for the register's answer: nothing of the block goes."""
    c.register_port("ack,delay=3s")
    c.start(str(c.file("BAZA.TXT", TWO_LINES).name))
    c.driver("click", SEND)
    gui_session.wait_until(lambda: (c.folder / "kasa.wire").exists() and
                           (c.folder / "kasa.wire").read_bytes(), 10)
    c.driver("click", CANCEL)
    gui_session.wait_until(lambda: c.text(CANCEL) == "&Zamknij", 10)
    expect(c.text(STATUS), "Przerwano natychmiast, zanim kasa otrzymała blok", "the result line")
    expect(c.wire(), COMMAND, "the wire: the command, no block")


def case_cancel_once(c):
    """One Cancel in the block: the block ends whole, and the window says it will."""
    paced_run(c, TWO_LINES)
    c.driver("click", CANCEL)
    c.wait_text(STATUS, "blok zostanie dokończony", 5)
    expect(c.text(CANCEL), "Przerwij &natychmiast", "Cancel's next press")
    gui_session.wait_until(lambda: c.text(CANCEL) == "&Zamknij", 20)
    expect(c.text(STATUS), OK_LINE, "the result line")
    expect(len(c.wire()), 2 + 60, "the block whole")


def case_cancel_twice(c):
    """Two Cancels in the block: the run ends at once and says how much the register took."""
    paced_run(c, TWO_LINES)
    c.driver("click", CANCEL)
    c.wait_text(STATUS, "blok zostanie dokończony", 5)
    c.driver("click", CANCEL)
    gui_session.wait_until(lambda: c.text(CANCEL) == "&Zamknij", 10)
    status = c.text(STATUS)
    check(status.startswith("Przerwano natychmiast: kasa otrzymała najwyżej ") and
          status.endswith(" z 60 bajtów bloku"), f"the result line: {status!r}")
    check(len(c.wire()) < 2 + 60, f"the block cut: {len(c.wire())} bytes")


def case_close_asks(c):
    """The close button during a transfer asks first; No lets the run go on."""
    paced_run(c, TWO_LINES)
    c.driver("close")
    check("Przerwać natychmiast" in c.driver.value("message"), "the question")
    c.driver("answer", "IDNO")
    gui_session.wait_until(lambda: c.text(CANCEL) == "&Zamknij", 20)
    expect(c.text(STATUS), OK_LINE, "the run went on")


def case_remembered(c):
    """File, port and speed come back on the next start; a port that is gone is not chosen."""
    port = c.register_port("ack")
    path = c.file("BAZA.TXT", TWO_LINES)
    c.start(str(path.name))
    c.driver("select", SPEED, 0)
    c.driver("close")
    c.driver("wait")
    c.start()
    expect(c.text(FILE), windows_path(path), "the file")
    expect(c.text(SPEED), "9600", "the speed")
    check(c.text(PORT).startswith(port), f"the port: {c.text(PORT)}")
    c.wait_text(VERDICT, "rekordów 2")
    c.driver("close")
    c.driver("wait")
    c.driver("unport", port)
    c.driver("port", "COM5", "Communications Port (COM5)")
    c.start()
    check(c.text(PORT).startswith("COM5"), f"a port that is present: {c.text(PORT)}")


def xdotool(c, *args):
    env = dict(os.environ, DISPLAY=c.state["display"])
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True,
                          timeout=20).stdout.split()


def case_keyboard(c):
    """Tab order, Alt+letter, Enter = Send, Esc during a transfer, one real click."""
    c.register_port("ack")
    c.start(str(c.file("BAZA.TXT", TWO_LINES).name))
    pid = gui_session.wine_pid(c.state["prefix"], "tolvekw.exe")
    windows = xdotool(c, "search", "--onlyvisible", "--pid", str(pid))
    check(windows, "the window by its pid")
    window = windows[-1]
    focus = lambda: int(c.driver.value("focus"))  # noqa: E731

    def focus_on(control):
        """The focus once the keys reached the window (X input arrives when it arrives)."""
        gui_session.wait_until(lambda: focus() == control, 3)
        return focus()
    xdotool(c, "windowactivate", "--sync", window)
    order = [BROWSE, PORT, REFRESH, SPEED, PREVIEW, NOTES, LOG, PACED, SEND, CANCEL, FILE]
    xdotool(c, "windowfocus", "--sync", window)
    xdotool(c, "key", "alt+p")  # the file's label
    expect(focus_on(FILE), FILE, "Alt+P")
    seen = []
    for control in order:
        xdotool(c, "key", "Tab")
        seen.append(focus_on(control))
    expect(seen, order, "the tab order")
    for key, control in [("alt+o", PORT), ("alt+s", SPEED), ("alt+r", PREVIEW), ("alt+u", NOTES),
                         ("alt+d", LOG), ("alt+p", FILE)]:
        xdotool(c, "windowfocus", "--sync", window)
        xdotool(c, "key", key)
        expect(focus_on(control), control, key)
    # One real click: the paced box, then Enter sends, Esc lets the block end.
    xdotool(c, "windowfocus", "--sync", window)
    box = c.driver("rect", PACED)
    xdotool(c, "mousemove", str(int(box[0]) + 6), str(int(box[1]) + 6), "click", "1")
    check(gui_session.wait_until(lambda: c.driver.value("checked", PACED) == "1", 3),
          "the click checked the box")
    xdotool(c, "windowfocus", "--sync", window)
    xdotool(c, "key", "Return")
    gui_session.wait_until(lambda: int(c.driver("progress")[0]) >= 8, 20, 0.05)
    expect(focus_on(CANCEL), CANCEL, "the focus on Cancel during the transfer")
    xdotool(c, "windowfocus", "--sync", window)
    xdotool(c, "key", "Escape")
    c.wait_text(STATUS, "blok zostanie dokończony", 5)
    gui_session.wait_until(lambda: c.text(CANCEL) == "&Zamknij", 20)
    expect(c.text(STATUS), OK_LINE, "the result line")
    expect(focus_on(SEND), SEND, "the focus back on Send")
    xdotool(c, "windowfocus", "--sync", window)
    xdotool(c, "key", "Escape")
    expect(c.driver.value("wait"), "0", "Esc closed the window")


def resource_ids():
    """The dialog's controls by name, from the header the program is built from."""
    ids = {"IDOK": SEND, "IDCANCEL": CANCEL}
    for line in (REPO / "window" / "win32" / "resource.h").read_text().splitlines():
        found = re.fullmatch(r"#define (IDC_\w+) (\d+)", line.strip())
        if found:
            ids[found[1]] = int(found[2])
    return ids


# Text lines that draw nothing while they are empty (the others draw a frame or a face).
TEXT_LINES = (NO_PORT, VERDICT, STATUS, ADVICE)
DIALOG_HEIGHT = 331  # the dialog's height in dialog units (window/win32/tolvekw.rc.in)


def layout_faults(dpi, window, controls, row_height):
    """What is wrong with the window's layout at `dpi`: every control of the resource header
    present, visible, inside the client area, apart from every other, the dialog and the
    preview's font sized for `dpi`, the window on the screen."""
    faults = []
    window_dpi, width, height = window[:3]
    left, top, right, bottom, screen_width, screen_height = window[5:]
    if window_dpi != dpi:
        faults.append(f"the window works at {window_dpi} DPI (the system scales it as a picture)")
    if left < 0 or top < 0 or right > screen_width or bottom > screen_height:
        faults.append(f"the window {window[5:9]} off the screen {screen_width}x{screen_height}")
    # A dialog unit is an eighth of the dialog font's height, which is 9 points and a little.
    em = 9 * dpi / 72
    if not 1.0 <= height / (DIALOG_HEIGHT * em / 8) <= 1.4:
        faults.append(f"the client area {height} px high for a 9-point font at {dpi} DPI")
    if row_height < em:
        faults.append(f"the preview's rows {row_height} px high, under 9 points at {dpi} DPI")
    for name, number in resource_ids().items():
        if number not in controls:
            faults.append(f"{name} ({number}) missing")
            continue
        visible, (l, t, r, b) = controls[number]
        if not visible:
            faults.append(f"{name} hidden")
        if l >= r or t >= b or l < 0 or t < 0 or r > width or b > height:
            faults.append(f"{name} at {(l, t, r, b)}, outside the client area {width}x{height}")
    ids = sorted(controls)
    for i, first in enumerate(ids):
        for second in ids[i + 1:]:
            (l1, t1, r1, b1), (l2, t2, r2, b2) = controls[first][1], controls[second][1]
            if max(l1, l2) < min(r1, r2) and max(t1, t2) < min(b1, b2):
                faults.append(f"controls {first} and {second} overlap")
    return faults


def unpainted(shot, origin, controls, texts):
    """The controls the picture shows nothing of: their rect has only the dialog's background
    (the colour of its margin), as before the control first painted."""
    data = shot.read_bytes()
    offset = struct.unpack("<I", data[10:14])[0]
    width, height = struct.unpack("<ii", data[18:26])
    stride = (width * 3 + 3) & ~3

    def pixel(x, y):
        at = offset + (height - 1 - y) * stride + 3 * x
        return data[at:at + 3]
    background = pixel(origin[0] + 2, origin[1] + 2)
    blank = []
    for number, (visible, (l, t, r, b)) in sorted(controls.items()):
        if not visible or (number in TEXT_LINES and not texts[number]):
            continue
        if all(pixel(origin[0] + x, origin[1] + y) == background
               for y in range(t, b) for x in range(l, r)):
            blank.append(number)
    return blank


def dpi_case(dpi):
    def run(c):
        """The window whole at this DPI: every control in place and sized for it, read back
        from the window, and painted in its picture (okno-DPIdpi.png)."""
        c.driver("dpi", dpi)  # also at 96: a case cut short may have left another
        restart(c)
        try:
            c.register_port("ack")
            c.driver("start", windows_path(c.options.window),
                     c.file("PRZYKLAD.TXT", EXAMPLE).name)
            # The window has just shown: painting is still owed. Its text lines are left out
            # of this picture (they change while the file is read).
            shots = {"at the start": c.folder / "start.bmp", "after the run": c.folder / "run.bmp"}
            c.driver("shot", windows_path(shots["at the start"]))
            c.wait_text(VERDICT, "rekordów 6")
            window = [int(v) for v in c.driver("window")]
            controls = {}
            for field in c.driver("controls"):
                number, visible, *rect = (int(v) for v in field.split(","))
                controls[number] = (visible == 1, tuple(rect))
            faults = layout_faults(dpi, window, controls, int(c.driver.value("rowheight")))
            c.send()
            expect(c.text(STATUS), OK_LINE, "the result line")
            c.driver("shot", windows_path(shots["after the run"]))
            texts = {number: c.text(number) for number in TEXT_LINES}
            for moment, shot in shots.items():
                shown = controls if moment == "after the run" else \
                    {n: look for n, look in controls.items() if n not in TEXT_LINES}
                blank = unpainted(shot, window[3:5], shown, texts)
                if blank:
                    faults.append(f"controls {blank} not painted in the picture {moment}")
            save_png(shots["after the run"], pathlib.Path(c.options.out) / f"okno-{dpi}dpi.png")
            check(not faults, f"at {dpi} DPI: " + "; ".join(faults))
        finally:
            if dpi != 96:
                with contextlib.suppress(RuntimeError):
                    c.driver("close")
                    c.driver("wait")
                c.driver("dpi", 96)
                restart(c)
    run.__doc__ = run.__doc__.replace("this DPI", f"{dpi} DPI")
    return run


def restart(c):
    """The prefix's session anew (the DPI is read when it starts): the port map too, which
    wine fills again from the host's devices."""
    c.driver.close()
    env = gui_session.environment(c.state)
    subprocess.run(["wineserver", "-k"], env=env, check=False, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env, check=False, timeout=20)
    c.driver = gui_session.Driver(c.state, windows_path(c.options.driver), c.folder)
    c.driver("noports")


def save_png(bmp, png):
    """A 24-bit bottom-up BMP as an RGB PNG."""
    data = bmp.read_bytes()
    offset = struct.unpack("<I", data[10:14])[0]
    width, height = struct.unpack("<ii", data[18:26])
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(height - 1, -1, -1):
        row = data[offset + y * stride: offset + y * stride + width * 3]
        rgb = bytearray(row)
        rgb[0::3], rgb[2::3] = row[2::3], row[0::3]
        rows.append(b"\0" + bytes(rgb))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    png.parent.mkdir(parents=True, exist_ok=True)
    png.write_bytes(b"\x89PNG\r\n\x1a\n" +
                    chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                    chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


MANY = b"".join(b"Towar %d\tA\r\n" % i for i in range(345))
CASES = {
    "example_sent": case_example_sent,
    "nak": failed_run("nak", "Kasa odpowiedziała NAK na sekwencję sterującą", "nie jest gotowa"),
    "no_answer": failed_run("silent", "Timeout odbierania z drukarki", "sprawdź port"),
    "log_saved": case_log_saved,
    "log_path": case_log_path,
    "busy_port": case_busy,
    "no_port": case_no_port,
    "utf8_converted": case_utf8_converted,
    "csv_refused": refused("BAZA.CSV", b"Chleb;A\r\nMleko;B\r\n", "wygląda na CSV"),
    "too_many_refused": refused("DUZO.TXT", MANY, "więcej niż 344 rekordy"),
    "dropped_file": case_dropped,
    "file_argument": case_argument,
    "device_plugged": case_device_plugged,
    "cancel_before_block": case_cancel_before_block,
    "cancel_once": case_cancel_once,
    "cancel_twice": case_cancel_twice,
    "close_asks": case_close_asks,
    "remembered": case_remembered,
    "keyboard": case_keyboard,
    **{f"dpi_{dpi}": dpi_case(dpi) for dpi in (96, 144, 192)},
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("case", nargs="?")
    parser.add_argument("--list", action="store_true")
    for option in ("state", "window", "driver", "console", "kasa-sim", "out"):
        parser.add_argument("--" + option)
    options = parser.parse_args()
    if options.list:
        print("\n".join(CASES))
        return 0
    # gui_session_start always writes the state: without one it never ran or was killed.
    if not pathlib.Path(options.state).exists():
        print(f"FAILED {options.case}: no gui session: gui_session_start wrote no {options.state}")
        return 1
    session = json.loads(pathlib.Path(options.state).read_text())
    if "unavailable" in session:
        print(f"no gui session ({session['unavailable']}): not run")
        return 77
    if "failed" in session or "prefix" not in session:
        print(f"FAILED {options.case}: the gui session did not start: "
              f"{session.get('failed', 'its start was cut short')}")
        return 1
    processes.end_on_signals()
    with tempfile.TemporaryDirectory(prefix="tolvek-gui-", dir=options.out) as folder:
        case = Case(options, pathlib.Path(folder))
        try:
            CASES[options.case](case)
        except AssertionError as failure:
            print(f"FAILED {options.case}: {failure}")
            return 1
        finally:
            case.close()
        if case.problems:
            print(f"FAILED {options.case}: " + "; ".join(case.problems))
            return 1
    print(f"passed: {CASES[options.case].__doc__ or options.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
