"""What the operator meets, in one table: the lines the programs write, their exit statuses and
the options, with the builds that have each; and the register simulator's scenario items. The manuals, the manual pages and the README are
written by hand; tests/release/manual_facts_test.py holds them to this table, and the table to
the program (each line's words are in the program's sources, the options are what --help shows).

A line is written as the program writes it, with {} for a part that varies (a file's name, a
number, a device: one word in the documents, NAZWA, PORT, DEVICE, 1, ...) and {*} for a part
that may hold blanks (a list, the system's own words). Builds: dos (tolvek.exe for DOS), linux,
windows (tolvek.exe and the window's log). ALL is every build, HOST the Linux and Windows ones.
"""

DOS, LINUX, WINDOWS = "dos", "linux", "windows"
ALL = (DOS, LINUX, WINDOWS)
HOST = (LINUX, WINDOWS)

# The exit statuses, the same on every build ("other": a read error's own code). What status 1
# covers differs: on DOS also an old processor or too little memory, on the hosts also a wrong
# option or a device that cannot be used; each manual says it in its own words.
STATUSES = ("0", "1", "2", "255", "other")

# (line, builds)
LINES = (
    # The DOS program's lines, which every build writes alike.
    ("Wywołanie programu: ", ALL),
    ("Wydruk kontrolny bazy nazw i stawek z pliku {}", ALL),
    ("Nieznany numer portu/szybkość transmisji.Przyjęto parametry domyślne.", ALL),
    ("Port szeregowy: {}, szybkość transmisji: {}", ALL),
    ("Brak portu szeregowego {}", ALL),
    ("Błąd otwarcia pliku   {}", ALL),
    ("Błędny format pliku {}", ALL),
    ("Za dużo rekordów w pliku {}", ALL),
    ("Timeout nadawania do drukarki", ALL),
    ("Timeout odbierania z drukarki", ALL),
    ("Kasa odpowiedziała NAK na sekwencję sterującą", ALL),
    ("Niepoprawna odpowiedź z kasy", ALL),
    ("Program zakończony bezbłędnie", ALL),
    ("^C", ALL),
    ("Runtime error {} at {}:{}.", ALL),
    ("Program wymaga procesora 386 lub nowszego.", (DOS,)),
    ("Za mało pamięci.", (DOS,)),
    # The host builds' device lines.
    ("Urządzenie: {}", HOST),
    ("Urządzenie {} nie podaje stanu linii modemowych: CTS uznano za włączone", HOST),
    ("Nie znaleziono urządzenia {}; porty obecne w systemie pokazuje tolvek --list", HOST),
    ("Porty to 1..4 (urządzenia opcji --com1..--com4); porty obecne w systemie pokazuje "
     "tolvek --list", HOST),
    ("Urządzenie {} jest zajęte przez inny program", HOST),
    ("{} nie jest portem szeregowym", HOST),
    ("Utracono połączenie z urządzeniem {}", HOST),
    ("Urządzenie {} nie wysłało ostatnich bajtów przed przywróceniem ustawień", HOST),
    ("Nie znaleziono żadnego portu szeregowego", HOST),
    ("Brak uprawnień do urządzenia {}: użytkownik musi należeć do grupy {}", (LINUX,)),
    ("Dołączenie do grupy: sudo usermod -aG {} $USER, potem wyloguj się i zaloguj ponownie",
     (LINUX,)),
    ("Brak uprawnień do urządzenia {}: to urządzenie terminala (grupa {})", (LINUX,)),
    ("Poproś administratora o dostęp do tego jednego urządzenia (np. regułą udev); dołączenie "
     "do grupy {} dałoby dostęp do wszystkich terminali", (LINUX,)),
    ("Brak uprawnień do urządzenia {}: uprawnienia urządzenia nie pozwalają na dostęp nikomu "
     "poza właścicielem", (LINUX,)),
    (": jest otwarte przez program {} (PID {})", (LINUX,)),
    (": plik blokady /var/lock/LCK..{} należy do programu {} (PID {})", (LINUX,)),
    (": jest otwarte przez proces PID {}", (LINUX,)),
    (": plik blokady /var/lock/LCK..{} należy do PID {}", (LINUX,)),
    ("Plik blokady {} urządzenia {} pozostał po programie, który już nie działa (PID {}); "
     "usuń go: sudo rm {}", (LINUX,)),
    ("nie podaje numeru działającego programu", (LINUX,)),
    ("{} wygląda na nazwę urządzenia; podaj ścieżkę /dev/{}", (LINUX,)),
    ("{} to nazwa portu w Windows; podaj urządzenie, np. /dev/ttyS0 lub /dev/ttyUSB0; porty "
     "obecne w systemie pokazuje tolvek --list", (LINUX,)),
    ("{} nie leży w /dev/; urządzenie spoza /dev/ podaj opcją --com1 {} z numerem portu 1",
     (LINUX,)),
    ("Nie można otworzyć urządzenia {} (błąd systemu {})", (LINUX,)),
    ("W miejscu pliku blokady {} urządzenia {} jest folder; usuń go: sudo rm -r {}", (LINUX,)),
    ("Urządzenie {} pozostało w trybie wyłączności po programie, który przerwano (PID {}): "
     "zamknij program po drugiej stronie łącza albo odłącz adapter i podłącz go ponownie",
     (LINUX,)),
    ("Urządzenie {} to konsola systemu, nie port kasy; podaj port kasy opcją --com1, porty "
     "obecne w systemie pokazuje tolvek --list", (LINUX,)),
    ("{} nie jest numerem portu; urządzenie podaj opcją --com1 URZĄDZENIE z numerem portu 1, "
     "np. --com1 {} 1; porty obecne w systemie pokazuje tolvek --list", HOST),
    ("{} nie jest nazwą portu w Windows; podaj port COMn, np. COM3; porty obecne w systemie "
     "pokazuje tolvek --list", (WINDOWS,)),
    ("Nie można otworzyć urządzenia {} (błąd systemu {}: {*})", (WINDOWS,)),
    ("Naciśnij Enter, aby zamknąć okno.", (WINDOWS,)),
    # The host builds' data file lines.
    ("Plik {} wygląda na UTF-8: użyj --encoding utf-8", HOST),
    ("Plik {} wygląda na UTF-8, ale wiersz {} ma bajty, które nie są tekstem UTF-8: popraw go "
     "i użyj --encoding utf-8", HOST),
    ("Plik {} zaczyna się znacznikiem BOM UTF-8: użyj --encoding utf-8", HOST),
    ("Plik {} wygląda na stronę kodową 1250 (Windows): użyj --encoding cp1250", HOST),
    ("Plik {} ma wiersze zakończone samym LF: użyj --encoding utf-8", HOST),
    ("Plik {} ma wiersze zakończone samym LF: zamień je na CR LF (unix2dos)", HOST),
    ("Plik {} wygląda na CSV (pola rozdziela ; lub , zamiast TAB): użyj --csv albo zapisz go "
     "z TAB między polami", HOST),
    ("Plik {} ma wiersze w różnych kodowaniach ({*}): zapisz cały plik w jednym kodowaniu, "
     "np. UTF-8, i użyj --encoding utf-8", HOST),
    ("Wiersz {} jest pusty, a pusty wiersz też jest rekordem: usuń go (kasa przyjmuje "
     "najwyżej {} rekordy)", HOST),
    ("Plik {} ma pola w cudzysłowach arkusza (pierwsze w wierszu {}): użyj --unquote, aby je "
     "zdjąć", HOST),
    ('Plik {}: z pierwszych wierszy nie wynika, czy pola rozdziela ; czy ,: użyj --csv=";" '
     'albo --csv=","', HOST),
    ('Plik {}: pola w pierwszych wierszach rozdziela {} a nie {}: użyj --csv="{}"', HOST),
    ("Plik {}, wiersz {}: pole w cudzysłowie nie kończy się w tym wierszu (komórka arkusza "
     "z podziałem wiersza?): usuń podział z komórki", HOST),
    ("Plik {} nie jest plikiem tekstowym (ma bajty NUL): podaj plik z nazwami i stawkami "
     "zapisany jako tekst", HOST),
    ("Plik {} zmienił się w trakcie czytania: poczekaj, aż inny program skończy go zapisywać, "
     "i spróbuj ponownie", HOST),
    ("Plik {}, wiersz {}: znak spoza strony kodowej 852", HOST),
    ("Plik {}, wiersz {}: bajty, które nie są tekstem UTF-8", HOST),
    # The second lines of the hosts: why, where the DOS program's line is bare.
    ("Powód: nie ma takiego pliku; sprawdź nazwę pliku i jego folder", HOST),
    ("Powód: to folder, urządzenie albo plik bez prawa odczytu, a nie plik z danymi", HOST),
    ("Powód: nazwa pliku ma znak spoza strony kodowej 852: zmień nazwę pliku", HOST),
    ("Powód: plik jest pusty", HOST),
    ("Powód: plik ma {} rekordów, a kasa przyjmuje najwyżej {}", HOST),
    ("Kasa mogła otrzymać najwyżej {} z {} bajtów bloku: sprawdź połączenie i wydruk kasy, "
     "potem wyślij bazę ponownie", HOST),
    ("Kasa nie otrzymała bloku: sprawdź połączenie, potem wyślij bazę ponownie", HOST),
    # Ctrl-C on the hosts.
    ("Przerwanie: blok zostanie dokończony; naciśnij Ctrl-C ponownie, aby przerwać natychmiast",
     HOST),
    ("Przerwano natychmiast: kasa otrzymała najwyżej {} z {} bajtów bloku", HOST),
    ("Przerwano natychmiast, zanim kasa otrzymała blok", HOST),
    # A command line the hosts cannot read.
    ("Nieznana opcja {} (opcje pokazuje tolvek --help)", HOST),
    ("Nieznane kodowanie {} (dozwolone: utf-8, cp1250, cp852)", HOST),
    ("Opcja {} wymaga ścieżki urządzenia", HOST),
    ("Opcja --encoding wymaga nazwy kodowania (utf-8, cp1250 lub cp852)", HOST),
    ("Opcja --check wymaga nazwy pliku", HOST),
    ("Zbyt długa ścieżka urządzenia w opcji {}", HOST),
    ("Opcja --check przyjmuje tylko nazwę pliku, bez portu i szybkości: {}", HOST),
    ("Opcja {} podana dwa razy", HOST),
    ("Opcja --list nie przyjmuje innych argumentów", HOST),
    ('Nieznany separator w opcji {} (dozwolone: --csv=";" albo --csv=",")', HOST),
    ("Opcji --csv i --unquote nie podaje się razem: --csv sam zdejmuje cudzysłowy arkusza",
     HOST),
    # tolvek --check.
    ("Sprawdzenie pliku {} (nic nie jest wysyłane do kasy):", HOST),
    ("  nr  stawka       nazwa ({} bajtów, · to spacja dopełnienia)", HOST),
    ("Uwaga: plik zawiera bajty NUL: to nie jest plik tekstowy", HOST),
    ('Uwaga: wiersz {}: nazwa dłuższa niż {} bajtów, obcięto "{}"', HOST),
    ("Uwaga: wiersz {}: pusta nazwa: kasa dostałaby {} spacji", HOST),
    ("Uwaga: wiersz {}: nazwa zawiera bajty sterujące ({*}): kasa dostałaby je bez zmian",
     HOST),
    ("Uwaga: wiersz {}: brak pola stawki: zamiast niej idzie {*}", HOST),
    ("Uwaga: wiersz {}: wiersz ma 255 bajtów lub więcej, a w pierwszych 255 nie ma pola "
     "stawki: dalsze bajty są pomijane, zamiast stawki idzie {*}", HOST),
    ('Uwaga: wiersz {}: pole stawki ma więcej niż jeden bajt ("{}"): idzie tylko pierwszy, '
     '{} {}', HOST),
    ("Uwaga: wiersz {}: stawka to bajt sterujący {}", HOST),
    ("Uwaga: wiersz {}: nazwa lub stawka zawiera bajt ESC 0x1B, którym zaczyna się polecenie "
     "kasy: usuń go", HOST),
    ("Uwaga: więcej niż {} rekordy: uruchomienie zostałoby odrzucone", HOST),
    ("Uwaga: danych jest więcej, niż zmieści baza {} rekordów: uruchomienie zostałoby "
     "odrzucone", HOST),
    # Each line of the file guesses above, after "Uwaga: "; the manuals show this one.
    ("Uwaga: Plik {} wygląda na UTF-8: użyj --encoding utf-8", HOST),
    ("Wynik: kasa otrzymałaby cały blok: rekordów {}, bajtów {}", HOST),
    ("Wynik: uruchomienie zostałoby odrzucone, nic nie zostałoby wysłane", HOST),
)

