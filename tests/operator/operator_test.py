#!/usr/bin/env python3
"""build/host/tolvek as an operator meets it, on real pseudo-terminals with kasa-sim: closed
standard streams, long file names, files that are not what a DOS file would be, --check, and
the terminal conventions (-h, -V, output that cannot be written, a file that never ends).

  operator_test.py TOLVEK KASA_SIM [GROUP...]     status 0 passed, 1 failed
"""

import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time

TWO_LINES = b"Chleb\tA\r\nMleko\tB\r\n"
BANNER = "Wydruk kontrolny bazy nazw i stawek z pliku "
PORT_LINE = "Port szeregowy: 1, szybkość transmisji: 19200"
DONE = "Program zakończony bezbłędnie"


# The second line after "Błąd otwarcia pliku" of a file that is not there.
MISSING_REASON = "Powód: nie ma takiego pliku; sprawdź nazwę pliku i jego folder"

def block(*records):
    """The wire of one run: ESC ?, the records (name, rate), ESC Q."""
    body = b"".join(rate + name.ljust(28)[:28] for name, rate in records)
    return b"\x1b?" + body + b"\x1bQ"


def modem_line(device):
    return f"Urządzenie {device} nie podaje stanu linii modemowych: CTS uznano za włączone"


class Register:
    """kasa-sim --pty for one group of runs; wire() is what it took so far."""

    def __init__(self, kasa_sim, folder):
        self.path = folder / "wire"
        self.process = subprocess.Popen(
            [kasa_sim, "--pty", "--scenario", "ack", "--wire", str(self.path),
             "--max-seconds", "120"], stdout=subprocess.PIPE)
        self.device = self.process.stdout.readline().decode().strip()
        self.taken = 0

    def new_bytes(self):
        """What the register took since the last call (after the run's last bytes settle)."""
        time.sleep(0.15)
        data = self.path.read_bytes() if self.path.exists() else b""
        fresh, self.taken = data[self.taken:], len(data)
        return fresh

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=10)


class Run:
    """`lines`: standard output and standard error as one terminal shows them."""

    def __init__(self, status, out, wire):
        self.status, self.out, self.wire = status, out, wire
        self.lines = out.decode(errors="replace").splitlines()


def run(tolvek, register, folder, args, options=(), shell="", timeout=30):
    """One run of tolvek --com1 DEVICE OPTIONS -- ARGS in `folder`; `shell` is a redirection
    applied to the program (e.g. "2>&-")."""
    command = [tolvek, "--com1", register.device, *options, "--", *args]
    if shell:
        command = ["sh", "-c", f'exec "$0" "$@" {shell}', *command]
    try:
        done = subprocess.run(command, cwd=folder, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=timeout)
    except subprocess.TimeoutExpired as expired:  # killed: no status
        return Run(None, expired.stdout or b"", register.new_bytes())
    return Run(done.returncode, done.stdout, register.new_bytes())


