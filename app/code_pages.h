// Code page conversions of the host builds: the program's code page 852 against the UTF-8 of
// today's terminals and file names, and the Windows code page 1250 of some data files.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "text/utf8.h"

namespace host {

// The code page 852 byte of a character; false when code page 852 has none.
bool Cp852FromCodePoint(uint32_t codePoint, uint8_t& byte);
// The character of a code page 1250 byte; false for the five bytes code page 1250 leaves out.
bool Cp1250CodePoint(uint8_t byte, uint32_t& codePoint);

// Code page 852 bytes as UTF-8; the control bytes 0x00..0x1F (which no console line holds)
// come out as "?", so they never reach a terminal.
std::string Cp852ToUtf8(const uint8_t* bytes, size_t count);

using utf8::DecodeUtf8;
using utf8::Utf8Step;

// UTF-8 text in code page 852: characters code page 852 lacks, and bytes that are not UTF-8,
// become "?"; `lacking`: a character (not a byte that is no UTF-8) code page 852 lacks.
struct Cp852Text {
  std::string bytes;
  bool lacking = false;
};
Cp852Text Utf8ToCp852(const char* text);

}  // namespace host
