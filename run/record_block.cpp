// The data file: DOS text lines of TAB-separated name and rate code, turned into the record
// block in SendBuffer.
#include "platform/platform.h"
#include "protocol/protocol.h"
#include "run/run.h"
#include "run/texts.h"

namespace {

constexpr uint8_t kOpenNameLimit = 79;  // DOS takes the file name from the first 79 bytes
constexpr uint16_t kPieceSize = 128;    // the file is read in pieces of this size

// The data file being read: the current piece and the read position in it.
struct DataFileRecord {
  uint8_t piece[kPieceSize];
  uint16_t count;     // bytes in the piece
  uint16_t position;  // next byte of the piece
  bool physicalEnd;   // a read returned no bytes
};
DataFileRecord DataFile;

// Makes the next byte available unless the file has ended. Returns 0 or an I/O error code.
uint16_t Refill() {
  if (DataFile.position < DataFile.count || DataFile.physicalEnd) return 0;
  uint16_t count = 0;
  const uint16_t error = platform::ReadFile(DataFile.piece, kPieceSize, count);
  if (error != 0) return error;
  DataFile.count = count;
  DataFile.position = 0;
  if (count == 0) DataFile.physicalEnd = true;
  return 0;
}

// The next byte without taking it; false at the end of the data (physical end or Ctrl-Z).
uint16_t PeekByte(bool& available, uint8_t& byte) {
  const uint16_t error = Refill();
  available = false;
  if (error != 0 || DataFile.physicalEnd) return error;
  byte = DataFile.piece[DataFile.position];
  available = byte != kCtrlZ;
  return 0;
}

// One line: up to CR (its following LF skipped too) or the end of the data, at most 255 bytes
// kept, the rest of a longer line skipped.
uint16_t ReadLine(Text& line) {
  Clear(line);
  for (;;) {
    bool available;
    uint8_t byte;
    if (const uint16_t error = PeekByte(available, byte)) return error;
    if (!available) return 0;
    ++DataFile.position;
    if (byte == kCr) {
      if (const uint16_t error = PeekByte(available, byte)) return error;
      if (available && byte == kLf) ++DataFile.position;
      return 0;
    }
    AppendByte(line, byte);  // cut after 255 bytes
  }
}

void ReportFileMessage(TextView message, TextView fileName) {
  Text line;
  Clear(line);
  Append(line, message);
  Append(line, fileName);
  platform::WriteFailureLine(View(line));
}

// The file is given back on the ways out that write a message; the run ends anyway, so a
// failing close there adds nothing to report.
BlockOutcome CloseAndReport(BlockOutcome outcome, TextView message, TextView fileName) {
  (void)platform::CloseFile();
  ReportFileMessage(message, fileName);
  return outcome;
}

// ESC introduces a register command; inside the data it would make the register run one.
bool HoldsEsc(const uint8_t* bytes, uint8_t count) {
  for (uint8_t i = 0; i < count; ++i)
    if (bytes[i] == kEsc) return true;
  return false;
}

}  // namespace

void (*LineObserver)(const Text& line) = nullptr;

TextView GetField(TextView line, uint8_t n) {
  uint8_t position = 0;
  for (uint8_t skipped = 1; skipped < n && position < line.length; ++skipped) {
    while (position < line.length && line.bytes[position] != kTab) ++position;
    if (position < line.length) ++position;  // step over the TAB
  }
  const uint8_t start = position;
  while (position < line.length && line.bytes[position] != kTab) ++position;
  TextView field{line.bytes + start, static_cast<uint8_t>(position - start)};
  if (n == 1 && field.length > 0 && field.bytes[0] == '$') {
    ++field.bytes;
    --field.length;
  }
  return field;
}

void PadRight(TextView text, uint8_t width, uint8_t* out) {
  for (uint8_t i = 0; i < width; ++i) out[i] = i < text.length ? text.bytes[i] : kBlank;
}

BlockOutcome BuildRecordBlock(TextView fileName, uint16_t& ioError) {
  constexpr TextView kFormatError = "Błędny format pliku "_cp852;
  if (platform::OpenFileForReading(Prefix(fileName, kOpenNameLimit)) != 0) {
    ReportFileMessage("Błąd otwarcia pliku   "_cp852, fileName);
    return BlockOutcome::OpenFailed;
  }
  DataFile.count = 0;
  DataFile.position = 0;
  DataFile.physicalEnd = false;

  uint16_t position = 0;
  uint16_t records = 0;
  Text line;
  for (;;) {
    bool available;
    uint8_t next;
    ioError = PeekByte(available, next);
    if (ioError == 0 && available) ioError = ReadLine(line);
    if (ioError != 0) return BlockOutcome::IoError;
    if (!available) break;

    if (LineObserver != nullptr) LineObserver(line);
    const TextView name = GetField(View(line), 1);
    const TextView rate = GetField(View(line), 2);
    if (name.length == 0 && records == 0)
      return CloseAndReport(BlockOutcome::FormatError, kFormatError, fileName);
    if (records == kMaxRecords)
      return CloseAndReport(BlockOutcome::TooManyRecords, TooManyRecordsText(), fileName);

    NameRecord record;
    // An empty rate field gives a blank, never a byte left from another line.
    record.RateCode = rate.length > 0 ? rate.bytes[0] : kBlank;
    PadRight(name, kNameWidth, record.Name);
    if (record.RateCode == kEsc || HoldsEsc(record.Name, kNameWidth))
      return CloseAndReport(BlockOutcome::FormatError, kFormatError, fileName);

    SendBuffer[position] = record.RateCode;
    for (uint8_t i = 0; i < kNameWidth; ++i) SendBuffer[position + 1 + i] = record.Name[i];
    position = static_cast<uint16_t>(position + kRecordSize);
    ++records;
  }
  if (records == 0) return CloseAndReport(BlockOutcome::FormatError, kFormatError, fileName);

  SendBuffer[position] = kEsc;
  SendBuffer[position + 1] = kBlockEnd;
  SendCount = static_cast<uint16_t>(position + 2);
  ioError = platform::CloseFile();
  return ioError != 0 ? BlockOutcome::IoError : BlockOutcome::Built;
}
