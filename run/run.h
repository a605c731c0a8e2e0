// Run control: the command line, the console texts of the run, the data file and the record
// block, and the order of the whole run.
#pragma once
#include <stdint.h>

#include "text/text.h"

// Exit statuses, by severity (a batch file's IF ERRORLEVEL n means "n or higher").
enum class ExitStatus : uint8_t {
  Sent = 0,            // the register took the block
  NotStarted = 1,      // stopped before any transfer (usage text included)
  ExchangeFailed = 2,  // timeout, NAK or an invalid answer
  Break = 255,         // Ctrl-Break
};

// ---- Command line ----------------------------------------------------------------------------

// Reads a whole argument as a number: optional sign, decimal digits or "$" and hexadecimal
// digits (a 32-bit pattern). False when the argument is not such a number.
bool ReadNumber(TextView argument, int32_t& value);
void ShowUsage();
void ShowBanner(TextView fileName);
bool ParseParameters();
void ReportParameters(bool valid);

// ---- Data file and record block --------------------------------------------------------------

constexpr uint8_t kNameWidth = 28;
constexpr uint8_t kRecordSize = 29;
constexpr uint16_t kMaxRecords = 344;  // 29 * 344 + 2 = 9978 bytes

struct NameRecord {
  uint8_t RateCode;
  uint8_t Name[kNameWidth];
};
static_assert(sizeof(NameRecord) == kRecordSize);
static_assert(__builtin_offsetof(NameRecord, Name) == 1);

enum class BlockOutcome : uint8_t {
  Built,
  OpenFailed,   // "Błąd otwarcia pliku   " written
  FormatError,  // "Błędny format pliku " written
  TooManyRecords,
  IoError,  // the run-time error report written to standard output
};

// The n-th TAB-separated field (n from 1); for n = 1 one leading "$" is dropped.
TextView GetField(TextView line, uint8_t n);
// `text` cut or filled with blanks to exactly `width` bytes.
void PadRight(TextView text, uint8_t width, uint8_t* out);
// Reads the data file into SendBuffer and SendCount. On IoError, `ioError` holds the code.
BlockOutcome BuildRecordBlock(TextView fileName, uint16_t& ioError);
// "Runtime error NNN at SSSS:OOOO." on the standard output stream: an I/O error `code` while
// the data file was read or closed.
void ReportIoError(uint16_t code);
// When set, BuildRecordBlock shows it every line it has read, before the line's record is
// checked and laid down (a host's --check lists what a run would send this way).
extern void (*LineObserver)(const Text& line);
