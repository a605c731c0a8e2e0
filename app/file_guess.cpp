// The file guesses of a host build (the rules are in file_guess.h): the data's bytes fed as
// they are read, counted per line and per code page, and the verdict once the whole file is in.
#include "app/file_guess.h"

#include "app/code_pages.h"
#include "text/cp852_utf8.h"

namespace host {

namespace {

constexpr uint8_t kByteOrderMark[3] = {0xEF, 0xBB, 0xBF};

struct LetterPair {
  uint32_t capital, small;
};
constexpr LetterPair kPolishLetters[9] = {{0x0104, 0x0105}, {0x0106, 0x0107}, {0x0118, 0x0119},
                                          {0x0141, 0x0142}, {0x0143, 0x0144}, {0x00D3, 0x00F3},
                                          {0x015A, 0x015B}, {0x0179, 0x017A}, {0x017B, 0x017C}};

bool Polish(uint32_t cp) {
  for (const LetterPair& pair : kPolishLetters)
    if (pair.capital == cp || pair.small == cp) return true;
  return false;
}

bool SmallPolish(uint32_t cp) {
  for (const LetterPair& pair : kPolishLetters)
    if (pair.small == cp) return true;
  return false;
}

// A letter of the Latin alphabets (what names are made of), not a sign or a line drawing.
bool Letter(uint32_t cp) {
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  return cp >= 0xC0 && cp <= 0x24F && cp != 0xD7 && cp != 0xF7;
}

// A character of UTF-8 text in a Polish price list (`bytes`, `count` its UTF-8): a Polish letter
// or typography, unless every byte of it is a line drawing in code page 852 (├│ is ó in UTF-8,
// ┼╝ ż: frames of a code page 852 file).
bool Utf8Text(uint32_t cp, const uint8_t* bytes, size_t count) {
  if (!Polish(cp) && !(cp >= 0x2000 && cp <= 0x20CF)) return false;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t drawn = cp852::kHigh[bytes[i] - 0x80];
    if (drawn < 0x2500 || drawn > 0x259F) return true;
  }
  return false;
}

uint32_t Cp1250Character(uint8_t byte) {
  uint32_t cp = 0;
  return Cp1250CodePoint(byte, cp) ? cp : 0;
}

// The letters of Polish words, read in code page 1250.
bool WordLetter(uint8_t byte) {
  return byte < 0x80 ? Letter(byte) : Polish(Cp1250Character(byte));
}

bool SmallWordLetter(uint8_t byte) {
  return byte < 0x80 ? byte >= 'a' && byte <= 'z' : SmallPolish(Cp1250Character(byte));
}

// What ends a word: a blank, a TAB, ASCII punctuation, the line's end, the data's end (0).
bool WordEnd(uint8_t byte) {
  if (byte == 0 || byte == kBlank || byte == kTab || byte == kCr || byte == kLf) return true;
  return byte > kBlank && byte < 0x7F && !Letter(byte) && !(byte >= '0' && byte <= '9');
}

// A byte between `before` and `after` (0 at the ends of the data) stands where a letter of a
// Polish word stands: it starts or continues one in lowercase, sits inside one, or ends one.
bool InWord(uint8_t before, uint8_t after) {
  return SmallWordLetter(after) || (WordLetter(before) && (WordLetter(after) || WordEnd(after)));
}

void EndLine(GuessRecord& guess) {
  if (guess.lineFilled) ++guess.filledLines;
  if (guess.lineSeparator) ++guess.separatorLines;
  if (guess.lineTab) ++guess.tabLines;
  guess.lineFilled = guess.lineSeparator = guess.lineTab = false;
  int kind = kLineKinds;
  if (guess.lineUtf8 > 0 && guess.lineStray == 0)
    kind = kUtf8Line;
  else if (guess.lineCp852 > guess.lineCp1250)
    kind = kCp852Line;
  else if (guess.lineCp1250 > guess.lineCp852)
    kind = kCp1250Line;
  if (kind != kLineKinds && guess.firstLine[kind] == 0) guess.firstLine[kind] = guess.line;
  guess.lineUtf8 = guess.lineStray = guess.lineCp1250 = guess.lineCp852 = 0;
}

void Stray(GuessRecord& guess) {
  ++guess.lineStray;
  if (guess.utf8Stray++ == 0) guess.strayLine = guess.line;
}

// UTF-8 read on after a stray byte: the byte that started no character is counted and left,
// and what follows it is read afresh.
void FeedUtf8(GuessRecord& guess, uint8_t byte) {
  if (guess.sequenceLength == 0 && byte < 0x80) return;
  guess.sequence[guess.sequenceLength++] = byte;
  while (guess.sequenceLength > 0) {
    uint32_t cp = 0;
    size_t used = 1;
    const Utf8Step step = DecodeUtf8(guess.sequence, guess.sequenceLength, cp, used);
    if (step == Utf8Step::Incomplete) return;
    if (step == Utf8Step::Character) {
      if (used > 1 && Utf8Evidence(guess.sequence[0])) {
        ++guess.utf8Characters;
        // A line reads as UTF-8 text by what a price list holds (code page 852 frames are
        // valid UTF-8 too: ┌┐ an Arabic letter, ╚╝ and ─┐ Latin ones, ├┤ ô, ├│ ó).
        if (Utf8Text(cp, guess.sequence, used)) ++guess.lineUtf8;
      }
    } else {
      Stray(guess);
      used = 1;
    }
    guess.sequenceLength = static_cast<uint8_t>(guess.sequenceLength - used);
    for (uint8_t i = 0; i < guess.sequenceLength; ++i) guess.sequence[i] = guess.sequence[i + used];
  }
}

// The byte before `next` judged by the Windows-1250 rule, now that its neighbours are known.
void JudgeLast(GuessRecord& guess, uint8_t next) {
  if (guess.bytes > 0 && Cp1250Evidence(guess.last) && InWord(guess.beforeLast, next)) {
    ++guess.cp1250Evidence;
    ++guess.lineCp1250;
  }
}

}  // namespace

