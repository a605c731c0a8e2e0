// UTF-8 decoded one character at a time, strictly (one form for every character): the host
// side reads its arguments, data files and port names with it. Never part of the DOS build.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace utf8 {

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
