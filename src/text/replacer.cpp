#include "text/replacer.h"

#include <algorithm>
#include <bit>

#include "text/replace.h"

Replacer::Replacer(const CodePage& page, std::vector<WordPair> pairs)
    : page_(page), pairs_(std::move(pairs)), strategy_(ChooseStrategy(page_, pairs_)) {
  for (size_t k = 0; k < pairs_.size(); ++k) {
    const std::string& org = pairs_[k].org;
    // A word with an LF can still match: an earlier pair may have put an
    // LF into the line.
    if (org.empty()) continue;
    searchable_.push_back(k);
    // ChooseStrategy found that every start fits.
    if (ByStarts(strategy_)) starts_.Add(org);
    if (ByStarts(strategy_) && OnePass(strategy_)) swaps_.Add(org, pairs_[k].dest);
    if (Pieces(strategy_)) {
      for (char c : org) word_bytes_.Add(static_cast<unsigned char>(c));
      shortest_word_ = std::min(shortest_word_, org.size());
    }
  }
  if (!EachPair(strategy_)) {
    std::vector<std::string_view> orgs;
    for (const WordPair& pair : pairs_) orgs.push_back(pair.org);
    words_ = WordAutomaton(orgs);
    later_words_.assign(pairs_.size(), 0);
    longest_later_.assign(pairs_.size(), 0);
    for (size_t k = pairs_.size() - 1; k > 0; --k) {
      later_words_[k - 1] = later_words_[k] + (pairs_[k].org.empty() ? 0 : 1);
      longest_later_[k - 1] =
          std::max(longest_later_[k], static_cast<uint32_t>(pairs_[k].org.size()));
    }
  }
}

Replacer::Strategy Replacer::ChooseStrategy(const CodePage& page,
                                            const std::vector<WordPair>& pairs) {
  kernels::Prefixes starts;
  bool few_starts = true;
  bool line_end_in_word = false;
  for (const WordPair& pair : pairs) {
    if (pair.org.empty()) continue;
    if (few_starts && !starts.Add(pair.org)) few_starts = false;
    if (pair.org.find_first_of("\r\n") != std::string::npos) line_end_in_word = true;
  }
  const bool few_pairs = pairs.size() <= kFewPairs;
  // Pieces are runs of the words' bytes: with CR or LF among them, a piece
  // could take in a line's end.
  if (!few_pairs && !page.double_byte && !line_end_in_word) {
    return few_starts ? Strategy::kPieces : Strategy::kPiecesByIndex;
  }
  // A replacement with CR or LF would need the line-end rule applied to it.
  const auto plain = [](const std::string& word) {
    return word.find_first_of("\r\n") == std::string::npos;
  };
  // In a double-byte code page, a word or replacement with a lead-byte value
  // could join the bytes around it into other characters.
  const auto single = [&](const std::string& word) {
    return std::none_of(word.begin(), word.end(),
                        [&](char c) { return page.lead[static_cast<unsigned char>(c)]; });
  };
  const bool one_pass =
      PairsActAlone(pairs) && std::all_of(pairs.begin(), pairs.end(), [&](const WordPair& pair) {
        return pair.org.empty() || (plain(pair.org) && plain(pair.dest) &&
                                    (!page.double_byte || (single(pair.org) && single(pair.dest))));
      });
  if (one_pass) {
    if (few_pairs) return Strategy::kOnePass;
    return few_starts ? Strategy::kOnePassFoundPairs : Strategy::kOnePassByIndex;
  }
  if (few_pairs) return Strategy::kEachPair;
  return few_starts ? Strategy::kFoundPairs : Strategy::kFoundPairsByIndex;
}

