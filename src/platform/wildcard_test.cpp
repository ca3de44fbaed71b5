/*
 * Checks MatchesPattern on byte strings, first with an empty lead-byte table, where each byte is a
 * character, then with a table under which a lead byte and its successor match or fail as one.
 */
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

using platform::MatchesPattern;

// The pattern *.* returns true before the scan starts, so it matches noext, which has no dot.
TEST(MatchesPatternTest, SingleByte) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } const cases[] = {
      {"*.cpp", "a.cpp", true},
      {"*.cpp", "a.cpp.tmp", false},
      {"*.cpp", ".cpp", true},
      {"*.cpp", "a.CPP", false},
      {"?.h", "a.h", true},
      {"?.h", "ab.h", false},
      {"?.h", ".h", false},
      {"?h", ".h", true},
      {"*", ".hidden", true},
      {"*.*", "noext", true},
      {"*.*", ".", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"[ab].txt", "[ab].txt", true},
      {"[ab].txt", "a.txt", false},
      {"a\\b", "a\\b", true},
      {"", "a", false},
      {"**", "", true},
      {"x*", "x", true},
      {"*x", "abx", true},
      {"*x*", "abc", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesPattern({c.pattern, {}}, c.name), c.matches) << c.pattern << " vs " << c.name;
  }
}

TEST(MatchesPatternTest, CharactersOfDoubleByteCodePages) {
  std::array<bool, 256> lead{};  // Those of code page 932.
  for (int b = 0x81; b <= 0x9F; ++b) lead[b] = true;
  for (int b = 0xE0; b <= 0xFC; ++b) lead[b] = true;
  EXPECT_TRUE(MatchesPattern({"?.txt", lead}, "\x95\x5C.txt"));
  // The first ? takes both bytes 0x95 0x5C and the second takes the dot, so the pattern's dot
  // meets t with no star to back up to.
  EXPECT_FALSE(MatchesPattern({"??.txt", lead}, "\x95\x5C.txt"));
  // The star backs up by whole characters, from offset 0 to 2, so 0x5C at offset 1 is never
  // compared with the backslash.
  EXPECT_FALSE(MatchesPattern({"*\\.txt", lead}, "\x95\x5C.txt"));
  EXPECT_TRUE(MatchesPattern({"*\\.txt", lead}, "\x95\x5C\\.txt"));
  // A name that ends in a lead byte: that byte is one character.
  EXPECT_TRUE(MatchesPattern({"ab?", lead}, "ab\x95"));
  EXPECT_TRUE(MatchesPattern({"ab*", lead}, "ab\x95"));
  EXPECT_FALSE(MatchesPattern({"ab??", lead}, "ab\x95"));
  // In the pattern 0x95 pairs with x, while in the name it stands alone at the end, so two bytes
  // are compared with one.
  EXPECT_FALSE(MatchesPattern({"ab\x95x", lead}, "ab\x95"));
  // Without lead bytes the star takes 0x95 alone and 0x5C matches as a backslash.
  EXPECT_TRUE(MatchesPattern({"*\\.txt", {}}, "\x95\x5C.txt"));
}

}  // namespace
