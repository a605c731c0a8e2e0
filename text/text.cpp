// The joins and comparisons of the text type (text.h), part of every build.
#include "text/text.h"

// Builds byte strings in place: the appenders all write through AppendByte, whose capacity check
// alone guards the buffer. Overflow is dropped unreported, so a number can be cut short. An
// uninitialized Text needs Clear first.
void Clear(Text& text) {
  text.length = 0;
}

void AppendByte(Text& text, uint8_t byte) {
  if (text.length < kTextCapacity) text.bytes[text.length++] = byte;
}

void Append(Text& text, TextView tail) {
  for (uint8_t i = 0; i < tail.length; ++i) AppendByte(text, tail.bytes[i]);
}

void AppendDecimal(Text& text, int32_t value) {
  // Negate into an unsigned value so that -2147483648 has a magnitude too.
  uint32_t magnitude = static_cast<uint32_t>(value);
  if (value < 0) {
    AppendByte(text, '-');
    magnitude = 0u - magnitude;
  }
  uint8_t digits[10];
  uint8_t count = 0;
  // Runs once even for 0, giving "0"; digits come out lowest first, so the last loop reverses
  // them.
  do {
    digits[count++] = static_cast<uint8_t>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (count > 0) AppendByte(text, digits[--count]);
}

void AppendDecimalFixed(Text& text, uint16_t value, uint8_t digits) {
  uint8_t buffer[5];
  if (digits > sizeof(buffer)) digits = sizeof(buffer);
  // Fills from the right: 7 with 3 digits gives 007, 1234 with 2 gives 34.
  for (uint8_t i = digits; i > 0; --i) {
    buffer[i - 1] = static_cast<uint8_t>('0' + value % 10);
    value /= 10;
  }
  for (uint8_t i = 0; i < digits; ++i) AppendByte(text, buffer[i]);
}

void AppendHex4(Text& text, uint16_t value) {
  // Signed, so that shift can reach -4 and end the loop.
  for (int shift = 12; shift >= 0; shift -= 4) {
    const uint8_t nibble = (value >> shift) & 0x0F;
    AppendByte(text, static_cast<uint8_t>(nibble < 10 ? '0' + nibble : 'A' + nibble - 10));
  }
}

bool Equal(TextView a, TextView b) {
  if (a.length != b.length) return false;
  for (uint8_t i = 0; i < a.length; ++i)
    if (a.bytes[i] != b.bytes[i]) return false;
  return true;
}

TextView Prefix(TextView text, uint8_t length) {
  // Shortens the local copy only; the result still points at the caller's bytes.
  if (length < text.length) text.length = length;
  return text;
}
