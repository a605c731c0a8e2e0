#!/usr/bin/env python3
"""build/windows/tolvek.exe under wine: what the shared end-to-end table does not show and the
stand-in for Windows of windows_platform_tests cannot. Ctrl-C from outside (wine gives a SIGINT
to the program's console control handler, on a thread of its own): one during the block lets it
end, said at once; a second one ends the run at once, "^C" and status 255. The command line
from UTF-16: a file name with Polish letters or a blank shows in the banner and opens whole. A device's name as
the data file is not opened. A port argument with a letter, and \\.\CON as the port, are
refused before anything is opened. A port that another run holds is refused as busy. --check
under Windows. A spreadsheet's CSV with --csv=;.

  wine_console_test.py EXE KASA_SIM PREFIX_FILE    status 0 passed, 1 failed, 77 no wine here
"""

import concurrent.futures
import pathlib
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools" / "windows"))
import wine_run  # noqa: E402

TWO_LINES = b"Chleb\tA\r\nMleko\tB\r\n"
BLOCK_BYTES = 62  # ESC "?", two records, ESC "Q"
# A CSV export with a separator and a doubled quote inside quotes, and the block of its names.
CSV_FILE = 'Żółty ser;A\r\n"Sok ""Tymbark""; 1l";B\r\n'.encode("cp1250")
CSV_BLOCK = (b"\x1b?" + b"A" + "Żółty ser".encode("cp852").ljust(28) + b"B" +
             b'Sok "Tymbark"; 1l'.ljust(28) + b"\x1bQ")
PORT_LINE = "Port szeregowy: 1, szybkość transmisji: 19200"
DEFERRED = ("Przerwanie: blok zostanie dokończony; naciśnij Ctrl-C ponownie, aby przerwać "
            "natychmiast")


def modem_line(port):
    return f"Urządzenie {port} nie podaje stanu linii modemowych: CTS uznano za włączone"


def device_lines(port):
    """After the port line: the port's device, and that CTS counts as on."""
    return [f"Urządzenie: {port}", modem_line(port)]


def shown(got, expected):
    """The lines shown are the ones expected; an expected line ending in "*" is a beginning."""
    return len(got) == len(expected) and all(
        line.startswith(want[:-1]) if want.endswith("*") else line == want
        for line, want in zip(got, expected))


def check(name, result, lines, status, failures, wire=None, shorter=False):
    problems = list(result.problems)
    expected = [line.format(port=result.device) for line in lines]
    if not shown(result.screen, expected):
        problems.append("lines differ from:\n  " + "\n  ".join(expected))
    if result.status != status:
        problems.append(f"exit status {result.status}, expected {status}")
    taken = len(result.kasa_wire)
    if wire is not None and taken != wire:
        problems.append(f"the register took {taken} bytes, expected {wire}")
    if shorter and taken >= BLOCK_BYTES:
        problems.append(f"the register took all {taken} bytes: the run did not end at once")
    if problems:
        print(f"FAILED {name}")
        wine_run.run_common.report(result)
        failures += [f"{name}: {p}" for p in problems]
    else:
        print(f"passed {name}")


