// The string operations under the five double-byte code pages.
#include <gtest/gtest.h>

#include "text/codepage.h"
#include "text/strings.h"
#include "text/test_support.h"

namespace {

TEST(DoubleByteTest, LeadByteRangesAtTheirEdges) {
  struct Case {
    int code_page;
    unsigned char byte;
    bool lead;
  } const cases[] = {
      {932, 0x80, false},  {932, 0x81, true},  {932, 0x9F, true},   {932, 0xA0, false},
      {932, 0xDF, false},  {932, 0xE0, true},  {932, 0xFC, true},   {932, 0xFD, false},
      {936, 0x80, false},  {936, 0x81, true},  {936, 0xFE, true},   {936, 0xFF, false},
      {949, 0x80, false},  {949, 0x81, true},  {949, 0xFE, true},   {949, 0xFF, false},
      {950, 0x80, false},  {950, 0x81, true},  {950, 0xFE, true},   {950, 0xFF, false},
      {1361, 0x80, false}, {1361, 0x81, true}, {1361, 0xD3, true},  {1361, 0xD4, false},
      {1361, 0xD7, false}, {1361, 0xD8, true}, {1361, 0xDE, true},  {1361, 0xDF, false},
      {1361, 0xE0, true},  {1361, 0xF9, true}, {1361, 0xFA, false}, {65001, 0x81, false},
      {1252, 0x81, false}, {0, 0x95, false},
  };
  for (const Case& c : cases) {
    const CodePage page = CodePageForNumber(c.code_page);
    // The 'x' after the byte is found only when the byte is a character of its own.
    std::string line = {static_cast<char>(c.byte), 'x'};
    EXPECT_EQ(FindSubstring(page, line, 0, "x") == kNotFound, c.lead)
        << c.code_page << " byte " << int(c.byte);
    EXPECT_EQ(FindChar(page, line, 'x') == kNotFound, c.lead)
        << c.code_page << " byte " << int(c.byte);
  }
}

TEST(DoubleByteTest, SearchesStartOnlyAtCharacterStarts) {
  CodePage page = CodePageForNumber(932);
  EXPECT_EQ(FindLastChar(page, "\x95\x5C\x5C", '\\'), 2u);
  EXPECT_EQ(FindChar(page, "\x95\x5C;a", '\\'), kNotFound);
  EXPECT_EQ(FindChar(page, "\x95;;a", ';'), 2u);
  EXPECT_EQ(FindSubstring(page, "\x95\x5C\x6E", 0, "\x5C\x6E"), kNotFound);
  // `from` counts as a character start even inside a two-byte character.
  EXPECT_EQ(FindSubstring(page, "\x95\x5C\x6E", 1, "\x5C\x6E"), 1u);
  // A match may end inside a two-byte character.
  EXPECT_EQ(FindSubstring(page, "a\x95\x5C", 0, "a\x95"), 0u);
  // A lead byte directly before the end: tried as a start, then the walk ends.
  EXPECT_EQ(FindSubstring(page, "ab\x95", 0, "\x95"), 2u);
  EXPECT_EQ(FindChar(page, "ab\x95", '\x95'), kNotFound);
  EXPECT_EQ(FindLastChar(page, "a\\b\\\x95", '\\'), 3u);
  EXPECT_EQ(FindChar(page, "ab\x95", ';'), kNotFound);

  page = CodePageForNumber(936);
  EXPECT_EQ(FindSubstring(page, "\xB0\xA1\xA1\xB0", 0, "\xA1\xA1"), kNotFound);
  EXPECT_EQ(FindSubstring(page, "\xB0\xA1\xA1\xB0", 0, "\xA1\xB0"), 2u);
}

TEST(DoubleByteTest, ReplaceAllRestartsAfterAMatchThatEndsInsideACharacter) {
  CodePage page = CodePageForNumber(932);
  std::string line =
      "a\x95\x5C"
      "a\x95\x5C";
  EXPECT_EQ(ReplaceAll(page, line, "a\x95", ""), 2);
  EXPECT_EQ(line, "\x5C\x5C");

  // After the first match the walk restarts at the 0x95, so the pair
  // 0x95 0x41 is one character and the 'A' inside it is not a match.
  line = "X\x95\x41";
  EXPECT_EQ(ReplaceAll(page, line, "A", "b"), 0);
  EXPECT_EQ(ReplaceAll(page, line, "X", "Y"), 1);
  EXPECT_EQ(line, "Y\x95\x41");

  // Long runs of lead-byte values: only characters that start on the right
  // byte are replaced.
  page = CodePageForNumber(936);
  std::string run;
  for (int i = 0; i < 1000; ++i) run += "\xB0\xA1";
  line = run + "\xA1\xB0";
  EXPECT_EQ(ReplaceAll(page, line, "\xA1\xB0", "z"), 1);
  EXPECT_EQ(line, run + "z");
}

}  // namespace
