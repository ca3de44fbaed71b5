#include "text/replacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <set>

#include "text/codepage.h"
#include "text/kernels.h"
#include "text/test_support.h"

namespace {

// The lines of `text` as CopyLines must write them: each line's content
// (without the CR of a CR LF) through every pair in turn, every LF in the
// result as CR LF, and CR LF after each line, the last one included.
std::string LineByLine(const CodePage& page, const std::vector<WordPair>& pairs,
                       std::string_view text, int64_t* count) {
  std::string out;
  *count = 0;
  for (size_t start = 0; start < text.size();) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) lf = text.size();
    std::string line(text.substr(start, lf - start));
    if (lf < text.size() && !line.empty() && line.back() == '\r') line.pop_back();
    for (const WordPair& p : pairs) *count += ReplaceAll(page, line, p.org, p.dest);
    for (char c : line) {
      if (c == '\n') out += '\r';
      out += c;
    }
    out += "\r\n";
    start = lf + 1;
  }
  return out;
}

// What CopyLines writes of `text` to a sink with a buffer of `capacity`,
// working in `scratch`.
std::string Copied(const Replacer& replacer, std::string_view text, size_t capacity,
                   Replacer::Scratch& scratch, int64_t* count) {
  StringSink sink(capacity);
  *count = replacer.CopyLines(text, sink, scratch);
  return sink.Take();
}

// The smallest buffer a sink may have, and one as large as a file's.
constexpr size_t kSinkSizes[] = {8 * kernels::kCopySlack, size_t{128} << 10};

// Whether CopyLines writes `text` and counts as LineByLine does, through a
// sink of each size in kSinkSizes, `times` over (the later times from what
// one Scratch remembers of the first).
testing::AssertionResult CopiesLineByLine(const Replacer& replacer, std::string_view text,
                                          int times = 1) {
  int64_t want_count = 0;
  const std::string want = LineByLine(replacer.page(), replacer.pairs(), text, &want_count);
  Replacer::Scratch scratch;
  for (int time = 0; time < times; ++time) {
    for (size_t capacity : kSinkSizes) {
      int64_t count = 0;
      const std::string got = Copied(replacer, text, capacity, scratch, &count);
      if (got != want || count != want_count) {
        return testing::AssertionFailure()
               << "level " << static_cast<int>(kernels::Active()) << ", code page "
               << replacer.page().number << ", " << capacity << " bytes, time " << time + 1 << ": "
               << testing::PrintToString(text) << "\n gave " << testing::PrintToString(got)
               << " and " << count << " replacements\nwanted " << testing::PrintToString(want)
               << " and " << want_count;
      }
    }
  }
  return testing::AssertionSuccess();
}

// Whether each of `wanted` is in `taken`: a comparison test reaches every
// strategy that the table at Replacer::Strategy names it for.
testing::AssertionResult TookEach(const std::set<Replacer::Strategy>& taken,
                                  std::initializer_list<Replacer::Strategy> wanted) {
  for (Replacer::Strategy strategy : wanted) {
    if (!taken.contains(strategy)) {
      return testing::AssertionFailure()
             << "strategy " << static_cast<int>(strategy) << " was never taken";
    }
  }
  return testing::AssertionSuccess();
}

