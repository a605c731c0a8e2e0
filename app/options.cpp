// The host program's command line: the options that come first, the port table, --help, and
// the DOS arguments as a code page 852 command tail.
#include "app/options.h"

#include <ctype.h>
#include <string.h>

#include <string>
#include <vector>

#include "app/code_pages.h"
#include "app/command_tail.h"
#include "app/operator_lines.h"
#include "app/program.h"
#include "platform/platform.h"
#include "serial/host/host_link.h"
#include "tolvek_version.h"

namespace host {

namespace {

// The DOS arguments as the program reads them: each of the operator's arguments whole, blanks
// and control bytes included (a host gets its arguments apart; there is no command tail to
// split), in code page 852 with a character it lacks as "?" (a line shows a control byte as
// "?" too). Beside it the argument as typed, so that the data file is opened under exactly the
// name typed, bytes that are no UTF-8 included (a name written in another code page).
struct ArgumentRecord {
  std::string shown;  // code page 852
  std::string typed;  // as typed (UTF-8 where it is UTF-8)
  bool exact;         // every character typed has its code page 852 byte
};
// SetCommandTail fills this list, and TailArgument hands out views into its `shown` strings, so
// any change to the list leaves earlier views pointing at bytes that are gone.
std::vector<ArgumentRecord> Arguments;
// Gives the empty view of an absent argument a real address to point at.
constexpr uint8_t kNoBytes[1] = {0};

// Replaces whatever `message` held. Only the middle part is UTF-8 and gets converted; the parts
// around it must already be in code page 852.
void Refuse(Text& message, TextView before, const char* utf8, TextView after) {
  Clear(message);
  Append(message, before);
  AppendConverted(message, utf8);
  Append(message, after);
}

// "--name VALUE" or "--name=VALUE"; `value` is null when the option is another one.
bool OptionWithValue(const char* name, int argc, const char* const* argv, int& i,
                     const char*& value, bool& missing) {
  // Matching a prefix is not enough: the character after the name decides. For "--com1", the
  // argument "--com1=X" carries its value, "--com1" takes the next argument, and "--com12" is
  // another option.
  const size_t length = strlen(name);
  const char* arg = argv[i];
  if (strncmp(arg, name, length) != 0) return false;
  if (arg[length] == '=') {
    value = arg + length + 1;
  } else if (arg[length] == 0) {
    if (i + 1 >= argc) {
      // True with `missing` set tells the caller that the option was recognised but has no value,
      // so the operator reads about the value and not about an unknown option. `value` is still
      // null here.
      missing = true;
      return true;
    }
    // Moves the caller's index, so its loop does not read the value again as an option. The next
    // argument is taken whatever it looks like: "--check --paced" names a file "--paced".
    value = argv[++i];
  } else {
    return false;
  }
  // An empty value, as in "--check=", counts as none.
  missing = value[0] == 0;
  return true;
}

struct EncodingName {
  Encoding encoding;
  const char* option;  // lower case, as --help writes it
};
constexpr EncodingName kEncodingNames[] = {
    {Encoding::Utf8, "utf-8"}, {Encoding::Cp1250, "cp1250"}, {Encoding::Cp852, "cp852"}};

// `name` without the dash between its letters and its digits, in lower case.
std::string Plain(const char* name) {
  std::string plain;
  for (size_t k = 0; name[k] != 0; ++k) {
    // Reading name[k + 1] stays within the string, since name[k] is not its terminator. "cp-852"
    // becomes "cp852", while "utf--8" keeps both dashes, because neither stands directly between a
    // letter and a digit, and so matches no name.
    const bool dash = name[k] == '-' && k > 0 && isalpha(static_cast<unsigned char>(name[k - 1])) &&
                      isdigit(static_cast<unsigned char>(name[k + 1]));
    if (!dash) plain += static_cast<char>(tolower(static_cast<unsigned char>(name[k])));
  }
  return plain;
}

// An encoding's name as the operator may write it: any letter case, the dash between its
// letters and its digits optional (UTF-8, utf8, CP1250, cp-852).
bool EncodingNamed(const char* value, Encoding& encoding) {
  // Both sides go through Plain because the table's own "utf-8" has a dash. `encoding` is left
  // untouched when nothing matches.
  for (const EncodingName& name : kEncodingNames)
    if (Plain(value) == Plain(name.option)) {
      encoding = name.encoding;
      return true;
    }
  return false;
}

}  // namespace

HostOptions Options;

const char* EncodingOption(Encoding encoding) {
  for (const EncodingName& name : kEncodingNames)
    if (name.encoding == encoding) return name.option;
  // Encoding::Guess has no entry in the table and ends here.
  return "";
}

void ResetOptions() {
  // Clears `reading` too, which has no line of its own below.
  Options = HostOptions{};
  for (uint8_t n = 0; n < kPortCount; ++n) Options.ports[n] = sys::kPortDevices.ports[n];
  Options.paced = false;
  Options.encoding = Encoding::Guess;
  Options.checkOnly = false;
  Options.checkFile = nullptr;
  SetLinkPorts(Options.ports);
  ConnectApplication();
}

// Writes into Options as it goes, so a Refused or Help outcome leaves the options read before it
// in place; ResetOptions brings back the defaults. `first` is set only with Run. Repeats are
// noticed within one call only, as `given` starts at 0 each time.
OptionsOutcome ReadOptions(int argc, const char* const* argv, int& first, Text& message) {
  // Each option once; bit k for --com(k+1).
  enum : uint16_t {
    // The ports take the bits from 0 up and the other options those after them: with four ports
    // kPacedBit is 16 and kSpreadsheetBit is 256. Another option or more ports must still fit in
    // the 16 bits of `given`.
    kPacedBit = 1 << kPortCount,
    kCheckBit = kPacedBit << 1,
    kEncodingBit = kCheckBit << 1,
    kListBit = kEncodingBit << 1,
    kSpreadsheetBit = kListBit << 1,
  };
  uint16_t given = 0;
  int i = 1;
  for (; i < argc; ++i) {
    // Kept because OptionWithValue may step `i` on to the value; the messages below must still
    // name the option itself.
    const char* arg = argv[i];
    if (strcmp(arg, "--") == 0) {
      // Steps over the "--" itself, so that a DOS argument after it may begin with dashes.
      ++i;
      break;
    }
    // Returns at once: what follows --help is not looked at, but a mistake before it is refused
    // first.
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) return OptionsOutcome::Help;
    if (strcmp(arg, "--version") == 0 || strcmp(arg, "-V") == 0) return OptionsOutcome::Version;
    if (strncmp(arg, "--", 2) != 0) break;  // the first DOS argument ("-1" is a number)
    const char* value = nullptr;
    bool missing = false;
    // A pattern for the port options: the digit at index 5 is overwritten for each port tried, and
    // the final 0 ends the string. One digit is all it has room for, so this form serves ports up
    // to 9.
    char name[] = {'-', '-', 'c', 'o', 'm', '0', 0};
    // Stays 0 until some option recognises the argument.
    uint16_t bit = 0;
    bool refused = false;
    if (strcmp(arg, "--list") == 0) {
      bit = kListBit;
    } else if (strcmp(arg, "--paced") == 0) {
      bit = kPacedBit;
      Options.paced = true;
    } else if (OptionWithValue("--check", argc, argv, i, value, missing)) {
      if (missing) {
        Refuse(message, "Opcja --check wymaga nazwy pliku"_cp852, "", ""_cp852);
        return OptionsOutcome::Refused;
      }
      bit = kCheckBit;
      Options.checkOnly = true;
      Options.checkFile = value;
    } else if (OptionWithValue("--encoding", argc, argv, i, value, missing)) {
      if (missing) {
        Refuse(message, "Opcja --encoding wymaga nazwy kodowania (utf-8, cp1250 lub cp852)"_cp852,
               "", ""_cp852);
        return OptionsOutcome::Refused;
      }
      // None of the accepted names gives Encoding::Guess; that is what remains when the option is
      // not given.
      if (!EncodingNamed(value, Options.encoding)) {
        Refuse(message, "Nieznane kodowanie "_cp852, value,
               " (dozwolone: utf-8, cp1250, cp852)"_cp852);
        return OptionsOutcome::Refused;
      }
      bit = kEncodingBit;
    } else if (SpreadsheetOptionNamed(arg, Options.reading, refused, message)) {
      if (refused) return OptionsOutcome::Refused;
      // The spreadsheet options share one bit, so two different ones together are refused just
      // like the same one twice.
      bit = kSpreadsheetBit;
    } else {
      // The loop must stop at the first match, because `i` may already stand on the value. In
      // "--com1 --com2 X" the value of port 1 is "--com2"; trying port 2 next would take that
      // value for an option and X for its device.
      for (uint8_t n = 1; n <= kPortCount && bit == 0; ++n) {
        name[5] = static_cast<char>('0' + n);
        if (!OptionWithValue(name, argc, argv, i, value, missing)) continue;
        if (missing) {
          Refuse(message, "Opcja "_cp852, name, " wymaga ścieżki urządzenia"_cp852);
          return OptionsOutcome::Refused;
        }
        // Leaves room for a terminating 0: the longest path accepted has 4095 bytes.
        if (strlen(value) >= kPathCapacity) {
          Refuse(message, "Zbyt długa ścieżka urządzenia w opcji "_cp852, name, ""_cp852);
          return OptionsOutcome::Refused;
        }
        bit = static_cast<uint16_t>(1u << (n - 1));
        // Only the pointer is kept, so the argument strings must outlive Options.
        Options.ports[n - 1] = value;
      }
      // A port number outside the table, such as --com0, ends up here as an unknown option.
      if (bit == 0) {
        Refuse(message, "Nieznana opcja "_cp852, arg, " (opcje pokazuje tolvek --help)"_cp852);
        return OptionsOutcome::Refused;
      }
    }
    // Checked after the option has been stored, so a refused repeat leaves its second value in
    // Options.
    if (given & bit) {
      // The option's own name, without "=VALUE".
      const std::string option(arg, strcspn(arg, "="));
      Refuse(message, "Opcja "_cp852, option.c_str(), " podana dwa razy"_cp852);
      return OptionsOutcome::Refused;
    }
    given = static_cast<uint16_t>(given | bit);
  }
  if (given & kListBit) {
    // --list must be the only bit set, and no DOS argument may follow; a bare "--" after it
    // passes, since `i` has already moved beyond it.
    if (given != kListBit || i < argc) {
      Refuse(message, "Opcja --list nie przyjmuje innych argumentów"_cp852, "", ""_cp852);
      return OptionsOutcome::Refused;
    }
    return OptionsOutcome::List;
  }
  if (!Options.checkOnly) {
    // Equals argc when no DOS argument is left; their number is not checked here.
    first = i;
    return OptionsOutcome::Run;
  }
  if (i < argc) {
    Refuse(message, "Opcja --check przyjmuje tylko nazwę pliku, bez portu i szybkości: "_cp852,
           argv[i], ""_cp852);
    return OptionsOutcome::Refused;
  }
  return OptionsOutcome::Check;
}

