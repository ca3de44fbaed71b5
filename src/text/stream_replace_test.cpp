/*
 * Checks that cutting a line into pieces changes neither the bytes nor the count: Replacer::Apply
 * on the whole line gives the expected result, and the same Replacer then drives a StreamReplacer
 * over random cuts of that line. One test varies words, lines and code pages; the other keeps one
 * line of long words and varies only the cuts.
 */
#include "text/stream_replace.h"

#include <gtest/gtest.h>

#include <random>

#include "text/codepage.h"

namespace {

// Feeds `line` in pieces of random sizes and returns the output.
std::string Streamed(const Replacer& replacer, const std::string& line, std::mt19937* random,
                     int64_t* count) {
  StreamReplacer stream(replacer);
  std::string out;
  // The view may point into a stage's buffer, which later calls overwrite, so the bytes are copied
  // at once.
  const StreamReplacer::Sink sink = [&out](std::string_view piece) { out.append(piece); };
  size_t pos = 0;
  while (pos < line.size()) {
    // A size of 0 feeds an empty piece, which must change nothing; substr shortens a last piece
    // that would run past the end.
    size_t n = std::uniform_int_distribution<size_t>(0, 7)(*random);
    stream.Feed(std::string_view(line).substr(pos, n), sink);
    pos += n;
  }
  *count = stream.EndLine(sink);
  return out;
}

TEST(StreamReplacerTest, PiecesGiveTheWholeLineResult) {
  std::mt19937 random(7);
  // 0x5C can be the second byte of a character in 932 and 936, and 0xA1 is a lead byte in 936 but
  // a whole character in 932, so cuts also fall inside characters.
  const char alphabet[] = {'a', 'b', 'c', '\x95', '\x5C', '\xA1'};
  for (int code_page : {0, 932, 936}) {
    const CodePage page = CodePageForNumber(code_page);
    for (int round = 0; round < 3000; ++round) {
      auto word = [&](size_t max) {
        std::string w(std::uniform_int_distribution<size_t>(0, max)(random), 'a');
        for (char& c : w) c = alphabet[random() % sizeof alphabet];
        return w;
      };
      std::vector<WordPair> pairs;
      for (int k = 0; k < 3; ++k) pairs.push_back({word(3), word(3)});
      std::string line = word(40);
      Replacer replacer(page, pairs);
      std::string expected = line;
      Replacer::Scratch scratch;
      int64_t expected_count = replacer.Apply(expected, scratch);
      int64_t count = 0;
      ASSERT_EQ(Streamed(replacer, line, &random, &count), expected)
          << code_page << " " << testing::PrintToString(line) << " pairs "
          << testing::PrintToString(pairs[0].org) << testing::PrintToString(pairs[0].dest)
          << testing::PrintToString(pairs[1].org) << testing::PrintToString(pairs[1].dest)
          << testing::PrintToString(pairs[2].org) << testing::PrintToString(pairs[2].dest);
      ASSERT_EQ(count, expected_count);
    }
  }
}

TEST(StreamReplacerTest, LongWordsAcrossPieces) {
  // Words too long to test what is kept back: every start in the last
  // length - 1 bytes is held, and occurrences across pieces are still found.
  std::mt19937 random(9);
  // At 80 bytes the word is over kMaxTestedWord, and with pieces of at most 7 bytes each
  // occurrence spans at least 12 of them.
  const std::string word = std::string(40, 'a') + std::string(40, 'b');
  std::string line;
  for (int i = 0; i < 300; ++i) {
    line += i % 3 ? word : word.substr(0, random() % word.size());
    line += std::string(random() % 5, 'a');
  }
  // The line holds no 'x', so the second pair matches only across the first one's output: "aa"
  // before the word becomes "aax", then "ay".
  const Replacer replacer(CodePageForNumber(0), {{word, "x"}, {"ax", "y"}});
  std::string expected = line;
  Replacer::Scratch scratch;
  const int64_t expected_count = replacer.Apply(expected, scratch);
  for (int round = 0; round < 20; ++round) {
    int64_t count = 0;
    ASSERT_EQ(Streamed(replacer, line, &random, &count), expected);
    ASSERT_EQ(count, expected_count);
  }
}

}  // namespace