def check(failures, name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")


def closed_streams(tolvek, register, folder, failures):
    (folder / "BAZA.TXT").write_bytes(TWO_LINES)
    normal = run(tolvek, register, folder, ["1", "19200", "BAZA.TXT"])
    check(failures, "normal run", normal.status == 0 and
          normal.wire == block((b"Chleb", b"A"), (b"Mleko", b"B")), f"{normal.wire!r}")
    for shell in ["2>&-", ">&-", "<&-", "<&- >&- 2>&-"]:
        closed = run(tolvek, register, folder, ["1", "19200", "BAZA.TXT"], shell=shell)
        check(failures, shell, closed.wire == normal.wire,
              f"the register took {closed.wire!r}, a normal run {normal.wire!r}")
        check(failures, shell, closed.status == 0, f"status {closed.status}")


def long_names(tolvek, register, folder, failures):
    # A name of 120 bytes beside the file named by its first 79 bytes: the long one is sent.
    long_name = "baza-" + "x" * 111 + ".txt"
    (folder / long_name).write_bytes(b"Dluga\tD\r\n")
    (folder / long_name[:79]).write_bytes(b"Krotka\tK\r\n")
    got = run(tolvek, register, folder, ["1", "19200", long_name])
    check(failures, "120-byte name", got.wire == block((b"Dluga", b"D")), f"{got.wire!r}")
    check(failures, "120-byte name", got.lines[:1] == [BANNER + long_name], f"{got.lines}")
    # A path longer than a 255-byte line: opened whole, the banner shows what the line holds.
    deep = folder
    for k in range(3):
        deep = deep / (f"katalog{k}-" + "y" * 100)
    deep.mkdir(parents=True)
    (deep / "baza.txt").write_bytes(b"Gleboka\tG\r\n")
    path = str((deep / "baza.txt").relative_to(folder))
    got = run(tolvek, register, folder, ["1", "19200", path])
    check(failures, f"{len(path)}-byte path", got.status == 0 and
          got.wire == block((b"Gleboka", b"G")), f"status {got.status}, {got.wire!r}")
    shown = (BANNER + path).encode()[:255].decode()
    check(failures, f"{len(path)}-byte path", got.lines[:1] == [shown], f"{got.lines[:1]}")
    # A missing file with a long name is named whole (as far as the line holds it).
    got = run(tolvek, register, folder, ["1", "19200", "brak-" + "z" * 150])
    missing = ("Błąd otwarcia pliku   brak-" + "z" * 150).encode("cp852")[:255].decode("cp852")
    check(failures, "missing long name",
          got.lines[-2:] == [missing, MISSING_REASON] and got.wire == b"", f"{got.lines[-2:]}")


def whole_names(tolvek, register, folder, failures):
    # The data file is the whole third argument, blanks and control bytes included, for a run
    # and for --check; a file named by its part up to the first blank or control byte lies
    # beside it. The lines show a control byte as "?".
    for name, short in [("cennik nowy.txt", "cennik"), ("cennik ", "cennik"),
                        ("a\x1b]0;X\x07b.txt", "a"), ("t\tu.txt", "t"), ("c\rd.txt", "c"),
                        ("e\nf.txt", "e")]:
        (folder / name).write_bytes(b"Nowy cennik\tB\r\n")
        (folder / short).write_bytes(b"STARY CENNIK\tA\r\n")
        shown = "".join("?" if ord(c) < 0x20 else c for c in name)
        got = run(tolvek, register, folder, ["1", "19200", name])
        check(failures, f"run {name!r}", got.status == 0 and
              got.wire == block((b"Nowy cennik", b"B")) and got.lines[:1] == [BANNER + shown]
              and b"\x1b" not in got.out, f"status {got.status}, {got.lines}, {got.wire!r}")
        status, lines = check_run(tolvek, folder, name, b"Nowy cennik\tB\r\n")
        check(failures, f"--check {name!r}", status == 0 and lines[:1] == [
            f"Sprawdzenie pliku {shown} (nic nie jest wysyłane do kasy):"] and
            lines[2:3] == ["   1  B 0x42       [Nowy cennik" + "·" * 17 + "]"], f"{lines}")
        (folder / name).unlink()
        (folder / short).unlink()


POLISH = "ĄąĆćĘęŁłŃńÓóŚśŹźŻż"
REFUSED = {
    "utf-8": "wygląda na UTF-8: użyj --encoding utf-8",
    "bom": "zaczyna się znacznikiem BOM UTF-8: użyj --encoding utf-8",
    "cp1250": "wygląda na stronę kodową 1250 (Windows): użyj --encoding cp1250",
    "lf": "ma wiersze zakończone samym LF: użyj --encoding utf-8",
    "lf852": "ma wiersze zakończone samym LF: zamień je na CR LF (unix2dos)",
    "csv": "wygląda na CSV (pola rozdziela ; lub , zamiast TAB): użyj --csv albo zapisz go z TAB "
           "między polami",
    "binary": "nie jest plikiem tekstowym (ma bajty NUL): podaj plik z nazwami i stawkami zapisany "
              "jako tekst",
    "mixed": "wygląda na UTF-8, ale wiersz 2 ma bajty, które nie są tekstem UTF-8: popraw go i "
             "użyj --encoding utf-8",
    "encodings": "ma wiersze w różnych kodowaniach (UTF-8: wiersz 1, strona kodowa 852: wiersz 2, "
                 "strona kodowa 1250: wiersz 3): zapisz cały plik w jednym kodowaniu, np. UTF-8, i "
                 "użyj --encoding utf-8",
}


def letters_block(encoding):
    """One record a Polish letter (name "X-litera", rate A), the file in `encoding` with CR LF."""
    return "".join(f"{c}-litera\tA\r\n" for c in POLISH).encode(encoding)


def check_run(tolvek, folder, name, data, options=()):
    (folder / name).write_bytes(data)
    done = subprocess.run([tolvek, *options, "--check", name], cwd=folder,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=20)
    return done.returncode, done.stdout.decode(errors="replace").splitlines()


def letters(tolvek, register, folder, failures):
    # All 18 Polish letters in each encoding reach the register as code page 852 (Python's
    # own codecs are the reference); a code page 852 file goes without --encoding, unguessed.
    expected = block(*[(f"{c}-litera".encode("cp852"), b"A") for c in POLISH])
    for encoding, options in [("utf-8", ["--encoding", "utf-8"]),
                              ("cp1250", ["--encoding", "cp1250"]),
                              ("cp852", []), ("cp852", ["--encoding", "cp852"])]:
        (folder / "BAZA.TXT").write_bytes(letters_block(encoding))
        got = run(tolvek, register, folder, ["1", "19200", "BAZA.TXT"], options)
        name = f"18 letters, {encoding} {options}"
        check(failures, name, got.status == 0 and got.wire == expected,
              f"status {got.status}, lines {got.lines}, wire {got.wire!r}")
    # Every letter alone: never taken for anything else in code page 852; always taken for
    # UTF-8 in UTF-8; in code page 1250 taken for it where 852 has no letter on that byte.
    cp1250_guessed = set("ąłńóżĘŻ")  # ╣ │ ˝ ˇ ┐ ╩ » in code page 852
    for c in POLISH:
        for encoding in ["cp852", "utf-8", "cp1250"]:
            status, lines = check_run(tolvek, folder, "L.TXT", f"Ser {c}x\tA\r\n".encode(encoding))
            if encoding == "cp852" or (encoding == "cp1250" and c not in cp1250_guessed):
                want = (0, None)
            else:
                want = (1, REFUSED["utf-8" if encoding == "utf-8" else "cp1250"])
            ok = status == want[0] and (want[1] is None or
                                        f"Uwaga: Plik L.TXT {want[1]}" in lines)
            check(failures, f"letter {c} in {encoding}", ok, f"status {status}, {lines[-2:]}")


def guesses(tolvek, register, folder, failures):
    # Without --encoding a file that is not what a DOS file would be is refused before anything
    # is sent; --encoding cp852 sends its bytes as they are.
    utf8 = "Chleb żytni\tA\r\nMasło\tB\r\n".encode()
    cases = [
        ("utf-8", utf8),
        ("bom", b"\xef\xbb\xbf" + b"Chleb\tA\r\nMleko\tB\r\n"),
        ("cp1250", "Chleb żytni\tA\r\nMasło\tB\r\n".encode("cp1250")),
        ("lf", b"Chleb\tA\nMleko\tB\n"),
        ("lf852", "Masło\tA\nSer\tB\n".encode("cp852")),
        ("csv", b"Chleb;A\r\nMleko;B\r\nSer,C\r\n"),
        ("utf-8", b"Chleb\tA\r\n" * 200 + "Masło\tB\r\n".encode()),  # past the first pieces
        ("utf-8", "Kawa – czarna\tA\r\nHerbata „Lipton”\tB\r\n".encode()),
        ("mixed", "Masło\tA\r\n".encode() + "Jabłko\tB\r\n".encode("cp1250")),  # one stray byte
        ("binary", b"PK\x03\x04\x14\x00\x06\x00" + b"Chleb\tA\r\n" * 3),  # a spreadsheet's zip
        # Polish letters only at words' ends ("ANSI" from Notepad, a spreadsheet's TAB export).
        ("cp1250", "Ryż\tA\r\nKoń\tB\r\n".encode("cp1250")),
        ("encodings", b"".join("Żółw\tA\r\n".encode(e) for e in ("utf-8", "cp852", "cp1250"))),
    ]
    for kind, data in cases:
        (folder / "BAZA.TXT").write_bytes(data)
        got = run(tolvek, register, folder, ["1", "19200", "BAZA.TXT"])
        name = f"{kind} ({len(data)} bytes)"
        check(failures, name, got.status == 1 and got.wire == b"", f"status {got.status}, "
              f"the register took {got.wire[:40]!r}")
        check(failures, name, got.lines[-1:] == [f"Plik BAZA.TXT {REFUSED[kind]}"], f"{got.lines}")
        if kind != "csv":
            forced = run(tolvek, register, folder, ["1", "19200", "BAZA.TXT"],
                         ["--encoding", "cp852"])
            check(failures, name + " --encoding cp852", forced.status == 0 and
                  forced.wire.startswith(b"\x1b?") and len(forced.wire) > 2,
                  f"status {forced.status}, {forced.lines}")
    # What the guesses must leave alone: a DOS file of Polish names, one with CR LF LF, a TAB
    # file whose names hold commas, data after a Ctrl-Z.
    for name, data in [
            ("cp852 names", "Żółć\tA\r\nŚliwka, węgierka\tB\r\nŁódź\tC\r\n".encode("cp852")),
            ("cp852 quotes and lines", "Sok »Tymbark«\tA\r\n│ Chleb │\tB\r\n".encode("cp852")),
            ("CR LF LF", b"Chleb\tA\r\n\nMleko\tB\r\n"),
            ("after Ctrl-Z", b"Chleb\tA\r\n\x1a" + "żółć\n;;;".encode())]:
        (folder / "BAZA.TXT").write_bytes(data)
        got = run(tolvek, register, folder, ["1", "19200", "BAZA.TXT"])
        check(failures, name, got.status == 0 and got.lines[-1:] == [DONE], f"{got.lines}")
    # With --encoding, LF alone ends a line too, and CR and CR LF as before; the line numbers
    # count those lines.
    for encoding in ["utf-8", "cp1250"]:
        for ends in ["\n", "\r\n", "\r"]:
            text = ends.join(["Chleb\tA", "Masło\tB", "Ser\tC"]) + ends
            (folder / "BAZA.TXT").write_bytes(text.encode(encoding))
            got = run(tolvek, register, folder, ["1", "19200", "BAZA.TXT"],
                      ["--encoding", encoding])
            want = block((b"Chleb", b"A"), ("Masło".encode("cp852"), b"B"), (b"Ser", b"C"))
            check(failures, f"{encoding} {ends!r}", got.status == 0 and got.wire == want,
                  f"status {got.status}, {got.lines}, {got.wire!r}")
        text = "Chleb\tA\nSer\tB\r\nKawa\tC\rHerbata €\tD\n"
        (folder / "BAZA.TXT").write_bytes(text.encode("utf-8" if encoding == "utf-8" else "cp1250"))
        got = run(tolvek, register, folder, ["1", "19200", "BAZA.TXT"], ["--encoding", encoding])
        check(failures, f"{encoding} line number", got.lines[-1:] ==
              ["Plik BAZA.TXT, wiersz 4: znak spoza strony kodowej 852"] and got.wire == b"",
              f"{got.lines}")
    # A byte order mark is skipped at the start only: U+FEFF on line 2 is refused there.
    (folder / "BAZA.TXT").write_bytes("\ufeffChleb\tA\n\ufeffMleko\tB\n".encode())
    got = run(tolvek, register, folder, ["1", "19200", "BAZA.TXT"], ["--encoding", "utf-8"])
    check(failures, "U+FEFF on line 2", got.lines[-1:] ==
          ["Plik BAZA.TXT, wiersz 2: znak spoza strony kodowej 852"] and got.wire == b"",
          f"{got.lines}")
    (folder / "BAZA.TXT").write_bytes("\ufeffChleb\tA\n".encode())
    got = run(tolvek, register, folder, ["1", "19200", "BAZA.TXT"], ["--encoding", "utf-8"])
    check(failures, "BOM at the start", got.wire == block((b"Chleb", b"A")), f"{got.lines}")



def check_option(tolvek, register, folder, failures):
    # --check shows what a run would send, through the same builder, and opens no device.
    data = ("Chleb\tA\r\n$Masło\tB\r\n" + "Kiełbasa krakowska podsuszana extra\tC\r\n"
            "\tD\r\nSer\r\nKiełbasa krakowska podsuszan\tE\r\nKawa\t\x7f\r\nMleko\tAB\r\n"
            "Sok\x07\x08\x07\tF\r\n" + "X" * 300 + "\tG\r\n").encode("cp852")
    status, lines = check_run(tolvek, folder, "BAZA.TXT", data)
    want = [
        "Sprawdzenie pliku BAZA.TXT (nic nie jest wysyłane do kasy):",
        "  nr  stawka       nazwa (28 bajtów, · to spacja dopełnienia)",
        "   1  A 0x41       [Chleb" + "·" * 23 + "]",
        "   2  B 0x42       [Masło" + "·" * 23 + "]",
        "   3  C 0x43       [Kiełbasa krakowska podsuszan]",
        "   4  D 0x44       [" + "·" * 28 + "]",
        "   5  spacja 0x20  [Ser" + "·" * 25 + "]",
        "   6  E 0x45       [Kiełbasa krakowska podsuszan]",
        "   7  0x7F         [Kawa" + "·" * 24 + "]",
        "   8  A 0x41       [Mleko" + "·" * 23 + "]",
        "   9  F 0x46       [Sok???" + "·" * 22 + "]",
        "  10  spacja 0x20  [" + "X" * 28 + "]",
        "Uwaga: wiersz 3: nazwa dłuższa niż 28 bajtów, obcięto \"a extra\"",
        "Uwaga: wiersz 4: pusta nazwa: kasa dostałaby 28 spacji",
        "Uwaga: wiersz 5: brak pola stawki: zamiast niej idzie spacja 0x20",
        "Uwaga: wiersz 7: stawka to bajt sterujący 0x7F",
        "Uwaga: wiersz 8: pole stawki ma więcej niż jeden bajt (\"AB\"): idzie tylko pierwszy, "
        "A 0x41",
        "Uwaga: wiersz 9: nazwa zawiera bajty sterujące (0x07, 0x08): kasa dostałaby je bez zmian",
        "Uwaga: wiersz 10: nazwa dłuższa niż 28 bajtów, obcięto \"" + "X" * 227 + "\"",
        "Uwaga: wiersz 10: wiersz ma 255 bajtów lub więcej, a w pierwszych 255 nie ma pola "
        "stawki: dalsze bajty są pomijane, zamiast stawki idzie spacja 0x20",
        "Wynik: kasa otrzymałaby cały blok: rekordów 10, bajtów 292",
    ]
    check(failures, "--check", status == 0 and lines == want, f"status {status}\n" +
          "\n".join(lines))
    # The record block --check shows is the one a run sends.
    got = run(tolvek, register, folder, ["1", "19200", "BAZA.TXT"])
    check(failures, "--check against a run", got.status == 0 and len(got.wire) == 2 + 292 and
          got.wire[2:31] == b"AChleb" + b" " * 23 and got.wire[2 + 6 * 29] == 0x7F,
          f"{got.wire!r}")
    # What a run refuses, --check refuses with status 1, says why, lists only the records laid
    # down before the line it stopped on, and ends with the verdict.
    refused = "Wynik: uruchomienie zostałoby odrzucone, nic nie zostałoby wysłane"
    header = "  nr  stawka       nazwa (28 bajtów, · to spacja dopełnienia)"
    chleb = "   1  A 0x41       [Chleb" + "·" * 23 + "]"
    for name, data, options, line in [
            ("guess", "Masło\tA\r\n".encode(), [], "Uwaga: Plik C.TXT " + REFUSED["utf-8"]),
            ("345 records", b"".join(b"T%03d\tA\r\n" % i for i in range(345)), [],
             "Uwaga: więcej niż 344 rekordy: uruchomienie zostałoby odrzucone"),
            ("format", b"\tA\r\nChleb\tB\r\n", [], "Błędny format pliku C.TXT"),
            ("encoding", "Kawa €\tA\r\n".encode(), ["--encoding", "utf-8"],
             "Plik C.TXT, wiersz 1: znak spoza strony kodowej 852")]:
        status, lines = check_run(tolvek, folder, "C.TXT", data, options)
        check(failures, f"--check {name}", status == 1 and line in lines and
              lines[-1:] == [refused], f"status {status}, {lines[:2]} ... {lines[-3:]}")
    # The line the builder stopped on is named where the refusal's words do not name it.
    esc = ("Uwaga: wiersz 2: nazwa lub stawka zawiera bajt ESC 0x1B, którym zaczyna się "
           "polecenie kasy: usuń go")
    for name, data, options, stop, notes in [
            ("ESC on line 2", b"Chleb\tA\r\nSer\x1b\tB\r\nMleko\tC\r\n", [],
             "Błędny format pliku C.TXT", [esc]),
            ("ESC as the rate on line 2, CSV", b"Chleb;A\r\nSer;\x1b\r\n", ["--csv=;"],
             "Błędny format pliku C.TXT", [esc]),
            ("encoding on line 2", "Chleb\tA\r\nKawa €\tB\r\n".encode(), ["--encoding", "utf-8"],
             "Plik C.TXT, wiersz 2: znak spoza strony kodowej 852", [])]:
        status, lines = check_run(tolvek, folder, "C.TXT", data, options)
        want = ["Sprawdzenie pliku C.TXT (nic nie jest wysyłane do kasy):", stop, header, chleb,
                *notes, refused]
        check(failures, f"--check {name}", status == 1 and lines == want,
              f"status {status}\n" + "\n".join(lines))
    # A binary file is said to be one; a 1 GB line is data no database holds, not too many
    # records.
    status, lines = check_run(tolvek, folder, "C.TXT", b"Chleb\tA\r\n\x00\x01ELF\tB\r\n")
    check(failures, "--check binary", status == 1 and
          "Uwaga: plik zawiera bajty NUL: to nie jest plik tekstowy" in lines and
          lines[-2:] == ["Uwaga: Plik C.TXT " + REFUSED["binary"], refused], f"{lines}")
    with open(folder / "DUZY.TXT", "wb") as big:
        big.write(b"Chleb")
        big.truncate(1 << 30)
    done = subprocess.run([tolvek, "--check", "DUZY.TXT"], cwd=folder, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=20)
    lines = done.stdout.decode(errors="replace").splitlines()
    check(failures, "--check 1 GB line", done.returncode == 1 and lines[-2:] == [
        "Uwaga: danych jest więcej, niż zmieści baza 344 rekordów: uruchomienie zostałoby "
        "odrzucone", refused], f"status {done.returncode}, {lines[-3:]}")
    (folder / "DUZY.TXT").unlink()
    # A read error: the run's own words and status (/proc/self/mem cannot be read at 0).
    got = run(tolvek, register, folder, ["1", "19200", "/proc/self/mem"])
    done = subprocess.run([tolvek, "--check", "/proc/self/mem"], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=20)
    lines = done.stdout.decode(errors="replace").splitlines()
    check(failures, "--check read error", got.status not in (0, 1, None) and
          done.returncode == got.status and lines[1:] == got.lines[-1:] + [refused],
          f"run {got.status} {got.lines[-1:]}, --check {done.returncode} {lines}")
    status, lines = check_run(tolvek, folder, "C.TXT", "Masło\tA\r\n".encode(),
                              ["--encoding", "utf-8"])
    check(failures, "--check --encoding utf-8", status == 0 and
          lines[2] == "   1  A 0x41       [Masło" + "·" * 23 + "]", f"{lines}")
    check(failures, "--check opened no device", register.new_bytes() == b"", "bytes went out")


def spreadsheets(tolvek, register, folder, failures):
    # A spreadsheet's exports go as the TAB file of the same names: each pair's wire compared
    # byte for byte, and with the block Python's own codecs give.
    names = [("Nazwa", "Stawka"), ("Żółty ser; 1kg", "A"), ('Sok "Tymbark"', "B")]
    want = block(*[(n.encode("cp852"), r[:1].encode()) for n, r in names])

    def quoted(field):
        return '"' + field.replace('"', '""') + '"'

    tab = "".join(f"{n}\t{r}\r\n" for n, r in names)
    for what, export, encoding, options in [
            ("CSV in code page 1250", "".join(f"{quoted(n)};{r}\r\n" for n, r in names),
             "cp1250", ["--encoding", "cp1250", "--csv"]),
            ("CSV in UTF-8 with a BOM, LF", "\ufeff" + "".join(
                f"{quoted(n)},{quoted(r)}\n" for n, r in names), "utf-8",
             ["--encoding", "utf-8", "--csv=,"]),
            ("TAB, every field quoted", "".join(f"{quoted(n)}\t{quoted(r)}\r\n"
                                                for n, r in names), "utf-8",
             ["--encoding", "utf-8", "--unquote"])]:
        (folder / "TAB.TXT").write_bytes(tab.encode(encoding))
        from_tab = run(tolvek, register, folder, ["1", "19200", "TAB.TXT"],
                       ["--encoding", encoding])
        (folder / "EKSPORT.TXT").write_bytes(export.encode(encoding))
        got = run(tolvek, register, folder, ["1", "19200", "EKSPORT.TXT"], options)
        check(failures, what, got.status == 0 and got.wire == from_tab.wire == want,
              f"status {got.status}, {got.lines}, {got.wire!r}, the TAB file's {from_tab.wire!r}")
        refused = run(tolvek, register, folder, ["1", "19200", "EKSPORT.TXT"],
                      ["--encoding", encoding])
        check(failures, what + " without the option", refused.status == 1 and
              refused.wire == b"" and "użyj --" in refused.lines[-1], f"{refused.lines}")
    # --check shows the result first: the header line said, nothing sent.
    status, lines = check_run(tolvek, folder, "C.CSV", b"Nazwa;Stawka\r\nChleb;A\r\n", ["--csv"])
    check(failures, "--check --csv", status == 0 and lines[2:4] == [
        "   1  S 0x53       [Nazwa" + "·" * 23 + "]", "   2  A 0x41       [Chleb" + "·" * 23 + "]"]
        and any("nagłówek kolumn" in line for line in lines), f"{lines}")
    check(failures, "--check --csv opened no device", register.new_bytes() == b"", "bytes went out")


def conventions(tolvek, register, folder, failures):
    # -h and -V are --help and --version; output that cannot be written is no success.
    for short, long in [("-h", "--help"), ("-V", "--version")]:
        a = subprocess.run([tolvek, short], stdout=subprocess.PIPE, timeout=10)
        b = subprocess.run([tolvek, long], stdout=subprocess.PIPE, timeout=10)
        check(failures, short, a.returncode == 0 and a.stdout == b.stdout and a.stdout,
              f"status {a.returncode}, {a.stdout[:40]!r}")
        with open("/dev/full", "wb") as full:
            c = subprocess.run([tolvek, long], stdout=full, timeout=10)
        check(failures, f"{long} >/dev/full", c.returncode != 0, f"status {c.returncode}")
    # --help and --check into a closed pipe: a write that fails (status 1), no SIGPIPE death;
    # --check into a full disk likewise.
    (folder / "BAZA.TXT").write_bytes(TWO_LINES)
    for args in (["--help"], ["--check", "BAZA.TXT"]):
        reader, writer = os.pipe()
        os.close(reader)
        done = subprocess.run([tolvek, *args], cwd=folder, stdout=writer, timeout=10)
        os.close(writer)
        check(failures, f"{args[0]} into a closed pipe", done.returncode == 1,
              f"status {done.returncode}")
    with open("/dev/full", "wb") as full:
        done = subprocess.run([tolvek, "--check", "BAZA.TXT"], cwd=folder, stdout=full,
                              timeout=10)
    check(failures, "--check >/dev/full", done.returncode == 1, f"status {done.returncode}")
    # One row per --comN: the help's port table shows the device given; --com5 is no option.
    for n in range(1, 5):
        help_text = subprocess.run([tolvek, f"--com{n}", "/dev/ttyX\x1b[2J", "--help"],
                                   stdout=subprocess.PIPE, timeout=10).stdout.decode()
        check(failures, f"--com{n}", f"  {n}  /dev/ttyX?[2J\n" in help_text and
              "\x1b" not in help_text, f"{help_text[-300:]!r}")
    five = subprocess.run([tolvek, "--com5", "/dev/ttyS4", "1", "19200", "B"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=10)
    check(failures, "--com5", five.returncode == 1 and five.stdout == b"" and
          five.stderr.decode().startswith("Nieznana opcja --com5"), f"{five.stderr!r}")
    # Failure lines on standard error, the normal lines on standard output.
    for args, out, err in [
            (["1", "19200", "BRAK.TXT"], [BANNER + "BRAK.TXT", PORT_LINE,
                                          f"Urządzenie: {register.device}",
                                          modem_line(register.device)],
             ["Błąd otwarcia pliku   BRAK.TXT", MISSING_REASON]),
            (["5", "19200", "BRAK.TXT"], [BANNER + "BRAK.TXT", "Port szeregowy: 5, szybkość "
                                          "transmisji: 19200"],
             ["Brak portu szeregowego 5", "Porty to 1..4 (urządzenia opcji --com1..--com4); "
              "porty obecne w systemie pokazuje tolvek --list"])]:
        done = subprocess.run([tolvek, "--com1", register.device, *args], cwd=folder,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=10)
        got = (done.stdout.decode().splitlines(), done.stderr.decode().splitlines())
        check(failures, f"streams {args}", done.returncode == 1 and got == (out, err), f"{got}")
    # A data file that never ends is read to a bound and refused as too many records.
    started = time.time()
    got = run(tolvek, register, folder, ["1", "19200", "/proc/self/pagemap"], timeout=30)
    check(failures, "pagemap", got.status == 1 and got.wire == b"" and got.lines[-2:] ==
          ["Za dużo rekordów w pliku /proc/self/pagemap",
           "Powód: plik ma ponad 344 rekordów, a kasa przyjmuje najwyżej 344"],
          f"status {got.status}, {got.lines[-2:]}, {time.time() - started:.1f} s")


GROUPS = {"closed_streams": closed_streams, "long_names": long_names,
          "whole_names": whole_names, "letters": letters,
          "guesses": guesses, "check_option": check_option, "spreadsheets": spreadsheets,
          "conventions": conventions}


def main():
    tolvek, kasa_sim = (str(pathlib.Path(p).resolve()) for p in sys.argv[1:3])
    chosen = sys.argv[3:] or list(GROUPS)
    failures = []
    for name in chosen:
        with tempfile.TemporaryDirectory(prefix="tolvek-operator-") as d:
            folder = pathlib.Path(d)
            register = Register(kasa_sim, folder)
            try:
                GROUPS[name](tolvek, register, folder, failures)
            finally:
                register.stop()
    for failure in failures:
        print("FAILED " + failure)
    if not failures:
        print("passed: " + ", ".join(chosen))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
