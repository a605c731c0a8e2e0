// Data files from spreadsheets. A spreadsheet's export quotes a field that holds a quote, a
// separator or a line break ("Sok ""Tymbark""" for Sok "Tymbark"), some quote every field,
// and a CSV export puts ";" or "," between the fields instead of TAB. The record rules know
// none of this: without an option the bytes go as they are, and a TAB file with such quoted
// fields is refused with what to type (Guess::Quoted), since a name may begin with a quote on
// purpose. --unquote reads a TAB file by the spreadsheet's quoting rules, --csv (the separator
// guessed from the first lines) or --csv=; / --csv=, a CSV file; either hands the record rules
// the same lines a TAB file of those names and rates would give them: field 1 TAB field 2.
//
// The rules (one line of the file is one line of the result; a line ends as the record rules
// end it, at CR with its LF, and with --encoding at LF alone too):
// - A field that begins with a quote is quoted: it ends at a quote that is not doubled, "" in
//   it is one quote, a separator in it belongs to it. After its closing quote comes the next
//   separator or the line end, nothing else.
// - A line end inside the quotes (a spreadsheet cell of two lines) is refused with its line,
//   as is the end of the data inside them; so is a TAB in field 1 or 2 of a CSV or in quotes
//   (the result could not keep it apart from the fields).
// - A field that does not begin with a quote is taken as it is, quotes inside included.
// - The separator guessed: of ";" and ",", the one outside quotes (a quote opens them at a
//   field's start) in more of the first kGuessLines lines that hold anything; neither, or both
//   in as many lines, is refused. A separator given (--csv=; or --csv=,) is refused too where
//   the first lines give the other one, or neither and only the other gives one of them a
//   one-byte rate (each line would go as one name without a rate, or "Chleb;A;3,50" as the
//   name "Chleb;A;3" and the rate "5"), unless a TAB among them is refused first.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "app/file_guess.h"
#include "text/text.h"

namespace host {

// How the data file's fields are read: as the record rules read them (the bytes as they are),
// by the quoting rules with TAB between the fields (--unquote), or as CSV (--csv).
enum class Spreadsheet : uint8_t { Off, Unquote, Csv };

struct SpreadsheetReading {
  Spreadsheet kind = Spreadsheet::Off;
  char separator = 0;  // Csv: ';' or ',' given (--csv=;), 0 guessed from the first lines
};

// The command-line option that asks for `reading`: "--unquote", "--csv", "--csv=;", "--csv=,"
// ("" for Off).
const char* SpreadsheetOption(SpreadsheetReading reading);

// --unquote, --csv, --csv=; or --csv=, (`arg`, UTF-8): true, with `reading` set, or with
// `refused` and `message` (code page 852) saying why. False for another option.
bool SpreadsheetOptionNamed(const char* arg, SpreadsheetReading& reading, bool& refused,
                            Text& message);

// Why a reading with --unquote or --csv stopped.
enum class SpreadsheetFault : uint8_t {
  None,
  SeparatorUnknown,  // --csv: the first lines tell neither ";" nor ","
  SeparatorOther,    // --csv=; or --csv=,: the first lines have the other one
  BreakInQuotes,     // a line end (or the end of the data) inside a quoted field
  AfterQuote,        // something else than a separator or the line end after a closing quote
  TabInField,        // a TAB in field 1 or 2 of a CSV, or inside quotes
};

// A field in a spreadsheet's quotes in a file read without --unquote or --csv: its line (from
// 1), field 1 (the name) or 2 (the rate), and the field as --unquote would take it (code page
// 852).
struct QuotedField {
  uint32_t line;
  uint8_t field;
  std::string unquoted;
};

// What the reading of the last data file found, for --check and a front end's offer.
struct SpreadsheetFindings {
  SpreadsheetReading reading;       // what it was read with
  std::vector<QuotedField> quoted;  // without an option: the quoted fields, first lines first
  char separator = 0;               // --csv: the separator the fields were read with
  SpreadsheetFault fault = SpreadsheetFault::None;
  uint32_t faultLine = 0;  // the line of the fault (0 for SeparatorUnknown)
};

// The first lines the separator is guessed from.
constexpr uint32_t kGuessLines = 10;

// ---- The reading, for data_file.cpp -------------------------------------------------------

// What a file whose bytes look like `fromBytes` looks like read with the reading: --csv takes
// a CSV as it is; a file read without an option that looks like nothing else and holds quoted
// fields looks like Guess::Quoted.
Guess SpreadsheetVerdict(Guess fromBytes);

// A data file is opened to be read with `reading`.
void StartSpreadsheet(SpreadsheetReading reading);
// True when the reading hands the record rules lines of its own (--unquote, --csv).
bool SpreadsheetRewrites();
// The next bytes of the data as the record rules would read them (code page 852, before a
// Ctrl-Z), and the end of the data.
void FeedSpreadsheet(const uint8_t* bytes, size_t count);
void EndSpreadsheet();
// Up to `size` bytes of the lines made so far, for the record rules; a line is handed over
// only whole, so a fault found on a line comes after all the lines before it.
size_t TakeSpreadsheetLines(uint8_t* buffer, size_t size);
// True when the data has ended and every line was handed over, or a fault stops it once the
// lines before it were (SpreadsheetFaultFound).
bool SpreadsheetDone();
bool SpreadsheetFaultFound();
// "Plik NAME, wiersz N: ..." (or "Plik NAME: ...") for the fault.
void WriteSpreadsheetFaultLine(Text& line, TextView name);
// "Plik NAME ma pola w cudzysłowach arkusza ...: użyj --unquote" for Guess::Quoted.
void AppendQuotedWords(Text& line);

const SpreadsheetFindings& SpreadsheetFound();

}  // namespace host
