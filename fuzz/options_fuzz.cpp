// Fuzz target: the host program's options (app/options.cpp, ReadOptions), checked against a
// reading of the option grammar that --help describes: options before the DOS arguments, the
// first argument that is no option or "--" ending them ("-1" is a port number); each option
// once; --name VALUE or --name=VALUE, an empty value missing; an encoding's name in any letter
// case with the dash between its letters and digits optional; a device path under 4096 bytes;
// --list alone; --check with its file and nothing after it. What is accepted is what the run
// then uses (the ports, pacing, encoding, the first DOS argument, the file to check); what is
// refused is refused with the line that names the mistake.
//
// Input: the arguments, one a line; an argument that begins with a byte below 0x10 is a word of
// the grammar (kWords) followed by the rest of its bytes. No settings.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/options.h"
#include "fuzz/check.h"
#include "fuzz/memory_os.h"

namespace {

using fuzzcheck::Finding;
using fuzzcheck::Printable;
using host::Encoding;
using host::OptionsOutcome;
using host::Spreadsheet;

const char* const kWords[16] = {
    "--com1", "--com4=", "--paced",   "--list", "--check", "--check=", "--encoding", "--encoding=",
    "--",     "-h",      "--version", "utf-8",  "cP-1250", "CP852",    "--com",      "-V"};

struct Expected {
  OptionsOutcome outcome = OptionsOutcome::Run;
  std::string refusal;  // a part of the refusal's line (ASCII)
  int first = 0;
  std::optional<std::string> ports[4];
  bool paced = false;
  Encoding encoding = Encoding::Guess;
  host::SpreadsheetReading reading;
  std::optional<std::string> checkFile;
};

std::optional<Encoding> EncodingNamed(const std::string& value) {
  std::string lower;
  for (char c : value) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (const auto& [name, encoding] :
       {std::pair{"utf", Encoding::Utf8}, {"cp", Encoding::Cp1250}, {"cp", Encoding::Cp852}}) {
    const std::string digits = encoding == Encoding::Utf8     ? "8"
                               : encoding == Encoding::Cp1250 ? "1250"
                                                              : "852";
    if (lower == name + digits || lower == name + ("-" + digits)) return encoding;
  }
  return std::nullopt;
}

Expected Read(const std::vector<std::string>& args) {
  Expected e;
  const auto refuse = [&](const std::string& part) {
    e.outcome = OptionsOutcome::Refused;
    e.refusal = part;
    return e;
  };
  std::set<std::string> given;
  size_t i = 1;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--help" || a == "-h") return e.outcome = OptionsOutcome::Help, e;
    if (a == "--version" || a == "-V") return e.outcome = OptionsOutcome::Version, e;
    if (a.rfind("--", 0) != 0) break;
    std::string option = a;
    if (a == "--list" || a == "--paced") {
      if (a == "--paced") e.paced = true;
    } else if (a == "--unquote" || a == "--csv" || a.rfind("--csv=", 0) == 0) {
      // The spreadsheet's reading: --csv=; or --csv=, names the separator; --csv and
      // --unquote exclude each other, and either is given once.
      const Spreadsheet kind = a == "--unquote" ? Spreadsheet::Unquote : Spreadsheet::Csv;
      char separator = 0;
      if (a.size() > 5 && a[5] == '=') {
        const std::string named = a.substr(6);
        if (named != ";" && named != ",") return refuse("Nieznany separator w opcji ");
        separator = named[0];
      }
      if (e.reading.kind != Spreadsheet::Off && e.reading.kind != kind)
        return refuse("Opcji --csv i --unquote nie podaje");
      e.reading = {kind, separator};
      if (!given.insert("spreadsheet").second)
        return refuse("Opcja " + a.substr(0, a.find('=')) + " podana dwa razy");
      continue;
    } else {
      std::optional<std::string> value;
      bool found = false;
      for (const char* name : {"--check", "--encoding", "--com1", "--com2", "--com3", "--com4"}) {
        const std::string n = name;
        if (a == n) {
          found = true;
          option = n;
          if (i + 1 < args.size()) value = args[++i];
        } else if (a.rfind(n + "=", 0) == 0) {
          found = true;
          option = n;
          value = a.substr(n.size() + 1);
        }
        if (found) break;
      }
      if (!found) return refuse("Nieznana opcja " + a);
      const bool missing = !value || value->empty();
      if (option == "--check") {
        if (missing) return refuse("Opcja --check wymaga nazwy pliku");
        e.checkFile = *value;
      } else if (option == "--encoding") {
        if (missing) return refuse("Opcja --encoding wymaga nazwy kodowania");
        const std::optional<Encoding> encoding = EncodingNamed(*value);
        if (!encoding) return refuse("Nieznane kodowanie " + *value);
        e.encoding = *encoding;
      } else {
        if (missing) return refuse("Opcja " + option + " wymaga ");
        if (value->size() >= 4096) return refuse("Zbyt d");
        e.ports[option[5] - '1'] = *value;
      }
    }
    if (!given.insert(option).second) return refuse("Opcja " + option + " podana dwa razy");
  }
  if (given.count("--list")) {
    if (given.size() > 1 || i < args.size())
      return refuse("Opcja --list nie przyjmuje innych argument");
    return e.outcome = OptionsOutcome::List, e;
  }
  if (!e.checkFile) {
    e.first = static_cast<int>(i);
    return e;
  }
  if (i < args.size()) return refuse("Opcja --check przyjmuje tylko nazw");
  return e.outcome = OptionsOutcome::Check, e;
}