# The options, as --help shows them ("--com1" .. "--com4" one by one). The DOS program has none.
OPTIONS = (
    ("--com1", HOST), ("--com2", HOST), ("--com3", HOST), ("--com4", HOST),
    ("--encoding", HOST), ("--csv", HOST), ("--unquote", HOST), ("--check", HOST), ("--paced", HOST), ("--list", HOST),
    ("-h", HOST), ("--help", HOST), ("-V", HOST), ("--version", HOST),
)

# The window's controls as it labels them (its buttons, fields and marks, "&" left out): each
# is worded in window/ and named in the Windows manual.
WINDOW_LABELS = ("Plik danych", "Przeglądaj...", "Port", "Odśwież listę", "Szybkość",
                 "Podgląd", "Uwagi", "Konwertuj", "Konwertuj z UTF-8", "Konwertuj z cp1250",
                 "Konwertuj z CSV", "Konwertuj z CSV (;)", "Konwertuj z CSV (,)",
                 "Konwertuj bez cudzysłowów", "Dziennik", "Zapisz dziennik...", "Wolno",
                 "Wyślij", "Zamknij", "Przerwij", "Przerwij natychmiast", "(nowy)")
WINDOW_MANUAL = "release/windows/czytaj.txt.in"

# The register simulator's scenario items, the register answers and line behaviours the tests
# can ask for (kasa-sim --scenario, tolvek-sim's kasa=, the e2e tables): each is read by
# cashreg/ and described by its README, kasa-sim --help and the kasa-sim manual page.
SCENARIO_ITEMS = ("ack", "nak", "other", "silent", "delay", "cts", "cts-drop", "cts-pause",
                  "cts-late", "noise", "baud", "hangup")
