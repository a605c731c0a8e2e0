// tolvek --check FILE: the data file read by the run's own record block builder, with the same
// rules and encodings, and shown as the register would receive it, one record a line, then
// what a careful operator should know before sending it. No device is opened. Declared in
// app/check.h: CheckDataFile (called from app/host_main.cpp) and ReadForCheck (the same
// reading as data).
#include "app/check.h"

#include "app/code_pages.h"
#include "app/data_file.h"
#include "app/operator_lines.h"
#include "app/program.h"
#include "platform/platform.h"
#include "protocol/protocol.h"
#include "run/run.h"
#include "text/cp852_utf8.h"

namespace host {

namespace {

constexpr uint8_t kNul = 0x00;

using cp852::IsControl;

// What the record block does not show of a line.
struct LineSeen {
  uint8_t nameLength;
  std::string lost;  // the bytes of the name beyond kNameWidth (code page 852)
  bool rateField;
  std::string rate;      // the whole rate field
  bool full;             // the line filled a text: what followed it was skipped
  std::string controls;  // the control bytes among the kNameWidth of the name, each once
  bool empty;            // the line holds nothing
};

struct CheckRecord {
  std::vector<LineSeen> seen;
  bool outputLost;  // a line could not be written: the check is no success
  bool nulSeen;     // a NUL byte: no text file
  bool escStop;     // the builder stopped on the last line read: it would send ESC
  TextView fileName;
};
CheckRecord Check;
// What the check found; written as --check's listing unless ReadForCheck wants it as data.
CheckReport Found;
bool ListingWanted = true;

void Observe(const Text& read) {
  const TextView line = View(read);
  const TextView name = GetField(line, 1);
  const TextView rate = GetField(line, 2);
  LineSeen seen{};
  seen.nameLength = name.length;
  if (name.length > kNameWidth)
    seen.lost.assign(reinterpret_cast<const char*>(name.bytes) + kNameWidth,
                     name.length - kNameWidth);
  seen.rateField = rate.length > 0;
  seen.rate.assign(reinterpret_cast<const char*>(rate.bytes), rate.length);
  seen.full = line.length == 255;
  seen.empty = line.length == 0;
  for (uint8_t i = 0; i < name.length && i < kNameWidth; ++i)
    if (IsControl(name.bytes[i]) &&
        seen.controls.find(static_cast<char>(name.bytes[i])) == std::string::npos)
      seen.controls += static_cast<char>(name.bytes[i]);
  for (uint8_t i = 0; i < line.length; ++i)
    if (line.bytes[i] == kNul) Check.nulSeen = true;
  Check.seen.push_back(seen);
}

std::string Utf8(const uint8_t* bytes, size_t count) {
  return Cp852ToUtf8(bytes, count);
}

std::string Utf8(const std::string& cp852) {
  return Utf8(reinterpret_cast<const uint8_t*>(cp852.data()), cp852.size());
}

std::string Utf8(const Text& text) {
  return Utf8(text.bytes, text.length);
}

std::string Hex(uint8_t byte) {
  static const char kHex[] = "0123456789ABCDEF";
  return std::string("0x") + kHex[byte >> 4] + kHex[byte & 15];
}

// The rate byte as it can be read: the character and its value.
std::string ShownRate(uint8_t rate) {
  std::string shown;
  if (rate == kBlank)
    shown = "spacja ";
  else if (!IsControl(rate))
    shown = Utf8(&rate, 1) + " ";
  return shown + Hex(rate);
}

// The kNameWidth bytes of a name, with the blanks that fill it up shown as "·".
std::string ShownName(const uint8_t* name, uint8_t nameLength) {
  const uint8_t used = nameLength < kNameWidth ? nameLength : kNameWidth;
  std::string shown = "[" + Utf8(name, used);
  for (uint8_t i = used; i < kNameWidth; ++i) shown += "·";
  return shown + "]";
}

// The bytes of a name, as the check's lines say it.
std::string NameWidth() {
  return std::to_string(kNameWidth);
}

void Put(const std::string& line) {
  if (!ListingWanted) return;
  const std::string whole = line + "\n";
  if (!Check.outputLost && !WriteText(whole.data(), whole.size())) Check.outputLost = true;
}

void Note(const std::string& text) {
  Found.notes.push_back(text);
}

void NoteWarnings(size_t record, const LineSeen& seen) {
  const std::string where = "wiersz " + std::to_string(record + 1) + ": ";
  const uint8_t sent = SendBuffer[record * kRecordSize];
  if (seen.nameLength > kNameWidth)
    Note(where + "nazwa dłuższa niż " + NameWidth() + " bajtów, obcięto \"" + Utf8(seen.lost) +
         "\"");
  if (seen.nameLength == 0) Note(where + "pusta nazwa: kasa dostałaby " + NameWidth() + " spacji");
  if (!seen.controls.empty()) {
    std::string values;
    for (char c : seen.controls) values += (values.empty() ? "" : ", ") + Hex(c);
    Note(where + "nazwa zawiera bajty sterujące (" + values + "): kasa dostałaby je bez zmian");
  }
  if (!seen.rateField && seen.full)
    Note(where +
         "wiersz ma 255 bajtów lub więcej, a w pierwszych 255 nie ma pola stawki: "
         "dalsze bajty są pomijane, zamiast stawki idzie " +
         ShownRate(sent));
  else if (!seen.rateField)
    Note(where + "brak pola stawki: zamiast niej idzie " + ShownRate(sent));
  if (seen.rate.size() > 1 && record == 0)
    Note(where + "wygląda na nagłówek kolumn (stawka \"" + Utf8(seen.rate) +
         "\"): kasa dostałaby go jako rekord 1 ze stawką " + ShownRate(sent) + "; usuń go z pliku");
  else if (seen.rate.size() > 1)
    Note(where + "pole stawki ma więcej niż jeden bajt (\"" + Utf8(seen.rate) +
         "\"): idzie tylko pierwszy, " + ShownRate(sent));
  if (seen.rateField && IsControl(sent)) Note(where + "stawka to bajt sterujący " + Hex(sent));
  // Read without --unquote: the field as the quoting rules would take it.
  const std::vector<QuotedField>& fields = SpreadsheetFound().quoted;
  for (size_t i = 0; i < fields.size(); ++i) {
    const QuotedField& quoted = fields[i];
    if (quoted.line != record + 1) continue;
    const TextView bytes{reinterpret_cast<const uint8_t*>(quoted.unquoted.data()),
                         static_cast<uint8_t>(quoted.unquoted.size())};
    const TextView name = GetField(bytes, 1);  // as the record rules take a name
    const std::string shown = quoted.field == 1
                                  ? ShownName(name.bytes, name.length)
                                  : ShownRate(bytes.length > 0 ? bytes.bytes[0] : kBlank);
    Found.quotedNotes.push_back({Found.notes.size(), i, shown});
    Note(where + (quoted.field == 1 ? "nazwa" : "stawka") +
         " w cudzysłowach arkusza, z --unquote: " + shown);
  }
}

// The listing of what was found: the records, the notes and the verdict.
void PutListing() {
  if (!Found.records.empty())
    Put("  nr  stawka       nazwa (" + NameWidth() + " bajtów, · to spacja dopełnienia)");
  for (const CheckedRecord& record : Found.records) {
    size_t width = 0;  // characters of the rate column
    for (char c : record.rate) width += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
    Put(std::string(record.number.size() < 4 ? 4 - record.number.size() : 0, ' ') + record.number +
        "  " + record.rate + std::string(width < 13 ? 13 - width : 1, ' ') + record.name);
  }
  for (const std::string& note : Found.notes) Put("Uwaga: " + note);
  Put(Found.verdict);
}

// The records laid down, the notes and the verdict, found and then listed; `stopStatus`: the
// run's status when the builder stopped on the file, 0 when it built the block. Returns the
// check's status.
uint8_t Report(size_t records, uint8_t stopStatus, bool tooManyRecords = false) {
  Found.refused = stopStatus != 0;
  for (size_t r = 0; r < records; ++r) {
    const uint8_t* record = SendBuffer + r * kRecordSize;
    Found.records.push_back({std::to_string(r + 1), ShownRate(record[0]),
                             ShownName(record + 1, Check.seen[r].nameLength), record[0]});
  }
  if (Check.nulSeen) Note("plik zawiera bajty NUL: to nie jest plik tekstowy");
  for (size_t r = 0; r < records; ++r) NoteWarnings(r, Check.seen[r]);
  if (Check.escStop)  // the line the builder refused, which the listing does not show
    Note("wiersz " + std::to_string(Check.seen.size()) +
         ": nazwa lub stawka zawiera bajt ESC 0x1B, którym zaczyna się polecenie kasy: usuń go");
  if (tooManyRecords) {
    Note("więcej niż " + std::to_string(kMaxRecords) +
         " rekordy: uruchomienie zostałoby odrzucone");
    if (!Check.seen.empty() && Check.seen.back().empty) {  // the line beyond the block
      Text line;
      WriteEmptyLineBeyondBlock(line, static_cast<uint32_t>(Check.seen.size()));
      Note(Utf8(line));
    }
  }
  if (DataFileTooLong()) {
    Note("danych jest więcej, niż zmieści baza " + std::to_string(kMaxRecords) +
         " rekordów: uruchomienie zostałoby odrzucone");
    Found.refused = true;
  }
  Found.guess = DataFileGuess();
  Found.spreadsheet = SpreadsheetFound();
  Found.separatorNote = SIZE_MAX;
  if (Found.spreadsheet.reading.kind == Spreadsheet::Csv &&
      Found.spreadsheet.reading.separator == 0 && Found.spreadsheet.separator != 0) {
    Found.separatorNote = Found.notes.size();
    Note(std::string("separator pól \"") + Found.spreadsheet.separator +
         "\" zgadnięty z pierwszych wierszy (inny podaje się jako --csv=\"" +
         (Found.spreadsheet.separator == ';' ? ',' : ';') + "\")");
  }
  if (Found.guess != Guess::None) {
    Text line;
    WriteGuessLine(line, Found.guess, Check.fileName);
    Found.guessNote = Found.notes.size();
    Note(Utf8(line));
    Found.refused = true;
  }
  if (Found.refused) {
    Found.verdict = "Wynik: uruchomienie zostałoby odrzucone, nic nie zostałoby wysłane";
    Found.status = stopStatus != 0 ? stopStatus : 1;
  } else {
    Found.bytes = SendCount;
    Found.block.assign(SendBuffer, SendBuffer + SendCount);
    Found.verdict = "Wynik: kasa otrzymałaby cały blok: rekordów " + std::to_string(records) +
                    ", bajtów " + std::to_string(SendCount);
  }
  PutListing();
  if (!Found.refused && Check.outputLost) Found.status = 1;
  return Found.status;
}

}  // namespace

uint8_t CheckDataFile(TextView fileName) {
  Check = CheckRecord{};
  Found = CheckReport{};
  Check.fileName = fileName;
  LineObserver = Observe;
  Put("Sprawdzenie pliku " + Utf8(fileName.bytes, fileName.length) +
      " (nic nie jest wysyłane do kasy):");
  uint16_t ioError = 0;
  const BlockOutcome outcome = BuildRecordBlock(fileName, ioError);
  LineObserver = nullptr;
  switch (outcome) {
    case BlockOutcome::Built:
      return Report((SendCount - 2u) / kRecordSize, 0);
    case BlockOutcome::IoError:
      // As a run reports it, and with its status; every line read before was laid down.
      ReportIoError(ioError);
      return Report(Check.seen.size(), static_cast<uint8_t>(ioError));
    default:
      // The line it stopped on was read but not laid down.
      if (outcome == BlockOutcome::FormatError && !Check.seen.empty()) {
        const LineSeen& last = Check.seen.back();
        Check.escStop = last.controls.find(static_cast<char>(kEsc)) != std::string::npos ||
                        (!last.rate.empty() && static_cast<uint8_t>(last.rate[0]) == kEsc);
      }
      return Report(Check.seen.empty() ? 0 : Check.seen.size() - 1, 1,
                    outcome == BlockOutcome::TooManyRecords);
  }
}

uint8_t CheckStopsHere() {
  LineObserver = nullptr;
  // Stopped while a line was read: every line read before was laid down.
  return Report(Check.seen.size(), 1);
}

CheckReport ReadForCheck(const FrontEnd& front, const RunRequest& request) {
  Found = CheckReport{};
  ListingWanted = false;
  const uint8_t status = ReadRequested(front, request);
  ListingWanted = true;
  CheckReport report = Found;
  report.status = status;
  const RunOutcome& outcome = LastOutcome();
  report.refusal = outcome.ending == Ending::FileRefused ? outcome.file : FileRefusal::None;
  report.fileRecords = outcome.records;
  // Refused before the file was read (an option): nothing of it would be sent.
  if (status != 0) report.refused = true;
  return report;
}

}  // namespace host
