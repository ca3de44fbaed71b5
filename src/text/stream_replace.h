// The word pairs applied to a line that arrives in pieces, so that a line
// of any length is never held whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "text/replacer.h"

/// A chain of one stage per pair. Each stage holds back at most its word's
/// length minus one byte (for all but long words, only bytes that begin the
/// word), and the output is exactly what applying the pairs in order to the
/// whole line would give.
class StreamReplacer {
 public:
  using Sink = std::function<void(std::string_view)>;

  /// REQUIRES: `replacer` outlives this object.
  explicit StreamReplacer(const Replacer& replacer);

  /// Passes the next piece of the current line through the chain; what is
  /// final goes to `sink`.
  void Feed(std::string_view piece, const Sink& sink);

  /// Ends the current line: everything kept back goes to `sink`. Returns
  /// the replacements made in the line.
  int64_t EndLine(const Sink& sink);

 private:
  struct Stage {
    std::string_view org;
    std::string_view dest;
    std::string kept;       // Bytes that may still begin an occurrence.
    bool mid_pair = false;  // The next byte is the second of a two-byte character.
    std::string work;
    std::string out;
  };
  void FeedStage(size_t k, std::string_view data, const Sink& sink);

  // Up to this length, a stage holds back only bytes that begin its word.
  static constexpr size_t kMaxTestedWord = 64;

  const CodePage& page_;  // The Replacer's.
  std::vector<Stage> stages_;
  int64_t count_ = 0;
};
