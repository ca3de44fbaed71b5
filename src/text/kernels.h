// The byte loops that every rewritten byte passes through: finding where a
// word may start, copying with a CR put before each LF that lacks one, and
// finding a word.
// Each has a portable form, an SSE2 form and an AVX2 form, all giving the
// same results; the fastest that the build and the CPU offer is chosen on
// first use, and tests (or the LEXSWAP_KERNELS setting) may choose another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

struct CodePage;

namespace kernels {

/// The instruction sets the loops come in.
enum class Level { kPortable, kSse2, kAvx2 };

/// True when this build and this CPU can run the loops of `level`.
bool Supported(Level level);

/// Makes `level` the one in use. Returns false, changing nothing, when it
/// is not supported. REQUIRES: no other thread runs the loops (the program
/// chooses before it starts any).
bool Use(Level level);

/// The level named "portable", "sse2" or "avx2"; nothing for any other name.
std::optional<Level> LevelNamed(std::string_view name);

/// The starts of a few words, which the loops below look for many positions
/// at a time. A start is a word's first byte and, for a longer word, its
/// second and third bytes and its last one (up to kMaxReach bytes on): more
/// than two bytes, so that a word seldom seems to start where only the
/// start of another word is.
class Prefixes {
 public:
  static constexpr size_t kMax = 6;
  static constexpr size_t kMaxReach = 16;
  /// Bytes checked besides the first two.
  static constexpr size_t kFurther = 2;

  /// Adds the start of the non-empty `word` unless it is there already.
  /// Returns false, adding nothing, when kMax other starts are there.
  bool Add(std::string_view word);

  /// The number of different starts.
  size_t size() const { return count_; }

  /// True when one of the starts is at `pos` of `s`: a one-byte word's
  /// anywhere, a longer word's only where the bytes it checks are in `s`.
  /// REQUIRES: pos < s.size().
  bool At(std::string_view s, size_t pos) const;

  unsigned char first(size_t i) const { return first_[i]; }
  unsigned char second(size_t i) const { return second_[i]; }
  bool one_byte(size_t i) const { return one_byte_[i]; }
  /// The j-th further byte checked and its offset in the word: offset 0
  /// and the first byte when there is none.
  size_t further_at(size_t i, size_t j) const { return further_at_[i][j]; }
  unsigned char further(size_t i, size_t j) const { return further_[i][j]; }

 private:
  size_t count_ = 0;
  unsigned char first_[kMax] = {};
  unsigned char second_[kMax] = {};  // 0 for a one-byte word.
  bool one_byte_[kMax] = {};
  size_t further_at_[kMax][kFurther] = {};
  unsigned char further_[kMax][kFurther] = {};
  bool is_first_[256] = {};  // Some start begins with this byte.
};

/// A set of byte values, which MarkBytes looks up many bytes at a time.
class ByteSet {
 public:
  void Add(unsigned char b) {
    has_[b] = true;
    rows_[b >> 7][b & 15] |= static_cast<unsigned char>(1u << ((b >> 4) & 7));
  }
  bool Has(unsigned char b) const { return has_[b]; }
  /// rows(h)[lo] has bit (hi & 7) set when the byte (hi << 4 | lo) is in the
  /// set, for the bytes whose high half hi is below 8 (h = 0) or not (h = 1).
  const unsigned char* rows(size_t h) const { return rows_[h]; }

 private:
  bool has_[256] = {};
  unsigned char rows_[2][16] = {};
};

/// One bit for each of the `n` bytes at `s` (n at most 64): bit i is set
/// when s[i] is in `set`.
uint64_t MarkBytes(const char* s, size_t n, const ByteSet& set);

/// The first offset at or after `from` where one of `prefixes` starts in
/// `s` (see Prefixes::At), or s.size() when there is none.
size_t FindPrefix(std::string_view s, size_t from, const Prefixes& prefixes);

/// The room CopyToPrefix may use past twice the bytes it reads.
inline constexpr size_t kCopySlack = 64;

/// Copies s[from, stop) to `out`, where stop is FindPrefix(s, from,
/// prefixes), writing a CR before every LF that has no CR directly before
/// it in `s` (s[from - 1] included). Returns stop and sets `*written` to the
/// number of bytes written. REQUIRES: `out` has room for
/// 2 * (s.size() - from) + kCopySlack bytes; those past the written ones may
/// be overwritten.
size_t CopyToPrefix(std::string_view s, size_t from, const Prefixes& prefixes, char* out,
                    size_t* written);

/// Words that CopySwapping replaces, each with the bytes written in its
/// place, tried in the order they were added.
class Swaps {
 public:
  /// Adds the non-empty `word`, to be replaced by `dest`; both must outlive
  /// the Swaps.
  void Add(std::string_view word, std::string_view dest);