# Where each document describes them: its section from one heading to the next.
SCENARIO_DOCUMENTS = (("cashreg/README.md", "## Scenarios", "\n## "),
                      ("release/man/kasa-sim.1.in", ".SH SCENARIOS", "\n.SH "))

# The documents, the build each describes, and which of the table's facts it must hold:
# "lines" every line of its build, "quoted" no line but those (each line it quotes at a line's
# start is one of them), "statuses" every status, "options" every option.
# A README section holds the lines of the builds it is about: the DOS lines in "For the
# operator", the host ones in "On Linux", the Windows ones in "On Windows".
DOCUMENTS = (
    ("release/dos/czytaj.txt.in", DOS, ("lines", "quoted", "statuses")),
    ("release/windows/czytaj.txt.in", WINDOWS, ("lines", "quoted", "statuses", "options")),
    ("release/linux/czytaj.txt.in", LINUX, ("lines", "quoted", "statuses", "options")),
    ("release/man/tolvek.1.in", LINUX, ("lines", "statuses", "options")),
    ("release/man/tolvek.pl.1.in", LINUX, ("statuses", "options")),
)
README_SECTIONS = (
    ("## For the operator", "## What it needs", lambda builds: DOS in builds),
    ("## On Linux", "## On Windows", lambda builds: DOS not in builds and LINUX in builds),
    ("## On Windows", "## The simulated PC", lambda builds: builds == (WINDOWS,)),
)


def lines_of(build):
    return [line for line, builds in LINES if build in builds]


def options_of(build):
    return [option for option, builds in OPTIONS if build in builds]
