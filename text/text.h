// Length-counted byte strings of at most 255 bytes, the one text type of the program.
// Console texts are code page 852 bytes; literals are written in UTF-8 and converted at
// compile time with the _cp852 suffix. Part of the core in every build (text/ is below run/,
// protocol/, serial/ and platform/, which include it; it includes nothing of theirs).
#pragma once
#include <stddef.h>
#include <stdint.h>

constexpr uint8_t kTextCapacity = 255;

// The control bytes and the blank that texts and the data file hold.
constexpr uint8_t kTab = 0x09;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kCtrlZ = 0x1A;  // the end of a text file's data
constexpr uint8_t kBlank = 0x20;  // also the last byte that separates arguments

// A view of bytes owned elsewhere (a literal, an argument, a Text).
struct TextView {
  const uint8_t* bytes;
  uint8_t length;
};

// A text with its own storage.
struct Text {
  uint8_t length;
  uint8_t bytes[kTextCapacity];
};

inline TextView View(const Text& text) {
  return TextView{text.bytes, text.length};
}

// Joins: every join cuts the result at 255 bytes.
void Clear(Text& text);
void Append(Text& text, TextView tail);
void AppendByte(Text& text, uint8_t byte);
void AppendDecimal(Text& text, int32_t value);
// value as exactly `digits` decimal digits with leading zeros (value must fit).
void AppendDecimalFixed(Text& text, uint16_t value, uint8_t digits);
void AppendHex4(Text& text, uint16_t value);
bool Equal(TextView a, TextView b);
// The first `length` bytes of a view (all of it when shorter).
TextView Prefix(TextView text, uint8_t length);

namespace cp852 {

// Never defined: reaching a call in a constant evaluation stops compilation with its name.
void CharacterNotInCodePage852();
void UnsupportedUtf8Sequence();

// Code page 852, bytes 0x80..0xFF, as Unicode code points.
inline constexpr uint16_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x016F, 0x0107, 0x00E7, 0x0142, 0x00EB, 0x0150, 0x0151,
    0x00EE, 0x0179, 0x00C4, 0x0106, 0x00C9, 0x0139, 0x013A, 0x00F4, 0x00F6, 0x013D, 0x013E, 0x015A,
    0x015B, 0x00D6, 0x00DC, 0x0164, 0x0165, 0x0141, 0x00D7, 0x010D, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x0104, 0x0105, 0x017D, 0x017E, 0x0118, 0x0119, 0x00AC, 0x017A, 0x010C, 0x015F, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x011A, 0x015E, 0x2563, 0x2551, 0x2557,
    0x255D, 0x017B, 0x017C, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x0102, 0x0103,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, 0x0111, 0x0110, 0x010E, 0x00CB,
    0x010F, 0x0147, 0x00CD, 0x00CE, 0x011B, 0x2518, 0x250C, 0x2588, 0x2584, 0x0162, 0x016E, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x0143, 0x0144, 0x0148, 0x0160, 0x0161, 0x0154, 0x00DA, 0x0155, 0x0170,
    0x00FD, 0x00DD, 0x0163, 0x00B4, 0x00AD, 0x02DD, 0x02DB, 0x02C7, 0x02D8, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x02D9, 0x0171, 0x0158, 0x0159, 0x25A0, 0x00A0};

// The code page 852 byte of a character; false when code page 852 has none.
constexpr bool ByteOf(uint32_t cp, uint8_t& byte) {
  if (cp < 0x80) {
    byte = static_cast<uint8_t>(cp);
    return true;
  }
  for (uint8_t i = 0; i < 128; ++i) {
    if (kHigh[i] == cp) {
      byte = static_cast<uint8_t>(0x80 + i);
      return true;
    }
  }
  return false;
}

// Compile-time UTF-8 to code page 852. Only the code points that code page 852 has are
// accepted; any other character stops compilation.
consteval uint8_t FromCodePoint(uint32_t cp) {
  uint8_t byte = 0;
  if (!ByteOf(cp, byte)) CharacterNotInCodePage852();
  return byte;
}

template <size_t N>
struct Utf8Literal {
  char chars[N];
  consteval Utf8Literal(const char (&s)[N]) {
    for (size_t i = 0; i < N; ++i) chars[i] = s[i];
  }
};

// Decodes one UTF-8 sequence at `i`, returning the code point and advancing `i`.
consteval uint32_t DecodeAt(const char* s, size_t& i) {
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[k])); };
  uint32_t c = b(i);
  if (c < 0x80) {
    i += 1;
    return c;
  }
  if ((c & 0xE0) == 0xC0) {
    uint32_t r = ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
    i += 2;
    return r;
  }
  if ((c & 0xF0) == 0xE0) {
    uint32_t r = ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    i += 3;
    return r;
  }
  UnsupportedUtf8Sequence();
  return 0;
}

template <Utf8Literal S>
consteval size_t EncodedLength() {
  size_t count = 0;
  for (size_t i = 0; i + 1 < sizeof(S.chars);) {
    DecodeAt(S.chars, i);
    ++count;
  }
  return count;
}

template <size_t N>
struct Bytes {
  uint8_t data[N == 0 ? 1 : N];
};

template <Utf8Literal S>
consteval Bytes<EncodedLength<S>()> Encode() {
  Bytes<EncodedLength<S>()> out{};
  size_t k = 0;
  for (size_t i = 0; i + 1 < sizeof(S.chars);) out.data[k++] = FromCodePoint(DecodeAt(S.chars, i));
  return out;
}

template <Utf8Literal S>
inline constexpr Bytes<EncodedLength<S>()> kEncoded = Encode<S>();

}  // namespace cp852

// "Błąd"_cp852: a view of the code page 852 bytes of a UTF-8 literal, stored once.
template <cp852::Utf8Literal S>
constexpr TextView operator""_cp852() {
  static_assert(cp852::EncodedLength<S>() <= kTextCapacity, "text longer than 255 bytes");
  return TextView{cp852::kEncoded<S>.data, static_cast<uint8_t>(cp852::EncodedLength<S>())};
}
