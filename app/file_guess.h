// What a data file read without --encoding looks like, when it is not what a DOS editor writes:
// a host guesses from the bytes before anything is sent, so that a file from today's editors
// is refused with what to type instead of going to the register as garbage.
//
// The rules come from the byte tables of the three code pages and never take a code page 852
// file of Polish names for anything else:
// - UTF-8: the whole data is valid UTF-8 and holds a two-byte character. Every Polish letter
//   is a two-byte character in UTF-8, and no Polish letter of code page 852 is a byte that can
//   start a two-byte sequence (0xC2..0xDF).
// - Windows-1250: more bytes that are Polish letters in code page 1250 but no letters at all in
//   code page 852 (ą ł ń ó ż Ę Ż fall on line-drawing and accent bytes there) than bytes that
//   are Polish letters in code page 852 and none in 1250. A code page 852 file of Polish names
//   has none of the first kind.
// - LF-only line ends: LF in the data and no CR at all (a DOS editor ends every line with CR).
// - CSV: no TAB in any line, and ";" or "," in more than half of the lines that hold anything.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace host {

enum class Guess : uint8_t { None, Utf8Bom, Utf8, Cp1250, LfOnlyUtf8, LfOnly, Csv };

struct GuessRecord {
  uint64_t bytes;
  uint8_t start[3];  // the first bytes, for a byte order mark
  uint8_t sequence[4];
  uint8_t sequenceLength;
  bool utf8Valid, utf8TwoByte;
  uint32_t cp1250Evidence, cp852Evidence;
  uint32_t crs, lfs;
  uint32_t filledLines, separatorLines, tabLines;
  bool lineFilled, lineSeparator, lineTab;
};

void ResetGuess(GuessRecord& guess);
// The next bytes of the data (nothing after a Ctrl-Z).
void FeedGuess(GuessRecord& guess, const uint8_t* bytes, size_t count);
// At the end of the data: what the file looks like. `encodingKnown`: --encoding utf-8 or
// cp1250 was given, so only the CSV guess is left.
Guess Verdict(GuessRecord& guess, bool encodingKnown);

// The byte sets of the Windows-1250 rule, from the code page tables.
bool Cp1250Evidence(uint8_t byte);
bool Cp852Evidence(uint8_t byte);

}  // namespace host
