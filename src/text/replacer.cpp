#include "text/replacer.h"

#include <algorithm>
#include <cstring>

#include "text/replace.h"

namespace {

// Calls visit(key, k) for every two-byte key (first << 8 | second) that can
// begin the word of pair k in `searchable`: a one-byte word under every
// second byte.
template <typename Visit>
void ForEachPrefixKey(const std::vector<WordPair>& pairs, const std::vector<size_t>& searchable,
                      Visit&& visit) {
  for (size_t k : searchable) {
    const std::string& org = pairs[k].org;
    unsigned first = static_cast<unsigned char>(org[0]);
    if (org.size() == 1) {
      for (unsigned second = 0; second < 256; ++second) visit(first << 8 | second, k);
    } else {
      visit(first << 8 | static_cast<unsigned char>(org[1]), k);
    }
  }
}

}  // namespace

Replacer::Replacer(std::vector<WordPair> pairs)
    : pairs_(std::move(pairs)), prefix_bits_(65536 / 64), one_byte_first_(256) {
  for (size_t k = 0; k < pairs_.size(); ++k) {
    const std::string& org = pairs_[k].org;
    // A word with an LF can still match: an earlier pair may have put an
    // LF into the line.
    if (org.empty()) continue;
    searchable_.push_back(k);
    if (org.size() == 1) one_byte_first_[static_cast<unsigned char>(org[0])] = true;
    if (few_starts_ && !starts_.Add(org)) few_starts_ = false;
  }
  ForEachPrefixKey(pairs_, searchable_,
                   [&](unsigned v, size_t) { prefix_bits_[v / 64] |= uint64_t{1} << (v % 64); });
  if (pairs_.size() > kFewPairs) {
    IndexByPrefix();
    FindCreations();
  }
}

void Replacer::IndexByPrefix() {
  // Counting sort of (prefix, pair) entries; pairs stay in order within a prefix.
  prefix_begin_.assign(65536 + 1, 0);
  ForEachPrefixKey(pairs_, searchable_, [&](unsigned v, size_t) { ++prefix_begin_[v + 1]; });
  for (size_t v = 0; v < 65536; ++v) prefix_begin_[v + 1] += prefix_begin_[v];
  by_prefix_.resize(prefix_begin_[65536]);
  std::vector<uint32_t> next(prefix_begin_.begin(), prefix_begin_.end() - 1);
  ForEachPrefixKey(pairs_, searchable_,
                   [&](unsigned v, size_t k) { by_prefix_[next[v]++] = static_cast<uint32_t>(k); });
}

bool Replacer::PrefixAt(std::string_view s, size_t pos) const {
  auto first = static_cast<unsigned char>(s[pos]);
  if (pos + 1 == s.size()) return one_byte_first_[first];
  unsigned v = first << 8 | static_cast<unsigned char>(s[pos + 1]);
  return (prefix_bits_[v / 64] >> (v % 64)) & 1;
}

size_t Replacer::FindCandidate(std::string_view s, size_t from) const {
  if (few_starts_) {
    size_t pos = kernels::FindPrefix(s, from, starts_);
    return pos == s.size() ? std::string_view::npos : pos;
  }
  for (size_t pos = from; pos < s.size(); ++pos) {
    if (PrefixAt(s, pos)) return pos;
  }
  return std::string_view::npos;
}

namespace {

// True when `word` starts at `pos` of the `size` bytes at `bytes`.
inline bool WordAt(const unsigned char* bytes, size_t size, size_t pos, const std::string& word) {
  return word.size() <= size - pos &&
         bytes[pos + word.size() - 1] == static_cast<unsigned char>(word.back()) &&
         std::memcmp(bytes + pos, word.data(), word.size()) == 0;
}

}  // namespace

bool Replacer::ConfirmCandidate(std::string_view s, size_t pos) const {
  if (pairs_.size() > kFewPairs) return true;
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t k : searchable_) {
    const std::string& org = pairs_[k].org;
    if (bytes[pos] == static_cast<unsigned char>(org[0]) && WordAt(bytes, s.size(), pos, org)) {
      return true;
    }
  }
  return false;
}

