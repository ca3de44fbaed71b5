#include "text/piece_memo.h"

#include <bit>
#include <cstring>

namespace {

// memcmp(a, b, n) == 0, for the short keys of the memo without a call: a
// word at each end (overlapping where n is not a multiple of its size).
bool SameBytes(const char* a, const char* b, size_t n) {
  auto same = [&](size_t at, size_t size) {
    uint64_t x = 0;
    uint64_t y = 0;
    std::memcpy(&x, a + at, size);
    std::memcpy(&y, b + at, size);
    return x == y;
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) {
      if (!same(i, 8)) return false;
    }
    return same(n - 8, 8);
  }
  if (n >= 4) return same(0, 4) && same(n - 4, 4);
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

uint64_t PieceMemo::Hash(std::string_view piece) {
  // The first and the last eight bytes (which may overlap, or four and
  // four for a shorter piece), and the ones between eight at a time, each
  // mixed in by a multiplication. The high bits of the result depend on
  // every byte; they pick the slot.
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15u;
  const char* p = piece.data();
  const size_t n = piece.size();
  uint64_t first = 0;
  uint64_t last = 0;
  if (n >= 8) {
    std::memcpy(&first, p, 8);
    std::memcpy(&last, p + n - 8, 8);
  } else if (n >= 4) {
    uint32_t a;
    uint32_t b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    first = a;
    last = b;
  } else {
    for (size_t i = 0; i < n; ++i) first = first << 8 | static_cast<unsigned char>(p[i]);
  }
  uint64_t h = (first * kMul) ^ (last + n);
  for (size_t i = 8; i + 8 < n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 31;
  }
  return h * 0xFF51AFD7ED558CCDu;
}

size_t PieceMemo::SlotFor(std::string_view piece, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  const uint32_t tag = static_cast<uint32_t>(hash) | 1;
  for (size_t i = hash >> shift_;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.tag == 0) return i;
    if (slot.tag == tag && (slot.sizes & 255) == piece.size() &&
        SameBytes(bytes_.data() + slot.offset, piece.data(), piece.size())) {
      return i;
    }
  }
}

bool PieceMemo::Find(std::string_view piece, Entry* entry) const {
  if (slots_.empty()) return false;
  const Slot& slot = slots_[SlotFor(piece, Hash(piece))];
  if (slot.tag == 0) return false;
  entry->count = slot.count;
  entry->text = std::string_view(bytes_.data() + slot.offset + piece.size(), slot.sizes >> 8);
  return true;
}

void PieceMemo::Add(std::string_view piece, std::string_view text, int64_t count) {
  if (piece.size() > kMaxPiece || count > kMaxCount ||
      bytes_.size() + piece.size() + text.size() > kMaxArena) {
    return;
  }
  if (2 * (used_ + 1) > slots_.size()) {
    if (slots_.size() == kMaxSlots) return;
    Grow();
  }
  // Reserved whole at once, so that it never holds more than its limit.
  if (bytes_.capacity() < kMaxArena) bytes_.reserve(kMaxArena);
  const uint64_t hash = Hash(piece);
  Slot& slot = slots_[SlotFor(piece, hash)];
  slot.tag = static_cast<uint32_t>(hash) | 1;
  slot.offset = static_cast<uint32_t>(bytes_.size());
  slot.sizes = static_cast<uint32_t>(text.size() << 8 | piece.size());
  slot.count = static_cast<int32_t>(count);
  bytes_.append(piece);
  bytes_.append(text);
  ++used_;
}

void PieceMemo::Grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 1024 : 2 * old.size(), Slot{});
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots_.size()));
  for (const Slot& slot : old) {
    if (slot.tag == 0) continue;
    const auto piece = std::string_view(bytes_.data() + slot.offset, slot.sizes & 255);
    slots_[SlotFor(piece, Hash(piece))] = slot;
  }
}
