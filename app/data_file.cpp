// The data file of a host build: opened under the argument as typed, read in the program's
// 128-byte pieces, and with --encoding converted to code page 852 on the way (LF alone ending a
// line too), so that the record rules see the bytes a DOS editor would have written. Without
// --encoding the bytes go as they are, and a file that does not look like a DOS file is refused
// at the end of its data, before anything is sent (file_guess.h). With --unquote or --csv the
// record rules read the TAB lines a spreadsheet's reading makes of the file's (spreadsheet.h).
#include "app/data_file.h"

#include "app/check.h"
#include "app/code_pages.h"
#include "app/command_tail.h"
#include "app/ends.h"
#include "app/file_guess.h"
#include "app/operator_lines.h"
#include "app/options.h"
#include "app/spreadsheet.h"
#include "platform/host/host_system.h"
#include "platform/platform.h"
#include "run/run.h"
#include "run/texts.h"

namespace host {

namespace {

// More data than any register database: a file that never ends (/proc/self/pagemap, one line
// without an end) is refused as too many records rather than read for ever.
constexpr uint64_t kDataLimit = 16u << 20;
constexpr uint32_t kByteOrderMark = 0xFEFF;
constexpr size_t kRawSize = 512;
constexpr TextView kNotUtf8 = "bajty, które nie są tekstem UTF-8"_cp852;

// --encoding cp1250: the file's own bytes read as UTF-8 alongside, so that a UTF-8 file given as
// code page 1250 is refused with what to type instead of going as garbage ("Ĺ»ubrĂłwka" for
// "Żubrówka"). It is taken for UTF-8 only where UTF-8 is certain: a byte order mark at its
// start, or every byte UTF-8 and a character of two or more bytes, each one code page 852 has
// (a code page 1250 file of Polish names never is: "DÓŁ" is D3 A3, U+04E3).
struct Utf8LookRecord {
  uint64_t offset;      // bytes looked at
  size_t skip;          // bytes of the last character still to pass
  uint32_t characters;  // of two or more bytes
  bool broken;          // a byte that is no UTF-8, or a character code page 852 lacks
  bool bom;
};

struct ConverterRecord {
  uint8_t raw[kRawSize];  // file bytes not converted yet: raw[position .. count)
  size_t count, position;
  bool fileEnd;      // the file gave no more bytes
  bool dataEnd;      // Ctrl-Z passed on: nothing after it counts
  bool atFileStart;  // a byte order mark here is skipped
  bool lastCr;       // the last byte converted was a CR of the file: an LF after it ends nothing
  uint32_t line;     // the line being converted, from 1, split at CR, CR LF or LF
  Text name;         // for the message
  uint64_t taken;    // bytes of the file read so far
  bool judged;       // the end of the data was reached and judged
  Guess guess;       // what the file looks like, for --check
  bool tooMuch;      // stopped at kDataLimit
  bool stamped;      // the file's stamp was taken at open
  sys::FileStamp stamp;
  GuessRecord guessing;
  Utf8LookRecord utf8Look;
};
ConverterRecord Converter;

// The lines a run's record block builder read (--check keeps its own): how many, and whether
// the last one was empty.
struct LinesRecord {
  uint32_t count;
  bool lastEmpty;
};
LinesRecord LinesRead;

void CountLine(const Text& line) {
  ++LinesRead.count;
  LinesRead.lastEmpty = line.length == 0;
}

// More file bytes behind the ones not yet converted. 0 or a DOS error code.
uint16_t Refill() {
  const size_t kept = Converter.count - Converter.position;
  for (size_t i = 0; i < kept; ++i) Converter.raw[i] = Converter.raw[Converter.position + i];
  Converter.position = 0;
  Converter.count = kept;
  uint16_t got = 0;
  const uint16_t error =
      sys::ReadDataFile(Converter.raw + kept, static_cast<uint16_t>(kRawSize - kept), got);
  if (error != 0) return error;
  if (got == 0) Converter.fileEnd = true;
  Converter.count += got;
  Converter.taken += got;
  return 0;
}

[[noreturn]] void Stop(TextView line) {
  EndIfBreakPending();
  WriteErrorLine(line);
  EndHost(Options.checkOnly ? CheckStopsHere() : 1);
}

// The data is longer than any database: a run stops as after too many records.
void TooMuchData() {
  Converter.tooMuch = true;
  if (Options.checkOnly) return;
  Text line;
  Clear(line);
  Append(line, TooManyRecordsText());
  Append(line, View(Converter.name));
  Stop(View(line));
}

// The byte at raw[position] (at least 4 bytes ahead unless the file ends) passes, read as UTF-8.
void LookAsUtf8() {
  Utf8LookRecord& look = Converter.utf8Look;
  const uint8_t* at = Converter.raw + Converter.position;
  const uint64_t offset = look.offset++;
  if (look.broken) return;
  if (look.skip > 0) {
    --look.skip;
    return;
  }
  uint32_t cp = 0;
  size_t used = 1;
  uint8_t byte = 0;
  if (DecodeUtf8(at, Converter.count - Converter.position, cp, used) != Utf8Step::Character) {
    look.broken = true;
  } else if (used > 1) {
    look.skip = used - 1;
    if (offset == 0 && cp == kByteOrderMark)
      look.bom = true;
    else if (Cp852FromCodePoint(cp, byte))
      ++look.characters;
    else
      look.broken = true;
  }
}

// What the UTF-8 look found in a file given as code page 1250 (Guess::None: no UTF-8).
Guess Utf8Looked() {
  const Utf8LookRecord& look = Converter.utf8Look;
  if (Options.encoding != Encoding::Cp1250) return Guess::None;
  if (look.bom) return Guess::Utf8Bom;
  return !look.broken && look.skip == 0 && look.characters > 0 ? Guess::Utf8 : Guess::None;
}

// True when the file's stamp (size, times, identity) is not what it was at open: another
// program wrote it while it was read, and the bytes may be half of each version.
bool ChangedWhileRead() {
  sys::FileStamp now{};
  return Converter.stamped && sys::DataFileStamp(now) && !(now == Converter.stamp);
}

// The end of the data: a file that changed while it was read, or does not look like what it
// is read as, stops the run.
void JudgeData() {
  if (Converter.judged) return;
  Converter.judged = true;
  EndSpreadsheet();
  if (ChangedWhileRead())
    Converter.guess = Guess::Changed;
  else if (Utf8Looked() != Guess::None)
    Converter.guess = Utf8Looked();
  else if (Options.encoding != Encoding::Cp852)  // cp852: "the bytes as they are, I know"
    Converter.guess =
        SpreadsheetVerdict(Verdict(Converter.guessing, Options.encoding != Encoding::Guess));
  if (Converter.guess == Guess::None || Options.checkOnly) return;
  Text line;
  WriteGuessLine(line, Converter.guess, View(Converter.name));
  Stop(View(line));
}

[[noreturn]] void StopOnCharacter(bool notUtf8) {
  Text line;
  if (Options.encoding == Encoding::Cp1250) {
    // The rest of the data read as UTF-8: a UTF-8 file is said to be one.
    while (Converter.position < Converter.count || !Converter.fileEnd) {
      if (Converter.count - Converter.position < 4 && !Converter.fileEnd) {
        if (Refill() != 0) break;
        continue;
      }
      if (Converter.raw[Converter.position] == kCtrlZ || Converter.taken >= kDataLimit) break;
      LookAsUtf8();
      ++Converter.position;
    }
    if (Utf8Looked() != Guess::None) {
      Converter.guess = Utf8Looked();
      WriteGuessLine(line, Converter.guess, View(Converter.name));
      Stop(View(line));
    }
  }
  Clear(line);
  Append(line, "Plik "_cp852);
  Append(line, View(Converter.name));
  Append(line, ", wiersz "_cp852);
  AppendDecimal(line, static_cast<int32_t>(Converter.line));
  Append(line, ": "_cp852);
  Append(line, notUtf8 ? kNotUtf8 : "znak spoza strony kodowej 852"_cp852);
  Stop(View(line));
}

enum class Next : uint8_t { Character, End, NotUtf8, NotInCp852, ReadError };

// The next character of the file in code page 852, taken only when it is one.
Next NextConverted(uint8_t& byte, uint16_t& error) {
  for (;;) {
    const size_t left = Converter.count - Converter.position;
    if (left < 4 && !Converter.fileEnd) {
      error = Refill();
      if (error != 0) return Next::ReadError;
      continue;
    }
    if (left == 0) return Next::End;
    const uint8_t* at = Converter.raw + Converter.position;
    uint32_t cp = 0;
    size_t used = 1;
    if (Options.encoding == Encoding::Utf8) {
      if (DecodeUtf8(at, left, cp, used) != Utf8Step::Character) return Next::NotUtf8;
      if (Converter.atFileStart && cp == kByteOrderMark) {
        Converter.atFileStart = false;
        Converter.position += used;
        continue;
      }
    } else if (!Cp1250CodePoint(at[0], cp)) {
      return Next::NotInCp852;  // a byte code page 1250 leaves undefined
    }
    if (!Cp852FromCodePoint(cp, byte)) return Next::NotInCp852;
    Converter.atFileStart = false;
    if (Options.encoding == Encoding::Cp1250) LookAsUtf8();
    Converter.position += used;
    // LF alone ends a line as CR does; after a CR it is part of that line end (after an LF
    // made a CR it is the next line end: LF LF is an empty line).
    const bool cr = byte == kCr;
    if (byte == kLf && !Converter.lastCr) byte = kCr;
    Converter.lastCr = cr;
    return Next::Character;
  }
}

}  // namespace

uint16_t OpenDataFile(TextView name) {
  // The program names the file by the first bytes of its argument (79 on DOS); a host opens
  // the argument whole, exactly as typed.
  std::string utf8;
  if (!ArgumentSource(name, utf8)) utf8 = Cp852ToUtf8(name.bytes, name.length);
  if (utf8.empty()) return platform::kDosFileNotFound;
  Converter = ConverterRecord{};
  Converter.atFileStart = true;
  Converter.line = 1;
  ResetGuess(Converter.guessing);
  Append(Converter.name, name);
  StartSpreadsheet(Options.reading);
  LinesRead = LinesRecord{};
  if (!Options.checkOnly) LineObserver = CountLine;
  const uint16_t error = sys::OpenDataFile(utf8.c_str());
  if (error == 0) Converter.stamped = sys::DataFileStamp(Converter.stamp);
  return error;
}

namespace {

// The next piece of the data as the record rules would read the file itself.
uint16_t ReadPiece(uint8_t* buffer, uint16_t size, uint16_t& count) {
  count = 0;
  if (Converter.tooMuch) return 0;
  if (Converter.taken >= kDataLimit) {
    TooMuchData();
    return 0;
  }
  if (Options.encoding == Encoding::Cp852 || Options.encoding == Encoding::Guess) {
    const uint16_t error = sys::ReadDataFile(buffer, size, count);
    if (error != 0) return error;
    Converter.taken += count;
    size_t data = 0;  // bytes of this piece before a Ctrl-Z
    while (data < count && buffer[data] != kCtrlZ) ++data;
    if (!Converter.judged) FeedGuess(Converter.guessing, buffer, data);
    if (!Converter.judged) FeedSpreadsheet(buffer, data);
    if (count == 0 || data < count) JudgeData();
    return 0;
  }
  while (count < size && !Converter.dataEnd) {
    uint8_t byte = 0;
    uint16_t error = 0;
    const Next next = NextConverted(byte, error);
    if (next == Next::End) break;
    // What came before a character the run stops on is handed over first: the record rules
    // may stop the run on an earlier line.
    if (next != Next::Character && count > 0) break;
    if (next == Next::ReadError) return error;
    if (next != Next::Character) StopOnCharacter(next == Next::NotUtf8);
    buffer[count++] = byte;
    if (byte == kCr) ++Converter.line;
    if (byte == kCtrlZ) Converter.dataEnd = true;
  }
  size_t data = 0;
  while (data < count && buffer[data] != kCtrlZ) ++data;
  if (!Converter.judged) FeedGuess(Converter.guessing, buffer, data);
  if (!Converter.judged) FeedSpreadsheet(buffer, data);
  if (count == 0 || Converter.dataEnd) JudgeData();
  return 0;
}

}  // namespace

uint16_t ReadDataFile(uint8_t* buffer, uint16_t size, uint16_t& count) {
  if (!SpreadsheetRewrites()) return ReadPiece(buffer, size, count);
  // --unquote, --csv: the record rules read the lines made of the file's (spreadsheet.h).
  for (;;) {
    count = static_cast<uint16_t>(TakeSpreadsheetLines(buffer, size));
    if (count > 0) return 0;
    if (SpreadsheetFaultFound()) {
      Text line;
      WriteSpreadsheetFaultLine(line, View(Converter.name));
      Stop(View(line));
    }
    if (SpreadsheetDone()) return 0;
    uint8_t piece[kRawSize];
    uint16_t got = 0;
    if (const uint16_t error = ReadPiece(piece, sizeof piece, got)) return error;
    if (got == 0) EndSpreadsheet();  // the end, or more data than any database
  }
}

Guess DataFileGuess() {
  return Converter.guess;
}

bool DataFileTooLong() {
  return Converter.tooMuch;
}

void WriteGuessLine(Text& line, Guess guess, TextView name) {
  struct Wording {
    Guess guess;
    TextView text;
  };
  static constexpr Wording kWordings[] = {
      {Guess::Utf8Bom, " zaczyna się znacznikiem BOM UTF-8: użyj --encoding utf-8"_cp852},
      {Guess::Utf8, " wygląda na UTF-8: użyj --encoding utf-8"_cp852},
      {Guess::Cp1250, " wygląda na stronę kodową 1250 (Windows): użyj --encoding cp1250"_cp852},
      {Guess::LfOnlyUtf8, " ma wiersze zakończone samym LF: użyj --encoding utf-8"_cp852},
      {Guess::LfOnly, " ma wiersze zakończone samym LF: zamień je na CR LF (unix2dos)"_cp852},
      {Guess::Csv,
       " wygląda na CSV (pola rozdziela ; lub , zamiast TAB): użyj --csv albo zapisz go"
       " z TAB między polami"_cp852},
      {Guess::Binary,
       " nie jest plikiem tekstowym (ma bajty NUL): podaj plik z nazwami i stawkami"
       " zapisany jako tekst"_cp852},
      {Guess::Changed,
       " zmienił się w trakcie czytania: poczekaj, aż inny program skończy go zapisywać,"
       " i spróbuj ponownie"_cp852},
  };
  Clear(line);
  Append(line, "Plik "_cp852);
  Append(line, name);
  for (const Wording& wording : kWordings)
    if (wording.guess == guess) Append(line, wording.text);
  if (guess == Guess::Utf8Mixed) {  // with the line --encoding utf-8 would stop on
    Append(line, " wygląda na UTF-8, ale wiersz "_cp852);
    AppendDecimal(line, static_cast<int32_t>(Converter.guessing.strayLine));
    Append(line, " ma "_cp852);
    Append(line, kNotUtf8);
    Append(line, ": popraw go i użyj --encoding utf-8"_cp852);
  }
  if (guess == Guess::Quoted) AppendQuotedWords(line);
  if (guess == Guess::Mixed) {  // with the first line of each kind
    static constexpr TextView kKinds[kLineKinds] = {"UTF-8"_cp852, "strona kodowa 852"_cp852,
                                                    "strona kodowa 1250"_cp852};
    Append(line, " ma wiersze w różnych kodowaniach ("_cp852);
    bool first = true;
    for (int kind = 0; kind < kLineKinds; ++kind) {
      const uint32_t at = Converter.guessing.firstLine[kind];
      if (at == 0) continue;
      if (!first) Append(line, ", "_cp852);
      first = false;
      Append(line, kKinds[kind]);
      Append(line, ": wiersz "_cp852);
      AppendDecimal(line, static_cast<int32_t>(at));
    }
    Append(line,
           "): zapisz cały plik w jednym kodowaniu, np. UTF-8, i użyj --encoding utf-8"_cp852);
  }
}

void WriteEmptyLineBeyondBlock(Text& line, uint32_t number) {
  Clear(line);
  Append(line, "Wiersz "_cp852);
  AppendDecimal(line, static_cast<int32_t>(number));
  Append(line,
         " jest pusty, a pusty wiersz też jest rekordem: usuń go (kasa przyjmuje najwyżej "_cp852);
  AppendDecimal(line, kMaxRecords);
  Append(line, " rekordy)"_cp852);
}

void WriteEmptyLineAdvice() {
  // The builder reads the line beyond the block's last record only to stop there.
  const bool emptyBeyond = LinesRead.count == kMaxRecords + 1u && LinesRead.lastEmpty;
  LinesRead = LinesRecord{};
  if (!emptyBeyond) return;
  Text line;
  WriteEmptyLineBeyondBlock(line, kMaxRecords + 1u);
  Tell(View(line), true, Topic::Run);
}

uint32_t DataFileBytesRead() {
  return static_cast<uint32_t>(Converter.taken);
}

uint32_t CountDataFileRecords() {
  TextView name = platform::Argument(Options.checkOnly ? 1 : 3);
  std::string utf8;
  if (!ArgumentSource(name, utf8) || sys::OpenDataFile(utf8.c_str()) != 0) return 0;
  const bool lfEnds = Options.encoding == Encoding::Utf8 || Options.encoding == Encoding::Cp1250;
  uint32_t records = 0;
  bool inLine = false, lastCr = false;
  uint64_t total = 0;
  uint8_t piece[4096];
  for (uint16_t got = 0; total < kDataLimit;) {
    if (sys::ReadDataFile(piece, sizeof(piece), got) != 0 || got == 0) break;
    total += got;
    uint16_t i = 0;
    for (; i < got && piece[i] != kCtrlZ; ++i) {
      const uint8_t byte = piece[i];
      if (byte == kLf && lastCr) {
        lastCr = false;
        continue;
      }
      lastCr = byte == kCr;
      if (byte == kCr || (byte == kLf && lfEnds)) {
        ++records;
        inLine = false;
      } else {
        inLine = true;
      }
    }
    if (i < got) break;
  }
  (void)sys::CloseDataFile();
  return records + (inLine ? 1 : 0);
}

uint16_t CloseDataFile() {
  return sys::CloseDataFile();
}

}  // namespace host
