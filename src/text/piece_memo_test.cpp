#include "text/piece_memo.h"

#include <gtest/gtest.h>

#include <string>

#include "text/test_support.h"

namespace {

TEST(PieceMemoTest, FindsWhatWasAddedAndNothingElse) {
  PieceMemo memo;
  PieceMemo::Entry entry;
  EXPECT_FALSE(memo.Find("name", &entry));
  // Pieces that differ only in their last byte, their length or a byte in
  // the middle of a long one; thousands of them, so that the table grows.
  std::vector<std::string> pieces;
  for (int i = 0; i < 3000; ++i) {
    std::string piece = "m_" + std::string(static_cast<size_t>(i % 40), 'x') + std::to_string(i);
    pieces.push_back(piece);
    memo.Add(piece, i % 3 == 0 ? "" : piece + "!", i);
  }
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(memo.Find(pieces[i], &entry)) << pieces[i];
    EXPECT_EQ(entry.count, i);
    EXPECT_EQ(entry.text, i % 3 == 0 ? "" : pieces[i] + "!");
  }
  EXPECT_FALSE(memo.Find("m_0x", &entry));
  EXPECT_FALSE(memo.Find("m_", &entry));
  EXPECT_FALSE(memo.Find("", &entry));
  memo.Add("", "empty", 1);
  ASSERT_TRUE(memo.Find("", &entry));
  EXPECT_EQ(entry.text, "empty");
  PieceMemoPeer::Clear(memo);
  EXPECT_FALSE(memo.Find(pieces[1], &entry));
}

TEST(PieceMemoTest, StaysWithinItsBytes) {
  PieceMemo memo;
  PieceMemo::Entry entry;
  memo.Add(std::string(PieceMemo::kMaxPiece + 1, 'a'), "b", 1);
  EXPECT_FALSE(memo.Find(std::string(PieceMemo::kMaxPiece + 1, 'a'), &entry));
  // Far more than it may hold: what it holds still serves, and the rest is
  // not added.
  const std::string long_text(1000, 'z');
  size_t held = 0;
  for (int i = 0; i < 100000; ++i) {
    const std::string piece = "piece" + std::to_string(i);
    memo.Add(piece, long_text, 1);
    if (memo.Find(piece, &entry)) ++held;
  }
  EXPECT_GT(held, 100u);
  EXPECT_LT(held, 100000u);
  EXPECT_LE(PieceMemoPeer::MemoryBytes(memo), PieceMemo::kMaxBytes);
  ASSERT_TRUE(memo.Find("piece0", &entry));
  EXPECT_EQ(entry.text, long_text);
  EXPECT_FALSE(memo.Find("piece99999", &entry));
}

}  // namespace
