// Data files from spreadsheets (the rules are in spreadsheet.h): the fields of a file read with
// --unquote or --csv taken by the quoting rules and handed on as TAB lines, and the quoted
// fields of a file read without them found for the guess and --check.
#include "app/spreadsheet.h"

#include <string.h>

#include "app/operator_lines.h"

namespace host {

namespace {

constexpr uint8_t kQuote = '"';
// Bytes kept of field 1 and of field 2: a record line holds 255, so a longer field is cut by
// the record rules as it would be in a TAB file.
constexpr size_t kFieldKept = kTextCapacity;
// The most data held back while the separator is guessed.
constexpr size_t kGuessBytes = 16u << 10;

enum class FieldState : uint8_t {
  Start,      // nothing of the field yet
  Plain,      // a field that did not begin with a quote
  Quoted,     // inside the quotes
  QuoteSeen,  // a quote inside the quotes: doubled, or the closing one
};

struct ReaderRecord {
  SpreadsheetFindings found;
  char separator;    // the separator in use (TAB for --unquote), 0 until the first lines are in
  char given;        // --csv=; or --csv=,: the separator given
  std::string held;  // --csv: the first lines, held back until the separator is decided
  FieldState state;
  uint8_t field;  // the field being read, from 1 (counted up to 3)
  std::string name, rate;
  size_t lineBytes;   // bytes of the line read so far
  bool lastCr;        // the last byte ended a line at CR: an LF after it belongs to it
  uint32_t line;      // the line being read, from 1
  bool ended;         // the data has ended
  std::string lines;  // lines made, not handed over yet: lines[handed ..)
  size_t handed;
  Text scanned;  // without an option: the line as the record rules keep it
};
ReaderRecord Reader;

void Fault(SpreadsheetFault fault) {
  Reader.found.fault = fault;
  const bool ofFirstLines =
      fault == SpreadsheetFault::SeparatorUnknown || fault == SpreadsheetFault::SeparatorOther;
  Reader.found.faultLine = ofFirstLines ? 0 : Reader.line;
}

bool Faulty() {
  return Reader.found.fault != SpreadsheetFault::None;
}

// ---- Without an option: the quoted fields, found as the record rules split the line -------

// `field` in a spreadsheet's quotes: it begins and ends with a quote and every quote between
// them is doubled. `unquoted` is then the field as the quoting rules take it.
bool InQuotes(TextView field, std::string& unquoted) {
  if (field.length < 2 || field.bytes[0] != kQuote || field.bytes[field.length - 1] != kQuote)
    return false;
  unquoted.clear();
  for (uint8_t i = 1; i + 1 < field.length; ++i) {
    if (field.bytes[i] == kQuote) {
      if (i + 2 >= field.length || field.bytes[i + 1] != kQuote) return false;
      ++i;
    }
    unquoted += static_cast<char>(field.bytes[i]);
  }
  return true;
}

// The line's fields 1 and 2 as they stand between the TABs ("$" and all).
void ScanLine() {
  const TextView line = View(Reader.scanned);
  uint8_t start = 0;
  for (uint8_t field = 1; field <= 2; ++field) {
    uint8_t end = start;
    while (end < line.length && line.bytes[end] != kTab) ++end;
    std::string unquoted;
    if (InQuotes(TextView{line.bytes + start, static_cast<uint8_t>(end - start)}, unquoted))
      Reader.found.quoted.push_back({Reader.line, field, unquoted});
    if (end == line.length) break;  // no TAB after it: no field 2
    start = static_cast<uint8_t>(end + 1);
  }
  Clear(Reader.scanned);
  ++Reader.line;
}

void ScanByte(uint8_t byte) {
  if (Reader.lastCr) {
    Reader.lastCr = false;
    if (byte == kLf) return;
  }
  if (byte == kCr) {
    ScanLine();
    Reader.lineBytes = 0;
    Reader.lastCr = true;
    return;
  }
  ++Reader.lineBytes;
  AppendByte(Reader.scanned, byte);  // cut after 255 bytes, as the record rules cut it
}

// ---- With --unquote or --csv: the fields by the quoting rules, handed on as TAB lines -----

void Keep(uint8_t byte) {
  if (Reader.field > 2) return;
  if (byte == kTab) return Fault(SpreadsheetFault::TabInField);
  std::string& kept = Reader.field == 1 ? Reader.name : Reader.rate;
  if (kept.size() < kFieldKept) kept += static_cast<char>(byte);
}

void EndField() {
  if (Reader.field < 3) ++Reader.field;
  Reader.state = FieldState::Start;
}

// The line as a TAB file would hold it: field 1, and TAB and field 2 when there is a field 2.
void EndLine(bool lineEnd) {
  Reader.lines += Reader.name;
  if (Reader.field >= 2) Reader.lines += static_cast<char>(kTab) + Reader.rate;
  if (lineEnd) Reader.lines += "\r\n";
  Reader.name.clear();
  Reader.rate.clear();
  Reader.field = 1;
  Reader.state = FieldState::Start;
  Reader.lineBytes = 0;
  ++Reader.line;
}

void ReadByte(uint8_t byte) {
  if (Reader.lastCr) {
    Reader.lastCr = false;
    if (byte == kLf) return;
  }
  ++Reader.lineBytes;
  const bool lineEnd = byte == kCr;
  switch (Reader.state) {
    case FieldState::Start:
      if (byte == kQuote) {
        Reader.state = FieldState::Quoted;
        return;
      }
      Reader.state = FieldState::Plain;
      [[fallthrough]];
    case FieldState::Plain:
      break;
    case FieldState::Quoted:
      if (byte == kQuote)
        Reader.state = FieldState::QuoteSeen;
      else if (lineEnd || byte == kLf)
        Fault(SpreadsheetFault::BreakInQuotes);
      else
        Keep(byte);
      return;
    case FieldState::QuoteSeen:
      if (byte == kQuote) {
        Reader.state = FieldState::Quoted;
        Keep(kQuote);
        return;
      }
      if (!lineEnd && byte != static_cast<uint8_t>(Reader.separator))
        return Fault(SpreadsheetFault::AfterQuote);
      break;
  }
  if (lineEnd) {
    EndLine(true);
    Reader.lastCr = true;
  } else if (byte == static_cast<uint8_t>(Reader.separator)) {
    EndField();
  } else {
    Keep(byte);
  }
}

// Of ";" and ",", the one outside quotes in more of the first lines that hold anything; 0
// when neither is, or both are in as many. A quote opens a field at the line's start or after
// either of them. `tab`: a TAB outside quotes in them. `whole`: the data ended within them.
bool GuessSeparator(bool whole, char& separator, bool& tab, uint32_t& filled) {
  uint32_t semicolons = 0, commas = 0;
  filled = 0;
  bool quoted = false, fieldStart = true, semicolon = false, comma = false, anything = false;
  tab = false;
  const std::string& held = Reader.held;
  for (size_t i = 0; i <= held.size() && filled < kGuessLines; ++i) {
    const uint8_t byte = i < held.size() ? static_cast<uint8_t>(held[i]) : kCr;
    if (byte == kCr || byte == kLf) {
      if (i == held.size() && !whole) return false;  // the line goes on
      filled += anything;
      semicolons += anything && semicolon;
      commas += anything && comma;
      quoted = semicolon = comma = anything = false;
      fieldStart = true;
      continue;
    }
    if (byte != kBlank) anything = true;
    if (quoted) {
      if (byte == kQuote && i + 1 < held.size() && held[i + 1] == kQuote)
        ++i;  // a doubled quote
      else if (byte == kQuote)
        quoted = false;
      continue;
    }
    const bool separates = byte == ';' || byte == ',';
    if (byte == kTab) tab = true;
    if (byte == kQuote && fieldStart) quoted = true;
    if (byte == ';') semicolon = true;
    if (byte == ',') comma = true;
    fieldStart = separates;
  }
  if (filled < kGuessLines && !whole) return false;
  separator = semicolons > commas ? ';' : commas > semicolons ? ',' : 0;
  return true;
}

// The first lines' lines whose field 2, read with `separator` by the quoting rules, is one
// byte, as a rate code is.
uint32_t OneByteRates(char separator) {
  uint32_t rates = 0;
  uint8_t field = 1;
  size_t length = 0;
  bool quoted = false, fieldStart = true;
  const std::string& held = Reader.held;
  for (size_t i = 0; i < held.size(); ++i) {
    const uint8_t byte = static_cast<uint8_t>(held[i]);
    if (quoted) {
      if (byte != kQuote)
        ++length;
      else if (i + 1 < held.size() && held[i + 1] == kQuote) {
        ++i;  // a doubled quote: one byte of the field
        ++length;
      } else
        quoted = false;
      continue;
    }
    const bool lineEnd = byte == kCr || byte == kLf;
    if (lineEnd || byte == static_cast<uint8_t>(separator)) {
      rates += field == 2 && length == 1;
      field = lineEnd ? 1 : field < 3 ? field + 1 : 3;
      length = 0;
      fieldStart = true;
      continue;
    }
    if (byte == kQuote && fieldStart) quoted = true;
    length += !quoted;
    fieldStart = false;
  }
  return rates + (field == 2 && length == 1);
}

void Read(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count && !Faulty(); ++i) ReadByte(bytes[i]);
}

// --csv: once the first lines are in, the separator is guessed and they are read. A separator
// given that the first lines plainly do not use is refused: the other one is guessed, or
// neither is and only the other gives one of them a one-byte rate ("Chleb;A;3,50" read with ","
// is the name "Chleb;A;3" and the rate "5"). A TAB among them is left to the reading's refusal.
void Decide(bool whole) {
  char guessed = 0;
  bool tab = false;
  uint32_t filled = 0;
  if (!GuessSeparator(whole || Reader.held.size() >= kGuessBytes, guessed, tab, filled)) return;
  const char given = Reader.given;
  if (given == 0 && guessed == 0) {
    // As many lines with either (a ";" export with prices in decimal commas): the separator
    // that gives every first line but a header a one-byte rate, when the other gives none.
    const uint32_t bySemicolon = OneByteRates(';'), byComma = OneByteRates(',');
    if (bySemicolon >= 2 && bySemicolon + 1 >= filled && byComma == 0)
      guessed = ';';
    else if (byComma >= 2 && byComma + 1 >= filled && bySemicolon == 0)
      guessed = ',';
    else
      return Fault(SpreadsheetFault::SeparatorUnknown);
  }
  const char other = given == ';' ? ',' : ';';
  const bool otherRates =
      given != 0 && guessed == 0 && OneByteRates(given) == 0 && OneByteRates(other) > 0;
  if (given != 0 && (guessed == other || otherRates) && !tab)
    return Fault(SpreadsheetFault::SeparatorOther);
  const char separator = given != 0 ? given : guessed;
  Reader.separator = separator;
  Reader.found.separator = separator;
  const std::string held = std::move(Reader.held);
  Reader.held.clear();
  Read(reinterpret_cast<const uint8_t*>(held.data()), held.size());
}

}  // namespace

