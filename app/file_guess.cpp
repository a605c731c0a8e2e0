// The file guesses of a host build (the rules are in file_guess.h): the data's bytes fed as
// they are read, counted per line and per code page, and the verdict once the whole file is in.
#include "app/file_guess.h"

#include "app/code_pages.h"
#include "text/cp852_utf8.h"

namespace host {

namespace {

constexpr uint8_t kByteOrderMark[3] = {0xEF, 0xBB, 0xBF};

constexpr uint32_t kPolishLetters[18] = {0x0104, 0x0105, 0x0106, 0x0107, 0x0118, 0x0119,
                                         0x0141, 0x0142, 0x0143, 0x0144, 0x00D3, 0x00F3,
                                         0x015A, 0x015B, 0x0179, 0x017A, 0x017B, 0x017C};

bool Polish(uint32_t cp) {
  for (uint32_t letter : kPolishLetters)
    if (letter == cp) return true;
  return false;
}

// A letter of the Latin alphabets (what names are made of), not a sign or a line drawing.
bool Letter(uint32_t cp) {
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  return cp >= 0xC0 && cp <= 0x24F && cp != 0xD7 && cp != 0xF7;
}

uint32_t Cp1250Character(uint8_t byte) {
  uint32_t cp = 0;
  return Cp1250CodePoint(byte, cp) ? cp : 0;
}

void EndLine(GuessRecord& guess) {
  if (guess.lineFilled) ++guess.filledLines;
  if (guess.lineSeparator) ++guess.separatorLines;
  if (guess.lineTab) ++guess.tabLines;
  guess.lineFilled = guess.lineSeparator = guess.lineTab = false;
}

void FeedUtf8(GuessRecord& guess, uint8_t byte) {
  if (!guess.utf8Valid) return;
  if (guess.sequenceLength == 0 && byte < 0x80) return;
  guess.sequence[guess.sequenceLength++] = byte;
  uint32_t cp = 0;
  size_t used = 0;
  switch (DecodeUtf8(guess.sequence, guess.sequenceLength, cp, used)) {
    case Utf8Step::Character:
      if (used == 2) guess.utf8TwoByte = true;
      guess.sequenceLength = 0;
      break;
    case Utf8Step::Invalid:
      guess.utf8Valid = false;
      break;
    case Utf8Step::Incomplete:
      break;
  }
}

}  // namespace

bool Cp1250Evidence(uint8_t byte) {
  return byte >= 0x80 && Polish(Cp1250Character(byte)) && !Letter(cp852::kHigh[byte - 0x80]);
}

bool Cp852Evidence(uint8_t byte) {
  return byte >= 0x80 && Polish(cp852::kHigh[byte - 0x80]) && !Polish(Cp1250Character(byte));
}

void ResetGuess(GuessRecord& guess) {
  guess = GuessRecord{};
  guess.utf8Valid = true;
}

void FeedGuess(GuessRecord& guess, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t byte = bytes[i];
    if (guess.bytes < sizeof(guess.start)) guess.start[guess.bytes] = byte;
    ++guess.bytes;
    FeedUtf8(guess, byte);
    if (Cp1250Evidence(byte)) ++guess.cp1250Evidence;
    if (Cp852Evidence(byte)) ++guess.cp852Evidence;
    // Lines as any editor ends them (CR, CR LF or LF), for the separators.
    if (byte == kCr || byte == kLf) {
      if (byte == kCr) ++guess.crs;
      if (byte == kLf) ++guess.lfs;
      EndLine(guess);
      continue;
    }
    if (byte == kTab) guess.lineTab = true;
    if (byte == ';' || byte == ',') guess.lineSeparator = true;
    if (byte != ' ') guess.lineFilled = true;
  }
}

Guess Verdict(GuessRecord& guess, bool encodingKnown) {
  EndLine(guess);
  if (guess.sequenceLength > 0) guess.utf8Valid = false;  // the data ends inside a character
  if (!encodingKnown) {
    bool bom = guess.bytes >= sizeof(kByteOrderMark);
    for (size_t i = 0; bom && i < sizeof(kByteOrderMark); ++i)
      bom = guess.start[i] == kByteOrderMark[i];
    if (bom) return Guess::Utf8Bom;
    if (guess.utf8Valid && guess.utf8TwoByte) return Guess::Utf8;
    if (guess.cp1250Evidence > guess.cp852Evidence) return Guess::Cp1250;
    if (guess.lfs > 0 && guess.crs == 0) return guess.utf8Valid ? Guess::LfOnlyUtf8 : Guess::LfOnly;
  }
  if (guess.tabLines == 0 && guess.separatorLines * 2 > guess.filledLines) return Guess::Csv;
  return Guess::None;
}

}  // namespace host