  /// The number of words.
  size_t size() const { return words_.size(); }

  /// What At returns when no word starts there.
  static constexpr size_t kNone = SIZE_MAX;

  /// The index of the first word added that starts at `pos` of `s`, byte
  /// for byte, or kNone. REQUIRES: pos < s.size().
  size_t At(std::string_view s, size_t pos) const {
    const char* here = s.data() + pos;
    const size_t left = s.size() - pos;
    for (size_t i = first_[static_cast<unsigned char>(*here)]; i != 0; i = next_[i - 1]) {
      const Word& w = words_[i - 1];
      if (w.word.size() > left) continue;
      if (left >= 8) {
        uint64_t head;
        std::memcpy(&head, here, 8);
        if ((head & w.mask) != w.head) continue;
        if (w.word.size() <= 8 ||
            std::memcmp(here + 8, w.word.data() + 8, w.word.size() - 8) == 0) {
          return i - 1;
        }
      } else if (std::memcmp(here, w.word.data(), w.word.size()) == 0) {
        return i - 1;
      }
    }
    return kNone;
  }

  std::string_view word(size_t i) const { return words_[i].word; }
  std::string_view dest(size_t i) const { return words_[i].dest; }

 private:
  struct Word {
    std::string_view word;
    std::string_view dest;
    uint64_t head = 0;  // The word's first 8 bytes (fewer: zeros), as loaded.
    uint64_t mask = 0;  // The bits of `head` that the word has.
  };
  std::vector<Word> words_;
  // One more than the index of the first word that begins with a byte,
  // and of the next word that begins with the same byte as word i.
  uint32_t first_[256] = {};
  std::vector<uint32_t> next_;
};

/// Where CopySwapping stopped.
struct Swapped {
  size_t stop = 0;     // s.size(), or where a word left to the caller starts.
  size_t written = 0;  // Bytes written to `out`.
  size_t count = 0;    // Words replaced.
  size_t word = 0;     // The word at `stop`, when it is not s.size().
};

/// Copies s[from, s.size()) to `out` as CopyToPrefix does, except that
/// where a word of `swaps` starts (the first added, at a character start:
/// see below), its replacement is written as it is, and the copy goes on
/// after the word. One pass over the text, however many words it holds.
/// Character starts are those of `page` (IsCharStart): `from` is one, and
/// so is the end of every word replaced. Stops early
/// only at a word whose replacement would leave less than
/// 2 * (s.size() - the end of the word) + kCopySlack of the `room` bytes at
/// `out`; that word is then the caller's to write. REQUIRES: `prefixes`
/// holds the start of every word of `swaps`; room >=
/// 2 * (s.size() - from) + kCopySlack.
Swapped CopySwapping(std::string_view s, size_t from, const Prefixes& prefixes, const Swaps& swaps,
                     const CodePage& page, char* out, size_t room);

/// CopyToPrefix with no words for s[from, to): writes those bytes to `out`
/// with a CR before every LF that has no CR directly before it in `s`, and
/// returns the number of bytes written. Reads on past `to` where `s` has
/// bytes, so that a short run costs a vector or two. REQUIRES: from <= to
/// <= s.size(); `out` has room for 2 * (to - from) + kCopySlack bytes.
size_t CopyRange(std::string_view s, size_t from, size_t to, char* out);

/// True when text holds the byte `b`: every byte but the control bytes
/// 0x00-0x06, 0x0E-0x19 and 0x1C-0x1F. Tab, line feed, vertical tab, form
/// feed, carriage return, BEL, backspace, ESC and 0x1A (an old end-of-text
/// mark) are text. No byte of a double-byte character is one of those left
/// out, so the rule holds in every code page.
constexpr bool IsTextByte(unsigned char b) {
  // Bit b is set for each control byte b below 0x20 that text does not hold.
  constexpr uint32_t kNotText = 0xF3FFC07F;
  return b >= 0x20 || ((kNotText >> b) & 1) == 0;
}

/// The offset of the first byte of s[0, n) that is not text (IsTextByte),
/// or n when every one is.
size_t FindNonText(const char* s, size_t n);

/// FindWord for texts of at least kLongText bytes from `from` on.
size_t FindWordInLongText(std::string_view s, size_t from, std::string_view word);
inline constexpr size_t kLongText = 256;

/// The first offset at or after `from` where `word` occurs in `s`, byte for
/// byte, or std::string_view::npos: what s.find(word, from) gives.
/// REQUIRES: `word` is not empty.
inline size_t FindWord(std::string_view s, size_t from, std::string_view word) {
  // For a short text the standard search, which sets up faster, is quicker.
  if (from > s.size() || s.size() - from < kLongText) return s.find(word, from);
  return FindWordInLongText(s, from, word);
}

}  // namespace kernels