const char* SpreadsheetOption(SpreadsheetReading reading) {
  if (reading.kind == Spreadsheet::Unquote) return "--unquote";
  if (reading.kind != Spreadsheet::Csv) return "";
  if (reading.separator == ';') return "--csv=;";
  if (reading.separator == ',') return "--csv=,";
  return "--csv";
}

bool SpreadsheetOptionNamed(const char* arg, SpreadsheetReading& reading, bool& refused,
                            Text& message) {
  SpreadsheetReading named;
  if (strcmp(arg, "--unquote") == 0) {
    named.kind = Spreadsheet::Unquote;
  } else if (strcmp(arg, "--csv") == 0 || strncmp(arg, "--csv=", 6) == 0) {
    named.kind = Spreadsheet::Csv;
    const char* value = arg[5] == '=' ? arg + 6 : nullptr;
    if (value != nullptr) named.separator = value[0];
    if (value != nullptr && (strcmp(value, ";") != 0 && strcmp(value, ",") != 0)) {
      refused = true;
      Clear(message);
      Append(message, "Nieznany separator w opcji "_cp852);
      AppendConverted(message, arg);
      Append(message, " (dozwolone: --csv=\";\" albo --csv=\",\")"_cp852);
      return true;
    }
  } else {
    return false;
  }
  refused = reading.kind != Spreadsheet::Off && reading.kind != named.kind;
  if (refused) {
    Clear(message);
    Append(message,
           "Opcji --csv i --unquote nie podaje się razem: --csv sam zdejmuje"
           " cudzysłowy arkusza"_cp852);
  }
  reading = named;
  return true;
}