std::string Shown(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += " \"" + Printable(a) + "\"";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = {"tolvek"};
  std::string current;
  for (size_t k = 0; k <= size; ++k) {
    if (k == size || data[k] == '\n' || data[k] == 0) {
      if (!current.empty() && static_cast<uint8_t>(current[0]) < 0x10)
        current = kWords[static_cast<uint8_t>(current[0])] + current.substr(1);
      // A device path of 4096 bytes or more, from a short input.
      if (current.size() > 1 && current.back() == '\x7F')
        current = current.substr(0, current.size() - 1) + std::string(4090, 'd');
      if (k < size || !current.empty()) args.push_back(current);
      current.clear();
      if (args.size() > 16) break;
    } else {
      current += static_cast<char>(data[k]);
    }
  }
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());

  memos::Reset();
  host::ResetOptions();
  const char* defaults[4];
  for (int n = 0; n < 4; ++n) defaults[n] = host::Options.ports[n];
  int first = -1;
  Text message;
  Clear(message);
  const OptionsOutcome got =
      host::ReadOptions(static_cast<int>(argv.size()), argv.data(), first, message);
  const Expected e = Read(args);
  const std::string what = " for" + Shown(args);
  if (got != e.outcome)
    Finding("outcome " + std::to_string(static_cast<int>(got)) + ", expected " +
            std::to_string(static_cast<int>(e.outcome)) +
            (got == OptionsOutcome::Refused
                 ? " (\"" +
                       Printable(std::string(reinterpret_cast<const char*>(message.bytes),
                                             message.length)) +
                       "\")"
                 : "") +
            what);
  if (got == OptionsOutcome::Refused) {
    // The refusal's line names the mistake (its ASCII part: the Polish letters are code page
    // 852 bytes there, and a path cut at the line's 255 bytes).
    const std::string line(reinterpret_cast<const char*>(message.bytes), message.length);
    bool plain = e.refusal.size() < 200;
    for (char c : e.refusal) plain = plain && c >= 0x20 && c < 0x7F;
    const std::string part = plain ? e.refusal : e.refusal.substr(0, 12);
    if (plain ? line.find(part) == std::string::npos : line.rfind(part, 0) != 0)
      Finding("refusal \"" + Printable(line) + "\", expected one with \"" + Printable(part) + "\"" +
              what);
    return 0;
  }
  if (got == OptionsOutcome::Run && first != e.first)
    Finding("the DOS arguments from " + std::to_string(first) + ", expected " +
            std::to_string(e.first) + what);
  if (got != OptionsOutcome::Run && got != OptionsOutcome::Check) return 0;
  for (int n = 0; n < 4; ++n) {
    const std::string device = host::Options.ports[n];
    const std::string expected = e.ports[n] ? *e.ports[n] : std::string(defaults[n]);
    if (device != expected)
      Finding("port " + std::to_string(n + 1) + " is \"" + Printable(device) + "\", expected \"" +
              Printable(expected) + "\"" + what);
  }
  if (host::Options.paced != e.paced) Finding("pacing not as given" + what);
  if (host::Options.encoding != e.encoding) Finding("encoding not as given" + what);
  if (host::Options.reading.kind != e.reading.kind ||
      host::Options.reading.separator != e.reading.separator)
    Finding("the spreadsheet's reading not as given" + what);
  if (got == OptionsOutcome::Check &&
      (!host::Options.checkOnly || host::Options.checkFile != *e.checkFile))
    Finding("the file to check is not the one given" + what);
  if (got == OptionsOutcome::Run && host::Options.checkOnly)
    Finding("a run that only checks" + what);
  return 0;
}
