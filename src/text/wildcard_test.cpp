/*
 * Checks MatchesPattern against a table of patterns, names and expected results, on one code page.
 */
#include "text/wildcard.h"

#include <gtest/gtest.h>

#include "text/codepage.h"

namespace {

TEST(MatchesPatternTest, SingleByte) {
  const CodePage page = CodePageForNumber(0);
  // A '*' first matches nothing and grows on a mismatch. For "*.cpp" and "a.cpp.tmp", ".cpp" uses
  // up the pattern with ".tmp" left, so the scan backs up and finds no later match.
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
    EXPECT_EQ(MatchesPattern(page, c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
  }
}

}  // namespace