Guess SpreadsheetVerdict(Guess fromBytes) {
  const Spreadsheet kind = Reader.found.reading.kind;
  if (kind == Spreadsheet::Csv && fromBytes == Guess::Csv) return Guess::None;
  if (kind == Spreadsheet::Off && fromBytes == Guess::None && !Reader.found.quoted.empty())
    return Guess::Quoted;
  return fromBytes;
}

void StartSpreadsheet(SpreadsheetReading reading) {
  Reader = ReaderRecord{};
  Reader.found.reading = reading;
  Reader.field = 1;
  Reader.line = 1;
  if (reading.kind == Spreadsheet::Unquote) Reader.separator = static_cast<char>(kTab);
  if (reading.kind == Spreadsheet::Csv) Reader.given = reading.separator;
  Reader.found.separator = reading.kind == Spreadsheet::Csv ? reading.separator : 0;
}

bool SpreadsheetRewrites() {
  return Reader.found.reading.kind != Spreadsheet::Off;
}

void FeedSpreadsheet(const uint8_t* bytes, size_t count) {
  if (Reader.ended || Faulty()) return;
  if (!SpreadsheetRewrites()) {
    for (size_t i = 0; i < count; ++i) ScanByte(bytes[i]);
    return;
  }
  if (Reader.separator != 0) return Read(bytes, count);
  Reader.held.append(reinterpret_cast<const char*>(bytes), count);
  Decide(false);
}

