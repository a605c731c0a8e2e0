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
OK_LINE = "Program zakończony bezbłędnie"  # the run's own line, in the log
SENT = "Wysłano: kasa przyjęła cały blok"  # the window's result line
COMMAND = b"\x1b\x3f"
STAMP = re.compile(r"\d\d:\d\d:\d\d ")  # the time in front of each line of the log


def block(data):
    """The record block the register takes for a plain TAB file of ASCII lines (no Ctrl-Z)."""
    records = b""
    for line in data.split(b"\r\n")[:-1]:
        name, rate = line.split(b"\t")
        records += rate[:1] + name[:28].ljust(28)
    return records + b"\x1bQ"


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
        self.port = port
        self.driver("port", port, f"{name} ({port})")
        return port

    def register_port_as(self, scenario, port, name):
        """kasa-sim as `port` (a number below the ones runs take, for a picture an operator
        would see), its link removed with the case."""
        self.register, device = run_common.start_register(self.options.kasa_sim, scenario,
                                                         self.folder, 60, self.problems)
        link = pathlib.Path(self.state["prefix"]) / "dosdevices" / port.lower()
        with contextlib.suppress(FileNotFoundError):
            link.unlink()
        os.symlink(device, link)
        self.links.callback(lambda: link.unlink(missing_ok=True))
        self.port = port
        self.driver("port", port, name)
        return port

    def replug(self, scenario):
        """Another register on the same COMn (a fresh kasa-sim, its wire file anew)."""
        run_common.stop_register(self.register, self.problems)
        (self.folder / "kasa.wire").unlink(missing_ok=True)
        self.register, device = run_common.start_register(self.options.kasa_sim, scenario,
                                                         self.folder, 60, self.problems)
        link = pathlib.Path(self.state["prefix"]) / "dosdevices" / self.port.lower()
        link.unlink()
        os.symlink(device, link)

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
        self.wait_end()

    def wait_end(self):
        gui_session.wait_until(lambda: self.text(CANCEL) == "&Zamknij", 30, 0.1)

    def log(self):
        """The log's lines without their times (each must have one)."""
        lines = self.text(LOG).split("\n")
        for line in lines:
            check(STAMP.match(line), f"a log line without its time: {line!r}")
        return [STAMP.sub("", line, count=1) for line in lines]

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
    expect(rows[0], "1 A [Chleb żytni·················]", "the first preview row")
    expect(len(rows), 6, "preview rows")
    expect(rows[3], "4 A [Śledź w oleju···············]", "the fourth preview row")
    expect(c.text(VERDICT), "Wynik: kasa otrzymałaby cały blok: rekordów 6, bajtów 176", "verdict")
    check(c.driver("items", PORT)[0].startswith(f"{port}: USB Serial Port ({port})"),
          f"the port's friendly name: {c.driver('items', PORT)}")
    check(c.enabled(SEND), "Send enabled")
    c.send()
    expect(c.text(STATUS), SENT + " (176 bajtów)", "the result line")
    check("wydruk kontrolny" in c.text(ADVICE), f"the advice: {c.text(ADVICE)}")
    expect(c.driver("progress"), ["176", "176"], "the progress bar at the end")
    wire = c.wire()
    expected, screen = console_wire(c.options, "PRZYKLAD.TXT", EXAMPLE)
    expect(wire, expected, "the wire bytes against tolvek.exe's")
    log = c.log()
    check(OK_LINE in log and OK_LINE in screen, f"the run's lines in the log: {log}")
    check(log[0].startswith("Wysyłanie pliku ") and f"do kasy na {port}, 19200 b/s" in log[0],
          f"the log's first line names the port: {log[0]!r}")


def failed_run(scenario, result, advice, line):
    """A run that failed before the block: the window's result line and advice, the run's own
    line in the log, the bar whole and in its error state."""
    def run(c):
        port = c.register_port(scenario)
        c.start(str(c.file("BAZA.TXT", TWO_LINES).name))
        c.send()
        expect(c.text(STATUS), result.replace("PORT", port), "the result line")
        check(advice.replace("PORT", port) in c.text(ADVICE), f"the advice: {c.text(ADVICE)!r}")
        check(line in c.log(), f"the log: {c.log()}")
        expect(c.driver("progress"), ["1", "1"], "a whole bar for a failure")
    return run


