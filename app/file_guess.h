// What a data file read without --encoding looks like, when it is not what a DOS editor writes:
// a host guesses from the bytes before anything is sent, so that a file from today's editors
// is refused with what to type instead of going to the register as garbage.
//
// The rules come from the byte tables of the three code pages and never take a code page 852
// file of Polish names for anything else:
// - UTF-8: the whole data is valid UTF-8 and holds a character of two or more bytes whose
//   first byte is no Polish letter in code page 852 (every Polish letter is a two-byte
//   character in UTF-8; the dashes, quotes and "…" an editor puts in are three-byte ones).
//   The first bytes 0xC2..0xDF, 0xE1, 0xE2, 0xE5..0xEF and 0xF0..0xF4 qualify; 0xE0, 0xE3 and
//   0xE4 are Ó, Ń and ń in code page 852, which three Polish letters in a row could start.
// - UTF-8 but for stray bytes: such characters, and at least as many of them as bytes that are
//   no UTF-8 (a code page 852 file of Polish names has none of those characters).
// - Windows-1250: more bytes that are Polish letters in code page 1250 but no letters at all in
//   code page 852 (ą ł ń ó ż Ę Ż fall on line-drawing and quote bytes there), standing where a
//   letter of a word stands (followed by a lowercase letter, between two letters, read in
//   code page 1250, or ending a word after a letter: before a blank, a TAB, punctuation or the
//   line's end), than bytes that are Polish letters in code page 852 and none in 1250. A code
//   page 852 file of Polish names has none of the first kind, and its » « and frames of lines
//   stand beside blanks, capitals and each other.
// - Mixed: lines that disagree on their encoding: some UTF-8 (characters of the UTF-8 rule, no
//   stray byte), some code page 852 (more code page 852 letters than code page 1250 evidence
//   in the line), some code page 1250 (the other way round); no conversion makes all of them
//   right. The first line of each kind is kept for the message.
// - LF-only line ends: LF in the data and no CR at all (a DOS editor ends every line with CR).
// - CSV: no TAB in any line, and ";" or "," in more than half of the lines that hold anything.
// - Binary: a NUL byte in the data (no editor writes one in text; a spreadsheet, a document or a
//   program does, and its bytes would go to the register as garbage records).
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace host {

// Changed is no guess from the bytes: the file changed while it was read (data_file.cpp).
// Quoted: a TAB file with fields in a spreadsheet's quotes (spreadsheet.h).
enum class Guess : uint8_t {
  None,
  Utf8Bom,
  Utf8,
  Utf8Mixed,
  Cp1250,
  Mixed,
  LfOnlyUtf8,
  LfOnly,
  Csv,
  Binary,
  Changed,
  Quoted
};

// The encodings a line can show, for the Mixed rule.
enum LineKind : uint8_t { kUtf8Line, kCp852Line, kCp1250Line, kLineKinds };

struct GuessRecord {
  uint64_t bytes;
  uint8_t start[3];          // the first bytes, for a byte order mark
  uint8_t last, beforeLast;  // the bytes before the next one, for the Windows-1250 rule
  uint8_t sequence[4];
  uint8_t sequenceLength;
  uint32_t utf8Characters;  // characters of the UTF-8 rule
  uint32_t utf8Stray;       // bytes that are no UTF-8
  uint32_t line;            // the line being read, from 1, split at CR, CR LF or LF
  uint32_t strayLine;       // the line of the first stray byte
  bool lastCr;
  uint32_t cp1250Evidence, cp852Evidence;
  uint32_t crs, lfs;
  uint32_t nuls;  // NUL bytes
  uint32_t filledLines, separatorLines, tabLines;
  bool lineFilled, lineSeparator, lineTab;
  // The evidence of the line being read, and the first line of each kind (0: none).
  uint32_t lineUtf8, lineStray, lineCp1250, lineCp852;
  uint32_t firstLine[kLineKinds];
};

void ResetGuess(GuessRecord& guess);
// The next bytes of the data (nothing after a Ctrl-Z).
void FeedGuess(GuessRecord& guess, const uint8_t* bytes, size_t count);
// At the end of the data: what the file looks like. `encodingKnown`: --encoding utf-8 or
// cp1250 was given, so only the CSV guess is left. For Utf8Mixed, guess.strayLine is the line
// of the first byte that is no UTF-8; for Mixed, guess.firstLine the first line of each kind.
Guess Verdict(GuessRecord& guess, bool encodingKnown);

// The byte sets of the rules, from the code page tables: the first bytes of the UTF-8
// characters counted; the bytes of the Windows-1250 rule (before their place in a word).
bool Utf8Evidence(uint8_t lead);
bool Cp1250Evidence(uint8_t byte);
bool Cp852Evidence(uint8_t byte);

}  // namespace host