void EndSpreadsheet() {
  if (Reader.ended) return;
  if (!SpreadsheetRewrites()) {
    if (Reader.lineBytes > 0) ScanLine();
  } else {
    if (!Faulty() && Reader.separator == 0) Decide(true);
    if (!Faulty() && Reader.state == FieldState::Quoted) Fault(SpreadsheetFault::BreakInQuotes);
    if (!Faulty() && Reader.lineBytes > 0) EndLine(false);
  }
  Reader.ended = true;
}

size_t TakeSpreadsheetLines(uint8_t* buffer, size_t size) {
  const size_t left = Reader.lines.size() - Reader.handed;
  const size_t count = left < size ? left : size;
  memcpy(buffer, Reader.lines.data() + Reader.handed, count);
  Reader.handed += count;
  if (Reader.handed == Reader.lines.size()) {
    Reader.lines.clear();
    Reader.handed = 0;
  }
  return count;
}

bool SpreadsheetDone() {
  return Reader.lines.empty() && (Reader.ended || Faulty());
}

bool SpreadsheetFaultFound() {
  return Reader.lines.empty() && Faulty();
}

void WriteSpreadsheetFaultLine(Text& line, TextView name) {
  struct Wording {
    SpreadsheetFault fault;
    TextView text;
  };
  static constexpr Wording kWordings[] = {
      {SpreadsheetFault::SeparatorUnknown,
       ": z pierwszych wierszy nie wynika, czy pola rozdziela ; czy ,: użyj --csv=\";\" albo"
       " --csv=\",\""_cp852},
      {SpreadsheetFault::BreakInQuotes,
       ": pole w cudzysłowie nie kończy się w tym wierszu (komórka arkusza z podziałem"
       " wiersza?): usuń podział z komórki"_cp852},
      {SpreadsheetFault::AfterQuote,
       ": po cudzysłowie zamykającym pole stoi coś innego niż separator: popraw ten"
       " wiersz"_cp852},
  };
  const SpreadsheetFindings& found = Reader.found;
  Clear(line);
  Append(line, "Plik "_cp852);
  Append(line, name);
  if (found.faultLine != 0) {
    Append(line, ", wiersz "_cp852);
    AppendDecimal(line, static_cast<int32_t>(found.faultLine));
  }
  for (const Wording& wording : kWordings)
    if (wording.fault == found.fault) Append(line, wording.text);
  if (found.fault == SpreadsheetFault::SeparatorOther)
    Append(line, found.reading.separator == ','
                     ? ": pola w pierwszych wierszach rozdziela ; a nie ,: użyj --csv=\";\""_cp852
                     : ": pola w pierwszych wierszach rozdziela , a nie ;: użyj --csv=\",\""_cp852);
  if (found.fault == SpreadsheetFault::TabInField)
    Append(line, found.reading.kind == Spreadsheet::Csv
                     ? ": nazwa lub stawka zawiera TAB: usuń go (plik z TAB między polami"
                       " czyta się bez --csv)"_cp852
                     : ": nazwa lub stawka w cudzysłowie zawiera TAB: usuń go"_cp852);
}

void AppendQuotedWords(Text& line) {
  Append(line, " ma pola w cudzysłowach arkusza (pierwsze w wierszu "_cp852);
  AppendDecimal(line, static_cast<int32_t>(
                          Reader.found.quoted.empty() ? 0 : Reader.found.quoted.front().line));
  Append(line, "): użyj --unquote, aby je zdjąć"_cp852);
}

const SpreadsheetFindings& SpreadsheetFound() {
  return Reader.found;
}

}  // namespace host
