// The word pairs of a run, applied to one line after another.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/kernels.h"

/// One word to find and the word to put in its place.
struct WordPair {
  std::string org;
  std::string dest;
};

/// Applies a fixed list of pairs, in order, to lines. Finds where any word
/// may occur with one scan, so that lines no word touches cost one pass.
class Replacer {
 public:
  explicit Replacer(std::vector<WordPair> pairs);

  /// Applies every pair in order to `line`, each on the result of the one
  /// before, exactly as ReplaceAll would one after the other, and returns the
  /// sum of their counts. Pairs whose word is not in the line are skipped.
  /// `skip` is an offset before which, as the caller knows from
  /// FindCandidate, no pair's word starts.
  int64_t Apply(std::string& line, size_t skip = 0) const;

  /// The first offset at or after `from` where the word of some pair may
  /// start and still fit in `s`, or std::string_view::npos. Never misses an
  /// occurrence; may report offsets where none is.
  size_t FindCandidate(std::string_view s, size_t from) const;

  /// The starts of all the words, when there are few enough different ones
  /// for the vector loops (see kernels::CopyToPrefix); else nullptr. Where
  /// none of them is, no word starts.
  const kernels::Prefixes* word_starts() const { return few_starts_ ? &starts_ : nullptr; }

  /// False when no pair's word starts at `pos` of `s`, byte for byte; true
  /// when one does, and, with more than a few pairs, always.
  bool ConfirmCandidate(std::string_view s, size_t pos) const;

  /// The pairs, in order.
  const std::vector<WordPair>& pairs() const { return pairs_; }

 private:
  // Up to this many pairs, trying each pair on a candidate line costs less
  // than working out which pairs occur in it.
  static constexpr size_t kFewPairs = 4;

  bool PrefixAt(std::string_view s, size_t pos) const;
  void IndexByPrefix();
  // Sets `*live` to the pairs k >= `from_pair` whose word occurs byte for
  // byte in `line`, in increasing order.
  void FindLivePairs(std::string_view line, size_t from_pair, size_t skip,
                     std::vector<uint32_t>* live) const;
  // Adds to `*live`, in order after position `next`, every later pair whose
  // word now occurs at one of the places where replacing `pair` can make it
  // appear, given where its replacements were inserted.
  void FindNewPairs(std::string_view line, size_t pair, const std::vector<size_t>& inserted_at,
                    size_t next, std::vector<uint32_t>* live) const;
  void FindCreations();

  std::vector<WordPair> pairs_;
  std::vector<size_t> searchable_;  // Pairs with a non-empty word.
  // The distinct starts of the words, when there are few enough to be
  // compared many positions at a time (few_starts_).
  kernels::Prefixes starts_;
  bool few_starts_ = true;
  std::vector<uint64_t> prefix_bits_;  // 65536 bits: (first << 8 | second) begins a word.
  std::vector<bool> one_byte_first_;   // 256 flags: a one-byte word is this byte.
  // The searchable pairs grouped by prefix: those whose word starts with the
  // two bytes v are by_prefix_[prefix_begin_[v] .. prefix_begin_[v + 1]),
  // one-byte words included under every second byte.
  std::vector<uint32_t> prefix_begin_;
  std::vector<uint32_t> by_prefix_;
  // A later pair whose word can newly occur `shift` bytes from where a
  // replacement was inserted.
  struct Creation {
    uint32_t pair;
    long shift;
  };
  // creates_[k]: every place where replacing pair k can bring a later pair's
  // word into a line.
  std::vector<std::vector<Creation>> creates_;
};
