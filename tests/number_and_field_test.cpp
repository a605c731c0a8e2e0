// Reading numbers from arguments, fields of a data line, padding, and the tick arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "run/run.h"
#include "serial/serial.h"
#include "text/cp852_utf8.h"

namespace {

// The view borrows the string's bytes, so the string must outlive it. The length is narrowed to
// eight bits, so only strings of up to 255 bytes keep their true length.
TextView ViewOf(const std::string& s) {
  return TextView{reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint8_t>(s.size())};
}

std::string StringOf(TextView v) {
  return std::string(reinterpret_cast<const char*>(v.bytes), v.length);
}

struct NumberCase {
  const char* argument;
  bool valid;
  int32_t value;
};

TEST(ReadNumber, DecimalHexSignsAndLimits) {
  // Hex digits are taken as a 32-bit pattern and the sign is applied afterwards: $FFFFDA80 is
  // -9600 as a signed value, so "-$FFFFDA80" gives 9600. Decimal input has to fit the signed range
  // instead, which is why 2147483648 is refused while $FFFFFFFF is accepted as -1.
  const NumberCase cases[] = {
      {"3", true, 3},
      {"003", true, 3},
      {"+3", true, 3},
      {"-1", true, -1},
      {"$0A", true, 10},
      {"$0a", true, 10},
      {"$4B00", true, 19200},
      {"$4b00", true, 19200},
      {"-$FFFFDA80", true, 9600},
      {"$FFFFFFFF", true, -1},
      {"$0000000000FF", true, 255},  // leading zeros are not significant bits
      {"$100000000", false, 0},      // 33 significant bits
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999", false, 0},
      {"0", true, 0},
      {"x1", false, 0},
      {"3x", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"-$", false, 0},
      {"9600.0", false, 0},
      {"\"3\"", false, 0},
      {"$G", false, 0},
      {"+-3", false, 0},
      {"", false, 0},
  };
  for (const NumberCase& c : cases) {
    int32_t value = 12345;
    const bool valid = ReadNumber(ViewOf(c.argument), value);
    EXPECT_EQ(valid, c.valid) << c.argument;
    // The value is compared only for accepted input; what a refused argument leaves in it is not
    // pinned down here.
    if (c.valid) {
      EXPECT_EQ(value, c.value) << c.argument;
    }
  }
}

struct FieldCase {
  const char* line;
  // Counted from 1, field 1 being the name.
  uint8_t n;
  const char* field;
};

TEST(GetField, FieldsAndDollarRule) {
  // A missing field and an empty one both come back as length 0, so "Chleb" and "Chleb\t" give the
  // same field 2. One leading "$" is dropped from the name, hence "$$X" keeps its second.
  const FieldCase cases[] = {
      {"Chleb\tA", 1, "Chleb"},
      {"Chleb\tA", 2, "A"},
      {"Chleb\tA\tX", 2, "A"},
      {"Chleb\tA\tX", 3, "X"},
      {"Chleb", 2, ""},
      {"Chleb\t", 2, ""},
      {"\tA", 1, ""},
      {"\tA", 2, "A"},
      {"$Mleko\tB", 1, "Mleko"},
      {"$$X\tB", 1, "$X"},
      {"$\tB", 1, ""},
      {"$Mleko\t$B", 2, "$B"},  // the "$" rule is for names only
      {"", 1, ""},
      {"", 2, ""},
      {"a\t\tc", 2, ""},
      {"a\t\tc", 3, "c"},
  };
  for (const FieldCase& c : cases) {
    const std::string line = c.line;
    EXPECT_EQ(StringOf(GetField(ViewOf(line), c.n)), c.field) << c.line << " field " << int(c.n);
  }
}

TEST(GetField, FullLengthLineNeverReadsPastItsEnd) {
  // A 255-byte line whose last byte is its first TAB: the name is the 254 bytes before it.
  std::string line(254, 'N');
  line += '\t';
  line += "guard bytes beyond the line";
  // Built by hand because the string is 282 bytes long and ViewOf would narrow that to 26. Field 2
  // would start at offset 255, exactly the end; a search that ran on would return the guard text,
  // and an eight-bit position stepping once more would wrap to 0.
  const TextView view{reinterpret_cast<const uint8_t*>(line.data()), 255};
  EXPECT_EQ(GetField(view, 1).length, 254);
  EXPECT_EQ(GetField(view, 2).length, 0);
  EXPECT_EQ(GetField(view, 3).length, 0);
}

TEST(PadRight, CutsAndFills) {
  uint8_t out[30];
  const struct {
    const char* text;
    uint8_t width;
    std::string padded;
  } cases[] = {
      {"Chleb", 28, "Chleb" + std::string(23, ' ')},
      {"1234567890123456789012345678901234567890", 28, "1234567890123456789012345678"},
      {"", 3, "   "},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) {
    // The filler differs from both the padding space and the texts, so an untouched byte can be
    // told from a written one. Widths must stay below 30 for the check of out[width] to remain
    // inside the buffer.
    std::fill(std::begin(out), std::end(out), 0xEE);
    const std::string text = c.text;
    PadRight(ViewOf(text), c.width, out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), c.width), c.padded);
    EXPECT_EQ(out[c.width], 0xEE) << "wrote past the width";
  }
}

