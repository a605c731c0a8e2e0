// Code page 852 shown as UTF-8: the one renderer of the host side (the simulated screen, the
// register simulator's listing, the operator lines of the Linux and Windows builds). The three
// differ only in what a control byte becomes, so that is a parameter. Never part of the DOS
// build, which writes code page 852 bytes as they are. Beside text.h, whose code page table it
// reads, below all three of its users.
#pragma once
#include <stdint.h>

#include <string>
#include <string_view>

#include "text/text.h"
#include "text/utf8.h"

namespace cp852 {

// What a control byte (0x00..0x1F) and DEL (0x7F) become.
enum class Controls : uint8_t {
  Glyphs,    // the VGA font's glyphs, 0x00 a blank: what a DOS screen shows
  Pictures,  // the Unicode control pictures (U+2400..U+241F, U+2421): a listing shows every byte
  Question,  // "?" (DEL its screen glyph): no control byte ever reaches a terminal
};

namespace detail {
// The VGA font's glyphs for 0x00..0x1F.
inline constexpr uint16_t kControlGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
inline constexpr uint16_t kDeleteGlyph = 0x2302;      // the screen's glyph for 0x7F
inline constexpr uint16_t kControlPictures = 0x2400;  // U+2400 is the picture of 0x00
inline constexpr uint16_t kDeletePicture = 0x2421;
}  // namespace detail

// A control byte (0x00..0x1F, DEL), or that character: what a terminal or the register takes
// as a command rather than a character. The one test of it on the host side.
constexpr bool IsControl(uint32_t character) {
  return character < 0x20 || character == 0x7F;
}

// The character a code page 852 byte stands for.
constexpr uint32_t CodePoint(uint8_t byte, Controls controls) {
  if (byte >= 0x80) return kHigh[byte - 0x80];
  if (!IsControl(byte)) return byte;
  switch (controls) {
    case Controls::Glyphs:
      return byte == 0x7F ? detail::kDeleteGlyph : detail::kControlGlyphs[byte];
    case Controls::Pictures:
      return byte == 0x7F ? detail::kDeletePicture : detail::kControlPictures + byte;
    case Controls::Question:
      return byte == 0x7F ? detail::kDeleteGlyph : '?';
  }
  return '?';
}

inline std::string ToUtf8(std::string_view bytes, Controls controls) {
  std::string out;
  for (char c : bytes) utf8::AppendUtf8(out, CodePoint(static_cast<uint8_t>(c), controls));
  return out;
}

inline std::string ToUtf8(uint8_t byte, Controls controls) {
  std::string out;
  utf8::AppendUtf8(out, CodePoint(byte, controls));
  return out;
}

}  // namespace cp852
