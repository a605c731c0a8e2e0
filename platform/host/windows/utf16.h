// UTF-8 and UTF-16 for the Win32 calls, every character kept (beyond the Basic Multilingual
// Plane as a surrogate pair): the program's arguments, names given to Win32, the console's
// text, and the window's strings (window/win32/wide_text.h).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "platform/host/windows/win32.h"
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

// UTF-8 as UTF-16; a byte that is not part of a character becomes U+FFFD.
inline std::basic_string<WCHAR> Utf16Of(const std::string& utf8) {
  std::basic_string<WCHAR> out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  for (size_t at = 0; at < utf8.size();) {
    uint32_t cp = 0;
    size_t length = 0;
    if (utf8::DecodeUtf8(bytes + at, utf8.size() - at, cp, length) != utf8::Utf8Step::Character) {
      cp = kReplacement;
      length = 1;
    }
    WCHAR units[3];
    size_t used = 0;
    PutCharacter(units, 3, used, cp);
    out.append(units, used);
    at += length;
  }
  return out;
}

// `length` units of UTF-16 as UTF-8; a unit that is not part of a character (a surrogate
// without its other half) becomes U+FFFD.
inline std::string Utf8Of(const WCHAR* text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    const uint32_t unit = text[i];
    uint32_t cp = unit;
    if (unit >= 0xD800 && unit < 0xE000) {
      const bool paired =
          unit < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000;
      cp = paired ? 0x10000 + ((unit - 0xD800) << 10) + (text[++i] - 0xDC00) : kReplacement;
    }
    utf8::AppendUtf8(out, cp);
  }
  return out;
}

// 0-terminated UTF-16 as UTF-8, likewise.
inline std::string Utf8Of(const WCHAR* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return Utf8Of(text, length);
}

}  // namespace host::sys
