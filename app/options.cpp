// The host program's command line: the options that come first, the port table, --help, and
// the DOS arguments as a code page 852 command tail.
#include <string.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "app/code_pages.h"
#include "platform/platform.h"
#include "tolvek_version.h"

namespace host {

namespace {

// The DOS arguments as the program reads them: the operator's arguments in code page 852,
// joined by blanks, each kept whole (no 127-byte DOS command tail on a host). For every byte,
// whether it stands for what was typed and where its character starts in `source`, the same
// arguments in UTF-8, so that the data file is opened under exactly the name typed.
struct TailRecord {
  std::string bytes;
  std::vector<bool> exact;
  std::vector<size_t> from;
  std::string source;
};
TailRecord Tail;

void Refuse(Text& message, TextView before, const char* utf8, TextView after) {
  Clear(message);
  Append(message, before);
  AppendConverted(message, utf8);
  Append(message, after);
}

// "--name VALUE" or "--name=VALUE"; `value` is null when the option is another one.
bool OptionWithValue(const char* name, int argc, const char* const* argv, int& i,
                     const char*& value, bool& missing) {
  const size_t length = strlen(name);
  const char* arg = argv[i];
  if (strncmp(arg, name, length) != 0) return false;
  if (arg[length] == '=') {
    value = arg + length + 1;
  } else if (arg[length] == 0) {
    if (i + 1 >= argc) {
      missing = true;
      return true;
    }
    value = argv[++i];
  } else {
    return false;
  }
  missing = value[0] == 0;
  return true;
}

}  // namespace

HostOptions Options;

void ResetOptions() {
  Options = HostOptions{};
  for (uint8_t n = 0; n < kPortCount; ++n) Options.ports[n] = sys::kPortDevices.ports[n];
  Options.paced = false;
  Options.encoding = Encoding::Guess;
  Options.checkOnly = false;
  SetLinkPorts(Options.ports);
  ConnectApplication();
}

OptionsOutcome ReadOptions(int argc, const char* const* argv, int& first, Text& message) {
  int i = 1;
  int checkFile = 0;
  for (; i < argc; ++i) {
    const char* arg = argv[i];
    if (strcmp(arg, "--") == 0) {
      ++i;
      break;
    }
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) return OptionsOutcome::Help;
    if (strcmp(arg, "--version") == 0 || strcmp(arg, "-V") == 0) return OptionsOutcome::Version;
    if (strncmp(arg, "--", 2) != 0) break;  // the first DOS argument ("-1" is a number)
    if (strcmp(arg, "--list") == 0) return OptionsOutcome::List;
    if (strcmp(arg, "--paced") == 0) {
      Options.paced = true;
      continue;
    }
    const char* value = nullptr;
    bool missing = false;
    if (OptionWithValue("--check", argc, argv, i, value, missing)) {
      if (missing) {
        Refuse(message, "Opcja --check wymaga nazwy pliku"_cp852, "", ""_cp852);
        return OptionsOutcome::Refused;
      }
      Options.checkOnly = true;
      checkFile = i;
      continue;
    }
    if (OptionWithValue("--encoding", argc, argv, i, value, missing)) {
      if (missing) {
        Refuse(message, "Opcja --encoding wymaga nazwy kodowania (utf-8 lub cp1250)"_cp852, "",
               ""_cp852);
        return OptionsOutcome::Refused;
      }
      if (strcmp(value, "utf-8") == 0 || strcmp(value, "utf8") == 0) {
        Options.encoding = Encoding::Utf8;
      } else if (strcmp(value, "cp1250") == 0) {
        Options.encoding = Encoding::Cp1250;
      } else if (strcmp(value, "cp852") == 0) {
        Options.encoding = Encoding::Cp852;
      } else {
        Refuse(message, "Nieznane kodowanie "_cp852, value,
               " (dozwolone: utf-8, cp1250, cp852)"_cp852);
        return OptionsOutcome::Refused;
      }
      continue;
    }
    bool port = false;
    for (uint8_t n = 1; n <= kPortCount && !port; ++n) {
      const char name[] = {'-', '-', 'c', 'o', 'm', static_cast<char>('0' + n), 0};
      if (!OptionWithValue(name, argc, argv, i, value, missing)) continue;
      port = true;
      if (missing) {
        Refuse(message, "Opcja "_cp852, name, " wymaga ścieżki urządzenia"_cp852);
        return OptionsOutcome::Refused;
      }
      if (strlen(value) >= kPathCapacity) {
        Refuse(message, "Zbyt długa ścieżka urządzenia w opcji "_cp852, name, ""_cp852);
        return OptionsOutcome::Refused;
      }
      Options.ports[n - 1] = value;
    }
    if (port) continue;
    Refuse(message, "Nieznana opcja "_cp852, arg, " (opcje pokazuje tolvek --help)"_cp852);
    return OptionsOutcome::Refused;
  }
  if (!Options.checkOnly) {
    first = i;
    return OptionsOutcome::Run;
  }
  if (i < argc) {
    Refuse(message, "Opcja --check przyjmuje tylko nazwę pliku, bez portu i szybkości: "_cp852,
           argv[i], ""_cp852);
    return OptionsOutcome::Refused;
  }
  first = checkFile;
  return OptionsOutcome::Check;
}