TEST(TimeoutTicks, MatchesTheExtendedPrecisionProductForEveryTimeout) {
  // long double on this host is the x87 extended format the tick rule is defined by.
  static_assert(std::numeric_limits<long double>::digits == 64);
  const long double ticksPerSecond = 18.2L;
  // 3600 is the last whole second whose ticks fit 16 bits: 3601 * 18.2 is already above 65535.
  for (uint32_t seconds = 0; seconds <= 3600; ++seconds) {
    const long double product = static_cast<long double>(seconds) * ticksPerSecond;
    ASSERT_EQ(SecondsToTicks(static_cast<uint16_t>(seconds)),
              static_cast<uint16_t>(std::ceil(product)))
        << seconds << " s";
  }
}

TEST(TimeoutTicks, KnownValues) {
  // 18.2 has no exact binary form and is stored slightly too high. For 5 and 10 seconds the
  // product still rounds to exactly 91 and 182, but for 25, 100 and 3600 it lands just above 455,
  // 1820 and 65520, so rounding up adds a tick. Exact integer arithmetic would miss these.
  const struct {
    uint16_t seconds, ticks;
  } cases[] = {{0, 0}, {1, 19}, {2, 37}, {5, 91}, {10, 182}, {25, 456}, {100, 1821}, {3600, 65521}};
  for (const auto& c : cases) EXPECT_EQ(SecondsToTicks(c.seconds), c.ticks) << c.seconds;
}

TEST(Text, JoinsCutAt255Bytes) {
  Text text;
  Clear(text);
  const std::string chunk(200, 'x');
  Append(text, ViewOf(chunk));
  // Only 55 of these 200 bytes fit; the rest are dropped, and the digit appended next changes
  // nothing.
  Append(text, ViewOf(chunk));
  EXPECT_EQ(text.length, 255);
  AppendDecimal(text, 7);
  EXPECT_EQ(text.length, 255);
  Clear(text);
  // The magnitude of INT32_MIN does not fit a signed 32-bit integer, so negating it before taking
  // digits would overflow.
  AppendDecimal(text, INT32_MIN);
  AppendByte(text, ' ');
  AppendDecimalFixed(text, 5, 3);
  AppendByte(text, ' ');
  AppendHex4(text, 0x0A2F);
  EXPECT_EQ(StringOf(View(text)), "-2147483648 005 0A2F");
}

TEST(Text, Cp852LiteralsAreSingleBytes) {
  const TextView v = "łśćęąóżźń ŁŚĆĘĄÓŻŹŃ"_cp852;
  const uint8_t expected[] = {0x88, 0x98, 0x86, 0xA9, 0xA5, 0xA2, 0xBE, 0xAB, 0xE4, 0x20,
                              0x9D, 0x97, 0x8F, 0xA8, 0xA4, 0xE0, 0xBD, 0x8D, 0xE3};
  // Nineteen characters must give nineteen bytes, where UTF-8 would take 37. A mismatch stops the
  // test before the loop indexes the view.
  ASSERT_EQ(v.length, sizeof(expected));
  for (size_t i = 0; i < sizeof(expected); ++i) EXPECT_EQ(v.bytes[i], expected[i]) << i;
}

// One renderer for every host tool: letters the same in all three, control bytes as each
// place needs them (the screen's glyphs, a listing's pictures, "?" towards a terminal).
TEST(Text, Cp852RenderedAsUtf8ForEachPlace) {
  using cp852::Controls;
  struct Case {
    uint8_t byte;
    Controls controls;
    const char* utf8;
  };
  // Bytes below 0x20 differ by mode: 0x1B is an arrow as a glyph but "?" for a terminal. 0x7F
  // keeps its house glyph under Question and changes only under Pictures.
  const Case cases[] = {
      {0x9D, Controls::Glyphs, "Ł"},   {0x9D, Controls::Pictures, "Ł"},
      {0x9D, Controls::Question, "Ł"}, {0x41, Controls::Question, "A"},
      {0x00, Controls::Glyphs, " "},   {0x01, Controls::Glyphs, "☺"},
      {0x1B, Controls::Glyphs, "←"},   {0x7F, Controls::Glyphs, "⌂"},
      {0x00, Controls::Pictures, "␀"}, {0x09, Controls::Pictures, "␉"},
      {0x1F, Controls::Pictures, "␟"}, {0x7F, Controls::Pictures, "␡"},
      {0x1B, Controls::Question, "?"}, {0x0A, Controls::Question, "?"},
      {0x7F, Controls::Question, "⌂"}, {0xFF, Controls::Glyphs, "\u00A0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cp852::ToUtf8(c.byte, c.controls), c.utf8)
        << "byte " << int(c.byte) << " mode " << int(c.controls);
}

}  // namespace
