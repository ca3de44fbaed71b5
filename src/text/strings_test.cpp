#include "text/strings.h"

#include <gtest/gtest.h>

#include "text/codepage.h"

namespace {

TEST(EqualsNoCaseTest, FoldsAsciiLettersOnly) {
  EXPECT_TRUE(EqualsNoCase("/s", "/S"));
  EXPECT_TRUE(EqualsNoCase("/N", "/n"));
  EXPECT_FALSE(EqualsNoCase("/S ", "/S"));
  EXPECT_FALSE(EqualsNoCase("/Sub", "/S"));
  EXPECT_FALSE(EqualsNoCase("", "/S"));
  EXPECT_FALSE(EqualsNoCase("\xC9", "\xE9"));  // Only ASCII letters have case here.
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
