// Showing UTF-16 names in a code page that lacks some of their characters.
#include "platform/shown_name.h"

#include <gtest/gtest.h>

namespace {

// A small code page: ASCII, the character U+65E5 as two bytes, and the
// emoji U+1F600 (a surrogate pair) as "E". Anything else has no form.
std::optional<std::string> Convert(std::u16string_view units) {
  std::string bytes;
  for (size_t i = 0; i < units.size(); ++i) {
    if (units[i] < 0x80) {
      bytes += static_cast<char>(units[i]);
    } else if (units[i] == 0x65E5) {
      bytes += "\x93\xFA";
    } else if (units[i] == 0xD83D && i + 1 < units.size() && units[i + 1] == 0xDE00) {
      bytes += 'E';
      ++i;
    } else {
      return std::nullopt;
    }
  }
  return bytes;
}

TEST(ShownNameTest, EachMissingCharacterIsShownOnce) {
  struct Case {
    std::u16string name;
    std::string shown;
  } const cases[] = {
      {u"a.txt", "a.txt"},
      {u"", ""},
      {u"\x65E5.txt", "\x93\xFA.txt"},
      // U+672C and U+8A9E are missing; U+00E4 has no form, and no look-alike
      // is taken for it.
      {u"\x65E5\x672C\x8A9E.txt", "\x93\xFA??.txt"},
      {u"\x00E4-\x00DF.txt", "?-?.txt"},
      // A surrogate pair is one character: converted whole, or one '?'.
      {u"\xD83D\xDE00\x672C", "E?"},
      {u"\xD83D\xDE01.txt", "?.txt"},
      {u"\xD83D\xDE01\xD83D\xDE00", "?E"},
      // A surrogate without its partner is one character too.
      {u"a\xD83D", "a?"},
      {u"\xDE00\xD83D", "??"},
      {u"\xD83Dx\xDE00", "?x?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ShownName(std::u16string_view(c.name), Convert, "?"), c.shown)
        << testing::PrintToString(std::string(c.shown));
  }
}

TEST(ShownNameTest, TheDefaultCharacterMayHaveTwoBytes) {
  EXPECT_EQ(platform::ShownName(std::u16string_view(u"\x00E4.txt"), Convert, "\x81\x48"),
            "\x81\x48.txt");
}

}  // namespace