bool WriteHelp() {
  std::string text =
      "Użycie: tolvek [OPCJE] [--] <NrPortu> <SzybkoscTransmisji> <NazwaPliku>\n"
      "        tolvek [OPCJE] --check <NazwaPliku>\n"
      "\n"
      "Wysyła bazę towarów (nazwy z literami stawek VAT) z pliku do kasy przez port\n"
      "szeregowy, tak jak tolvek.exe pod DOS-em: te same argumenty, komunikaty, bajty\n"
      "na łączu i kody zakończenia.\n"
      "\n"
      "<NrPortu> to numer portu z tabeli „Porty” poniżej albo samo urządzenie,\n"
      "np. tolvek ";
  text += sys::kPortDevices.adapterExample;
  text +=
      " 19200 baza.txt;\n"
      "porty obecne w systemie pokazuje tolvek --list.\n"
      "\n"
      "Opcje stoją przed argumentami; pierwszy argument, który nie jest opcją,\n"
      "albo \"--\" kończy opcje (\"-1\" jest więc numerem portu, jak pod DOS-em).\n"
      "Każdą opcję podaje się raz; opcja z wartością może mieć postać --check=PLIK;\n"
      "nazwę kodowania można pisać wielkimi lub małymi literami, z myślnikiem lub bez\n"
      "(UTF-8, utf8, CP1250).\n"
      "  --com1 URZĄDZENIE ... --com4 URZĄDZENIE\n"
      "                 urządzenie portu 1..4,\n"
      "                 np. --com1 ";
  text += sys::kPortDevices.adapterExample;
  text +=
      " dla przejściówki USB\n"
      "  --encoding utf-8|cp1250\n"
      "                 plik zapisany w UTF-8 lub w stronie kodowej 1250 (Windows)\n"
      "                 jest przed wysłaniem zamieniany na stronę kodową 852;\n"
      "                 wiersz kończy też samo LF\n"
      "  --encoding cp852\n"
      "                 bajty pliku idą do kasy bez zmian, jak pod DOS-em,\n"
      "                 bez zgadywania; bez --encoding plik, który wygląda na UTF-8\n"
      "                 (także ze znacznikiem BOM lub z bajtami spoza UTF-8),\n"
      "                 stronę 1250, wiersze w różnych kodowaniach, wiersze\n"
      "                 z samym LF, CSV, pola w cudzysłowach arkusza albo plik\n"
      "                 z bajtami NUL, jest odrzucany, zanim cokolwiek zostanie\n"
      "                 wysłane\n"
      "  --unquote      plik z TAB między polami, w którym arkusz ujął pola\n"
      "                 w cudzysłowy (\"Sok \"\"Tymbark\"\"\" to Sok \"Tymbark\"): cudzysłowy\n"
      "                 są zdejmowane według reguł arkusza\n"
      "  --csv, --csv=\";\", --csv=\",\"\n"
      "                 plik CSV: pola rozdziela ; lub , (samo --csv zgaduje\n"
      "                 separator z pierwszych wierszy), cudzysłowy jak wyżej;\n"
      "                 pole 1 to nazwa, pole 2 litera stawki; łączy się z\n"
      "                 --encoding; komórka z podziałem wiersza jest odrzucana\n"
      "  --check PLIK   pokazuje, co dostałaby kasa (rekord w wierszu) i czego\n"
      "                 pilnować; nie otwiera portu; kod 0, gdy plik zostałby\n"
      "                 wysłany, 1, gdy nie (albo wyniku nie dało się zapisać);\n"
      "                 błąd odczytu pliku: kod jak przy wysyłaniu\n"
      "  --paced        każdy bajt czeka na takt zegara (ok. 18 bajtów na sekundę),\n"
      "                 jak pod DOS-em 5.0: dla kasy, która gubi bajty przy pełnej\n"
      "                 szybkości łącza\n"
      "  --list         porty szeregowe obecne w systemie, po jednym w wierszu,\n"
      "                 z opisem\n"
      "  -h, --help     ten opis\n"
      "  -V, --version  wersja programu\n"
      "\n"
      "Porty:\n";
  // Shows Options as they stand, so "--com1 X --help" lists X for port 1.
  for (uint8_t n = 1; n <= kPortCount; ++n) {
    text += "  ";
    text += static_cast<char>('0' + n);
    text += "  ";
    // Shown as every message shows a path: a control byte as "?".
    const std::string path = Utf8ToCp852(Options.ports[n - 1]).bytes;
    // Back to UTF-8, which WriteText expects; a character code page 852 lacks has turned into "?"
    // on the way.
    text += Cp852ToUtf8(reinterpret_cast<const uint8_t*>(path.data()), path.size());
    text += "\n";
  }
  text +=
      "Porty powyżej 4 nie istnieją, jak pod DOS-em.\n"
      "\n"
      "Nazwa pliku to cały trzeci argument, także ze spacjami (nazwę ze spacją\n"
      "podaj w cudzysłowie: \"cennik nowy.txt\"). Wiersze pliku kończy CR lub CR LF\n"
      "(z --encoding utf-8 lub cp1250 także samo LF), pole nazwy od litery stawki\n"
      "oddziela TAB (z --csv ; lub ,).\n"
      "\n"
      "Wiersz z przyczyną niepowodzenia idzie na standardowe wyjście błędów,\n"
      "pozostałe wiersze na standardowe wyjście.\n"
      "\n"
      "Kody zakończenia: 0 kasa przyjęła blok (także po jednym Ctrl-C w czasie\n"
      "wymiany), 1 nic nie wysłano (argumenty, plik, port), 2 nieudana wymiana\n"
      "z kasą (timeout, NAK, błędna odpowiedź), 255 Ctrl-C przed wymianą albo drugie\n"
      "Ctrl-C w czasie wymiany. Ctrl-C w czasie wymiany z kasą nie przerywa bloku:\n"
      "blok zostanie dokończony; drugie Ctrl-C przerywa natychmiast i podaje, ile\n"
      "bajtów bloku kasa otrzymała.\n";
  return WriteText(text.data(), text.size());
}

