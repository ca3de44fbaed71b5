/*
 * Passes locale names through CodesetOfLocale and CodePageOfCodeset together and checks the
 * resulting number. The rows cover spellings with different case and punctuation, numbers read
 * after a prefix, an '@' modifier, and names that must give 0 because the codeset is absent,
 * empty, unknown or lacks digits.
 */
#include "platform/codeset.h"

#include <gtest/gtest.h>

namespace {

TEST(CodesetTest, LocaleNamesToCodePages) {
  struct Case {
    const char* locale;
    int code_page;
  } const cases[] = {
      {"ja_JP.SJIS", 932},
      {"ja_JP.Shift_JIS", 932},
      {"ja_JP.shift-jis", 932},
      {"ja_JP.CP932", 932},
      {"ja_JP.WINDOWS-31J", 932},
      {"ja_JP.WINDOWS-932", 932},
      {"ja_JP.cp0932", 932},
      {"zh_CN.windows-936", 936},
      {"ko_KR.WINDOWS-949", 949},
      {"zh_TW.WINDOWS-950", 950},
      {"ko_KR.WINDOWS_1361", 1361},
      {"ja_JP.MS_KANJI", 932},
      {"zh_CN.GBK", 936},
      {"zh_CN.gb2312", 936},
      {"zh_CN.EUC-CN", 936},
      {"zh_CN.GB18030", 936},
      {"ko_KR.EUC-KR", 949},
      {"ko_KR.CP949", 949},
      {"ko_KR.UHC", 949},
      {"zh_TW.BIG5", 950},
      {"zh_HK.BIG5-HKSCS", 950},
      {"zh_TW.cp950", 950},
      {"ko_KR.JOHAB", 1361},
      {"ko_KR.CP1361", 1361},
      {"en_US.UTF-8", 65001},
      {"en_US.utf8", 65001},
      {"x.UTF-7", 65000},
      {"de_DE.CP1252", 1252},
      {"de_DE.windows-1252", 1252},
      {"de_DE.ISO-8859-1", 0},
      {"ja_JP.SJIS@euro", 932},
      {"C", 0},
      {"POSIX", 0},
      {"en_US", 0},
      {"", 0},
      {"x.CP", 0},
      {"x.CPabc", 0},
      {"x.", 0},
  };
  // The loop goes on after a mismatch, and the streamed locale tells which row failed.
  for (const Case& c : cases) {
    EXPECT_EQ(platform::CodePageOfCodeset(platform::CodesetOfLocale(c.locale)), c.code_page)
        << c.locale;
  }
}

}  // namespace
