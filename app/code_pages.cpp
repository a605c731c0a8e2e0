// Code page conversions of the host builds (code_pages.h): code page 852 to and from Unicode
// code points and the code page 1250 table.
#include "app/code_pages.h"

#include "text/cp852_utf8.h"
#include "text/text.h"

namespace host {

namespace {

// Doubles as the code point of byte 0x00, so a zero result alone does not tell a gap in the table
// from a real NUL; Cp1250CodePoint tests the byte as well.
constexpr uint32_t kNone = 0;

// Code page 1250, bytes 0x80..0xFF; kNone where the code page defines no character.
constexpr uint16_t kCp1250High[128] = {
    0x20AC, 0x0000, 0x201A, 0x0000, 0x201E, 0x2026, 0x2020, 0x2021, 0x0000, 0x2030, 0x0160, 0x2039,
    0x015A, 0x0164, 0x017D, 0x0179, 0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0000, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141,
    0x00A4, 0x0104, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB,
    0x013D, 0x02DD, 0x013E, 0x017C, 0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3,
    0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, 0x010D, 0x00E9, 0x0119, 0x00EB,
    0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9};

}  // namespace

// Below 0x80 the code point is the byte; above it the table is searched in order. When nothing
// matches, `byte` keeps the caller's value.
bool Cp852FromCodePoint(uint32_t codePoint, uint8_t& byte) {
  if (codePoint < 0x80) {
    byte = static_cast<uint8_t>(codePoint);
    return true;
  }
  for (uint8_t i = 0; i < 128; ++i) {
    if (cp852::kHigh[i] == codePoint) {
      byte = static_cast<uint8_t>(0x80 + i);
      return true;
    }
  }
  return false;
}

// Byte 0x8C reads entry 12 and gives 0x015A; byte 0x81 reads entry 1, which is 0, and gives false.
// `codePoint` is written in both cases.
bool Cp1250CodePoint(uint8_t byte, uint32_t& codePoint) {
  codePoint = byte < 0x80 ? byte : kCp1250High[byte - 0x80];
  return codePoint != kNone || byte == 0;
}

std::string Cp852ToUtf8(const uint8_t* bytes, size_t count) {
  return cp852::ToUtf8(std::string_view(reinterpret_cast<const char*>(bytes), count),
                       cp852::Controls::Question);
}

Cp852Text Utf8ToCp852(const char* text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  // The length is counted up to the terminating zero, so `text` must not be null.
  size_t left = 0;
  while (bytes[left] != 0) ++left;
  Cp852Text out;
  while (left > 0) {
    uint32_t cp = 0;
    size_t used = 1;
    uint8_t byte = '?';
    // The table is searched only when a whole character was decoded, since `cp` has no use
    // otherwise.
    const bool exact =
        DecodeUtf8(bytes, left, cp, used) == Utf8Step::Character && Cp852FromCodePoint(cp, byte);
    out.bytes += static_cast<char>(exact ? byte : '?');
    out.exact.push_back(exact);
    bytes += used;
    // The loop relies on `used` lying between 1 and `left`: zero would never end it, and more
    // would wrap the unsigned count.
    left -= used;
  }
  return out;
}

}  // namespace host
