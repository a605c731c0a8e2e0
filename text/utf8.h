// UTF-8 one character at a time: decoded strictly (one form for every character), as the host
// side reads its arguments, data files and port names, and encoded, as it writes every text it
// shows (the one encoder of the host side). Never part of the DOS build.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

namespace utf8 {

// The most bytes one character takes.
constexpr size_t kMostBytes = 4;

// Writes code point `cp` (at most U+10FFFF) as UTF-8 at `out`; returns the bytes written.
inline size_t EncodeUtf8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Appends code point `cp` as UTF-8.
inline void AppendUtf8(std::string& out, uint32_t cp) {
  char bytes[kMostBytes];
  out.append(bytes, EncodeUtf8(cp, bytes));
}

enum class Utf8Step : uint8_t {
  Character,   // one character decoded, `used` bytes long
  Invalid,     // not UTF-8 (a stray byte, an overlong form, a surrogate, beyond U+10FFFF)
  Incomplete,  // the bytes end inside a sequence that may still be valid
};
// Decodes the sequence at the start of `bytes` (strictly: one form for every character).
inline Utf8Step DecodeUtf8(const uint8_t* bytes, size_t available, uint32_t& codePoint,
                           size_t& used) {
  const uint8_t lead = bytes[0];
  size_t length;
  uint32_t minimum;
  if (lead < 0x80) {
    codePoint = lead;
    used = 1;
    return Utf8Step::Character;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    minimum = 0x80;
    codePoint = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    minimum = 0x800;
    codePoint = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    minimum = 0x10000;
    codePoint = lead & 0x07;
  } else {
    return Utf8Step::Invalid;
  }
  for (size_t k = 1; k < length; ++k) {
    if (k >= available) return Utf8Step::Incomplete;
    if ((bytes[k] & 0xC0) != 0x80) return Utf8Step::Invalid;
    codePoint = (codePoint << 6) | (bytes[k] & 0x3F);
  }
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint < 0xE000))
    return Utf8Step::Invalid;
  used = length;
  return Utf8Step::Character;
}

}  // namespace utf8