bool WriteHelp() {
  std::string text =
      "Użycie: tolvek [OPCJE] [--] <NrPortu> <SzybkoscTransmisji> <NazwaPliku>\n"
      "        tolvek [OPCJE] --check <NazwaPliku>\n"
      "\n"
      "Wysyła bazę nazw i stawek z pliku do kasy przez port szeregowy, tak jak\n"
      "tolvek.exe pod DOS-em: te same argumenty, komunikaty, bajty na łączu i kody\n"
      "wyjścia.\n"
      "\n"
      "<NrPortu> to numer portu z tabeli \"Porty\" poniżej albo samo urządzenie,\n"
      "np. tolvek ";
  text += sys::kPortDevices.adapterExample;
  text +=
      " 19200 baza.txt;\n"
      "porty obecne w systemie pokazuje tolvek --list.\n"
      "\n"
      "Opcje stoją przed argumentami; pierwszy argument, który nie jest opcją,\n"
      "albo \"--\" kończy opcje (\"-1\" jest więc numerem portu, jak pod DOS-em).\n"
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
      "                 bez zgadywania (bez --encoding plik, który wygląda na UTF-8,\n"
      "                 stronę 1250, wiersze z samym LF albo CSV, jest odrzucany,\n"
      "                 zanim cokolwiek zostanie wysłane)\n"
      "  --check PLIK   pokazuje, co dostałaby kasa (rekord w wierszu) i czego\n"
      "                 pilnować; nie otwiera portu; kod 0, gdy plik zostałby\n"
      "                 wysłany, 1, gdy nie\n"
      "  --paced        każdy bajt czeka na takt zegara (ok. 18 bajtów na sekundę),\n"
      "                 jak pod DOS-em 5.0: dla kasy, która gubi bajty przy pełnej\n"
      "                 szybkości łącza\n"
      "  --list         porty szeregowe obecne w systemie, po jednym w wierszu,\n"
      "                 z opisem\n"
      "  -h, --help     ten opis\n"
      "  -V, --version  wersja programu\n"
      "\n"
      "Porty:\n";
  for (uint8_t n = 1; n <= kPortCount; ++n) {
    text += "  ";
    text += static_cast<char>('0' + n);
    text += "  ";
    // Shown as every message shows a path: a control byte as "?".
    const std::string path = Utf8ToCp852(Options.ports[n - 1]).bytes;
    text += Cp852ToUtf8(reinterpret_cast<const uint8_t*>(path.data()), path.size());
    text += "\n";
  }
  text +=
      "Porty powyżej 4 nie istnieją, jak pod DOS-em.\n"
      "\n"
      "Nazwa pliku to cały trzeci argument; spacja rozdziela argumenty, więc nazwa\n"
      "nie może jej zawierać. Wiersze pliku kończy CR lub CR LF (z --encoding utf-8\n"
      "lub cp1250 także samo LF), pole nazwy od kodu stawki oddziela TAB.\n"
      "\n"
      "Wiersz z przyczyną niepowodzenia idzie na standardowe wyjście błędów,\n"
      "pozostałe wiersze na standardowe wyjście.\n"
      "\n"
      "Kody wyjścia: 0 kasa przyjęła blok (także po jednym Ctrl-C w czasie bloku),\n"
      "1 nic nie wysłano (argumenty, plik, port), 2 nieudana wymiana z kasą\n"
      "(timeout, NAK, błędna odpowiedź), 255 Ctrl-C przed blokiem albo drugie Ctrl-C\n"
      "w czasie bloku. Ctrl-C w czasie bloku nie przerywa go: blok zostanie\n"
      "dokończony; drugie Ctrl-C przerywa natychmiast i podaje, ile bajtów bloku\n"
      "kasa otrzymała.\n";
  return WriteText(text.data(), text.size());
}

