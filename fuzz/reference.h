// Independent readings of the program's input rules, for the fuzz targets to check the program
// against. They are written from the rules as the operator sees them (README, usage text) with
// plain hosted C++ and share no code with run/: a fault in the program's reader does not carry
// over into its oracle.
#pragma once
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "testbed/pc/sim.h"

namespace reference {

// The arguments of a DOS command tail: runs of bytes above 0x20, of the first 127 bytes.
std::vector<std::string> Arguments(const std::string& tail);

// A whole argument as a number: optional sign, then decimal digits (a 32-bit signed value) or
// "$" and hexadecimal digits (a 32-bit pattern, negated after "-"). Empty when it is none.
std::optional<int32_t> Number(const std::string& argument);

// The port number and speed the program runs with: the arguments when both are valid (port
// 1..255, speed 9600 or 19200), else port 1 at 9600.
struct Parameters {
  bool valid;
  int port;
  int baud;
};
Parameters ParametersOf(const std::vector<std::string>& arguments);

// Field n (from 1) of a line: the bytes between the (n-1)-th and the n-th TAB; field 1 without
// one leading "$".
std::string Field(const std::string& line, int n);

// Stopped: the reader stopped the run at a byte it could not convert, before the line rules
// ended it (a host's --encoding).
enum class Outcome { Built, OpenFailed, FormatError, TooManyRecords, IoError, Stopped };
const char* OutcomeName(Outcome outcome);

struct Block {
  Outcome outcome = Outcome::Built;
  std::vector<uint8_t> bytes;       // the record block, ESC "Q" included, when built
  uint16_t ioError = 0;             // the DOS error code on IoError
  std::vector<size_t> nameLengths;  // each record's name before it was cut or padded
};

// The record block of a data file (`file` empty: no such file), with the disk faults the
// simulated DOS injects: a failed open, a failed read of the 128-byte piece that holds the byte
// at readFailsAt (the file is read in such pieces, as far as the reader has got), a failed
// close after the whole file was read.
Block RecordBlock(const std::optional<std::vector<uint8_t>>& file, const sim::FileFaults& faults);
// The record block of data that a converting reader hands over up to `stopsAt` (its first byte
// that cannot be converted, none when all can): the run stops where the rules would read past it.
Block ConvertedRecordBlock(const std::vector<uint8_t>& data, std::optional<size_t> stopsAt);

}  // namespace reference