bool Utf8Evidence(uint8_t lead) {
  return lead >= 0xC2 && lead <= 0xF4 && !Polish(cp852::kHigh[lead - 0x80]);
}

bool Cp1250Evidence(uint8_t byte) {
  return byte >= 0x80 && Polish(Cp1250Character(byte)) && !Letter(cp852::kHigh[byte - 0x80]);
}

bool Cp852Evidence(uint8_t byte) {
  return byte >= 0x80 && Polish(cp852::kHigh[byte - 0x80]) && !Polish(Cp1250Character(byte));
}

void ResetGuess(GuessRecord& guess) {
  guess = GuessRecord{};
  guess.line = 1;
}

void FeedGuess(GuessRecord& guess, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t byte = bytes[i];
    JudgeLast(guess, byte);
    if (guess.bytes < sizeof(guess.start)) guess.start[guess.bytes] = byte;
    ++guess.bytes;
    guess.beforeLast = guess.last;
    guess.last = byte;
    FeedUtf8(guess, byte);
    if (Cp852Evidence(byte)) {
      ++guess.cp852Evidence;
      ++guess.lineCp852;
    }
    if (byte == 0) ++guess.nuls;
    // Lines as any editor ends them (CR, CR LF or LF), for the separators and line numbers.
    if (byte == kCr || byte == kLf) {
      if (byte == kCr) ++guess.crs;
      if (byte == kLf) ++guess.lfs;
      EndLine(guess);
      if (byte == kCr || !guess.lastCr) ++guess.line;
      guess.lastCr = byte == kCr;
      continue;
    }
    guess.lastCr = false;
    if (byte == kTab) guess.lineTab = true;
    if (byte == ';' || byte == ',') guess.lineSeparator = true;
    if (byte != ' ') guess.lineFilled = true;
  }
}

Guess Verdict(GuessRecord& guess, bool encodingKnown) {
  JudgeLast(guess, 0);
  guess.last = 0;                              // judged
  if (guess.sequenceLength > 0) Stray(guess);  // the data ends inside a character
  guess.sequenceLength = 0;
  EndLine(guess);
  if (!encodingKnown) {
    if (guess.nuls > 0) return Guess::Binary;
    bool bom = guess.bytes >= sizeof(kByteOrderMark);
    for (size_t i = 0; bom && i < sizeof(kByteOrderMark); ++i)
      bom = guess.start[i] == kByteOrderMark[i];
    if (bom) return Guess::Utf8Bom;
    if (guess.utf8Characters > 0 && guess.utf8Stray == 0) return Guess::Utf8;
    if (guess.utf8Characters > 0 && guess.utf8Characters >= guess.utf8Stray)
      return Guess::Utf8Mixed;
    int kinds = 0;
    for (const uint32_t line : guess.firstLine) kinds += line != 0;
    if (kinds > 1) return Guess::Mixed;
    if (guess.cp1250Evidence > guess.cp852Evidence) return Guess::Cp1250;
    if (guess.lfs > 0 && guess.crs == 0)
      return guess.utf8Stray == 0 ? Guess::LfOnlyUtf8 : Guess::LfOnly;
  }
  if (guess.tabLines == 0 && guess.separatorLines * 2 > guess.filledLines) return Guess::Csv;
  return Guess::None;
}

}  // namespace host
