// What --check finds in a data file, as data: the records as the register would receive them,
// what a careful operator should know, and whether a run would send the file. CheckDataFile
// writes it as lines; a front end of its own (the window's preview) takes it as it is.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "app/encoding.h"
#include "app/file_guess.h"
#include "app/front.h"
#include "app/spreadsheet.h"
#include "text/text.h"

namespace host {

// One record as --check shows it (UTF-8): its number, the rate byte as it can be read ("A
// 0x41", "spacja 0x20") and the 28 bytes of the name in brackets with the padding shown as "·".
struct CheckedRecord {
  std::string number, rate, name;
  uint8_t rateByte;  // the rate byte the register would receive
};

struct CheckReport {
  std::vector<CheckedRecord> records;
  // Each note as --check writes it after "Uwaga: " (UTF-8).
  std::vector<std::string> notes;
  Guess guess;          // what the file looks like when it is not what it is read as
  size_t guessNote;     // the note that says so (with what to type), when `guess` is one
  bool refused;         // a run would refuse the file and send nothing
  uint8_t status;       // --check's exit status
  size_t bytes;         // the block's bytes when a run would send it
  std::string verdict;  // the last line of --check ("Wynik: ...")
  // What the spreadsheet reading found: the quoted fields (Guess::Quoted, --unquote takes
  // them off), the separator --csv read with, why --unquote or --csv stopped.
  SpreadsheetFindings spreadsheet;
  // The notes that name an option, for a front end that words them its own way: the note of
  // each quoted field (spreadsheet.quoted[quoted], with the field as --unquote would take it
  // shown as the listing shows it), and the note of the separator --csv guessed (SIZE_MAX
  // when there is none).
  struct QuotedNote {
    size_t note, quoted;
    std::string shown;
  };
  std::vector<QuotedNote> quotedNotes;
  size_t separatorNote;
  // The record block as a run would send it (its bytes after ESC and the command), when a
  // run would send it.
  std::vector<uint8_t> block;
  // Why a run would refuse the file, where the reading stopped on it (TooManyRecords with the
  // file's records).
  FileRefusal refusal;
  uint32_t fileRecords;
};

// The data file of `request` (its file, encoding and spreadsheet reading) read as `tolvek
// --encoding ENCODING OPTION --check FILE` reads it, through the same ends as that run: what a
// stop tells (the file cannot be opened, a character the encoding lacks, a read error) comes to
// `front` as lines, then its result; --check's listing is not written. Opens no device. One
// reading or run at a time in a process.
CheckReport ReadForCheck(const FrontEnd& front, const RunRequest& request);

// check.cpp: reads the data file `fileName` (an argument of the command tail) as a
// run would, opens no device, shows what the register would receive and what to look at;
// returns 0 when a run would send it, 1 when a run would refuse.
uint8_t CheckDataFile(TextView fileName);
// --check: the data file's reading stops the run here (its line said why): what was read, the
// warnings and the verdict; returns the status.
uint8_t CheckStopsHere();

}  // namespace host
