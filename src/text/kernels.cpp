#include "text/kernels.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>

#include "text/line_end.h"
#include "text/strings.h"

#if defined(__SSE2__)
#include <immintrin.h>
#define LEXSWAP_KERNELS_SSE2 1
// AVX2 is left out on Windows: GCC there does not align the stack for
// 32-byte vectors that it spills.
#if defined(__x86_64__) && !defined(_WIN32)
#define LEXSWAP_KERNELS_AVX2 1
#endif
#endif

namespace kernels {

bool Prefixes::Add(std::string_view word) {
  const auto first = static_cast<unsigned char>(word[0]);
  const bool one_byte = word.size() == 1;
  const auto second = static_cast<unsigned char>(one_byte ? 0 : word[1]);
  // The third byte, and the last one if it is another and near enough.
  size_t at[kFurther] = {};
  if (word.size() >= 3) at[0] = 2;
  if (word.size() >= 4 && word.size() - 1 <= kMaxReach) at[1] = word.size() - 1;
  unsigned char further[kFurther];
  for (size_t j = 0; j < kFurther; ++j) further[j] = static_cast<unsigned char>(word[at[j]]);
  for (size_t i = 0; i < count_; ++i) {
    if (first_[i] == first && second_[i] == second && one_byte_[i] == one_byte &&
        std::equal(at, at + kFurther, further_at_[i]) &&
        std::equal(further, further + kFurther, further_[i])) {
      return true;
    }
  }
  if (count_ == kMax) return false;
  first_[count_] = first;
  second_[count_] = second;
  one_byte_[count_] = one_byte;
  std::copy(at, at + kFurther, further_at_[count_]);
  std::copy(further, further + kFurther, further_[count_]);
  is_first_[first] = true;
  ++count_;
  return true;
}

void Swaps::Add(std::string_view word, std::string_view dest) {
  Word w{word, dest};
  for (size_t i = 0; i < std::min<size_t>(word.size(), 8); ++i) {
    uint64_t byte = static_cast<unsigned char>(word[i]);
    uint64_t all = 0xFF;
    // The bytes as an 8-byte load puts them: the first lowest on a
    // little-endian machine, highest on a big-endian one.
    const size_t shift = std::endian::native == std::endian::little ? 8 * i : 8 * (7 - i);
    w.head |= byte << shift;
    w.mask |= all << shift;
  }
  words_.push_back(w);
  next_.push_back(0);
  uint32_t* link = &first_[static_cast<unsigned char>(word[0])];
  while (*link != 0) link = &next_[*link - 1];
  *link = static_cast<uint32_t>(words_.size());
}

bool Prefixes::At(std::string_view s, size_t pos) const {
  const auto here = static_cast<unsigned char>(s[pos]);
  if (!is_first_[here]) return false;
  auto byte_is = [&](size_t at, unsigned char b) {
    return pos + at < s.size() && static_cast<unsigned char>(s[pos + at]) == b;
  };
  for (size_t i = 0; i < count_; ++i) {
    if (first_[i] != here) continue;
    if (one_byte_[i]) return true;
    bool all = byte_is(1, second_[i]);
    for (size_t j = 0; j < kFurther; ++j) all = all && byte_is(further_at_[i][j], further_[i][j]);
    if (all) return true;
  }
  return false;
}

namespace {

// The plain loops: the portable level, and the last bytes of the vector ones.

size_t FindPrefixPortable(const char* s, size_t from, size_t size, const Prefixes& prefixes) {
  const std::string_view view(s, size);
  for (size_t pos = from; pos < size; ++pos) {
    if (prefixes.At(view, pos)) return pos;
  }
  return size;
}

size_t CopyToPrefixPortable(const char* s, size_t from, size_t size, const Prefixes& prefixes,
                            char* out, size_t* written) {
  const std::string_view view(s, size);
  char* o = out;
  size_t pos = from;
  if (prefixes.size() == 0) {
    *written = static_cast<size_t>(line_end::CopyBytes(view, from, size, o) - out);
    return size;
  }
  for (; pos < size && !prefixes.At(view, pos); ++pos) {
    o = line_end::CopyByte(view, pos, o);
  }
  *written = static_cast<size_t>(o - out);
  return pos;
}

uint64_t MarkBytesPortable(const char* s, size_t n, const ByteSet& set) {
  uint64_t mask = 0;
  for (size_t i = 0; i < n; ++i) {
    mask |= uint64_t{set.Has(static_cast<unsigned char>(s[i]))} << i;
  }
  return mask;
}

// The standard search: the portable level, and the last bytes of the
// vector ones, where it is as quick for the few positions left.
size_t FindWordPortable(const char* s, size_t from, size_t size, std::string_view word) {
  return std::string_view(s, size).find(word, from);
}

size_t CopyRangePortable(const char* s, size_t from, size_t to, size_t size, char* out) {
  return static_cast<size_t>(line_end::CopyBytes(std::string_view(s, size), from, to, out) - out);
}

size_t FindNonTextPortable(const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (!IsTextByte(static_cast<unsigned char>(s[i]))) return i;
  }
  return n;
}

// What a CopySwapping has done so far: where it stands in `s` and in the
// output, the last character start it knows of, and the result.
struct SwapState {
  size_t pos;
  char* o;
  size_t known;
  Swapped result;
};

// The word of `swaps` at `pos`, if one starts there at a character start:
// its index, else Swaps::kNone.
inline size_t SwapAt(const char* s, size_t size, size_t pos, const Swaps& swaps,
                     const CodePage& page, size_t known) {
  const std::string_view view(s, size);
  const size_t k = swaps.At(view, pos);
  if (k == Swaps::kNone || !IsCharStart(page, view, known, pos)) return Swaps::kNone;
  return k;
}

// Writes the replacement of word `k`, which starts at state.pos, and moves
// past it; false, moving nothing, when the room left is too short.
inline bool Swap(size_t size, const Swaps& swaps, size_t k, const char* out, const char* end,
                 SwapState& state) {
  const std::string_view dest = swaps.dest(k);
  const size_t after = state.pos + swaps.word(k).size();
  if (dest.size() + 2 * (size - after) + kCopySlack > static_cast<size_t>(end - state.o)) {
    state.result.stop = state.pos;
    state.result.word = k;
    state.result.written = static_cast<size_t>(state.o - out);
    return false;
  }
  std::memcpy(state.o, dest.data(), dest.size());
  state.o += dest.size();
  ++state.result.count;
  state.pos = after;
  state.known = after;
  return true;
}

// CopySwapping a byte at a time from state.pos on: the portable level, and
// the last bytes of the vector ones.
Swapped CopySwappingFrom(const char* s, size_t size, const Prefixes& prefixes, const Swaps& swaps,
                         const CodePage& page, const char* out, const char* end, SwapState state) {
  const std::string_view view(s, size);
  while (state.pos < size) {
    if (prefixes.At(view, state.pos)) {
      const size_t k = SwapAt(s, size, state.pos, swaps, page, state.known);
      if (k != Swaps::kNone) {
        if (!Swap(size, swaps, k, out, end, state)) return state.result;
        continue;
      }
    }
    state.o = line_end::CopyByte(view, state.pos, state.o);
    ++state.pos;
  }
  state.result.stop = size;
  state.result.written = static_cast<size_t>(state.o - out);
  return state.result;
}

Swapped CopySwappingPortable(const char* s, size_t from, size_t size, const Prefixes& prefixes,
                             const Swaps& swaps, const CodePage& page, char* out, size_t room) {
  return CopySwappingFrom(s, size, prefixes, swaps, page, out, out + room, {from, out, from, {}});
}

// The loops of one level.
struct Table {
  Level level;
  size_t (*find_prefix)(const char* s, size_t from, size_t size, const Prefixes& prefixes);
  size_t (*copy_to_prefix)(const char* s, size_t from, size_t size, const Prefixes& prefixes,
                           char* out, size_t* written);
  size_t (*copy_range)(const char* s, size_t from, size_t to, size_t size, char* out);
  uint64_t (*mark_bytes)(const char* s, size_t n, const ByteSet& set);
  size_t (*find_word)(const char* s, size_t from, size_t size, std::string_view word);
  Swapped (*copy_swapping)(const char* s, size_t from, size_t size, const Prefixes& prefixes,
                           const Swaps& swaps, const CodePage& page, char* out, size_t room);
  size_t (*find_non_text)(const char* s, size_t n);
};

constexpr Table kPortable = {Level::kPortable,     FindPrefixPortable, CopyToPrefixPortable,
                             CopyRangePortable,    MarkBytesPortable,  FindWordPortable,
                             CopySwappingPortable, FindNonTextPortable};

}  // namespace

