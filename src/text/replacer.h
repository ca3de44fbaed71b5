// The word pairs of a run, applied to one line after another.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// One word to find and the word to put in its place.
struct WordPair {
  std::string org;
  std::string dest;
};

/// Applies a fixed list of pairs, in order, to lines.
class Replacer {
 public:
  explicit Replacer(std::vector<WordPair> pairs);

  /// Applies every pair in order to `line`, each on the result of the one
  /// before, and returns the sum of their counts.
  int64_t Apply(std::string& line) const;

  /// False when no pair can change `line`, so it may be copied as it is.
  bool MayChange(std::string_view line) const;

  /// True when some `dest` holds an LF byte.
  bool DestHasLineFeed() const { return dest_has_lf_; }

 private:
  std::vector<WordPair> pairs_;
  bool dest_has_lf_ = false;
};