def held_port(exe, kasa_sim, prefix, failures):
    """A second run on a port that the first one holds is refused as busy, before it sends; the
    first run goes on undisturbed. (Wine lets the second open the port, and then refuses its
    settings with error 87.)"""
    if prefix is None:
        own = wine_run.make_prefix()
        try:
            return held_port(exe, kasa_sim, str(own), failures)
        finally:
            wine_run.remove_prefix(own)
    problems = []
    with wine_run.session(prefix), tempfile.TemporaryDirectory(prefix="tolvek-windows-") as folder:
        workdir = pathlib.Path(folder)
        (workdir / "BAZA.TXT").write_bytes(TWO_LINES)
        register, device = wine_run.run_common.start_register(kasa_sim, "ack", workdir, 30,
                                                              problems)
        if problems:
            failures += problems
            return
        env = wine_run.wine_environment(prefix)
        program = str(pathlib.Path(exe).resolve())
        with wine_run.com_link(prefix, device) as port:
            command = ["wine", program, "--com1", port, "1", "19200", "BAZA.TXT"]
            first = subprocess.Popen(command[:2] + ["--paced"] + command[2:], cwd=workdir,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env)
            if not wine_run.run_common.wait_for_bytes(workdir / "kasa.wire", 4, 20):
                problems.append("the first run sent nothing")
            second = subprocess.run(command, cwd=workdir, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                                    timeout=30)
            first_out, _ = first.communicate(timeout=30)
        time.sleep(0.2)
        wine_run.run_common.stop_register(register, problems)
        wire = (workdir / "kasa.wire").read_bytes() if (workdir / "kasa.wire").exists() else b""
    lines = second.stdout.decode("utf-8", "replace").splitlines()
    expected = ["Wydruk kontrolny bazy nazw i stawek z pliku BAZA.TXT", PORT_LINE,
                f"Urządzenie: {port}", f"Urządzenie {port} jest zajęte przez inny program"]
    if second.returncode != 1 or lines != expected:
        problems.append(f"second run: status {second.returncode}, lines {lines}")
    if first.returncode != 0 or len(wire) != BLOCK_BYTES:
        problems.append(f"the first run was disturbed: status {first.returncode}, "
                        f"{len(wire)} bytes, {first_out.decode('utf-8', 'replace')!r}")
    if problems:
        print("FAILED a port held by another run")
        failures += [f"a port held by another run: {p}" for p in problems]
    else:
        print("passed a port held by another run")