bool WriteVersion() {
  const std::string text = std::string("tolvek ") + TOLVEK_VERSION + "\n";
  return WriteText(text.data(), text.size());
}

void SetCommandTail(int count, const char* const* arguments) {
  // Ends the life of every view that TailArgument gave out before.
  Arguments.clear();
  Arguments.reserve(static_cast<size_t>(count));  // views into them stay where they are
  for (int k = 0; k < count; ++k) {
    Cp852Text converted = Utf8ToCp852(arguments[k]);
    const bool exact = !converted.lacking;
    // Both forms are held as the record's own strings, so `arguments` need not stay valid after
    // the call.
    Arguments.push_back(ArgumentRecord{std::move(converted.bytes), arguments[k], exact});
  }
}

// Finds the argument by the address of its bytes, not by their content, so two equal arguments
// stay apart. `name` must start where a TailArgument view starts; for a copy or a later start the
// result is false and nothing is changed.
bool ArgumentSource(TextView& name, std::string& utf8) {
  for (const ArgumentRecord& argument : Arguments) {
    if (name.bytes != reinterpret_cast<const uint8_t*>(argument.shown.data())) continue;
    // Sets the length to the whole argument again, up to 255 bytes, even if the caller had
    // shortened the view.
    name.length = static_cast<uint8_t>(argument.shown.size() < 255 ? argument.shown.size() : 255);
    // An argument with a character that code page 852 lacks still returns true but leaves `utf8`
    // empty, so the caller has to look at both.
    if (argument.exact)
      utf8 = argument.typed;
    else
      utf8.clear();
    return true;
  }
  return false;
}

uint8_t TailArgumentCount() {
  // Capped before the cast, as 256 arguments would otherwise count as 0.
  return static_cast<uint8_t>(Arguments.size() < 255 ? Arguments.size() : 255);
}

TextView TailArgument(uint8_t n) {
  // Arguments count from 1; 0 or a number past the last gives an empty text, not an error.
  if (n == 0 || n > TailArgumentCount()) return TextView{kNoBytes, 0};
  const std::string& shown = Arguments[n - 1u].shown;
  // A text holds 255 bytes; the whole argument stays here for opening the file.
  return TextView{reinterpret_cast<const uint8_t*>(shown.data()),
                  static_cast<uint8_t>(shown.size() < 255 ? shown.size() : 255)};
}

}  // namespace host
