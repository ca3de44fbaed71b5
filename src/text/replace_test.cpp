#include "text/replace.h"

#include <gtest/gtest.h>

#include <random>

#include "text/codepage.h"
#include "text/kernels.h"
#include "text/replacer.h"

namespace {

struct ReplaceCase {
  std::string line, org, dest, expected;
  int64_t count;
};

TEST(ReplaceAllTest, SingleByteCases) {
  const CodePage page = CodePageForNumber(1252);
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
  EXPECT_EQ(ReplaceAll(page, line, "XYZ", "q"), 100000);
  EXPECT_EQ(line.size(), 200000u);
}

TEST(ReplacerTest, PairsApplyInOrderOnEachOthersResult) {
  Replacer replacer(CodePageForNumber(0), {{"a", "b"}, {"b", "c"}});
  Replacer::Scratch scratch;
  std::string line = "ab";
  EXPECT_EQ(replacer.Apply(line, &scratch), 3);
  EXPECT_EQ(line, "cc");
  EXPECT_EQ(replacer.FindCandidate("xyz", 0), std::string_view::npos);
}

}  // namespace

namespace {

TEST(ReplacerTest, WordsWithLineFeedsMatchWhatEarlierPairsWrote) {
  // A line holds no LF when it is read, but a replacement can put one in.
  for (size_t extra : {0, 6}) {
    std::vector<WordPair> pairs = {{"a", "\n"}, {"\nb", "X"}};
    for (size_t k = 0; k < extra; ++k) pairs.push_back({std::string(k + 1, 'c'), "d"});
    std::string line = "ab";
    Replacer::Scratch scratch;
    EXPECT_EQ(Replacer(CodePageForNumber(0), pairs).Apply(line, &scratch), 2) << extra;
    EXPECT_EQ(line, "X") << extra;
  }
}

TEST(ReplacerTest, CandidatesNeverMissAWord) {
  // FindCandidate may report too much, never too little, under every form
  // of the byte loops; ConfirmCandidate denies only where no word starts.
  const kernels::Level saved = kernels::Active();
  std::mt19937 random(3);
  const char alphabet[] = {'a', 'b', 'c', '\n', '\r'};
  auto word = [&](size_t min, size_t max) {
    std::string w(std::uniform_int_distribution<size_t>(min, max)(random), 'a');
    for (char& c : w) c = alphabet[random() % sizeof alphabet];
    return w;
  };
  for (kernels::Level level :
       {kernels::Level::kPortable, kernels::Level::kSse2, kernels::Level::kAvx2}) {
    if (!kernels::Use(level)) continue;
    for (int round = 0; round < 1000; ++round) {
      std::vector<WordPair> pairs;
      for (int k = round % 9; k >= 0; --k) pairs.push_back({word(0, 3), "x"});
      const Replacer replacer(CodePageForNumber(0), pairs);
      const std::string s = word(0, 120);
      for (size_t pos = 0; pos < s.size(); ++pos) {
        bool occurs = false;
        for (const WordPair& p : pairs) {
          occurs |= !p.org.empty() && s.compare(pos, p.org.size(), p.org) == 0 &&
                    pos + p.org.size() <= s.size();
        }
        if (!occurs) continue;
        const size_t from = pos - std::min(pos, static_cast<size_t>(random() % 70));
        ASSERT_LE(replacer.FindCandidate(s, from), pos) << testing::PrintToString(s) << " " << pos;
        ASSERT_TRUE(replacer.ConfirmCandidate(s, pos)) << testing::PrintToString(s) << " " << pos;
      }
    }
  }
  kernels::Use(saved);
}

TEST(ReplacerTest, ManyPairsGiveThePairByPairResult) {
  // With many pairs, only the pairs found in the line are tried, and after
  // a replacement only the bytes around it are looked at again; chains,
  // one-byte words, words at the line's end, and words that overlap
  // themselves and each other (one byte repeated, two alternating,
  // prefixes of one another) must still all be seen.
  std::mt19937 random(11);
  const char alphabet[] = {'a', 'b', 'c', 'd', '\n', '\x95', '\x5C'};
  const std::string base =
      "ab\x95"
      "a\x5C"
      "abab";
  auto word = [&](size_t min, size_t max) {
    std::string w(std::uniform_int_distribution<size_t>(min, max)(random), 'a');
    const char x = alphabet[random() % sizeof alphabet];
    const char y = alphabet[random() % sizeof alphabet];
    const size_t shape = random() % 4;
    for (size_t i = 0; i < w.size(); ++i) {
      const char shaped[] = {alphabet[random() % sizeof alphabet], x, i % 2 ? y : x,
                             base[i % base.size()]};
      w[i] = shaped[shape];
    }
    return w;
  };
  Replacer::Scratch scratch;  // One for all the Replacers, as a thread would keep it.
  for (int code_page : {0, 932}) {
    const CodePage page = CodePageForNumber(code_page);
    for (int round = 0; round < 3000; ++round) {
      const size_t count = round % 10 == 0 ? 100 : 5 + random() % 20;
      std::vector<WordPair> pairs;
      for (size_t k = 0; k < count; ++k) pairs.push_back({word(0, 4), word(0, 4)});
      std::string line;
      for (size_t n = random() % 12; n > 0; --n) line += word(0, 6);
      std::string expected = line;
      int64_t expected_count = 0;
      for (const WordPair& p : pairs) {
        expected_count += ReplaceAll(page, expected, p.org, p.dest);
        if (expected.size() > 4096) break;
      }
      if (expected.size() > 4096) continue;  // Grown too far to be worth comparing.
      EXPECT_EQ(Replacer(page, pairs).Apply(line, &scratch), expected_count);
      ASSERT_EQ(line, expected);
    }
  }
}

// The text as NextChange gives it: the bytes between the changed pieces as
// they are, each changed piece as the pairs leave it.
std::string ByPieces(const Replacer& replacer, std::string_view text, Replacer::Scratch* scratch,
                     int64_t* count) {
  std::string out;
  Replacer::PieceScan scan(0);
  size_t pos = 0;
  *count = 0;
  for (;;) {
    Replacer::Change change;
    const size_t stop = replacer.NextChange(text, &scan, scratch, &change);
    out.append(text.substr(pos, stop - pos));
    if (stop == text.size()) return out;
    EXPECT_EQ(stop, change.begin);
    out.append(change.text);
    *count += change.count;
    pos = change.end;
  }
}

TEST(ReplacerTest, PiecesGiveTheLineByLineResult) {
  // Names and the bytes between them, with words that hold one another,
  // make one another, hold digits or a space (which then joins names into
  // one piece), and pieces longer than the memo keeps or than a window.
  std::mt19937 random(3);
  const std::vector<std::string> names = {
      "m_count", "itemCount",          "readRecord", "Record", "Rec", "ord",  "x1",
      "a b",     std::string(70, 'q'), "qq",         "Count",  "m_",  "\x95", "aa",
      "a"};
  const std::string between[] = {" ", "(", ");", "\n", "\r\n", "\t", ".", "\xA0", "::"};
  Replacer::Scratch scratch;  // Kept across the Replacers, as a run keeps it.
  for (int round = 0; round < 400; ++round) {
    std::vector<WordPair> pairs;
    for (size_t k = 5 + random() % 12; k > 0; --k) {
      pairs.push_back({names[random() % names.size()], names[random() % names.size()]});
    }
    const Replacer replacer(CodePageForNumber(1252), pairs);
    ASSERT_TRUE(replacer.pieces());
    std::string text;
    for (size_t n = random() % 60; n > 0; --n) {
      text += names[random() % names.size()];
      if (random() % 3 != 0) text += between[random() % std::size(between)];
    }
    // Each line through the pairs, one pair after the other.
    std::string expected;
    int64_t expected_count = 0;
    for (size_t start = 0; start <= text.size();) {
      size_t lf = text.find('\n', start);
      if (lf == std::string::npos) lf = text.size();
      std::string line = text.substr(start, lf - start);
      for (const WordPair& p : pairs) {
        expected_count += ReplaceAll(CodePageForNumber(1252), line, p.org, p.dest);
      }
      expected += line;
      if (lf < text.size()) expected += '\n';
      start = lf + 1;
    }
    for (int again = 0; again < 2; ++again) {  // The second time from the memo.
      int64_t count = 0;
      ASSERT_EQ(ByPieces(replacer, text, &scratch, &count), expected)
          << testing::PrintToString(text);
      EXPECT_EQ(count, expected_count);
    }
  }
}

TEST(ReplacerTest, PiecesOnlyWhereBytesSplitLines) {
  std::vector<WordPair> many;
  for (const char* w : {"a", "b", "c", "d", "e"}) many.push_back({w, "z"});
  EXPECT_TRUE(Replacer(CodePageForNumber(1252), many).pieces());
  EXPECT_FALSE(Replacer(CodePageForNumber(932), many).pieces());  // Two-byte characters.
  EXPECT_FALSE(Replacer(CodePageForNumber(1252), {many.begin(), many.end() - 1}).pieces());
  for (const char* line_end : {"x\r", "\n"}) {
    std::vector<WordPair> pairs = many;
    pairs.push_back({line_end, "y"});
    EXPECT_FALSE(Replacer(CodePageForNumber(1252), pairs).pieces()) << line_end;
  }
}

TEST(ReplacerTest, IndexGrowsWithTheWordsNotWithTheirOverlaps) {
  // Words of one repeated byte overlap each other at every shift; the index
  // must still take a bounded amount per byte of the words.
  auto words_of = [](size_t pairs, size_t length, bool distinct) {
    std::vector<WordPair> list;
    for (size_t k = 0; k < pairs; ++k) {
      std::string org(length, 'a');
      if (distinct) org[k % length] = static_cast<char>('b' + k / length);
      list.push_back({org, std::string(length, distinct ? '-' : 'a')});
    }
    return list;
  };
  for (bool distinct : {false, true}) {
    const std::vector<WordPair> pairs = words_of(400, 500, distinct);
    size_t word_bytes = 0;
    for (const WordPair& p : pairs) word_bytes += p.org.size() + p.dest.size();
    EXPECT_LE(Replacer(CodePageForNumber(0), pairs).IndexBytes(), 32 * word_bytes + (64 << 10))
        << distinct;
  }
}

}  // namespace
