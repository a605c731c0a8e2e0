// The host program's command line: the options that come first, the port table, --help, and
// the DOS arguments as a code page 852 command tail.
#include <string.h>

#include <string>

#include "platform/host/code_pages.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "tolvek_version.h"

namespace host {

namespace {

// Must fit in a `uint8_t`, because the tail's length and the loops over it use that type.
constexpr uint8_t kTailCapacity = 127;  // a DOS command tail

// `exact[i]` belongs to `bytes[i]`, so both are written at the same index before `length` grows.
// Only the first `length` entries count.
struct TailRecord {
  uint8_t bytes[kTailCapacity];
  bool exact[kTailCapacity];
  uint8_t length;
};
// Filled by `SetCommandTail` and read by `ArgumentCount`, `Argument` and `TailViewExact`. Views
// returned by `Argument` point into it, so filling it again changes the text under them.
TailRecord Tail;

// `before` and `after` are appended as they are, so they must already be in code page 852; only
// `utf8`, which carries text from the command line, is converted.
void Refuse(Text& message, TextView before, const char* utf8, TextView after) {
  Clear(message);
  Append(message, before);
  AppendConverted(message, utf8);
  Append(message, after);
}

// "--name VALUE" or "--name=VALUE"; `value` is null when the option is another one.
bool OptionWithValue(const char* name, int argc, const char* const* argv, int& i,
                     const char*& value, bool& missing) {
  // Comparing only the prefix leaves the next character to decide: for "--com1", "--com1=X" and
  // "--com1" match, while "--com12" returns false with `i` unmoved, so another name can be tried.
  const size_t length = strlen(name);
  const char* arg = argv[i];
  if (strncmp(arg, name, length) != 0) return false;
  if (arg[length] == '=') {
    value = arg + length + 1;
  } else if (arg[length] == 0) {
    if (i + 1 >= argc) {
      // `value` is still null here, so callers must test `missing` before they read it.
      missing = true;
      return true;
    }
    // Moves `i` onto the value, so the caller's own `++i` then steps past both. The next argument
    // is taken whatever it looks like, even if it starts with "--".
    value = argv[++i];
  } else {
    return false;
  }
  // An empty value ("--com1=" or an empty next argument) counts as missing too.
  missing = value[0] == 0;
  return true;
}

}  // namespace

HostOptions Options;

// `ReadOptions` changes only what the command line names, so the defaults have to be in place
// before it runs.
void ResetOptions() {
  Options = HostOptions{};
  for (uint8_t n = 0; n < kPortCount; ++n) Options.ports[n] = sys::kPortDevices.ports[n];
  Options.paced = false;
  Options.encoding = Encoding::Cp852;
}

// Options take effect from left to right, a later one replacing an earlier one. `first` is set
// only for `Run` and `message` only for `Refused`. With "tolvek --com1 /dev/ttyUSB0 -- 1 19200
// baza.txt", `first` becomes 4, the index of "1"; it equals `argc` when nothing follows the
// options.
OptionsOutcome ReadOptions(int argc, const char* const* argv, int& first, Text& message) {
  int i = 1;
  for (; i < argc; ++i) {
    const char* arg = argv[i];
    // Tested before the prefix check below, which "--" would pass, ending up refused as an unknown
    // option.
    if (strcmp(arg, "--") == 0) {
      ++i;
      break;
    }
    if (strncmp(arg, "--", 2) != 0) break;  // the first DOS argument ("-1" is a number)
    // Returns at once, so the options after it are neither checked nor applied.
    if (strcmp(arg, "--help") == 0) return OptionsOutcome::Help;
    if (strcmp(arg, "--version") == 0) return OptionsOutcome::Version;
    if (strcmp(arg, "--list") == 0) return OptionsOutcome::List;
    if (strcmp(arg, "--paced") == 0) {
      Options.paced = true;
      continue;
    }
    const char* value = nullptr;
    bool missing = false;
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
    // The loop must stop at the first match: `i` may by then stand on the value, which would
    // otherwise be tested as an option name itself.
    for (uint8_t n = 1; n <= kPortCount && !port; ++n) {
      // One digit is built from `n`, so this works only while `kPortCount` is at most 9.
      const char name[] = {'-', '-', 'c', 'o', 'm', static_cast<char>('0' + n), 0};
      if (!OptionWithValue(name, argc, argv, i, value, missing)) continue;
      port = true;
      if (missing) {
        Refuse(message, "Opcja "_cp852, name, " wymaga ścieżki urządzenia"_cp852);
        return OptionsOutcome::Refused;
      }
      // Equality is refused as well, so an accepted path fits in `kPathCapacity` bytes together
      // with its terminating zero.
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
  first = i;
  return OptionsOutcome::Run;
}

// The port table shows `Options` as it stands: "--com1 X --help" lists X for port 1, while "--help
// --com1 X" still lists the default.
void WriteHelp() {
  std::string text =
      "Użycie: tolvek [OPCJE] [--] <NrPortu> <SzybkoscTransmisji> <NazwaPliku>\n"
      "\n"
      "Wysyła bazę nazw i stawek z pliku do kasy przez port szeregowy, tak jak tolvek.exe\n"
      "pod DOS-em: te same argumenty, komunikaty, bajty na łączu i kody wyjścia.\n"
      "\n"
      "<NrPortu> to numer portu z tabeli \"Porty\" poniżej albo samo urządzenie, np.\n"
      "tolvek ";
  text += sys::kPortDevices.adapterExample;
  text +=
      " 19200 baza.txt; porty obecne w systemie pokazuje tolvek --list.\n"
      "\n"
      "Opcje stoją przed argumentami; pierwszy argument, który nie jest opcją, albo \"--\"\n"
      "kończy opcje (\"-1\" jest więc numerem portu, jak pod DOS-em).\n"
      "  --com1 URZĄDZENIE ... --com4 URZĄDZENIE\n"
      "                 urządzenie portu 1..4, np. --com1 ";
  text += sys::kPortDevices.adapterExample;
  text +=
      " dla przejściówki USB\n"
      "  --encoding utf-8|cp1250\n"
      "                 plik zapisany w UTF-8 lub w stronie kodowej 1250 (Windows) jest przed\n"
      "                 wysłaniem zamieniany na stronę kodową 852; bez tej opcji bajty pliku\n"
      "                 idą do kasy bez zmian, jak pod DOS-em\n"
      "  --paced        każdy bajt czeka na takt zegara (ok. 18 bajtów na sekundę), jak pod\n"
      "                 DOS-em 5.0: dla kasy, która gubi bajty przy pełnej szybkości łącza\n"
      "  --list         porty szeregowe obecne w systemie, po jednym w wierszu, z opisem\n"
      "  --help         ten opis\n"
      "  --version      wersja programu\n"
      "\n"
      "Porty:\n";
  for (uint8_t n = 1; n <= kPortCount; ++n) {
    text += "  ";
    text += static_cast<char>('0' + n);
    text += "  ";
    text += Options.ports[n - 1];
    text += "\n";
  }
  text +=
      "Porty powyżej 4 nie istnieją, jak pod DOS-em.\n"
      "\n"
      "Nazwa pliku to pierwsze 79 bajtów trzeciego argumentu (jak pod DOS-em); spacja\n"
      "rozdziela argumenty, więc nazwa nie może jej zawierać. Wiersze pliku kończy CR lub\n"
      "CR LF, pole nazwy od kodu stawki oddziela TAB.\n"
      "\n"
      "Kody wyjścia: 0 kasa przyjęła blok (także po jednym Ctrl-C w czasie bloku),\n"
      "1 nic nie wysłano (argumenty, plik, port), 2 nieudana wymiana z kasą (timeout,\n"
      "NAK, błędna odpowiedź), 255 Ctrl-C przed blokiem albo drugie Ctrl-C w czasie bloku.\n"
      "Ctrl-C w czasie bloku nie przerywa go: blok zostanie dokończony; drugie Ctrl-C\n"
      "przerywa natychmiast i podaje, ile bajtów bloku kasa otrzymała.\n";
  sys::WriteOutput(text.data(), text.size());
}

void WriteVersion() {
  const std::string text = std::string("tolvek ") + TOLVEK_VERSION + "\n";
  sys::WriteOutput(text.data(), text.size());
}

// Joins the arguments with single spaces, so their boundaries are lost: one that contains a space
// is later read as two, and an empty one disappears. Whatever exceeds 127 bytes is dropped without
// a report.
void SetCommandTail(int count, const char* const* arguments) {
  Tail = TailRecord{};
  for (int k = 0; k < count; ++k) {
    // Conversion comes before the length limit, so the limit counts code page 852 bytes and not
    // UTF-8 ones.
    const Cp852Text argument = Utf8ToCp852(arguments[k]);
    if (k > 0 && Tail.length < kTailCapacity) {
      // The separator is not converted from anything, so it is marked exact.
      Tail.exact[Tail.length] = true;
      Tail.bytes[Tail.length++] = ' ';
    }
    for (size_t i = 0; i < argument.bytes.size() && Tail.length < kTailCapacity; ++i) {
      Tail.exact[Tail.length] = argument.exact[i];
      Tail.bytes[Tail.length++] = static_cast<uint8_t>(argument.bytes[i]);
    }
  }
}

// True when no byte of `name` came out of the conversion marked inexact. The flags are found by
// the view's position in `Tail`, so `name` must be a view into it, not a copy of the text.
bool TailViewExact(TextView name) {
  const uint8_t* start = Tail.bytes;
  // Text outside the tail has no flags and counts as exact.
  if (name.bytes < start || name.bytes + name.length > start + Tail.length) return true;
  const size_t first = static_cast<size_t>(name.bytes - start);
  for (size_t i = first; i < first + name.length; ++i)
    if (!Tail.exact[i]) return false;
  return true;
}

}  // namespace host

namespace platform {

// Counts word starts: a byte above 0x20 that is first or follows one of 0x20 or less. Runs of
// spaces therefore add nothing, and bytes from 0x80 up belong to words because they are unsigned.
uint8_t ArgumentCount() {
  uint8_t count = 0;
  for (uint8_t i = 0; i < host::Tail.length; ++i)
    if (host::Tail.bytes[i] > 0x20 && (i == 0 || host::Tail.bytes[i - 1] <= 0x20)) ++count;
  return count;
}

// Numbers arguments from 1, by the same word rule as `ArgumentCount`. In "1 19200 baza.txt", `n` =
// 2 starts at index 2 and ends before 7, giving a view of 5 bytes. The view is not
// zero-terminated.
TextView Argument(uint8_t n) {
  const uint8_t* bytes = host::Tail.bytes;
  const uint8_t length = host::Tail.length;
  uint8_t count = 0;
  for (uint8_t i = 0; i < length; ++i) {
    if (bytes[i] > 0x20 && (i == 0 || bytes[i - 1] <= 0x20) && ++count == n) {
      uint8_t end = i;
      while (end < length && bytes[end] > 0x20) ++end;
      return TextView{bytes + i, static_cast<uint8_t>(end - i)};
    }
  }
  // For 0 or a number past the last argument the view is empty, but its pointer is still valid.
  return TextView{bytes, 0};
}

}  // namespace platform
