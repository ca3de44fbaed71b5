// Remembering what the pairs make of short pieces of text.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// What the pairs make of pieces of text seen before, so that a piece seen
/// again costs one lookup. Holds at most a fixed number of bytes; once that
/// is reached, no more pieces are added and the ones held still serve.
class PieceMemo {
 public:
  /// Longer pieces are not remembered.
  static constexpr size_t kMaxPiece = 64;

  struct Entry {
    int64_t count = 0;      ///< Replacements the pairs make in the piece.
    std::string_view text;  ///< The piece as the pairs leave it.
  };

  /// The entry of `piece`, or false when it is not held. `*entry` stays
  /// valid until the next Add.
  bool Find(std::string_view piece, Entry* entry) const;

  /// Remembers `text` and `count` for `piece`, which is not held yet,
  /// unless it is longer than kMaxPiece or the memo is full.
  void Add(std::string_view piece, std::string_view text, int64_t count);

  /// The most bytes it holds, slots and text together.
  static constexpr size_t kMaxBytes = 2 << 20;

 private:
  friend class PieceMemoPeer;  // Tests: text/test_support.h.

  // Sixteen bytes, so that the slots of a source tree's names stay in the
  // fast caches.
  struct Slot {
    uint32_t tag = 0;     // 0: empty; else the hash's low bits, never 0.
    uint32_t offset = 0;  // Of the piece in bytes_, its text right after it.
    uint32_t sizes = 0;   // The piece's size, then the text's times 256.
    int32_t count = 0;
  };
  static constexpr size_t kMaxSlots = 1 << 16;
  static constexpr size_t kMaxArena = kMaxBytes - kMaxSlots * sizeof(Slot);
  static constexpr int64_t kMaxCount = INT32_MAX;

  static uint64_t Hash(std::string_view piece);
  // The slot that holds `piece` or the empty one where it would go.
  size_t SlotFor(std::string_view piece, uint64_t hash) const;
  void Grow();

  // Open addressing, a power of two slots (2 to the 64 - shift_), at most
  // half full; a piece's first slot is picked by the hash's high bits.
  std::vector<Slot> slots_;
  unsigned shift_ = 64;
  size_t used_ = 0;
  std::string bytes_;
};