def main():
    exe, kasa_sim, prefix_file = sys.argv[1:4]
    if not wine_run.wine_available():
        print("wine is not installed (Debian packages wine and wine64): not run")
        return 77
    prefix_path = pathlib.Path(prefix_file)
    prefix = prefix_path.read_text().strip() if prefix_path.exists() else None
    failures = []
    run = lambda args, **kw: wine_run.run(exe, args, kasa_sim=kasa_sim, timeout=30,  # noqa: E731
                                          prefix=prefix, **kw)
    banner = "Wydruk kontrolny bazy nazw i stawek z pliku "

    # Paced, so that the block takes seconds: one Ctrl-C inside it lets the block end, said at
    # once on standard error; two end the run at once.
    files = {"BAZA.TXT": TWO_LINES}
    args = ["1", "19200", "BAZA.TXT"]
    sent = [banner + "BAZA.TXT", PORT_LINE, *device_lines("{port}")]
    name = "ŻÓŁW-ąę.TXT"
    spaced = "Żółty cennik.txt"
    beside = {spaced: TWO_LINES, "Żółty": b"STARY CENNIK\tS\r\n"}
    cases = [
        ("one Ctrl-C", dict(args=args, files=files, scenario="ack", paced=True, interrupts=[10]),
         dict(lines=sent + [DEFERRED, "Program zakończony bezbłędnie"], status=0,
              wire=BLOCK_BYTES)),
        ("two Ctrl-C",
         dict(args=args, files=files, scenario="ack", paced=True, interrupts=[10, 15]),
         dict(lines=sent + [DEFERRED, "Przerwano natychmiast: kasa otrzymała najwyżej *", "^C"],
              status=255, shorter=True)),
        ("a name with Polish letters",
         dict(args=["1", "19200", name], files={name: TWO_LINES}, scenario="ack"),
         dict(lines=[banner + name, PORT_LINE, *device_lines("{port}"),
                     "Program zakończony bezbłędnie"], status=0, wire=BLOCK_BYTES)),
        # The data file is the whole third argument, blanks and all, beside a file named by
        # its part up to the blank; for --check too.
        ("a name with a blank",
         dict(args=["1", "19200", spaced], files=beside, scenario="ack"),
         dict(lines=[banner + spaced, PORT_LINE, *device_lines("{port}"),
                     "Program zakończony bezbłędnie"], status=0, wire=BLOCK_BYTES)),
        ("--check a name with a blank",
         dict(args=[], options=["--check", spaced], files=beside, scenario="ack"),
         dict(lines=[f"Sprawdzenie pliku {spaced} (nic nie jest wysyłane do kasy):",
                     "  nr  stawka       nazwa (28 bajtów, · to spacja dopełnienia)",
                     "   1  A 0x41       [Chleb" + "·" * 23 + "]",
                     "   2  B 0x42       [Mleko" + "·" * 23 + "]",
                     "Wynik: kasa otrzymałaby cały blok: rekordów 2, bajtów 60"],
              status=0, wire=0)),
        # --check reads the file as a run would and opens no port: a UTF-8 file read without
        # --encoding shows its bytes as code page 852 and is refused.
        ("--check", dict(args=[], options=["--check", "BAZA.TXT"], scenario="ack",
                         files={"BAZA.TXT": "Masło\tA\r\n".encode()}),
         dict(lines=["Sprawdzenie pliku BAZA.TXT (nic nie jest wysyłane do kasy):",
                     "  nr  stawka       nazwa (28 bajtów, · to spacja dopełnienia)",
                     "   1  A 0x41       [Mas┼éo" + "·" * 22 + "]",
                     "Uwaga: Plik BAZA.TXT wygląda na UTF-8: użyj --encoding utf-8",
                     "Wynik: uruchomienie zostałoby odrzucone, nic nie zostałoby wysłane"],
              status=1, wire=0)),
        # A spreadsheet's CSV in code page 1250, its separator given as the operator types it.
        ("a CSV from a spreadsheet",
         dict(args=["1", "19200", "CENNIK.CSV"], options=["--encoding", "cp1250", "--csv=;"],
              files={"CENNIK.CSV": CSV_FILE}, scenario="ack"),
         dict(lines=[banner + "CENNIK.CSV", PORT_LINE, *device_lines("{port}"),
                     "Program zakończony bezbłędnie"], status=0, wire=len(CSV_BLOCK))),
        # A port argument with a letter is refused with what to type; \\.\ names of no COM
        # port (the registry's port map lists none such) are refused before they are opened.
        ("a port argument with a letter",
         dict(args=["LPT\u00b9", "19200", "BAZA.TXT"], files=files, scenario="ack"),
         dict(lines=[banner + "BAZA.TXT", PORT_LINE, "Urządzenie: LPT?",
                     "LPT? nie jest numerem portu; urządzenie podaj opcją --com1 URZĄDZENIE z "
                     "numerem portu 1, np. --com1 COM7 1; porty obecne w systemie pokazuje "
                     "tolvek --list"], status=1, wire=0)),
        ("the console as the port",
         dict(args=["\\\\.\\CON", "19200", "BAZA.TXT"], files=files, scenario="ack"),
         dict(lines=[banner + "BAZA.TXT", PORT_LINE, "Urządzenie: \\\\.\\CON",
                     "\\\\.\\CON nie jest portem szeregowym"], status=1, wire=0)),
    ] + [(f"the data file {device}", dict(args=["1", "19200", device], scenario="ack"),
          dict(lines=[banner + device, PORT_LINE, *device_lines("{port}"),
                      "Błąd otwarcia pliku   " + device,
                      "Powód: to folder, urządzenie albo plik bez prawa odczytu, a nie plik z "
                      "danymi"], status=1, wire=0))
         for device in ["NUL", "com3.txt"]]
    # Side by side: each run has a COM port and a folder of its own.
    with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
        results = list(pool.map(lambda c: run(**c[1]), cases))
    for (name, _, expected), result in zip(cases, results):
        check(name, result, expected["lines"], expected["status"], failures,
              wire=expected.get("wire"), shorter=expected.get("shorter", False))
        if name == "a CSV from a spreadsheet" and bytes(result.kasa_wire) != CSV_BLOCK:
            failures.append(f"{name}: the register took {bytes(result.kasa_wire)!r}")

    held_port(exe, kasa_sim, prefix, failures)

    for failure in failures:
        print("- " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