bool WriteVersion() {
  const std::string text = std::string("tolvek ") + TOLVEK_VERSION + "\n";
  return WriteText(text.data(), text.size());
}

void SetCommandTail(int count, const char* const* arguments) {
  Tail = TailRecord{};
  for (int k = 0; k < count; ++k) {
    if (k > 0) Tail.source += ' ';
    Tail.source += arguments[k];
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(Tail.source.data());
  for (size_t at = 0; at < Tail.source.size();) {
    uint32_t cp = 0;
    size_t used = 1;
    uint8_t byte = '?';
    const bool exact =
        DecodeUtf8(bytes + at, Tail.source.size() - at, cp, used) == Utf8Step::Character &&
        Cp852FromCodePoint(cp, byte);
    Tail.bytes += static_cast<char>(exact ? byte : '?');
    Tail.exact.push_back(exact);
    Tail.from.push_back(at);
    at += used;
  }
}

bool ArgumentSource(TextView& name, std::string& utf8) {
  const auto* start = reinterpret_cast<const uint8_t*>(Tail.bytes.data());
  if (name.bytes < start || name.bytes + name.length > start + Tail.bytes.size()) return false;
  const size_t first = static_cast<size_t>(name.bytes - start);
  if (first > 0 && start[first - 1] > kBlank) return false;  // not where an argument starts
  size_t end = first;
  while (end < Tail.bytes.size() && start[end] > kBlank) ++end;
  name.length = static_cast<uint8_t>(end - first < 255 ? end - first : 255);
  for (size_t i = first; i < end; ++i)
    if (!Tail.exact[i]) {
      utf8.clear();
      return true;
    }
  const size_t sourceEnd = end < Tail.bytes.size() ? Tail.from[end] : Tail.source.size();
  utf8.assign(Tail.source, Tail.from[first], sourceEnd - Tail.from[first]);
  return true;
}

}  // namespace host

namespace host {

uint8_t TailArgumentCount() {
  const std::string& bytes = Tail.bytes;
  uint8_t count = 0;
  for (size_t i = 0; i < bytes.size() && count < 255; ++i)
    if (static_cast<uint8_t>(bytes[i]) > kBlank &&
        (i == 0 || static_cast<uint8_t>(bytes[i - 1]) <= kBlank))
      ++count;
  return count;
}

TextView TailArgument(uint8_t n) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(Tail.bytes.data());
  const size_t length = Tail.bytes.size();
  uint8_t count = 0;
  for (size_t i = 0; i < length; ++i) {
    if (bytes[i] > kBlank && (i == 0 || bytes[i - 1] <= kBlank) && ++count == n) {
      size_t end = i;
      while (end < length && bytes[end] > kBlank) ++end;
      // A text holds 255 bytes; the whole argument stays in the tail for opening the file.
      const size_t kept = end - i < 255 ? end - i : 255;
      return TextView{bytes + i, static_cast<uint8_t>(kept)};
    }
  }
  return TextView{bytes, 0};
}

}  // namespace host
