/*
 * Checks ReplaceAll by exact result and returned count, first on short lines with overlaps, empty
 * words and NUL bytes, then on one long line that is grown and then shrunk.
 */
#include "text/replace.h"

#include <gtest/gtest.h>

#include "text/codepage.h"
#include "text/test_support.h"

namespace {

struct ReplaceCase {
  std::string line, org, dest, expected;
  int64_t count;
};

TEST(ReplaceAllTest, SingleByteCases) {
  const CodePage page = CodePageForNumber(1252);
  // Inserted text is not searched again, so "aaa" with "a" to "aa" stops at six bytes. The NUL
  // case gives explicit lengths because a bare literal would end at its first NUL.
  const ReplaceCase cases[] = {
      {"concatenate", "cat", "dog", "condogenate", 1},
      {"aaa", "aa", "b", "ba", 1},
      {"aaa", "a", "aa", "aaaaaa", 3},
      {"aabb", "ab", "a", "aab", 1},
      {"abc", "", "x", "abc", 0},
      {"a-b-c", "-", "", "abc", 2},
      {"From from FROM", "from", "to", "From to FROM", 1},
      {"xyxy", "xy", "xy", "xyxy", 2},
      {"no match here", "zz", "y", "no match here", 0},
      {"", "a", "b", "", 0},
      {"abab", "ab", "abab", "abababab", 2},
      {std::string("a\0b\0", 4), std::string("\0", 1), "-", "a-b-", 2},
      {"\xE9t\xE9", "\xE9", "e", "ete", 2},
  };
  for (const ReplaceCase& c : cases) {
    // ReplaceAll edits in place; the copy keeps c.line intact for the failure messages.
    std::string line = c.line;
    EXPECT_EQ(ReplaceAll(page, line, c.org, c.dest), c.count) << c.line << " / " << c.org;
    EXPECT_EQ(line, c.expected) << c.line << " / " << c.org;
  }
}

TEST(ReplaceAllTest, LongLineWithDenseMatchesIsExact) {
  const CodePage page = CodePageForNumber(0);
  std::string line;
  std::string expected;
  for (int i = 0; i < 100000; ++i) {
    line += "ab-";
    expected += "XYZ-";
  }
  EXPECT_EQ(ReplaceAll(page, line, "ab", "XYZ"), 100000);
  EXPECT_EQ(line, expected);
  // Starts from the grown line: each 4-byte "XYZ-" becomes the 2-byte "q-", leaving 200000 bytes.
  EXPECT_EQ(ReplaceAll(page, line, "XYZ", "q"), 100000);
  EXPECT_EQ(line.size(), 200000u);
}

}  // namespace
