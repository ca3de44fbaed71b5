#include "text/kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/codepage.h"
#include "text/test_support.h"

namespace {

using kernels::Level;
using kernels::LevelGuard;

// Every level this build and CPU can run, each made the active one in turn.
std::vector<Level> SupportedLevels() {
  std::vector<Level> levels;
  for (Level level : {Level::kPortable, Level::kSse2, Level::kAvx2}) {
    if (kernels::Supported(level)) levels.push_back(level);
  }
  return levels;
}

// The plain algorithms, straight from the contracts.
size_t PlainFindPrefix(const std::string& s, size_t from, const std::vector<std::string>& words) {
  for (size_t pos = from; pos < s.size(); ++pos) {
    for (const std::string& w : words) {
      // The first byte; then the second, third and last, the last only up
      // to kMaxReach bytes on.
      std::vector<size_t> checked = {0};
      if (w.size() >= 2) checked.push_back(1);
      if (w.size() >= 3) checked.push_back(2);
      if (w.size() >= 4 && w.size() <= kernels::Prefixes::kMaxReach + 1) {
        checked.push_back(w.size() - 1);
      }
      bool all = true;
      for (size_t at : checked) all = all && pos + at < s.size() && s[pos + at] == w[at];
      if (all) return pos;
    }
  }
  return s.size();
}

std::string PlainCopy(const std::string& s, size_t from, size_t stop) {
  std::string out;
  for (size_t pos = from; pos < stop; ++pos) {
    if (s[pos] == '\n' && (pos == 0 || s[pos - 1] != '\r')) out += '\r';
    out += s[pos];
  }
  return out;
}

// Text dense in CR, LF and the words' bytes, so that line ends and starts
// fall on and across every 16- and 32-byte edge.
std::string RandomText(std::mt19937* random, size_t size) {
  static const char kBytes[] = {'a', 'b', 'c', '\r', '\n', 'x', '\0', '\xFF'};
  std::string s(size, ' ');
  for (char& c : s) c = kBytes[(*random)() % sizeof kBytes];
  return s;
}

TEST(KernelsTest, EveryLevelAgreesWithThePlainAlgorithms) {
  LevelGuard guard;
  std::mt19937 random(11);
  const std::vector<std::vector<std::string>> word_sets = {
      {},
      {"ab"},
      {"x"},
      {"\r\n"},
      {"\n"},
      {"ab", "ba", "c"},
      {"ab", "ac", "ax", "b\r", "\xFF\xFF", std::string("\0a", 2)},
      {"ca", "cb", "cc", "a\n", "\rx", "x"},
      // The third and last bytes checked too, the last up to 16 bytes on.
      {"abc", "ab\nxa", "cbx" + std::string(13, 'x') + "a", "cbx" + std::string(14, 'x') + "b"},
      {"xa" + std::string(40, 'b'), "a\r\rb", "aab", "abc" + std::string(13, 'c') + "x"},
  };
  for (Level level : SupportedLevels()) {
    ASSERT_TRUE(kernels::Use(level));
    for (const std::vector<std::string>& words : word_sets) {
      kernels::Prefixes prefixes;
      for (const std::string& w : words) ASSERT_TRUE(prefixes.Add(w));
      for (int round = 0; round < 400; ++round) {
        // Sparse text too, so that the vector loops run long before a stop.
        std::string s = RandomText(&random, random() % 200);
        if (round % 2 == 0) {
          for (char& c : s) {
            if (random() % 8 != 0) c = ' ';
          }
        }
        const size_t from = s.empty() ? 0 : random() % (s.size() + 1);
        const size_t want = PlainFindPrefix(s, from, words);
        const auto name = [&] {
          return "level " + std::to_string(static_cast<int>(level)) + ", from " +
                 std::to_string(from) + " in " + testing::PrintToString(s);
        };
        ASSERT_EQ(kernels::FindPrefix(s, from, prefixes), want) << name();
        std::vector<char> out(2 * (s.size() - from) + kernels::kCopySlack);
        size_t written = 0;
        ASSERT_EQ(kernels::CopyToPrefix(s, from, prefixes, out.data(), &written), want) << name();
        ASSERT_EQ(std::string(out.data(), written), PlainCopy(s, from, want)) << name();
        if (words.empty()) {
          const size_t to = from + random() % (s.size() - from + 1);
          written = kernels::CopyRange(s, from, to, out.data());
          ASSERT_EQ(std::string(out.data(), written), PlainCopy(s, from, to)) << name() << to;
        }
      }
    }
  }
}

TEST(KernelsTest, CopySwappingAgreesWithThePlainSwapOnEveryLevel) {
  // Replacements shorter and longer than their words, empty ones, and some
  // long enough to run out of room, so that the caller writes them; words
  // that share a first byte, and longer than 8 bytes; with and without
  // lead bytes.
  LevelGuard guard;
  std::mt19937 random(13);
  struct Set {
    std::vector<std::string> words;
    std::vector<std::string> dests;
  };
  const std::vector<Set> sets = {
      {{}, {}},
      {{"ab"}, {"XYZ"}},
      {{"x"}, {""}},
      {{"ab", "ba", "c", "a"}, {"1", std::string(300, '2'), "33", "4"}},
      {{"abc", "cbx" + std::string(13, 'x') + "a", "b\r"}, {"Q", "RR", std::string(90, 'S')}},
      {{"xa" + std::string(40, 'b'), "aab", "\xFF\xFF", "aabcaabc"}, {"T", "UUUU", "V", "W"}},
  };
  const CodePage single;
  CodePage paired;
  paired.double_byte = true;
  paired.lead[0xFF] = true;
  paired.lead['c'] = true;
  for (Level level : SupportedLevels()) {
    ASSERT_TRUE(kernels::Use(level));
    for (const Set& set : sets) {
      kernels::Prefixes prefixes;
      kernels::Swaps swaps;
      for (size_t k = 0; k < set.words.size(); ++k) {
        ASSERT_TRUE(prefixes.Add(set.words[k]));
        swaps.Add(set.words[k], set.dests[k]);
      }
      for (int round = 0; round < 300; ++round) {
        std::string s = RandomText(&random, random() % 300);
        if (round % 2 == 0) {
          for (char& c : s) {
            if (random() % 8 != 0) c = ' ';
          }
        }
        const CodePage& page = round % 3 == 1 ? paired : single;
        const size_t from = s.empty() ? 0 : random() % (s.size() + 1);
        // The plain swap: character by character from `from`, a word
        // replaced where the first that starts there does.
        std::string want;
        size_t want_count = 0;
        for (size_t pos = from; pos < s.size();) {
          size_t k = 0;
          while (k < set.words.size() &&
                 !std::string_view(s).substr(pos).starts_with(set.words[k])) {
            ++k;
          }
          if (k < set.words.size()) {
            want += set.dests[k];
            ++want_count;
            pos += set.words[k].size();
            continue;
          }
          const size_t next = page.lead[static_cast<unsigned char>(s[pos])] && pos + 1 < s.size()
                                  ? pos + 2
                                  : pos + 1;
          want += PlainCopy(s, pos, next);
          pos = next;
        }
        // As a caller does: what is left to it is written, and the copy
        // goes on after the word, in a fresh buffer of the same spare room.
        const size_t spare = round % 4 == 0 ? 0 : random() % 200;
        std::string got;
        size_t count = 0;
        for (size_t pos = from;;) {
          std::vector<char> out(2 * (s.size() - pos) + kernels::kCopySlack + spare);
          const kernels::Swapped done =
              kernels::CopySwapping(s, pos, prefixes, swaps, page, out.data(), out.size());
          got.append(out.data(), done.written);
          count += done.count;
          if (done.stop == s.size()) break;
          got += set.dests[done.word];
          ++count;
          pos = done.stop + set.words[done.word].size();
        }
        ASSERT_EQ(got, want) << "level " << static_cast<int>(level) << ", from " << from
                             << (page.double_byte ? ", lead bytes" : "") << " in "
                             << testing::PrintToString(s);
        ASSERT_EQ(count, want_count);
      }
    }
  }
}

TEST(KernelsTest, MarkBytesAgreesWithTheSetOnEveryLevel) {
  // Sets of every shape: bytes from both halves of the table, every low
  // half with some high half, and the full and the empty set.
  LevelGuard guard;
  std::mt19937 random(7);
  std::vector<kernels::ByteSet> sets(5);
  for (int b = 0; b < 256; ++b) {
    if (b >= 'a' && b <= 'z') sets[0].Add(static_cast<unsigned char>(b));
    if (b % 17 == 3 || b >= 0xF0) sets[1].Add(static_cast<unsigned char>(b));
    if (random() % 2 == 0) sets[2].Add(static_cast<unsigned char>(b));
    sets[3].Add(static_cast<unsigned char>(b));
  }
  for (Level level : SupportedLevels()) {
    ASSERT_TRUE(kernels::Use(level));
    for (const kernels::ByteSet& set : sets) {
      for (int round = 0; round < 300; ++round) {
        std::string s(64, ' ');
        for (char& c : s) c = static_cast<char>(random());
        const size_t n = round % 3 == 0 ? random() % 65 : 64;
        uint64_t want = 0;
        for (size_t i = 0; i < n; ++i) {
          if (set.Has(static_cast<unsigned char>(s[i]))) want |= uint64_t{1} << i;
        }
        ASSERT_EQ(kernels::MarkBytes(s.data(), n, set), want)
            << "level " << static_cast<int>(level) << ", " << n << " bytes";
      }
    }
  }
}

TEST(KernelsTest, FindNonTextFindsEveryControlByteTextLacksOnEveryLevel) {
  // The bytes text lacks, written out: C0 controls but BEL, BS, TAB, LF,
  // VT, FF, CR, SUB and ESC.
  std::vector<bool> not_text(256, false);
  for (int b : {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x0E, 0x0F, 0x10, 0x11, 0x12,
                0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1C, 0x1D, 0x1E, 0x1F}) {
    not_text[b] = true;
  }
  LevelGuard guard;
  for (Level level : SupportedLevels()) {
    ASSERT_TRUE(kernels::Use(level));
    // Each byte value at every place of texts around the vector widths, in
    // text of every allowed control byte and high bytes.
    const std::string fill = "ab\t\n\r\x07\x08\x0B\x0C\x1A\x1B \x7F\x80\xFF";
    for (size_t n : {1, 15, 16, 31, 33, 64, 65, 130}) {
      std::string s(n, ' ');
      for (size_t i = 0; i < n; ++i) s[i] = fill[i % fill.size()];
      ASSERT_EQ(kernels::FindNonText(s.data(), n), n) << "level " << static_cast<int>(level);
      for (int b = 0; b < 256; ++b) {
        for (size_t at = 0; at < n; ++at) {
          std::string t = s;
          t[at] = static_cast<char>(b);
          ASSERT_EQ(kernels::FindNonText(t.data(), n), not_text[b] ? at : n)
              << "level " << static_cast<int>(level) << ", byte " << b << " at " << at << " of "
              << n;
        }
      }
    }
  }
}

TEST(KernelsTest, FindWordAgreesWithTheStandardSearch) {
  LevelGuard guard;
  std::mt19937 random(5);
  for (Level level : SupportedLevels()) {
    ASSERT_TRUE(kernels::Use(level));
    for (int round = 0; round < 4000; ++round) {
      // Few different bytes, so that first and last bytes agree often.
      std::string s(random() % (kernels::kLongText + 150), 'a');
      for (char& c : s) c = "abc\n"[random() % 4];
      std::string word(1 + random() % 5, 'a');
      for (char& c : word) c = "abc\n"[random() % 4];
      const size_t from = random() % (s.size() + 2);
      ASSERT_EQ(kernels::FindWord(s, from, word), std::string_view(s).find(word, from))
          << static_cast<int>(level) << " " << testing::PrintToString(s) << " "
          << testing::PrintToString(word) << " from " << from;
    }
  }
}

TEST(KernelsTest, CopyPutsCrBeforeEveryBareLineFeedAtEveryEdge) {
  // An LF at each offset around the vector edges, with and without a CR
  // before it, the CR on the far side of an edge too; no words.
  LevelGuard guard;
  const kernels::Prefixes none;
  for (Level level : SupportedLevels()) {
    ASSERT_TRUE(kernels::Use(level));
    for (size_t size : {31u, 32u, 33u, 64u, 65u, 97u}) {
      for (size_t at = 0; at < size; ++at) {
        for (bool with_cr : {false, true}) {
          std::string s(size, 'q');
          s[at] = '\n';
          if (with_cr && at > 0) s[at - 1] = '\r';
          for (size_t from : {size_t{0}, at}) {
            std::vector<char> out(2 * (size - from) + kernels::kCopySlack);
            size_t written = 0;
            ASSERT_EQ(kernels::CopyToPrefix(s, from, none, out.data(), &written), size);
            ASSERT_EQ(std::string(out.data(), written), PlainCopy(s, from, size))
                << static_cast<int>(level) << " " << testing::PrintToString(s) << " from " << from;
          }
        }
      }
    }
  }
}

TEST(KernelsTest, PrefixesHoldSixDifferentStarts) {
  kernels::Prefixes prefixes;
  for (const char* w : {"ab", "abc", "a", "ab", "b", "bc", "x"}) EXPECT_TRUE(prefixes.Add(w));
  EXPECT_EQ(prefixes.size(), 6u);
  EXPECT_FALSE(prefixes.Add("xy"));
  EXPECT_FALSE(prefixes.Add("abd"));
  // Past kMaxReach + 1 bytes only the first three are checked.
  EXPECT_TRUE(prefixes.Add("abc" + std::string(kernels::Prefixes::kMaxReach, 'd')));
  EXPECT_EQ(prefixes.size(), 6u);
}

TEST(KernelsTest, LevelsByName) {
  EXPECT_EQ(kernels::LevelNamed("avx2"), Level::kAvx2);
  EXPECT_EQ(kernels::LevelNamed("sse2"), Level::kSse2);
  EXPECT_EQ(kernels::LevelNamed("portable"), Level::kPortable);
  EXPECT_EQ(kernels::LevelNamed("AVX2"), std::nullopt);
  EXPECT_TRUE(kernels::Supported(Level::kPortable));
}

}  // namespace