namespace {

// True when `a` and `b` can overlap in some text: one holds the other, or an
// end of one is a start of the other. An empty word overlaps everything.
bool CanOverlap(std::string_view a, std::string_view b) {
  if (a.find(b) != std::string_view::npos || b.find(a) != std::string_view::npos) return true;
  for (size_t n = 1; n < std::min(a.size(), b.size()); ++n) {
    if (a.substr(a.size() - n) == b.substr(0, n) || b.substr(b.size() - n) == a.substr(0, n)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool PairsActAlone(const std::vector<WordPair>& pairs) {
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (pairs[i].org.empty()) continue;
    for (size_t j = i + 1; j < pairs.size(); ++j) {
      if (pairs[j].org.empty()) continue;
      if (CanOverlap(pairs[i].org, pairs[j].org) || CanOverlap(pairs[i].dest, pairs[j].org)) {
        return false;
      }
    }
  }
  return true;
}

void Replacer::Scratch::StartLine(uint32_t ids, size_t pairs) {
  if (found.size() < ids) found.resize(ids, mark);
  if (++mark == 0) {
    std::fill(found.begin(), found.end(), 0);
    mark = 1;
  }
  due.assign(pairs / 64 + 1, 0);
  due_count = 0;
}

size_t Replacer::Scratch::NextDue(size_t k, size_t none) const {
  for (size_t w = k / 64; w < due.size(); ++w) {
    uint64_t bits = due[w] & (~uint64_t{0} << (w == k / 64 ? k % 64 : 0));
    if (bits) return w * 64 + static_cast<size_t>(std::countr_zero(bits));
  }
  return none;
}

int64_t Replacer::ApplyFrom(std::string& line, size_t skip, Scratch& scratch) const {
  if (EachPair(strategy_)) {
    int64_t total = 0;
    for (const WordPair& p : pairs_) {
      total += ReplaceAll(page_, line, p.org, p.dest, &scratch.grown, nullptr);
    }
    return total;
  }
  // The line is scanned once for all words, and only the pairs whose word
  // was found are applied. A replacement changes the line only where it
  // put its words, so a later pair's word that was not in the line before
  // can now occur only across one of those places: only the bytes around
  // them are scanned again, each at most once per replacing pair, which
  // keeps the work within a few passes over the line per pair. The scans
  // look at bytes, not characters; ReplaceAll then applies the character
  // rules, so a word found at a second byte only costs a call that finds
  // nothing.
  scratch.StartLine(words_.IdLimit(), pairs_.size());
  size_t from = 0;  // Pairs before this one are applied or passed.
  auto found = [&](uint32_t id) {
    if (scratch.found[id] == scratch.mark) return false;
    scratch.found[id] = scratch.mark;
    for (uint32_t k : words_.Words(id)) {
      if (k >= from) {
        scratch.due[k / 64] |= uint64_t{1} << (k % 64);
        ++scratch.due_count;
      }
    }
    return true;
  };
  words_.ScanTo(line, {skip, 0}, line.size(), found);
  int64_t total = 0;
  for (size_t k = scratch.NextDue(0, pairs_.size()); k < pairs_.size();
       k = scratch.NextDue(k + 1, pairs_.size())) {
    scratch.due[k / 64] &= ~(uint64_t{1} << (k % 64));
    --scratch.due_count;
    const WordPair& pair = pairs_[k];
    int64_t count =
        ReplaceAll(page_, line, pair.org, pair.dest, &scratch.grown, &scratch.inserted_at);
    total += count;
    // Nothing more can be found once every later pair is due.
    if (count == 0 || scratch.due_count == later_words_[k]) continue;
    // A new occurrence holds the first inserted byte or, where nothing was
    // inserted, the byte after the removed word; it begins at most
    // StartsBefore that byte earlier, and the scan goes on past the
    // inserted bytes only while a word begun before their end can still
    // be completed. One scan goes on through places close together.
    from = k + 1;
    WordAutomaton::Cursor cursor;
    for (size_t at : scratch.inserted_at) {
      if (at == line.size()) break;  // A word removed at the end joins nothing.
      size_t reach = std::min<size_t>(words_.StartsBefore(static_cast<unsigned char>(line[at])),
                                      longest_later_[k] - 1);
      size_t begin = at > reach ? at - reach : 0;
      if (begin > cursor.pos) cursor = {begin, 0};
      cursor = words_.ScanTo(line, cursor, at, found);
      cursor = words_.ScanPast(line, cursor, at + pair.dest.size(), found);
    }
  }
  return total;
}
