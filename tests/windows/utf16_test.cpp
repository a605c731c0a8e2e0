// The one UTF-8 and UTF-16 converter of the Windows builds (platform/host/windows/utf16.h: the
// program's arguments, the names given to Win32, the window's strings): every character kept,
// one beyond the Basic Multilingual Plane as a surrogate pair, and what is not a character as
// U+FFFD.
#include "platform/host/windows/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Wide = std::basic_string<WCHAR>;

TEST(Utf16, CharactersBeyondTheBasicPlaneAreKept) {
  const struct {
    const char* what;
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"ASCII", "cennik.txt", u"cennik.txt"},
      {"Polish letters", "\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87", u"\u017C\u00F3\u0142\u0107"},
      {"a character beyond the plane", "kasa\xF0\x9F\x93\xA0.txt", u"kasa\U0001F4E0.txt"},
      {"the last character", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Wide wide(c.utf16.begin(), c.utf16.end());
    EXPECT_EQ(host::sys::Utf16Of(c.utf8), wide);
    EXPECT_EQ(host::sys::Utf8Of(wide.c_str()), c.utf8);
    EXPECT_EQ(host::sys::Utf8Of(wide.data(), wide.size()), c.utf8);
    WCHAR out[32];
    ASSERT_TRUE(host::sys::ToUtf16(c.utf8.c_str(), out, 32));
    EXPECT_EQ(Wide(out), wide);
  }
}

TEST(Utf16, WhatIsNoCharacterBecomesTheReplacement) {
  const std::string replacement = "\xEF\xBF\xBD";
  // A surrogate without its other half, at the end and before another unit.
  const struct {
    Wide units;
    std::string utf8;
  } lone[] = {
      {{u'a', 0xD83D}, "a" + replacement},
      {{u'a', 0xD83D, u'b'}, "a" + replacement + "b"},
      {{u'a', 0xDCA0}, "a" + replacement},
      {{u'a', 0xDCA0, 0xD83D, 0xDCA0}, "a" + replacement + "\xF0\x9F\x92\xA0"},
  };
  for (const auto& c : lone) {
    EXPECT_EQ(host::sys::Utf8Of(c.units.c_str()), c.utf8);
    EXPECT_EQ(host::sys::Utf8Of(c.units.data(), c.units.size()), c.utf8);
  }
  // A byte of no UTF-8 character, and a sequence cut short.
  EXPECT_EQ(host::sys::Utf16Of("a\xB3"
                               "b"),
            (Wide{u'a', 0xFFFD, u'b'}));
  EXPECT_EQ(host::sys::Utf16Of("a\xF0\x9F"), (Wide{u'a', 0xFFFD, 0xFFFD}));
}

}  // namespace
