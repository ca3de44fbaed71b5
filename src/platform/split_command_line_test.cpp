// Splitting a Windows command line, with and without double-byte characters.
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

using Args = std::vector<std::string>;

std::array<bool, 256> NoLeadBytes() { return {}; }

// The lead bytes of code page 932.
std::array<bool, 256> ShiftJisLeadBytes() {
  std::array<bool, 256> lead{};
  for (int b = 0x81; b <= 0x9F; ++b) lead[b] = true;
  for (int b = 0xE0; b <= 0xFC; ++b) lead[b] = true;
  return lead;
}

TEST(SplitCommandLineTest, QuotesBackslashesAndBlanks) {
  struct Case {
    const char* line;
    Args args;
  } const cases[] = {
      {"lexswap", {}},
      {"lexswap   ", {}},
      {"lexswap /S *.cpp;*.h FROM TO", {"/S", "*.cpp;*.h", "FROM", "TO"}},
      {"lexswap \t a\t\tb ", {"a", "b"}},
      // Quotes group blanks and may start or end inside an argument.
      {"lexswap \"a b\" c", {"a b", "c"}},
      {"lexswap a\"b c\"d", {"ab cd"}},
      {"lexswap \"\" x \"\"", {"", "x", ""}},
      {"lexswap \"unclosed arg", {"unclosed arg"}},
      // "" inside a quoted part is one literal quote.
      {"lexswap \"a\"\"b\" c", {"a\"b", "c"}},
      // 2N backslashes before a quote: N backslashes, the quote groups.
      {"lexswap \"a\\\\\" b", {"a\\", "b"}},
      {"lexswap a\\\\\\\\\"b c\"", {"a\\\\b c"}},
      // 2N+1 backslashes before a quote: N backslashes and a literal quote.
      {"lexswap a\\\"b", {"a\"b"}},
      {"lexswap a\\\\\\\"b c", {"a\\\"b", "c"}},
      // Backslashes not before a quote are literal.
      {"lexswap src\\*.cpp a\\\\b \\", {"src\\*.cpp", "a\\\\b", "\\"}},
      // The program name ends at a blank, or at its closing quote; no
      // backslash rules apply to it.
      {"\"C:\\Program Files\\lexswap.exe\" /N", {"/N"}},
      {"C:\\x\\\"lex swap\" a", {"a"}},
      {"\"C:\\dir\\\"x y", {"y"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::SplitCommandLine(c.line, NoLeadBytes()), c.args) << c.line;
  }
}

TEST(SplitCommandLineTest, ByteAfterLeadByteIsNeverSpecial) {
  const std::array<bool, 256> lead = ShiftJisLeadBytes();
  struct Case {
    const char* line;
    Args with_lead_bytes;
    Args without;
  } const cases[] = {
      // 0x95 0x5C is one character: its 0x5C is no backslash before the quote.
      {"x \"\x95\x5C\" y", {"\x95\x5C", "y"}, {"\x95\" y"}},
      // The mask 0x95 0x5C 0x5C "*.txt": only the second 0x5C is a backslash.
      {"x \x95\x5C\x5C*.txt", {"\x95\x5C\x5C*.txt"}, {"\x95\x5C\x5C*.txt"}},
      {"x \x95\x5C\x5C\"a b\"",
       {"\x95\x5C\"a", "b"},
       {"\x95\x5C"
        "a b"}},
      // Lead bytes whose second byte is a quote, a blank or a tab.
      {"x \x81\" y", {"\x81\"", "y"}, {"\x81 y"}},
      {"x \x81 y", {"\x81 y"}, {"\x81", "y"}},
      {"x \x81\ty", {"\x81\ty"}, {"\x81", "y"}},
      // A lead byte as the last byte is a byte of its own.
      {"x a\x81", {"a\x81"}, {"a\x81"}},
      // In the program name too.
      {"\x81 prog a", {"a"}, {"prog", "a"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::SplitCommandLine(c.line, lead), c.with_lead_bytes) << c.line;
    EXPECT_EQ(platform::SplitCommandLine(c.line, NoLeadBytes()), c.without) << c.line;
  }
}

}  // namespace
