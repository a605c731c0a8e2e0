// What --check finds in a data file, as data: the records as the register would receive them,
// what a careful operator should know, and whether a run would send the file. CheckDataFile
// (platform/host/host.h) writes it as lines; the window shows it as its preview.
#pragma once
#include <stddef.h>

#include <string>
#include <vector>

#include "platform/host/file_guess.h"
#include "text/text.h"

namespace host {

// One record as --check shows it (UTF-8): its number, the rate byte as it can be read ("A
// 0x41", "spacja 0x20") and the 28 bytes of the name in brackets with the padding shown as "·".
struct CheckedRecord {
  std::string number, rate, name;
};

struct CheckReport {
  std::vector<CheckedRecord> records;
  // Each warning as --check writes it after "Uwaga: " (UTF-8).
  std::vector<std::string> warnings;
  Guess guess;             // what the file looks like when it is not a DOS file
  bool readFailed;         // a read error stopped the reading: `conclusion` says which
  bool refused;            // a run would refuse the file and send nothing
  size_t bytes;            // the block's bytes when a run would send it
  std::string conclusion;  // the last line of --check ("Wynik: ..."), or the read error's
};

// Reads the data file `fileName` (an argument of the command tail) as a run would, with the
// options as they stand, and opens no device. A file the run stops on before its end (its open
// fails, its format is wrong, a character the encoding cannot take) ends the process as the run
// does, after its line.
CheckReport ReadForCheck(TextView fileName);

}  // namespace host
