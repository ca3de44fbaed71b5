#include "text/replacer.h"

#include <algorithm>
#include <cstring>

#include "text/replace.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

Replacer::Replacer(std::vector<WordPair> pairs)
    : pairs_(std::move(pairs)), prefix_bits_(65536 / 64), one_byte_first_(256) {
  for (size_t k = 0; k < pairs_.size(); ++k) {
    const WordPair& p = pairs_[k];
    if (p.dest.find('\n') != std::string::npos) dest_has_lf_ = true;
    // A line never holds an LF, so a word with one never matches.
    if (p.org.empty() || p.org.find('\n') != std::string::npos) continue;
    searchable_.push_back(k);
    auto first = static_cast<unsigned char>(p.org[0]);
    Prefix prefix{first, 0, p.org.size() == 1};
    if (prefix.one_byte) {
      one_byte_first_[first] = true;
      for (unsigned second = 0; second < 256; ++second) {
        unsigned v = first << 8 | second;
        prefix_bits_[v / 64] |= uint64_t{1} << (v % 64);
      }
    } else {
      prefix.second = static_cast<unsigned char>(p.org[1]);
      unsigned v = first << 8 | prefix.second;
      prefix_bits_[v / 64] |= uint64_t{1} << (v % 64);
    }
    auto same = [&](const Prefix& q) {
      return q.first == prefix.first && q.one_byte == prefix.one_byte &&
             (prefix.one_byte || q.second == prefix.second);
    };
    if (std::none_of(prefixes_.begin(), prefixes_.end(), same)) prefixes_.push_back(prefix);
  }
  if (prefixes_.size() <= kMaxVectorPrefixes) {
    for (const Prefix& prefix : prefixes_) {
      vector_first_.push_back(prefix.first);
      vector_second_.push_back(prefix.second);
      vector_one_byte_.push_back(prefix.one_byte);
    }
  }
  if (pairs_.size() > kFewPairs) IndexByPrefix();
}

void Replacer::IndexByPrefix() {
  // Counting sort of (prefix, pair) entries; pairs stay in order within a prefix.
  auto for_each_entry = [&](auto&& visit) {
    for (size_t k : searchable_) {
      const std::string& org = pairs_[k].org;
      unsigned first = static_cast<unsigned char>(org[0]);
      if (org.size() == 1) {
        for (unsigned second = 0; second < 256; ++second) visit(first << 8 | second, k);
      } else {
        visit(first << 8 | static_cast<unsigned char>(org[1]), k);
      }
    }
  };
  prefix_begin_.assign(65536 + 1, 0);
  for_each_entry([&](unsigned v, size_t) { ++prefix_begin_[v + 1]; });
  for (size_t v = 0; v < 65536; ++v) prefix_begin_[v + 1] += prefix_begin_[v];
  by_prefix_.resize(prefix_begin_[65536]);
  std::vector<uint32_t> next(prefix_begin_.begin(), prefix_begin_.end() - 1);
  for_each_entry([&](unsigned v, size_t k) { by_prefix_[next[v]++] = static_cast<uint32_t>(k); });
}

bool Replacer::PrefixAt(std::string_view s, size_t pos) const {
  auto first = static_cast<unsigned char>(s[pos]);
  if (pos + 1 == s.size()) return one_byte_first_[first];
  unsigned v = first << 8 | static_cast<unsigned char>(s[pos + 1]);
  return (prefix_bits_[v / 64] >> (v % 64)) & 1;
}

