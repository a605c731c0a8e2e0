// The command line's options (options.cpp): what they chose, reading them, --help and
// --version.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "app/encoding.h"
#include "app/spreadsheet.h"
#include "platform/host/host_system.h"
#include "text/text.h"

namespace host {

using sys::kPortCount;
constexpr size_t kPathCapacity = 4096;

struct HostOptions {
  const char* ports[kPortCount];  // device of port N at [N-1]
  bool paced;
  Encoding encoding;
  bool checkOnly;         // --check: the file is read and shown, no device opened
  const char* checkFile;  // and its name
  // --unquote, --csv: the fields by a spreadsheet's quoting rules
  SpreadsheetReading reading;
};
extern HostOptions Options;
// Options back to the defaults: the system's port devices, not paced, bytes as they are; the
// link and the program's platform are handed the port table and the application's tables
// (ConnectApplication).
void ResetOptions();

enum class OptionsOutcome : uint8_t { Run, Help, Version, List, Check, Refused };
// Reads the options that come first; Run: `first` becomes the index of the first DOS
// argument. Each option may be given once; --list stands alone. Refused: `message` (code page
// 852) says why.
OptionsOutcome ReadOptions(int argc, const char* const* argv, int& first, Text& message);
// The --help text (UTF-8) with the port table as it stands; false when it could not be
// written whole.
bool WriteHelp();
bool WriteVersion();

}  // namespace host
