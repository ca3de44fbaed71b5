/*
 * Wraps the six-argument ReplaceAll and reads or resets private state for the peers. Sizes are
 * counted by capacity, so they include room reserved but unused.
 */
#include "text/test_support.h"

#include "text/replace.h"

int64_t ReplaceAll(const CodePage& page, std::string& line, std::string_view org,
                   std::string_view dest) {
  std::string grown;
  return ReplaceAll(page, line, org, dest, &grown, nullptr);
}

void PieceMemoPeer::Clear(PieceMemo& memo) {
  memo.slots_.clear();
  memo.shift_ = 64;
  memo.used_ = 0;
  memo.bytes_.clear();
}

size_t PieceMemoPeer::MemoryBytes(const PieceMemo& memo) {
  return memo.slots_.capacity() * sizeof(PieceMemo::Slot) + memo.bytes_.capacity();
}

size_t ReplacerPeer::IndexBytes(const Replacer& replacer) {
  // Each entry of the two arrays is counted as 4 bytes.
  return replacer.words_.MemoryBytes() +
         (replacer.later_words_.capacity() + replacer.longest_later_.capacity()) * 4;
}
