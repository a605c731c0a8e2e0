// UTF-8 and UTF-16 for the Windows system calls: names given to Win32 and the console's text.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "platform/host/windows/win32.h"
#include "text/cp852_utf8.h"
#include "text/utf8.h"

namespace host::sys {

constexpr uint32_t kReplacement = 0xFFFD;

// One character as UTF-16 at out[used], with room left for an end: false when it does not fit.
inline bool PutCharacter(WCHAR* out, size_t capacity, size_t& used, uint32_t cp) {
  const size_t units = cp < 0x10000 ? 1 : 2;
  if (used + units >= capacity) return false;
  if (units == 1) {
    out[used++] = static_cast<WCHAR>(cp);
  } else {
    cp -= 0x10000;
    out[used++] = static_cast<WCHAR>(0xD800 + (cp >> 10));
    out[used++] = static_cast<WCHAR>(0xDC00 + (cp & 0x3FF));
  }
  return true;
}

// UTF-8 as 0-terminated UTF-16; false when it is not UTF-8 or does not fit.
inline bool ToUtf16(const char* utf8, WCHAR* out, size_t capacity) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8);
  size_t left = 0;
  while (bytes[left] != 0) ++left;
  size_t used = 0;
  while (left > 0) {
    uint32_t cp = 0;
    size_t length = 0;
    if (utf8::DecodeUtf8(bytes, left, cp, length) != utf8::Utf8Step::Character) return false;
    if (!PutCharacter(out, capacity, used, cp)) return false;
    bytes += length;
    left -= length;
  }
  out[used] = 0;
  return true;
}

// UTF-16 as UTF-8; a unit that is not part of a character becomes U+FFFD, and so does a
// character beyond the Basic Multilingual Plane (no code page 852 character is one).
inline std::string Utf8Of(const WCHAR* text) {
  std::string out;
  for (size_t i = 0; text[i] != 0; ++i) {
    const uint32_t unit = text[i];
    uint32_t cp = unit;
    if (unit >= 0xD800 && unit < 0xE000) {
      cp = kReplacement;
      if (unit < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) ++i;
    }
    cp852::AppendUtf8(out, cp);
  }
  return out;
}

}  // namespace host::sys