void Replacer::FindLivePairs(std::string_view line, size_t from_pair, size_t skip,
                             std::vector<uint32_t>* live) const {
  live->clear();
  const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
  const size_t size = line.size();
  const uint64_t* bits = prefix_bits_.data();
  auto check = [&](size_t pos, unsigned v) {
    for (uint32_t i = prefix_begin_[v]; i < prefix_begin_[v + 1]; ++i) {
      uint32_t k = by_prefix_[i];
      if (k >= from_pair && WordAt(bytes, size, pos, pairs_[k].org)) live->push_back(k);
    }
  };
  if (size == 0) return;
  for (size_t pos = skip; pos + 1 < size; ++pos) {
    unsigned v = bytes[pos] << 8 | bytes[pos + 1];
    if ((bits[v / 64] >> (v % 64)) & 1) check(pos, v);
  }
  // A one-byte word is listed under every second byte, so the last
  // position can use any.
  unsigned last = bytes[size - 1] << 8;
  if ((bits[last / 64] >> (last % 64)) & 1) check(size - 1, last);
  std::sort(live->begin(), live->end());
  live->erase(std::unique(live->begin(), live->end()), live->end());
}

void Replacer::FindNewPairs(std::string_view line, size_t pair,
                            const std::vector<size_t>& inserted_at, size_t next,
                            std::vector<uint32_t>* live) const {
  const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
  const size_t size = line.size();
  for (const Creation& c : creates_[pair]) {
    for (size_t at : inserted_at) {
      auto start = static_cast<long>(at) + c.shift;
      if (start < 0 || !WordAt(bytes, size, static_cast<size_t>(start), pairs_[c.pair].org)) {
        continue;
      }
      auto later = live->begin() + static_cast<long>(next);
      auto place = std::lower_bound(later, live->end(), c.pair);
      if (place == live->end() || *place != c.pair) live->insert(place, c.pair);
      break;
    }
  }
}

int64_t Replacer::Apply(std::string& line, size_t skip) const {
  if (pairs_.size() <= kFewPairs) {
    int64_t total = 0;
    for (const WordPair& p : pairs_) total += ReplaceAll(line, p.org, p.dest);
    return total;
  }
  // Only pairs whose word occurs in the line can change it, so the line is
  // scanned once for all words. After a replacement, a later pair's word
  // can newly occur only where it overlaps an inserted word (or spans the
  // place of a removed one), at shifts worked out in advance: only those
  // places are looked at.
  int64_t total = 0;
  static thread_local std::vector<uint32_t> live;
  static thread_local std::vector<size_t> inserted_at;
  FindLivePairs(line, 0, skip, &live);
  for (size_t next = 0; next < live.size();) {
    uint32_t k = live[next++];
    int64_t count = ReplaceAll(line, pairs_[k].org, pairs_[k].dest, &inserted_at);
    if (count == 0) continue;
    total += count;
    if (creates_[k].empty()) continue;
    if (inserted_at.size() * creates_[k].size() > 4 * line.size()) {
      // Cheaper to look at the whole line again.
      FindLivePairs(line, k + 1, 0, &live);
      next = 0;
    } else {
      FindNewPairs(line, k, inserted_at, next, &live);
    }
  }
  return total;
}

void Replacer::FindCreations() {
  // Where `word` (a later pair's) can newly occur after `inserted` has been
  // put in the place of pair k's word: with nothing inserted, anywhere it
  // spans the place of the removed word; otherwise at every shift where it
  // overlaps the inserted bytes and agrees with them wherever they overlap.
  creates_.assign(pairs_.size(), {});
  for (size_t k = 0; k < pairs_.size(); ++k) {
    const std::string& inserted = pairs_[k].dest;
    const auto n = static_cast<long>(inserted.size());
    for (size_t j : searchable_) {
      if (j <= k) continue;
      const std::string& word = pairs_[j].org;
      const auto m = static_cast<long>(word.size());
      if (n == 0) {
        for (long shift = 1 - m; shift < 0; ++shift) {
          creates_[k].push_back({static_cast<uint32_t>(j), shift});
        }
        continue;
      }
      for (long shift = 1 - m; shift < n; ++shift) {
        bool agree = true;
        for (long x = std::max(0L, shift); x < std::min(n, shift + m) && agree; ++x) {
          agree = inserted[x] == word[x - shift];
        }
        if (agree) creates_[k].push_back({static_cast<uint32_t>(j), shift});
      }
    }
  }
}