#if defined(LEXSWAP_KERNELS_SSE2)
namespace sse2 {
namespace {

struct Ops {
  using V = __m128i;
  static constexpr size_t kWidth = 16;
  static V Load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
  static void Store(char* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
  static V Splat(char c) { return _mm_set1_epi8(c); }
  static V Zero() { return _mm_setzero_si128(); }
  static V Eq(V a, V b) { return _mm_cmpeq_epi8(a, b); }
  static V And(V a, V b) { return _mm_and_si128(a, b); }
  static V Or(V a, V b) { return _mm_or_si128(a, b); }
  static uint32_t Mask(V v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }
  static bool None(V v) { return Mask(v) == 0; }

  // Marks the bytes text does not hold (IsTextByte): those up to 0x1F, less
  // 0x07-0x0D and 0x1A-0x1B. A byte b lies in [lo, lo + span] when b - lo,
  // less span saturated at zero, is zero.
  struct NonTextTable {
    static V In(V v, char lo, char span) {
      const V from_lo = _mm_sub_epi8(v, _mm_set1_epi8(lo));
      return _mm_cmpeq_epi8(_mm_subs_epu8(from_lo, _mm_set1_epi8(span)), _mm_setzero_si128());
    }
    V Marks(V v) const {
      return _mm_andnot_si128(_mm_or_si128(In(v, 0x07, 6), In(v, 0x1A, 1)), In(v, 0x00, 0x1F));
    }
  };
};

#include "text/kernels_vector.inc"

constexpr Table kTable = {Level::kSse2,      FindPrefix, CopyToPrefix, CopyRange,
                          MarkBytesPortable, FindWord,   CopySwapping, FindNonText};

}  // namespace
}  // namespace sse2
#endif

#if defined(LEXSWAP_KERNELS_AVX2)
// Everything up to the matching pop is compiled for AVX2, and only called
// once the CPU has been found to have it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2 {
namespace {

struct Ops {
  using V = __m256i;
  static constexpr size_t kWidth = 32;
  static V Load(const char* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
  static void Store(char* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
  static V Splat(char c) { return _mm256_set1_epi8(c); }
  static V Zero() { return _mm256_setzero_si256(); }
  static V Eq(V a, V b) { return _mm256_cmpeq_epi8(a, b); }
  static V And(V a, V b) { return _mm256_and_si256(a, b); }
  static V Or(V a, V b) { return _mm256_or_si256(a, b); }
  static uint32_t Mask(V v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }
  static bool None(V v) { return _mm256_testz_si256(v, v) != 0; }

  // Marks (with some bit set) the bytes text does not hold (IsTextByte),
  // by two lookups of the low half of a byte. A lookup gives nothing for a
  // byte with its top bit set, so adding 0x60 (saturated) leaves only the
  // bytes below 0x20 to look up, and adding 0x70 only those below 0x10: the
  // first table tells which 0x1_ bytes text lacks, and the second, taken
  // away by xor, tells where a 0x0_ byte differs from the 0x1_ one.
  struct NonTextTable {
    NonTextTable()
        : below_20(_mm256_broadcastsi128_si256(
              _mm_setr_epi8(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1))),
          below_10(_mm256_broadcastsi128_si256(
              _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 1, 1, 0, 0))) {}
    V Marks(V v) const {
      return _mm256_xor_si256(
          _mm256_shuffle_epi8(below_20, _mm256_adds_epu8(v, _mm256_set1_epi8(0x60))),
          _mm256_shuffle_epi8(below_10, _mm256_adds_epu8(v, _mm256_set1_epi8(0x70))));
    }
    V below_20, below_10;
  };
};

#include "text/kernels_vector.inc"

// Thirty-two bytes looked up in `set` at once: the low half of each byte
// picks a row of the set, the high half a bit of that row.
uint32_t MarkBytes32(const char* s, __m256i rows_low, __m256i rows_high, __m256i bit_of) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i low = _mm256_and_si256(v, nibble);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
  const __m256i upper = _mm256_cmpgt_epi8(high, _mm256_set1_epi8(7));
  const __m256i row = _mm256_blendv_epi8(_mm256_shuffle_epi8(rows_low, low),
                                         _mm256_shuffle_epi8(rows_high, low), upper);
  const __m256i bit = _mm256_shuffle_epi8(bit_of, high);
  const __m256i absent = _mm256_cmpeq_epi8(_mm256_and_si256(row, bit), _mm256_setzero_si256());
  return ~static_cast<uint32_t>(_mm256_movemask_epi8(absent));
}

uint64_t MarkBytes(const char* s, size_t n, const ByteSet& set) {
  if (n < 64) return MarkBytesPortable(s, n, set);
  const __m256i rows_low =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(set.rows(0))));
  const __m256i rows_high =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(set.rows(1))));
  const __m256i bit_of =
      _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16,
                       32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  return uint64_t{MarkBytes32(s, rows_low, rows_high, bit_of)} |
         uint64_t{MarkBytes32(s + 32, rows_low, rows_high, bit_of)} << 32;
}