def case_log_saved(c):
    """The log saved to a file: every line of the run and the advice, UTF-8, CR LF."""
    c.register_port("nak")
    c.start(str(c.file("BAZA.TXT", TWO_LINES).name))
    c.send()
    check(c.enabled(SAVE_LOG), "Save log enabled after the run")
    shown = c.text(LOG).split("\n")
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
    check(any(STAMP.match(line) and line.endswith("Kasa odpowiedziała NAK na sekwencję sterującą")
              for line in lines), f"the NAK line with its time: {lines}")
    check(STAMP.sub("", lines[-2], count=1).startswith("Przygotuj kasę"),
          f"the advice last: {lines}")


def case_log_path(c):
    """A file in the folders newdev and tabele (its Windows path holds "\\n" and "\\t"): the
    file box and the log's first line hold the path as it is."""
    port = c.register_port("nak")
    path = c.folder / "newdev" / "tabele" / "BAZA.TXT"
    path.parent.mkdir(parents=True)
    path.write_bytes(TWO_LINES)
    c.start(windows_path(path))
    expect(c.text(FILE), windows_path(path), "the file's name")
    c.send()
    log = c.log()
    expect(log[0], f"Wysyłanie pliku {windows_path(path)} do kasy na {port}, 19200 b/s",
           "the log's first line")
    expect(log[1], "Wydruk kontrolny bazy nazw i stawek z pliku " + windows_path(path),
           "the run's banner in the log")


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
        expect(c.text(STATUS), f"Port {port} jest zajęty przez inny program", "the result line")
        check("Zamknij program" in c.text(ADVICE), f"the advice: {c.text(ADVICE)!r}")
        first.wait(timeout=20)
        expect(len(c.wire()), 2 + 60, "the wire: the first run's bytes only")
    finally:
        processes.stop(first)
    # The port free again: the next Send in the same window sends (the busy end gave all back).
    c.replug("ack")
    c.send()
    check(c.text(STATUS).startswith(SENT), f"the second Send: {c.text(STATUS)!r}")
    expect(c.wire(), b"\x1b?" + block(TWO_LINES), "the second Send's bytes")


def case_no_port(c):
    """No port at all: one line that says so and what to do; Send stays off."""
    c.start(str(c.file("BAZA.TXT", TWO_LINES).name))
    expect(c.text(NO_PORT), "Nie znaleziono żadnego portu szeregowego: podłącz przejściówkę i "
           "naciśnij Odśwież listę", "the no-port line")
    check(not c.enabled(SEND) and not c.enabled(PORT), "Send and the port list off")


def case_utf8_converted(c):
    """A UTF-8 file: named, offered the conversion, converted, sent as --encoding utf-8 sends
    it."""
    c.register_port("ack")
    data = "Żółw\tA\r\nŚledź\tB\r\n".encode()
    c.start(str(c.file("UTF8.TXT", data).name))
    check("UTF-8: naciśnij Konwertuj" in c.text(NOTES) and "--" not in c.text(NOTES),
          f"the notes: {c.text(NOTES)!r}")
    check(not c.enabled(SEND) and c.enabled(CONVERT), "Send off, conversion on")
    expect(c.text(CONVERT), "&Konwertuj z UTF-8", "the conversion's button")
    c.driver("click", CONVERT)
    c.wait_text(VERDICT, "kasa otrzymałaby cały blok")
    expect(focus_on(c, SEND), SEND, "the focus on Send after the conversion")
    check("[Żółw" in c.driver("rows")[2], f"the converted name: {c.driver('rows')}")
    c.send()
    check(c.text(STATUS).startswith(SENT), f"the result line: {c.text(STATUS)!r}")
    expected, _ = console_wire(c.options, "UTF8.TXT", data, "utf-8")
    expect(c.wire(), expected, "the wire bytes against tolvek.exe --encoding utf-8")


