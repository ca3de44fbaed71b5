// Choosing the active code page from what the system reports.
#include "driver/code_page_choice.h"

#include <gtest/gtest.h>

namespace {

using platform::CodePageKind;
using platform::SystemCodePage;

// Only the listed byte values are set in the lead table, so a case that lists none reports no lead
// bytes at all.
SystemCodePage System(int number, CodePageKind kind, std::initializer_list<int> lead = {}) {
  SystemCodePage page{number, kind, {}};
  for (int b : lead) page.lead[b] = true;
  return page;
}

TEST(CodePageChoiceTest, WithoutSystemCodePageTheEnvironmentNamesIt) {
  CodePage page = ChooseCodePage(std::nullopt, 932);
  EXPECT_TRUE(page.double_byte);
  EXPECT_TRUE(page.lead[0x95]);
  EXPECT_FALSE(ChooseCodePage(std::nullopt, 0).double_byte);
}

// The first and last two rows stay single-byte because of their kind, 65001 and 65000 because of
// their number, although they report kDoubleByte.
TEST(CodePageChoiceTest, SingleByteCases) {
  for (const SystemCodePage& system : {
           System(1252, CodePageKind::kSingleByte),
           System(65001, CodePageKind::kDoubleByte, {0xC2}),  // UTF-8 is never double-byte
           System(65000, CodePageKind::kDoubleByte, {0xC2}),
           System(12345, CodePageKind::kUnaccepted),
           System(12346, CodePageKind::kUndescribed),
       }) {
    CodePage page = ChooseCodePage(system, 0);
    // The number is kept even for a code page that the system does not accept; the 0 passed for
    // the environment plays no part.
    EXPECT_EQ(page.number, system.number);
    EXPECT_FALSE(page.double_byte) << system.number;
  }
}

TEST(CodePageChoiceTest, FixedLeadBytesWinOverTheSystemsOwn) {
  // The system reports 0x84 as the first lead byte of 1361; 0x81 counts.
  CodePage page = ChooseCodePage(System(1361, CodePageKind::kDoubleByte, {0x84, 0x85}), 0);
  EXPECT_TRUE(page.double_byte);
  // Neither 0x81 nor 0xF9 is in the report, so both must come from the fixed table, whose upper
  // end 0xF9 and 0xFA pin.
  EXPECT_TRUE(page.lead[0x81]);
  EXPECT_TRUE(page.lead[0xF9]);
  EXPECT_FALSE(page.lead[0xFA]);
}

TEST(CodePageChoiceTest, OtherDoubleByteCodePageTakesTheSystemsLeadBytes) {
  CodePage page = ChooseCodePage(System(20932, CodePageKind::kDoubleByte, {0x8E, 0xA1}), 0);
  EXPECT_TRUE(page.double_byte);
  EXPECT_TRUE(page.lead[0x8E]);
  EXPECT_TRUE(page.lead[0xA1]);
  // The report alone decides here: 0x81 was not listed, so it must not be a lead byte.
  EXPECT_FALSE(page.lead[0x81]);
}

}  // namespace
