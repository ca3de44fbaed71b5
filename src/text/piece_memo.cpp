#include "text/piece_memo.h"

#include <cstring>

namespace {

// memcmp(a, b, n) == 0, for the short keys of the memo without a call.
bool SameBytes(const char* a, const char* b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return false;
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

uint64_t PieceMemo::Hash(std::string_view piece) {
  // Up to sixteen bytes as two words that may overlap, longer pieces eight
  // bytes at a time, each word mixed in by a multiplication; the length
  // tells apart pieces whose words are equal.
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15u;
  const char* p = piece.data();
  const size_t n = piece.size();
  auto word = [](const char* at) {
    uint64_t w;
    std::memcpy(&w, at, 8);
    return w;
  };
  uint64_t h = n * kMul;
  if (n >= 8) {
    size_t i = 0;
    for (; i + 8 < n; i += 8) h = (h ^ word(p + i)) * kMul;
    h = (h ^ word(p + n - 8)) * kMul;
  } else if (n >= 4) {
    uint32_t low;
    uint32_t high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    h = (h ^ (uint64_t{high} << 32 | low)) * kMul;
  } else {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * kMul;
  }
  // Every bit of the words into the low bits, which pick the slot.
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDu;
  h ^= h >> 33;
  return h | 1;  // Never 0, which marks an empty slot.
}

size_t PieceMemo::SlotFor(std::string_view piece, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.hash == 0) return i;
    if (slot.hash == hash && slot.size == piece.size() &&
        SameBytes(bytes_.data() + slot.offset, piece.data(), piece.size())) {
      return i;
    }
  }
}

bool PieceMemo::Find(std::string_view piece, Entry* entry) const {
  if (slots_.empty()) return false;
  // SlotFor, written out here, where every piece of a text is looked up.
  const uint64_t hash = Hash(piece);
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.hash == 0) return false;
    if (slot.hash == hash && slot.size == piece.size() &&
        SameBytes(bytes_.data() + slot.offset, piece.data(), piece.size())) {
      entry->count = slot.count;
      entry->text = std::string_view(bytes_.data() + slot.offset + slot.size, slot.text_size);
      return true;
    }
  }
}

void PieceMemo::Add(std::string_view piece, std::string_view text, int64_t count) {
  if (piece.size() > kMaxPiece || bytes_.size() + piece.size() + text.size() > kMaxArena) return;
  if (2 * (used_ + 1) > slots_.size()) {
    if (slots_.size() == kMaxSlots) return;
    Grow();
  }
  // Reserved whole at once, so that it never holds more than its limit.
  if (bytes_.capacity() < kMaxArena) bytes_.reserve(kMaxArena);
  const uint64_t hash = Hash(piece);
  Slot& slot = slots_[SlotFor(piece, hash)];
  slot.hash = hash;
  slot.offset = static_cast<uint32_t>(bytes_.size());
  slot.size = static_cast<uint32_t>(piece.size());
  slot.text_size = static_cast<uint32_t>(text.size());
  slot.count = count;
  bytes_.append(piece);
  bytes_.append(text);
  ++used_;
}

void PieceMemo::Grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 1024 : 2 * old.size(), Slot{});
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.hash == 0) continue;
    size_t i = slot.hash & mask;
    while (slots_[i].hash != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

void PieceMemo::Clear() {
  slots_.clear();
  used_ = 0;
  bytes_.clear();
}

size_t PieceMemo::MemoryBytes() const {
  return slots_.capacity() * sizeof(Slot) + bytes_.capacity();
}
