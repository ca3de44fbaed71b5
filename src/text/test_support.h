// What the tests, fuzzers and benchmarks of the string core need and the
// program does not: a sink that collects into a string, ReplaceAll with its
// own scratch buffer, the level of the byte loops in use, and views into the
// PieceMemo and the Replacer. Only test, fuzz and benchmark targets link it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/codepage.h"
#include "text/kernels.h"
#include "text/line_sink.h"
#include "text/piece_memo.h"
#include "text/replacer.h"

/// ReplaceAll (text/replace.h) with a scratch buffer of its own: the same
/// result and count, one allocation for each line that gets longer.
int64_t ReplaceAll(const CodePage& page, std::string& line, std::string_view org,
                   std::string_view dest);

/// A LineSink that collects what is written in a string, with a buffer of
/// `capacity` bytes: a small one makes the writers work in small steps.
class StringSink : public LineSink {
 public:
  explicit StringSink(size_t capacity)
      : LineSink([this](std::string_view bytes) { text_.append(bytes); }), buffer_(capacity) {
    UseBuffer(buffer_.data(), capacity);
  }

  /// Everything written so far; the sink is left empty.
  std::string Take() {
    Flush();
    return std::move(text_);
  }

 private:
  std::vector<char> buffer_;
  std::string text_;
};

namespace kernels {

/// The level in use: the fastest supported one unless Use chose another.
/// Defined with the loops, in kernels.cpp.
Level Active();

/// Puts back, when it goes, the level that was in use when it was made.
class LevelGuard {
 public:
  LevelGuard() : saved_(Active()) {}
  ~LevelGuard() { Use(saved_); }
  LevelGuard(const LevelGuard&) = delete;
  LevelGuard& operator=(const LevelGuard&) = delete;

 private:
  Level saved_;
};

}  // namespace kernels

/// What tests ask of a PieceMemo beyond its use.
class PieceMemoPeer {
 public:
  /// Forgets every piece; entries found before are no longer valid.
  static void Clear(PieceMemo& memo);

  /// Bytes the memo holds, at most PieceMemo::kMaxBytes.
  static size_t MemoryBytes(const PieceMemo& memo);
};

/// What tests ask of a Replacer beyond its use.
class ReplacerPeer {
 public:
  /// Bytes held by the index that Apply uses with many pairs: a bounded
  /// amount per byte of the words and per pair, plus a fixed 10 KB.
  static size_t IndexBytes(const Replacer& replacer);
};
