// tolvek --check FILE: the data file read by the run's own record block builder, with the same
// rules and encodings, and shown as the register would receive it, one record a line, then
// what a careful operator should know before sending it. No device is opened. Declared in
// platform/host/host.h (CheckDataFile, called from platform/host/host_main.cpp) and in
// check/check.h (ReadForCheck, the same reading as data).
#include "check/check.h"

#include "platform/host/code_pages.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "protocol/protocol.h"
#include "run/run.h"

namespace host {

namespace {

constexpr uint8_t kBlank = 0x20;

// What the record block does not show of a line.
struct LineSeen {
  uint8_t nameLength;
  std::string lost;  // the bytes of the name beyond 28 (code page 852)
  bool rateField;
};
std::vector<LineSeen> Seen;

void Observe(const Text& read) {
  const TextView line = View(read);
  const TextView name = GetField(line, 1);
  LineSeen seen{};
  seen.nameLength = name.length;
  if (name.length > kNameWidth)
    seen.lost.assign(reinterpret_cast<const char*>(name.bytes) + kNameWidth,
                     name.length - kNameWidth);
  seen.rateField = GetField(line, 2).length > 0;
  Seen.push_back(seen);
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

// The rate byte as it can be read: the character and its value.
std::string ShownRate(uint8_t rate) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown;
  if (rate == kBlank)
    shown = "spacja";
  else if (rate > kBlank && rate != 0x7F)
    shown = Utf8(&rate, 1);
  shown += std::string(" 0x") + kHex[rate >> 4] + kHex[rate & 15];
  return shown;
}

// The 28 bytes of a name, with the blanks that fill it up shown as "·".
std::string ShownName(const uint8_t* name, uint8_t nameLength) {
  const uint8_t used = nameLength < kNameWidth ? nameLength : kNameWidth;
  std::string shown = "[" + Utf8(name, used);
  for (uint8_t i = used; i < kNameWidth; ++i) shown += "·";
  return shown + "]";
}

void Put(const std::string& line) {
  const std::string whole = line + "\n";
  (void)sys::WriteOutput(whole.data(), whole.size());
}

}  // namespace

CheckReport ReadForCheck(TextView fileName) {
  CheckReport report{};
  Seen.clear();
  LineObserver = Observe;
  uint16_t ioError = 0;
  const BlockOutcome outcome = BuildRecordBlock(fileName, ioError);
  LineObserver = nullptr;
  if (outcome == BlockOutcome::IoError) {
    report.readFailed = report.refused = true;
    report.conclusion = "Błąd odczytu pliku (błąd DOS " + std::to_string(ioError) + ")";
    return report;
  }
  // Records laid down: all the lines of a block built, else those before the line it stopped on.
  const size_t records = outcome == BlockOutcome::Built ? (SendCount - 2u) / kRecordSize
                         : Seen.empty()                 ? 0
                                                        : Seen.size() - 1;
  for (size_t r = 0; r < records; ++r) {
    const uint8_t* record = SendBuffer + r * kRecordSize;
    report.records.push_back(
        {std::to_string(r + 1), ShownRate(record[0]), ShownName(record + 1, Seen[r].nameLength)});
  }
  report.refused = outcome != BlockOutcome::Built;
  for (size_t r = 0; r < records; ++r) {
    const std::string where = "wiersz " + std::to_string(r + 1) + ": ";
    const LineSeen& seen = Seen[r];
    if (seen.nameLength > kNameWidth)
      report.warnings.push_back(where + "nazwa dłuższa niż 28 bajtów, obcięto \"" +
                                Utf8(seen.lost) + "\"");
    if (seen.nameLength == 0)
      report.warnings.push_back(where + "pusta nazwa: kasa dostałaby 28 spacji");
    if (!seen.rateField)
      report.warnings.push_back(where + "brak pola stawki: zamiast niej idzie " +
                                ShownRate(SendBuffer[r * kRecordSize]));
  }
  if (outcome == BlockOutcome::TooManyRecords || DataFileTooLong()) {
    report.warnings.push_back("więcej niż 344 rekordy: uruchomienie zostałoby odrzucone");
    report.refused = true;
  }
  report.guess = DataFileGuess();
  if (report.guess != Guess::None) {
    Text line;
    WriteGuessLine(line, report.guess, fileName);
    report.warnings.push_back(Utf8(line));
    report.refused = true;
  }
  if (report.refused) {
    report.conclusion = "Wynik: uruchomienie zostałoby odrzucone, nic nie zostałoby wysłane";
  } else {
    report.bytes = SendCount;
    report.conclusion = "Wynik: kasa otrzymałaby cały blok: rekordów " + std::to_string(records) +
                        ", bajtów " + std::to_string(SendCount);
  }
  return report;
}

uint8_t CheckDataFile(TextView fileName) {
  Put("Sprawdzenie pliku " + Utf8(fileName.bytes, fileName.length) +
      " (nic nie jest wysyłane do kasy):");
  const CheckReport report = ReadForCheck(fileName);
  if (!report.records.empty()) Put("  nr  stawka       nazwa (28 bajtów, · to spacja dopełnienia)");
  for (const CheckedRecord& record : report.records) {
    size_t width = 0;  // characters of the rate column
    for (char c : record.rate) width += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
    Put(std::string(record.number.size() < 4 ? 4 - record.number.size() : 0, ' ') + record.number +
        "  " + record.rate + std::string(width < 13 ? 13 - width : 1, ' ') + record.name);
  }
  for (const std::string& warning : report.warnings) Put("Uwaga: " + warning);
  Put(report.conclusion);
  return report.refused ? 1 : 0;
}

}  // namespace host