def case_csv_converted(c):
    """A UTF-8 CSV whose first lines tell neither separator, made a send by Konwertuj clicks,
    each read into the preview before anything can be sent: from UTF-8, as CSV, with ";". The
    register's wire is the TAB file's of the same names."""
    c.register_port("ack")
    names = [("Chleb, żytni", "A"), ("Mleko, 2%", "Bx")]  # the rates tell no separator either
    data = "".join(f"{name};{rate}\r\n" for name, rate in names).encode()
    c.start(str(c.file("CENNIK.CSV", data).name))
    for label, after in (("&Konwertuj z UTF-8", "wygląda na CSV"),
                         ("&Konwertuj z CSV", "nie wynika, czy pola rozdziela"),
                         ("&Konwertuj z CSV (;)", "Pola rozdzielono średnikiem")):
        expect(c.text(CONVERT), label, "the button's offer")
        check(not c.enabled(SEND) and c.enabled(CONVERT), f"{label}: Send off, Konwertuj on")
        c.driver("click", CONVERT)
        check(gui_session.wait_until(lambda: after in c.text(NOTES), 10),
              f"after {label}: the notes {c.text(NOTES)!r}")
        check("--" not in c.text(NOTES), f"an option named in the notes: {c.text(NOTES)!r}")
    c.wait_text(VERDICT, "kasa otrzymałaby cały blok")
    expect(c.text(CONVERT), "&Konwertuj z CSV (,)", "the other separator offered next")
    check("[Chleb, żytni" in c.driver("rows")[2], f"the first name: {c.driver('rows')}")
    c.send()
    check(c.text(STATUS).startswith(SENT), f"the result line: {c.text(STATUS)!r}")
    tab = "".join(f"{name}\t{rate}\r\n" for name, rate in names).encode("cp852")
    expect(c.wire(), COMMAND + block(tab), "the wire bytes against the TAB file's")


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
    """A file dropped on the window is the one read and shown, and the focus goes to Send
    once it can send."""
    c.register_port("ack")
    c.start()
    path = c.file("Zażółć gęślą.txt", TWO_LINES)
    c.driver("drop", windows_path(path))
    c.wait_text(VERDICT, "rekordów 2, bajtów 60")
    expect(c.text(FILE), windows_path(path), "the file's name")
    expect(focus_on(c, SEND), SEND, "the focus on Send after the drop")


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
    expect(c.driver("items", PORT), ["COM3: Communications Port (COM3)"], "ports, no \\Device")
    c.driver("port", "COM9", "USB Serial Port (COM9)")
    c.driver("devicechange")
    gui_session.wait_until(lambda: len(c.driver("items", PORT)) == 2, 5)
    expect(c.driver("items", PORT)[1], "COM9 (nowy): USB Serial Port (COM9)",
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
    expect(c.text(STATUS), "Przerwano: nic nie wysłano do kasy", "the result line")
    expect(c.wire(), COMMAND, "the wire: the command, no block")
    check("Przerwano natychmiast, zanim kasa otrzymała blok" in c.log(), f"the log: {c.log()}")
    # The next Send is not ended at once by what the Cancel left.
    c.replug("ack")
    c.send()
    check(c.text(STATUS).startswith(SENT), f"the second Send: {c.text(STATUS)!r}")
    expect(c.wire(), b"\x1b?" + block(TWO_LINES), "the second Send's bytes")


def case_cancel_once(c):
    """One Cancel in the block: the block ends whole, and the window says it will."""
    paced_run(c, TWO_LINES)
    c.driver("click", CANCEL)
    c.wait_text(STATUS, "blok zostanie dokończony", 5)
    expect(c.text(CANCEL), "Przerwij &natychmiast", "Cancel's next press")
    gui_session.wait_until(lambda: c.text(CANCEL) == "&Zamknij", 20)
    check(c.text(STATUS).startswith("Wysłano mimo Przerwij"), f"the result: {c.text(STATUS)!r}")
    expect(len(c.wire()), 2 + 60, "the block whole")


def case_cancel_twice(c):
    """Two Cancels in the block: the run ends at once and says how much the register took."""
    paced_run(c, TWO_LINES)
    c.driver("click", CANCEL)
    c.wait_text(STATUS, "blok zostanie dokończony", 5)
    c.driver("click", CANCEL)
    gui_session.wait_until(lambda: c.text(CANCEL) == "&Zamknij", 10)
    status = c.text(STATUS)
    check(status.startswith("Przerwano natychmiast: kasa mogła otrzymać najwyżej ") and
          status.endswith(" z 60 bajtów bloku"), f"the result line: {status!r}")
    check(len(c.wire()) < 2 + 60, f"the block cut: {len(c.wire())} bytes")
    c.replug("ack")
    c.send()
    check(c.text(STATUS).startswith(SENT), f"the second Send: {c.text(STATUS)!r}")
    expect(c.wire(), b"\x1b?" + block(TWO_LINES), "the second Send's bytes")


def case_close_asks(c):
    """The close button during a transfer asks first; No lets the run go on."""
    paced_run(c, TWO_LINES)
    c.driver("close")
    check("Przerwać natychmiast" in c.driver.value("message"), "the question")
    c.driver("answer", "IDNO")
    gui_session.wait_until(lambda: c.text(CANCEL) == "&Zamknij", 20)
    check(c.text(STATUS).startswith(SENT), f"the run went on: {c.text(STATUS)!r}")


def case_close_yes(c):
    """The close button during a transfer, then Yes: the run ends at once and the window
    closes."""
    paced_run(c, TWO_LINES)
    c.driver("close")
    c.driver("answer", "IDYES")
    expect(c.driver.value("wait"), "0", "the window closed")
    check(len(c.wire()) < 2 + 60, f"the block cut: {len(c.wire())} bytes")


def case_remembered(c):
    """File, port, speed and Wolno come back on the next start; a port that is gone is not
    chosen."""
    port = c.register_port("ack")
    path = c.file("BAZA.TXT", TWO_LINES)
    c.start(str(path.name))
    c.driver("select", SPEED, 0)
    c.driver("click", PACED)
    c.driver("close")
    c.driver("wait")
    c.start()
    expect(c.text(FILE), windows_path(path), "the file")
    expect(c.text(SPEED), "9600", "the speed")
    expect(c.driver.value("checked", PACED), "1", "Wolno")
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


def window_keys(c):
    """The window as xdotool aims at it, and a function that sends it keys."""
    pid = gui_session.wine_pid(c.state["prefix"], "tolvekw.exe")
    windows = xdotool(c, "search", "--onlyvisible", "--pid", str(pid))
    check(windows, "the window by its pid")
    window = windows[-1]
    xdotool(c, "windowactivate", "--sync", window)

    def keys(*args):
        xdotool(c, "windowfocus", "--sync", window)
        xdotool(c, *args)
    return window, keys


def focus_on(c, control, seconds=3):
    """The focus once the keys reached the window (X input arrives when it arrives)."""
    gui_session.wait_until(lambda: int(c.driver.value("focus")) == control, seconds)
    return int(c.driver.value("focus"))


def case_keyboard(c):
    """Tab order, Alt+letter, Enter = Send, the focus off the buttons during a transfer, Esc
    lets the block end, one real click."""
    c.register_port("ack")
    c.start(str(c.file("BAZA.TXT", TWO_LINES).name))
    window, keys = window_keys(c)
    order = [BROWSE, PORT, REFRESH, SPEED, PREVIEW, NOTES, LOG, PACED, SEND, CANCEL, FILE]
    keys("key", "alt+p")  # the file's label
    expect(focus_on(c, FILE), FILE, "Alt+P")
    seen = []
    for control in order:
        keys("key", "Tab")
        seen.append(focus_on(c, control))
    expect(seen, order, "the tab order")
    for key, control in [("alt+o", PORT), ("alt+s", SPEED), ("alt+r", PREVIEW), ("alt+u", NOTES),
                         ("alt+d", LOG), ("alt+p", FILE)]:
        keys("key", key)
        expect(focus_on(c, control), control, key)
    # Esc in an open drop-down list closes the list, not the window.
    keys("key", "alt+o")
    keys("key", "alt+Down")
    time.sleep(0.3)
    keys("key", "Escape")
    time.sleep(0.3)
    expect(c.driver.value("focus"), str(PORT), "the window open, the focus on the list")
    # One real click: the paced box, then Enter sends, Esc lets the block end.
    box = c.driver("rect", PACED)
    keys("mousemove", str(int(box[0]) + 6), str(int(box[1]) + 6), "click", "1")
    check(gui_session.wait_until(lambda: c.driver.value("checked", PACED) == "1", 3),
          "the click checked the box")
    keys("key", "alt+p")
    expect(focus_on(c, FILE), FILE, "back in the field")
    keys("key", "Return")
    gui_session.wait_until(lambda: int(c.driver("progress")[0]) >= 8, 20, 0.05)
    expect(focus_on(c, PREVIEW), PREVIEW, "the focus on the preview during the transfer, not "
           "on a button")
    keys("key", "Escape")
    c.wait_text(STATUS, "blok zostanie dokończony", 5)
    c.wait_end()
    check(c.text(STATUS).startswith("Wysłano mimo Przerwij"), f"the result: {c.text(STATUS)!r}")
    expect(focus_on(c, SEND), SEND, "the focus back on Send")
    keys("key", "Escape")
    expect(c.driver.value("wait"), "0", "Esc closed the window")


def case_enter_twice(c):
    """Enter pressed twice during a transfer (an impatient operator): nothing cancels, the
    block goes whole and the run ends well."""
    c.register_port("ack")
    one = b"Chleb\tA\r\n"  # paced, 33 bytes take about 2 s
    c.start(str(c.file("BAZA.TXT", one).name))
    _, keys = window_keys(c)
    c.driver("click", PACED)
    keys("key", "alt+p")
    expect(focus_on(c, FILE), FILE, "the field")
    keys("key", "Return")
    gui_session.wait_until(lambda: int(c.driver("progress")[0]) >= 4, 20, 0.05)
    keys("key", "Return", "Return")
    time.sleep(0.3)  # the keys handled
    check("dokończony" not in c.text(STATUS), f"no Cancel: {c.text(STATUS)!r}")
    c.wait_end()
    check(c.text(STATUS).startswith(SENT), f"the result: {c.text(STATUS)!r}")
    expect(c.wire(), b"\x1b?" + block(one), "the block whole")


def case_typed_then_enter(c):
    """A name typed into the field and Enter at once, by the keyboard: the file shown before is
    never sent; the new one is read and shown with a note, and the next Send sends it."""
    c.register_port("ack")
    c.start(str(c.file("PRZYKLAD.TXT", EXAMPLE).name))
    c.wait_text(VERDICT, "rekordów 6")
    other = c.file("NOWY.TXT", TWO_LINES)
    _, keys = window_keys(c)
    keys("key", "alt+p")
    expect(focus_on(c, FILE), FILE, "the field")
    keys("key", "ctrl+a")
    keys("type", "--delay", "5", windows_path(other))
    keys("key", "Return")
    c.wait_text(VERDICT, "rekordów 2", 10)
    expect(c.wire(), b"", "nothing sent")
    check("zmienił się" in c.text(STATUS), f"the note: {c.text(STATUS)!r}")
    expect(c.text(FILE), windows_path(other), "every letter in the field")
    c.send()
    check(c.text(STATUS).startswith(SENT), f"the next Send: {c.text(STATUS)!r}")
    expect(c.wire(), b"\x1b?" + block(TWO_LINES), "the new file's bytes")


def case_set_then_send(c):
    """A name set by a message and Send at once: the file shown before is not sent."""
    c.register_port("ack")
    c.start(str(c.file("PRZYKLAD.TXT", EXAMPLE).name))
    c.wait_text(VERDICT, "rekordów 6")
    other = c.file("NOWY.TXT", TWO_LINES)
    c.driver("settextsend", FILE, windows_path(other))
    c.wait_text(VERDICT, "rekordów 2", 10)
    expect(c.wire(), b"", "nothing sent")
    check("zmienił się" in c.text(STATUS), f"the note: {c.text(STATUS)!r}")
    c.send()
    expect(c.wire(), b"\x1b?" + block(TWO_LINES), "the new file's bytes")


def case_rewritten(c):
    """A file rewritten after its preview, same size and its modification time put back: Send
    sends nothing and shows the new preview; the next Send sends its bytes."""
    c.register_port("ack")
    first = b"Chleb\tA\r\nMleko\tB\r\n"
    then = b"Bulka\tC\r\nWoda!\tD\r\n"  # the same size
    path = c.file("BAZA.TXT", first)
    c.start(str(path.name))
    c.wait_text(VERDICT, "rekordów 2")
    times = path.stat()
    path.write_bytes(then)
    os.utime(path, ns=(times.st_atime_ns, times.st_mtime_ns))
    c.driver("press", SEND)
    gui_session.wait_until(lambda: "[Bulka" in " ".join(c.driver("rows")), 10)
    c.wait_end()
    expect(c.wire(), b"", "nothing sent")
    check("zmienił się" in c.text(STATUS), f"the note: {c.text(STATUS)!r}")
    c.send()
    check(c.text(STATUS).startswith(SENT), f"the next Send: {c.text(STATUS)!r}")
    expect(c.wire(), b"\x1b?" + block(then), "the new bytes")


def case_typing_pauses(c):
    """A path typed by the keyboard with pauses longer than the preview's wait, each before a
    letter of a button: every letter lands in the field and the window stays open."""
    c.register_port("ack")
    c.start(str(c.file("PRZYKLAD.TXT", EXAMPLE).name))
    target = c.file("zwgb.txt", TWO_LINES)  # Zamknij, Wyślij, Przeglądaj, Wolno
    _, keys = window_keys(c)
    keys("key", "alt+p")
    expect(focus_on(c, FILE), FILE, "the field")
    keys("key", "ctrl+a")
    folder = windows_path(target.parent) + "\\"
    keys("type", "--delay", "5", folder)
    for letter in "zwgb":
        time.sleep(0.5)  # the preview of what is typed so far is read meanwhile (400 ms)
        keys("type", letter)
    keys("type", ".txt")
    gui_session.wait_until(lambda: c.text(FILE) == windows_path(target), 5)
    expect(c.text(FILE), windows_path(target), "every letter in the field")
    expect(int(c.driver.value("focus")), FILE, "the focus stayed in the field")
    c.wait_text(VERDICT, "rekordów 2", 10)
    check(c.enabled(SEND), "the window open, the file ready to send")


def case_second_send(c):
    """Each first ending (ok, NAK, no answer) followed by a second Send in the same window that
    sends its bytes and ends."""
    c.register_port("ack")
    c.start(str(c.file("BAZA.TXT", TWO_LINES).name))
    for scenario, result in [("ack", SENT), ("nak", "Kasa odmówiła"),
                             ("silent", "Kasa nie odpowiedziała")]:
        c.replug(scenario)
        c.send()
        check(c.text(STATUS).startswith(result), f"after {scenario}: {c.text(STATUS)!r}")
        c.replug("ack")
        c.send()
        check(c.text(STATUS).startswith(SENT), f"the Send after {scenario}: {c.text(STATUS)!r}")
        expect(c.wire(), b"\x1b?" + block(TWO_LINES), f"the Send after {scenario}: its bytes")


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


# A port whose friendly name is long (some adapters' drivers name themselves so).
LONG_NAME = "Prolific PL2303GT USB Serial COM Port z bardzo długą nazwą producenta"
# Each control with its longest label.
LONGEST_LABELS = {BROWSE: "Prze&glądaj...", REFRESH: "Odśwież &listę",
                  CONVERT: "&Konwertuj bez cudzysłowów", SAVE_LOG: "Zapisz dzienn&ik...",
                  PACED: "Wolno: &bajt na takt zegara",
                  SEND: "&Wyślij", CANCEL: "Przerwij &natychmiast"}


# The longest lines the status and the advice show (window/window_model.cpp's words).
LONGEST_LINES = {
    STATUS: ["Wysłano 9000 z 9978 bajtów bloku (90%), zostało ok. 10:00; blok zostanie dokończony",
             "Utracono połączenie z COM3: kasa mogła otrzymać najwyżej 9978 z 9978 bajtów bloku",
             "Plik zmienił się po odczytaniu podglądu: nic nie wysłano"],
    ADVICE: ["Kasa może mieć część bloku: podłącz przejściówkę, sprawdź kasę, naciśnij Odśwież "
             "listę i wyślij bazę ponownie.",
             "Ostatnie bajty mogły nie dojść do kasy: sprawdź wydruk kontrolny; gdy jest "
             "niepełny, naciśnij Wyślij ponownie.",
             "Naciśnij Przerwij natychmiast, aby przerwać od razu; kasa będzie miała wtedy tylko "
             "część bloku."],
}


def label_faults(c):
    """Labels that would be cut: each button's longest label wider than its room, the status
    and advice lines' longest, the port list's drop-down narrower than its longest entry."""
    faults = []
    labels = list(LONGEST_LABELS.items())
    labels += [(control, line) for control, lines in LONGEST_LINES.items() for line in lines]
    for control, label in labels:
        width, room = (int(v) for v in c.driver("fits", control, label))
        if width > room:
            faults.append(f"{label!r} {width} px in {room} px of control {control}")
    dropped = int(c.driver("droppedwidth", PORT)[0])
    for item in c.driver("items", PORT):
        width = int(c.driver("fits", PORT, item)[0])
        if width > dropped:
            faults.append(f"the port list's drop-down {dropped} px for {item!r} of {width} px")
        check("\\Device" not in item, f"the \\Device path shown: {item!r}")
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
        from the window, and painted in its picture (okno-DPIdpi.png), with what an operator
        has: the example as C:\\tolvek\\PRZYKLAD.TXT, the register on COM3, and a port whose
        name is long."""
        c.driver("dpi", dpi)  # also at 96: a case cut short may have left another
        restart(c)
        folder = pathlib.Path(c.state["prefix"]) / "drive_c" / "tolvek"
        try:
            c.register_port_as("ack", "COM3", "USB Serial Port (COM3)")
            c.driver("port", "COM9", f"{LONG_NAME} (COM9)")  # listed only
            folder.mkdir(exist_ok=True)
            (folder / "PRZYKLAD.TXT").write_bytes(EXAMPLE)
            c.driver("start", windows_path(c.options.window), "C:\\tolvek\\PRZYKLAD.TXT")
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
            faults += label_faults(c)
            c.send()
            check(c.text(STATUS).startswith(SENT), f"the result line: {c.text(STATUS)!r}")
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
            shutil.rmtree(folder, ignore_errors=True)
            with contextlib.suppress(RuntimeError):
                c.driver("unport", "COM9")
                c.driver("unport", "COM3")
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
    "nak": failed_run("nak", "Kasa odmówiła przyjęcia bazy (NAK)", "Przygotuj kasę",
                      "Kasa odpowiedziała NAK na sekwencję sterującą"),
    "no_answer": failed_run("silent", "Kasa nie odpowiedziała na PORT", "podłączona do PORT",
                            "Timeout odbierania z drukarki"),
    "log_saved": case_log_saved,
    "log_path": case_log_path,
    "busy_port": case_busy,
    "no_port": case_no_port,
    "utf8_converted": case_utf8_converted,
    "csv_converted": case_csv_converted,
    "too_many_refused": refused("DUZO.TXT", MANY, "więcej niż 344 rekordy"),
    "dropped_file": case_dropped,
    "file_argument": case_argument,
    "device_plugged": case_device_plugged,
    "cancel_before_block": case_cancel_before_block,
    "cancel_once": case_cancel_once,
    "cancel_twice": case_cancel_twice,
    "close_asks": case_close_asks,
    "close_yes": case_close_yes,
    "second_send": case_second_send,
    "enter_twice": case_enter_twice,
    "typed_then_enter": case_typed_then_enter,
    "set_then_send": case_set_then_send,
    "rewritten": case_rewritten,
    "typing_pauses": case_typing_pauses,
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
