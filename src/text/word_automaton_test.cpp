/*
 * Checks WordAutomaton against plain string search on random words and texts. WordMaker draws both
 * from the same few bytes, so matches are frequent; each round builds an automaton and works out
 * separately what it has to find. Scans are held to an exact answer only where their contract
 * fixes one, and FindStart to a range.
 */
#include "text/word_automaton.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

namespace {

// Random words that overlap themselves and each other: drawn from few bytes,
// one byte repeated, two bytes alternating, or prefixes of one base word.
class WordMaker {
 public:
  explicit WordMaker(unsigned seed) : random_(seed) {}

  std::string Word(size_t max) {
    // The length can be 0, so the lists also get empty words, which must never be reported.
    std::string w(std::uniform_int_distribution<size_t>(0, max)(random_), 'a');
    const char a = Letter(), b = Letter();
    const size_t shape = random_() % 4;
    for (size_t i = 0; i < w.size(); ++i) {
      switch (shape) {
        case 0:
          w[i] = Letter();
          break;
        case 1:
          w[i] = a;
          break;
        case 2:
          w[i] = i % 2 ? b : a;
          break;
        default:
          w[i] = base_[i % base_.size()];
          break;
      }
    }
    return w;
  }
  std::mt19937& random() { return random_; }

 private:
  // The modulus equals the literal's six bytes, so its terminating NUL is never drawn.
  char Letter() { return "ab-=\n\x95"[random_() % 6]; }

  std::mt19937 random_;
  std::string base_ = "ab-ab=aab-";
};

TEST(WordAutomatonTest, ScansReportWhatABytewiseSearchFinds) {
  WordMaker maker(5);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> words;
    for (size_t n = maker.random()() % 20; n > 0; --n) words.push_back(maker.Word(6));
    std::string text;
    while (text.size() < 40) text += maker.Word(8);
    const std::vector<std::string_view> views(words.begin(), words.end());
    const WordAutomaton automaton(views);

    // A first scan up to `middle`, then a scan from `begin` on past `until`
    // (the way a rescan after a replacement runs).
    const size_t middle = maker.random()() % (text.size() + 1);
    const size_t begin = maker.random()() % (text.size() + 1);
    const size_t until = begin + maker.random()() % (text.size() + 1 - begin);
    std::set<uint32_t> ids;
    // False for an id already in the set tells the scan to skip the shorter words ending there.
    // Both scans share the set, so it must outlive the first.
    auto found = [&](uint32_t id) { return ids.insert(id).second; };
    WordAutomaton::Cursor end = automaton.ScanTo(text, {0, 0}, middle, found);
    ASSERT_EQ(end.pos, middle);
    automaton.ScanPast(text, {begin, 0}, until, found);

    std::set<size_t> reported;
    for (uint32_t id : ids) {
      for (uint32_t i : automaton.Words(id)) reported.insert(i);
    }
    for (size_t i = 0; i < words.size(); ++i) {
      const std::string& w = words[i];
      bool must = false;
      bool may = false;
      for (size_t at = 0; !w.empty() && at + w.size() <= text.size(); ++at) {
        if (text.compare(at, w.size(), w) != 0) continue;
        must = must || at + w.size() <= middle || (at >= begin && at < until);
        may = true;
      }
      // A word that occurs only outside the required places may be reported or not. With words
      // "ab-" and "b", text "ab-", middle 0, begin 0 and until 1, ScanPast goes on to finish "ab-"
      // and reports "b" at offset 1.
      if (must || !may) {
        EXPECT_EQ(reported.count(i), must ? 1u : 0u) << round << ": " << w << " in " << text;
      }
    }
  }
}

TEST(WordAutomatonTest, FindStartNeverPassesAWord) {
  // Nothing before the first word at or after `from` is reported past; a
  // one-byte word at the text's end is found too.
  WordMaker maker(9);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> words;
    for (size_t n = 1 + maker.random()() % 12; n > 0; --n) words.push_back(maker.Word(5));
    const std::vector<std::string_view> views(words.begin(), words.end());
    const WordAutomaton automaton(views);
    const std::string text = maker.Word(12) + maker.Word(12);
    const size_t from = maker.random()() % (text.size() + 1);
    size_t first = text.size();
    for (const std::string& w : words) {
      // An empty word would be found at `from` itself, so it is left out.
      const size_t at = w.empty() ? std::string::npos : text.find(w, from);
      if (at != std::string::npos) first = std::min(first, at);
    }
    const size_t found = automaton.FindStart(text, from);
    // An early stop is allowed, as only two bytes are judged: for the word "ab-", the text "ab="
    // gives 0.
    EXPECT_LE(found, first) << round << ": " << text << " from " << from;
    EXPECT_GE(found, from) << round << ": " << text << " from " << from;
  }
}

TEST(WordAutomatonTest, EmptyWordsAndNoWordsFindNothing) {
  // Both lists leave the automaton without nodes, so FindStart returns the text's length, 3.
  for (const std::vector<std::string_view>& words :
       {std::vector<std::string_view>{}, std::vector<std::string_view>{"", ""}}) {
    const WordAutomaton automaton(words);
    bool any = false;
    automaton.ScanTo("abc", {0, 0}, 3, [&](uint32_t) { return any = true; });
    EXPECT_FALSE(any);
    EXPECT_EQ(automaton.FindStart("abc", 1), 3u);
  }
}

}  // namespace
