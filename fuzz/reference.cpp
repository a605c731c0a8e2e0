// The reference readers of reference.h.
#include "fuzz/reference.h"

#include <stdlib.h>

namespace reference {
namespace {

constexpr size_t kCommandTailLimit = 127;
constexpr size_t kLineLimit = 255;
constexpr size_t kNameWidth = 28;
// With 29 bytes a record (one rate byte, 28 name bytes) and ESC "Q" at the end, a full block is
// 344 * 29 + 2 = 9978 bytes.
constexpr int kRecordLimit = 344;
constexpr size_t kReadPiece = 128;

bool Decimal(char c) {
  return c >= '0' && c <= '9';
}
bool Hexadecimal(char c) {
  return Decimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::vector<std::string> Arguments(const std::string& tail) {
  std::vector<std::string> arguments;
  std::string current;
  for (const char c : tail.substr(0, kCommandTailLimit)) {
    // Compared as unsigned: where char is signed, bytes from 0x80 up would be negative and split
    // an argument.
    if (static_cast<unsigned char>(c) > 0x20) {
      current += c;
    } else if (!current.empty()) {
      arguments.push_back(current);
      current.clear();
    }
  }
  if (!current.empty()) arguments.push_back(current);
  return arguments;
}

std::optional<int32_t> Number(const std::string& argument) {
  std::string rest = argument;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    // One sign at most, and only in front of "$": "-$10" is -16, while "+-5" and "$-10" fail the
    // digit check below.
    rest.erase(0, 1);
  }
  const bool hexadecimal = !rest.empty() && rest[0] == '$';
  if (hexadecimal) rest.erase(0, 1);
  if (rest.empty()) return std::nullopt;
  for (const char c : rest)
    if (!(hexadecimal ? Hexadecimal(c) : Decimal(c))) return std::nullopt;
  // Leading zeros don't count towards the length limits, so "$0000000001" is 1; a string of zeros
  // alone is kept as "0".
  const size_t firstSignificant = rest.find_first_not_of('0');
  const std::string significant =
      firstSignificant == std::string::npos ? "0" : rest.substr(firstSignificant);
  if (hexadecimal) {
    if (significant.size() > 8) return std::nullopt;  // more than 32 bits
    uint32_t pattern = static_cast<uint32_t>(strtoul(significant.c_str(), nullptr, 16));
    // Unsigned negation wraps: "-$1" becomes 0xFFFFFFFF, which is -1, the same value as
    // "$FFFFFFFF".
    if (negative) pattern = 0u - pattern;
    return static_cast<int32_t>(pattern);
  }
  // Ten digits always fit 64 bits, so the conversion can't overflow. The range is checked after
  // the sign is applied: "-2147483648" is a number, "2147483648" is not.
  if (significant.size() > 10) return std::nullopt;
  int64_t value = strtoll(significant.c_str(), nullptr, 10);
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

Parameters ParametersOf(const std::vector<std::string>& arguments) {
  const std::optional<int32_t> port =
      arguments.size() >= 1 ? Number(arguments[0]) : std::optional<int32_t>();
  const std::optional<int32_t> baud =
      arguments.size() >= 2 ? Number(arguments[1]) : std::optional<int32_t>();
  // One bad argument discards both: "3 1200" gives port 1 at 9600, not port 3.
  if (port && *port >= 1 && *port <= 255 && baud && (*baud == 9600 || *baud == 19200))
    return Parameters{true, *port, *baud};
  return Parameters{false, 1, 9600};
}

std::string Field(const std::string& line, int n) {
  // Starts with one empty field, so an empty line still has field 1, and two TABs in a row enclose
  // an empty field.
  std::vector<std::string> fields(1);
  for (const char c : line) {
    if (c == '\t')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  std::string field = n >= 1 && static_cast<size_t>(n) <= fields.size() ? fields[n - 1] : "";
  if (n == 1 && !field.empty() && field[0] == '$') field.erase(0, 1);
  return field;
}

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Built:
      return "built";
    case Outcome::OpenFailed:
      return "open failed";
    case Outcome::FormatError:
      return "format error";
    case Outcome::TooManyRecords:
      return "too many records";
    case Outcome::IoError:
      return "I/O error";
    case Outcome::Stopped:
      return "stopped by the reader";
  }
  return "?";
}

namespace {

// Walks the data once, line by line; the order of the checks decides which outcome wins when
// several apply.
Block Records(const std::optional<std::vector<uint8_t>>& file, const sim::FileFaults& faults,
              std::optional<size_t> stopsAt) {
  Block block;
  const auto end = [&](Outcome outcome) {
    block.outcome = outcome;
    if (outcome != Outcome::Built) block.bytes.clear();
    return block;
  };
  if (!file || faults.openError != 0) return end(Outcome::OpenFailed);
  const std::vector<uint8_t>& data = *file;

  // Bytes from the first one of the failing piece on cannot be looked at.
  std::optional<size_t> failsFrom;
  // A fault offset at or past the end of the data has no effect. Otherwise it is rounded down to
  // its piece: offset 200 makes bytes from 128 on unreadable.
  if (faults.readFailsAt && *faults.readFailsAt < data.size())
    failsFrom = *faults.readFailsAt / kReadPiece * kReadPiece;
  enum class Look { Byte, EndOfData, Fault, Stop };
  const auto look = [&](size_t at) {
    // Tested first, so a stop wins over a fault or the end of data at the same offset.
    if (stopsAt && at >= *stopsAt) return Look::Stop;
    // A failed read with error code 0 looks like the end of the file, so the records before it
    // still count.
    if (failsFrom && at >= *failsFrom) return faults.readError != 0 ? Look::Fault : Look::EndOfData;
    if (at >= data.size() || data[at] == 0x1A) return Look::EndOfData;
    return Look::Byte;
  };
  const auto ioError = [&](uint16_t code) {
    block.ioError = code;
    return end(Outcome::IoError);
  };

  size_t at = 0;
  int records = 0;
  for (;;) {
    // Looking before a line starts keeps a final CR LF from adding an empty record.
    Look next = look(at);
    if (next == Look::Fault) return ioError(faults.readError);
    if (next == Look::Stop) return end(Outcome::Stopped);
    if (next == Look::EndOfData) break;
    std::string line;
    for (;;) {
      next = look(at);
      if (next == Look::Fault) return ioError(faults.readError);
      if (next == Look::Stop) return end(Outcome::Stopped);
      if (next == Look::EndOfData) break;
      const uint8_t byte = data[at++];
      // Only CR ends a line; an LF without a CR before it is an ordinary byte of the line.
      if (byte == '\r') {
        // The look past CR can fail by itself: a CR at offset 127 with the piece at 128 failing is
        // an I/O error, although the line is complete.
        next = look(at);
        if (next == Look::Fault) return ioError(faults.readError);
        if (next == Look::Stop) return end(Outcome::Stopped);
        if (next == Look::Byte && data[at] == '\n') ++at;
        break;
      }
      // Bytes past the limit are consumed but dropped, so the rest of a long line doesn't become
      // another record.
      if (line.size() < kLineLimit) line += static_cast<char>(byte);
    }

    const std::string name = Field(line, 1);
    const std::string rate = Field(line, 2);
    // Only the first record needs a name; a later empty line becomes a record of 29 spaces.
    if (records == 0 && name.empty()) return end(Outcome::FormatError);
    if (records == kRecordLimit) return end(Outcome::TooManyRecords);
    // "Chleb", TAB, "A" gives "A", "Chleb" and 23 spaces.
    std::string record(1, rate.empty() ? ' ' : rate[0]);
    record += name.substr(0, kNameWidth);
    record.resize(1 + kNameWidth, ' ');
    // ESC among the bytes sent would start a register command.
    if (record.find('\x1B') != std::string::npos) return end(Outcome::FormatError);
    block.bytes.insert(block.bytes.end(), record.begin(), record.end());
    block.nameLengths.push_back(name.size());
    ++records;
  }
  if (records == 0) return end(Outcome::FormatError);
  block.bytes.push_back(0x1B);
  block.bytes.push_back('Q');
  // Reached only when every record passed, so a format error wins over a failed close.
  if (faults.closeError != 0) return ioError(faults.closeError);
  return end(Outcome::Built);
}

}  // namespace

Block RecordBlock(const std::optional<std::vector<uint8_t>>& file, const sim::FileFaults& faults) {
  return Records(file, faults, std::nullopt);
}

Block ConvertedRecordBlock(const std::vector<uint8_t>& data, std::optional<size_t> stopsAt) {
  return Records(data, sim::FileFaults{}, stopsAt);
}

}  // namespace reference
