#include "text/codepage.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

// Lead bytes as a system may report them.
std::array<bool, 256> Lead(std::initializer_list<int> bytes) {
  std::array<bool, 256> lead{};
  for (int b : bytes) lead[b] = true;
  return lead;
}

TEST(CodePageTest, ChoiceFromTheNumberAndTheReportedLeadBytes) {
  struct Case {
    int number;
    std::optional<std::array<bool, 256>> reported;
    bool double_byte;
    std::initializer_list<int> lead, not_lead;
  };
  const Case cases[] = {
      // Nothing reported (POSIX, or a page the system does not describe as
      // double-byte): the number decides.
      {0, {}, false, {}, {}},
      {1252, {}, false, {}, {}},
      {12345, {}, false, {}, {}},
      {932, {}, true, {0x81, 0x9F, 0xE0, 0xFC}, {0x80, 0xA0, 0xFD}},
      {936, {}, true, {0x81, 0xFE}, {0x80, 0xFF}},
      {1361, {}, true, {0x81, 0xD3, 0xD8, 0xF9}, {0xD4, 0xDF, 0xFA}},
      // UTF-8 and UTF-7 are never double-byte.
      {65001, Lead({0xC2}), false, {}, {}},
      {65000, Lead({0xC2}), false, {}, {}},
      // The fixed lead bytes win over the system's own: it reports 0x84 as
      // the first of 1361.
      {1361, Lead({0x84, 0x85}), true, {0x81, 0xF9}, {0xFA}},
      // Any other double-byte page takes what the system reports.
      {20932, Lead({0x8E, 0xA1}), true, {0x8E, 0xA1}, {0x81}},
  };
  for (const Case& c : cases) {
    const CodePage page = CodePageForNumber(c.number, c.reported);
    EXPECT_EQ(page.number, c.number);
    EXPECT_EQ(page.double_byte, c.double_byte) << c.number;
    for (int b : c.lead) EXPECT_TRUE(page.lead[b]) << c.number << " " << b;
    for (int b : c.not_lead) EXPECT_FALSE(page.lead[b]) << c.number << " " << b;
    if (!c.double_byte) {
      const std::array<bool, 256> none{};
      EXPECT_EQ(page.lead, none) << c.number;
    }
  }
}

}  // namespace
