// Choosing the active code page from what the system reports.
#include "driver/code_page_choice.h"

#include <gtest/gtest.h>

#include "text/strings.h"

namespace {

using platform::CodePageKind;
using platform::SystemCodePage;

// Case rules as a system might give them: 0xC0 is an upper-case letter whose
// lower-case form is 0xD0; every two-byte character 0x82 XX with XX in
// 0x81-0x9A has the upper-case form 0x82 (XX - 0x21); 0x82 0x20 has none.
platform::CaseRules FakeRules(int /*number*/, const std::array<bool, 256>& lead) {
  platform::CaseRules rules;
  for (int b = 0; b < 256; ++b) rules.lower[b] = static_cast<unsigned char>(b);
  rules.lower[0xC0] = 0xD0;
  rules.lower[0x82] = 0x01;  // a lead byte in the code pages below: never used
  rules.pair_upper.assign(65536, 0);
  for (int first = 0; first < 256; ++first) {
    if (!lead[first]) continue;
    for (int second = 0x21; second < 256; ++second) {
      int form = first * 256 + second;
      if (first == 0x82 && second >= 0x81 && second <= 0x9A) form -= 0x21;
      rules.pair_upper[first * 256 + second] = static_cast<uint16_t>(form);
    }
  }
  return rules;
}

platform::CaseRules NoRulesExpected(int, const std::array<bool, 256>&) {
  ADD_FAILURE() << "case rules asked for a single-byte code page";
  return {};
}

SystemCodePage System(int number, CodePageKind kind, std::initializer_list<int> lead = {}) {
  SystemCodePage page{number, kind, {}};
  for (int b : lead) page.lead[b] = true;
  return page;
}

TEST(CodePageChoiceTest, WithoutSystemCodePageTheEnvironmentNamesIt) {
  CodePage page = ChooseCodePage(std::nullopt, 932, NoRulesExpected);
  EXPECT_TRUE(page.double_byte);
  EXPECT_TRUE(page.lead[0x95]);
  EXPECT_TRUE(page.pair_upper.empty());
  EXPECT_FALSE(ChooseCodePage(std::nullopt, 0, NoRulesExpected).double_byte);
}

TEST(CodePageChoiceTest, SingleByteCases) {
  for (const SystemCodePage& system : {
           System(1252, CodePageKind::kSingleByte),
           System(65001, CodePageKind::kDoubleByte, {0xC2}),  // UTF-8 is never double-byte
           System(65000, CodePageKind::kDoubleByte, {0xC2}),
           System(12345, CodePageKind::kUnaccepted),
           System(12346, CodePageKind::kUndescribed),
       }) {
    CodePage page = ChooseCodePage(system, 0, NoRulesExpected);
    EXPECT_EQ(page.number, system.number);
    EXPECT_FALSE(page.double_byte) << system.number;
    EXPECT_EQ(page.lower['S'], 's');
    EXPECT_EQ(page.lower[0xC0], 0xC0) << "only ASCII letters fold";
  }
}

TEST(CodePageChoiceTest, FixedLeadBytesWinOverTheSystemsOwn) {
  // The system reports 0x84 as the first lead byte of 1361; 0x81 counts.
  CodePage page =
      ChooseCodePage(System(1361, CodePageKind::kDoubleByte, {0x84, 0x85}), 0, FakeRules);
  EXPECT_TRUE(page.double_byte);
  EXPECT_TRUE(page.lead[0x81]);
  EXPECT_TRUE(page.lead[0xF9]);
  EXPECT_FALSE(page.lead[0xFA]);
}

TEST(CodePageChoiceTest, OtherDoubleByteCodePageTakesTheSystemsLeadBytes) {
  CodePage page =
      ChooseCodePage(System(20932, CodePageKind::kDoubleByte, {0x8E, 0xA1}), 0, FakeRules);
  EXPECT_TRUE(page.double_byte);
  EXPECT_TRUE(page.lead[0x8E]);
  EXPECT_TRUE(page.lead[0xA1]);
  EXPECT_FALSE(page.lead[0x81]);
}

class CaseRulesInUse : public ::testing::Test {
 protected:
  void TearDown() override { SetActiveCodePage(CodePageForNumber(0)); }
};

TEST_F(CaseRulesInUse, DoubleByteCodePageFoldsThroughTheSystemsRules) {
  CodePage page = ChooseCodePage(System(932, CodePageKind::kDoubleByte, {0x81}), 0, FakeRules);
  EXPECT_EQ(page.lower['S'], 's');
  EXPECT_EQ(page.lower[0xC0], 0xD0);
  EXPECT_EQ(page.lower[0x82], 0x82) << "lead bytes get no case mapping";
  SetActiveCodePage(page);
  EXPECT_TRUE(EqualsNoCase("/s", "/S"));
  EXPECT_TRUE(EqualsNoCase("\xC0", "\xD0"));
  // Two-byte characters compare by their upper-case forms.
  EXPECT_TRUE(EqualsNoCase("/\x82\x92", "/\x82\x71"));
  EXPECT_TRUE(EqualsNoCase("\x82\x71", "\x82\x71"));
  EXPECT_FALSE(EqualsNoCase("\x82\x92", "\x82\x72"));
  // A character without an upper-case form equals nothing, not even itself.
  EXPECT_FALSE(EqualsNoCase("\x82\x20", "\x82\x20"));
  EXPECT_FALSE(EqualsNoCase("\x82\x92", "/S"));
}

}  // namespace
