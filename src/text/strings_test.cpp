#include "text/strings.h"

#include <gtest/gtest.h>

#include "text/codepage.h"

namespace {

TEST(EqualsNoCaseTest, FoldsAsciiLettersOnly) {
  // It takes no code page: an option is never a two-byte character.
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } const cases[] = {
      {"/s", "/S", true},
      {"/N", "/n", true},
      {"/n", "/N", true},
      {"/S ", "/S", false},
      {"/Sub", "/S", false},
      {"", "/S", false},
      {"\xC9", "\xE9", false},  // Only ASCII letters have case here.
      // A lead byte before an ASCII letter, or at the end, is never '/'.
      {"\x82s", "/S", false},
      {"/\x82", "/S", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualsNoCase(c.a, c.b), c.equal) << testing::PrintToString(c.a);
  }
}

TEST(SearchTest, SingleByteIsPlainByteSearch) {
  const CodePage page = CodePageForNumber(1252);
  EXPECT_EQ(FindChar(page, "a;b;c", ';'), 1u);
  EXPECT_EQ(FindChar(page, "abc", ';'), kNotFound);
  EXPECT_EQ(FindLastChar(page, "a/b/c", '/'), 3u);
  EXPECT_EQ(FindLastChar(page, "abc", '/'), kNotFound);
  EXPECT_EQ(FindSubstring(page, "abcabc", 0, "bc"), 1u);
  EXPECT_EQ(FindSubstring(page, "abcabc", 2, "bc"), 4u);
  EXPECT_EQ(FindSubstring(page, "abcabc", 5, "bc"), kNotFound);
  EXPECT_EQ(FindSubstring(page, "\x95\x5C\x6E", 0, "\x5C\x6E"), 1u);
}

}  // namespace