constexpr Table kTable = {Level::kAvx2, FindPrefix, CopyToPrefix, CopyRange,
                          MarkBytes,    FindWord,   CopySwapping, FindNonText};

}  // namespace
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

namespace {

Level Fastest() {
  if (Supported(Level::kAvx2)) return Level::kAvx2;
  if (Supported(Level::kSse2)) return Level::kSse2;
  return Level::kPortable;
}

const Table& TableOf(Level level) {
  switch (level) {
#if defined(LEXSWAP_KERNELS_AVX2)
    case Level::kAvx2:
      return avx2::kTable;
#endif
#if defined(LEXSWAP_KERNELS_SSE2)
    case Level::kSse2:
      return sse2::kTable;
#endif
    default:
      return kPortable;
  }
}

// The loops in use, chosen on first use. Use changes them only before any
// thread that runs them starts; the atomic (read without ordering, a plain
// load) makes that a rule of the program rather than of its callers' care.
std::atomic<const Table*>& InUse() {
  static std::atomic<const Table*> table{&TableOf(Fastest())};
  return table;
}

const Table& Loops() { return *InUse().load(std::memory_order_relaxed); }

}  // namespace

bool Supported(Level level) {
  if (level == Level::kAvx2) {
#if defined(LEXSWAP_KERNELS_AVX2)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
  }
#if !defined(LEXSWAP_KERNELS_SSE2)
  if (level == Level::kSse2) return false;
#endif
  return true;
}