#if defined(__SSE2__)
namespace {

// Compares 16 positions at a time: each against every prefix's first byte,
// and the byte after it against the prefix's second byte (any byte for a
// one-byte word). N is fixed so that the prefixes stay in registers.
// Returns the first hit, or the first position it could not look at.
template <size_t N>
size_t ScanPrefixes(const char* data, size_t pos, size_t size, const unsigned char* firsts,
                    const unsigned char* seconds, const unsigned char* one_byte, bool* hit) {
  __m128i first[N], second[N], any[N];
  for (size_t i = 0; i < N; ++i) {
    first[i] = _mm_set1_epi8(static_cast<char>(firsts[i]));
    second[i] = _mm_set1_epi8(static_cast<char>(seconds[i]));
    any[i] = _mm_set1_epi8(one_byte[i] ? -1 : 0);
  }
  for (; pos + 17 <= size; pos += 16) {
    __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
    __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos + 1));
    __m128i hits = _mm_setzero_si128();
    for (size_t i = 0; i < N; ++i) {
      __m128i second_ok = _mm_or_si128(_mm_cmpeq_epi8(next, second[i]), any[i]);
      hits = _mm_or_si128(hits, _mm_and_si128(_mm_cmpeq_epi8(here, first[i]), second_ok));
    }
    if (int mask = _mm_movemask_epi8(hits)) {
      *hit = true;
      return pos + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
  }
  return pos;
}

}  // namespace
#endif

size_t Replacer::FindCandidate(std::string_view s, size_t from) const {
  size_t pos = from;
#if defined(__SSE2__)
  bool hit = false;
  const char* data = s.data();
  const unsigned char* f = vector_first_.data();
  const unsigned char* sec = vector_second_.data();
  const unsigned char* one = vector_one_byte_.data();
  switch (vector_first_.size()) {
    case 1:
      pos = ScanPrefixes<1>(data, pos, s.size(), f, sec, one, &hit);
      break;
    case 2:
      pos = ScanPrefixes<2>(data, pos, s.size(), f, sec, one, &hit);
      break;
    case 3:
      pos = ScanPrefixes<3>(data, pos, s.size(), f, sec, one, &hit);
      break;
    case 4:
      pos = ScanPrefixes<4>(data, pos, s.size(), f, sec, one, &hit);
      break;
    case 5:
      pos = ScanPrefixes<5>(data, pos, s.size(), f, sec, one, &hit);
      break;
    case 6:
      pos = ScanPrefixes<6>(data, pos, s.size(), f, sec, one, &hit);
      break;
    default:
      break;
  }
  if (hit) return pos;
#endif
  if (prefixes_.empty()) return std::string_view::npos;
  for (; pos < s.size(); ++pos) {
    if (PrefixAt(s, pos)) return pos;
  }
  return std::string_view::npos;
}

void Replacer::FindLivePairs(std::string_view line, size_t from_pair,
                             std::vector<bool>* live) const {
  live->assign(pairs_.size(), false);
  for (size_t pos = FindCandidate(line, 0); pos != std::string_view::npos;
       pos = FindCandidate(line, pos + 1)) {
    std::string_view rest = line.substr(pos);
    unsigned v = static_cast<unsigned char>(rest[0]) << 8;
    // A one-byte word at the end of the line is listed under every second byte.
    if (rest.size() > 1) v |= static_cast<unsigned char>(rest[1]);
    for (uint32_t i = prefix_begin_[v]; i < prefix_begin_[v + 1]; ++i) {
      uint32_t k = by_prefix_[i];
      if (k >= from_pair && !(*live)[k] && rest.substr(0, pairs_[k].org.size()) == pairs_[k].org) {
        (*live)[k] = true;
      }
    }
  }
}

int64_t Replacer::Apply(std::string& line) const {
  if (pairs_.size() <= kFewPairs) {
    int64_t total = 0;
    for (const WordPair& p : pairs_) total += ReplaceAll(line, p.org, p.dest);
    return total;
  }
  // A pair can only change the line if its word occurs in it. The set of
  // such pairs changes only when some pair replaces, so it is found again
  // only then.
  int64_t total = 0;
  static thread_local std::vector<bool> live;
  FindLivePairs(line, 0, &live);
  for (size_t k = 0; k < pairs_.size(); ++k) {
    if (!live[k]) continue;
    int64_t count = ReplaceAll(line, pairs_[k].org, pairs_[k].dest);
    if (count == 0) continue;
    total += count;
    FindLivePairs(line, k + 1, &live);
  }
  return total;
}