// Runs `body` under each form of the byte loops that this build and CPU can
// run, then puts back the one in use; stops at the first fatal failure.
template <typename Body>
void UnderEveryLevel(Body body) {
  const kernels::LevelGuard guard;
  for (kernels::Level level :
       {kernels::Level::kPortable, kernels::Level::kSse2, kernels::Level::kAvx2}) {
    if (!kernels::Use(level)) continue;
    body();
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(ReplacerTest, PairsApplyInOrderOnEachOthersResult) {
  Replacer replacer(CodePageForNumber(0), {{"a", "b"}, {"b", "c"}});
  std::string line = "ab";
  Replacer::Scratch scratch;
  EXPECT_EQ(replacer.Apply(line, scratch), 3);
  EXPECT_EQ(line, "cc");
}

TEST(ReplacerTest, WordsWithLineFeedsMatchWhatEarlierPairsWrote) {
  // A line holds no LF when it is read, but a replacement can put one in.
  for (size_t extra : {0, 6}) {
    std::vector<WordPair> pairs = {{"a", "\n"}, {"\nb", "X"}};
    for (size_t k = 0; k < extra; ++k) pairs.push_back({std::string(k + 1, 'c'), "d"});
    std::string line = "ab";
    Replacer::Scratch scratch;
    EXPECT_EQ(Replacer(CodePageForNumber(0), pairs).Apply(line, scratch), 2) << extra;
    EXPECT_EQ(line, "X") << extra;
  }
}

TEST(ReplacerTest, CopyLinesGivesTheLineByLineResult) {
  // Every way of copying, under every form of the byte loops: few pairs and
  // many, few word starts and more than the vector loops take, words with
  // CR and LF (which rule out pieces), a double-byte code page, lines longer
  // than a chunk with and without a candidate, a CR at the very end, and a
  // last line without an LF.
  std::mt19937 random(3);
  const char alphabet[] = {'a', 'b', 'c', 'd', '\n', '\r', '\x95'};
  auto word = [&](size_t min, size_t max) {
    std::string w(std::uniform_int_distribution<size_t>(min, max)(random), 'a');
    for (char& c : w) c = alphabet[random() % sizeof alphabet];
    return w;
  };
  std::set<Replacer::Strategy> taken;
  UnderEveryLevel([&] {
    for (int round = 0; round < 1500; ++round) {
      const CodePage page = CodePageForNumber(round % 4 == 0 ? 932 : 1252);
      std::vector<WordPair> pairs;
      for (int k = round % 12; k >= 0; --k) pairs.push_back({word(0, 3), word(0, 3)});
      // Runs of a byte that no word holds, of up to three chunks of the
      // smaller sink, between the words' bytes.
      std::string text;
      for (size_t n = random() % 12; n > 0; --n) {
        text += random() % 3 == 0 ? std::string(random() % 200, ' ') : word(0, 12);
      }
      int64_t count = 0;
      if (LineByLine(page, pairs, text, &count).size() > (64 << 10)) {
        continue;  // Chained pairs grew it too far.
      }
      const Replacer replacer(page, pairs);
      taken.insert(replacer.strategy());
      ASSERT_TRUE(CopiesLineByLine(replacer, text));
    }
  });
  EXPECT_TRUE(TookEach(taken, {Replacer::Strategy::kEachPair, Replacer::Strategy::kFoundPairs,
                               Replacer::Strategy::kFoundPairsByIndex}));
}

TEST(ReplacerTest, PairsActAloneWhenNoWordCanMeetAnother) {
  struct Case {
    std::vector<WordPair> pairs;
    bool alone;
  };
  const Case cases[] = {
      {{{"FROM", "TO"}, {"from", "to"}, {"From", "To"}}, true},
      {{{"aa", "b"}}, true},                  // One pair overlaps only itself.
      {{{"x", "y"}, {"", "z"}}, true},        // An empty word does nothing.
      {{{"cat", "dx"}, {"og", "x"}}, true},   // Nothing of "dx" starts or ends "og".
      {{{"cat", "do"}, {"og", "x"}}, false},  // "do" + "g" makes "og".
      {{{"cat", "dog"}, {"dog", "cow"}}, false},
      {{{"cat", "d"}, {"dog", "cow"}}, false},  // "d" + "og" makes "dog".
      {{{"ab", "x"}, {"bc", "y"}}, false},      // "abc": which goes first.
      {{{"ab", "x"}, {"b", "y"}}, false},       // One word holds the other.
      {{{"a", ""}, {"bc", "y"}}, false},        // "bac" becomes "bc".
      {{{"bc", "y"}, {"a", ""}}, true},         // The last may delete.
      {{{"ab", "ba"}, {"ba", "ab"}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PairsActAlone(c.pairs), c.alone) << testing::PrintToString(c.pairs.front().org);
  }
}

TEST(ReplacerTest, ChooseStrategyTakesTheFirstRowThatHolds) {
  // The table at Replacer::Strategy, at the edges of its rows and columns: a
  // choice that gives the same bytes more slowly shows in no output.
  using S = Replacer::Strategy;
  constexpr size_t kFew = Replacer::kFewPairs;
  constexpr size_t kStarts = kernels::Prefixes::kMax;
  // `n` pairs that act alone, with n distinct starts: words of a letter,
  // `middle` and a 'z', replacements in capitals.
  auto alone = [](size_t n, const std::string& middle = "") {
    std::vector<WordPair> pairs;
    for (size_t k = 0; k < n; ++k) {
      pairs.push_back(
          {static_cast<char>('a' + k) + middle + "z", std::string(1, static_cast<char>('A' + k))});
    }
    return pairs;
  };
  const std::vector<WordPair> names = {{"FROM", "TO"}, {"from", "to"}, {"From", "To"}};
  struct Case {
    std::vector<WordPair> pairs;
    int code_page;
    S strategy;
  };
  const Case cases[] = {
      {names, 1252, S::kOnePass},
      {names, 932, S::kOnePass},
      {{{"a\x81", "b"}}, 1252, S::kOnePass},  // Not a lead byte here.
      {{{"a\x81", "b"}}, 932, S::kEachPair},
      {{{"a", "\x81"}}, 932, S::kEachPair},
      {{{"a", "b"}, {"b", "c"}}, 1252, S::kEachPair},  // Not acting alone.
      {{{"a", "x\n"}}, 1252, S::kEachPair},            // A line end in a replacement.
      {alone(kFew), 1252, S::kOnePass},
      {alone(kFew + 1), 1252, S::kPieces},
      {alone(kStarts + 1), 1252, S::kPiecesByIndex},
      {alone(kFew + 1), 932, S::kOnePassFoundPairs},
      {alone(kStarts), 932, S::kOnePassFoundPairs},
      {alone(kStarts + 1), 932, S::kOnePassByIndex},
      {alone(kFew + 1, "\n"), 1252, S::kFoundPairs},  // An LF rules out pieces and one pass.
      {alone(kStarts + 1, "\r"), 1252, S::kFoundPairsByIndex},
  };
  for (const Case& c : cases) {
    const Replacer replacer(CodePageForNumber(c.code_page), c.pairs);
    EXPECT_EQ(replacer.strategy(), c.strategy)
        << c.code_page << " " << testing::PrintToString(c.pairs.front().org) << ", "
        << c.pairs.size() << " pairs";
  }
}

TEST(ReplacerTest, OnePassGivesTheLineByLineResult) {
  // Pairs that act alone are written in one pass; each set is also tried
  // with the first replacement made to start the last word, just across the
  // rule, where the pairs go line by line again. Both must give the
  // pair-by-pair result. In Shift-JIS the text holds lead bytes, which make
  // a word's first byte a second byte at times, and a word now and then
  // holds one, which rules the one pass out. Now and then, in Shift-JIS,
  // more pairs than kFewPairs still act alone, their words on either side
  // of Prefixes::kMax starts.
  std::mt19937 random(7);
  std::mt19937 many_random(5);  // Apart, so that the other sets stay as they were.
  std::string letters = "abcdefgh";
  auto word = [&](size_t min, size_t max) {
    std::string w(std::uniform_int_distribution<size_t>(min, max)(random), 'a');
    for (char& c : w) c = letters[random() % letters.size()];
    return w;
  };
  int alone = 0;
  int rounds = 0;
  std::set<Replacer::Strategy> taken;
  UnderEveryLevel([&] {
    for (int round = 0; round < 2000; ++round) {
      const bool double_byte = round % 2 == 1;
      const CodePage page = CodePageForNumber(double_byte ? 932 : 1252);
      letters = round % 10 == 1 ? "abcdefgh\x81" : "abcdefgh";
      std::vector<WordPair> pairs;
      for (int k = round % 4; k >= 0; --k) pairs.push_back({word(1, 4), word(0, 4)});
      std::vector<std::vector<WordPair>> sets = {pairs};
      if (pairs.size() > 1 && PairsActAlone(pairs)) {
        std::vector<WordPair> across = pairs;
        across.front().dest += across.back().org.front();
        sets.push_back(across);
      }
      if (round % 10 == 5) {
        // Words of a letter and an 'h', and replacements in capitals, which
        // no word holds; 5 or 6 words are within Prefixes::kMax, 7 past it.
        std::string firsts = "abcdefg";
        std::shuffle(firsts.begin(), firsts.end(), many_random);
        std::vector<WordPair> many;
        const size_t count = 5 + many_random() % 3;
        for (size_t k = 0; k < count; ++k) {
          many.push_back({{firsts[k], 'h'}, std::string(1 + many_random() % 3, "ABCDEFG"[k])});
        }
        sets.push_back(many);
        many.front().dest += many.back().org.front();
        sets.push_back(many);
      }
      std::string text;
      for (size_t n = random() % 30; n > 0; --n) {
        const int kind = static_cast<int>(random() % 6);
        text += kind == 0 ? "\n" : kind == 1 ? "\r\n" : kind == 2 ? "\r" : word(1, 6);
        if (double_byte && random() % 3 == 0) text += random() % 2 ? "\x81" : "\x82\x81";
      }
      for (const std::vector<WordPair>& set : sets) {
        ++rounds;
        alone += PairsActAlone(set);
        const Replacer replacer(page, set);
        taken.insert(replacer.strategy());
        ASSERT_TRUE(CopiesLineByLine(replacer, text));
      }
    }
  });
  EXPECT_TRUE(TookEach(taken, {Replacer::Strategy::kOnePass, Replacer::Strategy::kOnePassFoundPairs,
                               Replacer::Strategy::kOnePassByIndex}));
  // Both sides of the rule were tried, each often.
  EXPECT_GT(alone, rounds / 5);
  EXPECT_LT(alone, rounds * 4 / 5);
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
      Replacer::Scratch scratch;
      EXPECT_EQ(Replacer(page, pairs).Apply(line, scratch), expected_count);
      ASSERT_EQ(line, expected);
    }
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
  const CodePage page = CodePageForNumber(1252);
  std::set<Replacer::Strategy> taken;
  for (int round = 0; round < 400; ++round) {
    std::vector<WordPair> pairs;
    for (size_t k = 5 + random() % 12; k > 0; --k) {
      pairs.push_back({names[random() % names.size()], names[random() % names.size()]});
    }
    const Replacer replacer(page, pairs);
    taken.insert(replacer.strategy());
    std::string text;
    for (size_t n = random() % 60; n > 0; --n) {
      text += names[random() % names.size()];
      if (random() % 3 != 0) text += between[random() % std::size(between)];
    }
    ASSERT_TRUE(CopiesLineByLine(replacer, text, 2));  // The second time from the memo.
  }
  EXPECT_TRUE(TookEach(taken, {Replacer::Strategy::kPieces, Replacer::Strategy::kPiecesByIndex}));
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
    EXPECT_LE(ReplacerPeer::IndexBytes(Replacer(CodePageForNumber(0), pairs)),
              32 * word_bytes + (64 << 10))
        << distinct;
  }
}

}  // namespace