// Declared for tests only, in text/test_support.h.
Level Active() { return Loops().level; }

bool Use(Level level) {
  if (!Supported(level)) return false;
  InUse().store(&TableOf(level), std::memory_order_relaxed);
  return true;
}

std::optional<Level> LevelNamed(std::string_view name) {
  if (name == "portable") return Level::kPortable;
  if (name == "sse2") return Level::kSse2;
  if (name == "avx2") return Level::kAvx2;
  return std::nullopt;
}

size_t FindPrefix(std::string_view s, size_t from, const Prefixes& prefixes) {
  return Loops().find_prefix(s.data(), from, s.size(), prefixes);
}

size_t CopyToPrefix(std::string_view s, size_t from, const Prefixes& prefixes, char* out,
                    size_t* written) {
  return Loops().copy_to_prefix(s.data(), from, s.size(), prefixes, out, written);
}

size_t CopyRange(std::string_view s, size_t from, size_t to, char* out) {
  return Loops().copy_range(s.data(), from, to, s.size(), out);
}

uint64_t MarkBytes(const char* s, size_t n, const ByteSet& set) {
  return Loops().mark_bytes(s, n, set);
}

Swapped CopySwapping(std::string_view s, size_t from, const Prefixes& prefixes, const Swaps& swaps,
                     const CodePage& page, char* out, size_t room) {
  return Loops().copy_swapping(s.data(), from, s.size(), prefixes, swaps, page, out, room);
}

size_t FindNonText(const char* s, size_t n) { return Loops().find_non_text(s, n); }

size_t FindWordInLongText(std::string_view s, size_t from, std::string_view word) {
  // The C library's search for one byte is as fast as any.
  if (word.size() == 1) return s.find(word[0], from);
  return Loops().find_word(s.data(), from, s.size(), word);
}

}  // namespace kernels
