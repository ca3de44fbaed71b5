// The word pairs of a run, applied to one line after another.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/codepage.h"
#include "text/kernels.h"
#include "text/piece_memo.h"
#include "text/word_automaton.h"

/// One word to find and the word to put in its place.
struct WordPair {
  std::string org;
  std::string dest;
};

/// Applies a fixed list of pairs, in order, to lines. Finds where any word
/// may occur with one scan, so that lines no word touches cost one pass;
/// with many pairs, finds which of them occur in a line with one more.
///
/// Two choices are made once, from the words, when it is built:
///
/// - Applying the pairs. With at most kFewPairs pairs, Apply tries each pair
///   on the line with ReplaceAll: a pair whose word is absent costs one
///   search, which is cheaper than working out which words occur. With more,
///   one WordAutomaton of all the words finds the pairs present in one scan,
///   only those are applied, and after each replacement only the bytes
///   around what it inserted are scanned again, so that the cost stays a
///   small multiple of applying every pair, however the words overlap. No
///   measurement of where between the two the crossover lies is recorded:
///   kFewPairs = 4 was set with the automaton's predecessor (a prefix
///   index). The automaton's own figures are in bench/RESULTS.md ("Many
///   pairs of overlapping words": BM_SelfOverlappingPairs, BM_ReplacerApply
///   with 100 pairs, and case 2 with 100 pairs).
/// - Finding candidates (FindCandidate, and the copy loop through
///   word_starts()). When the words have at most kernels::Prefixes::kMax
///   distinct starts, kernels::FindPrefix compares them at 16 or 32
///   positions at a time (SSE2, AVX2), checking a word's first three bytes
///   and its last one; otherwise a table of 65536 bits says which first two
///   bytes begin a word, looked up byte by byte. The limit keeps the vector loop's
///   comparisons per position few; no measurement of the limit itself is
///   recorded (the vector filter's figures, for three pairs, are case 1 in
///   bench/RESULTS.md).
///
/// With many pairs there is a third way, for whole runs of lines: pieces.
/// A byte that no word holds can never be part of an occurrence, neither in
/// the line as it is nor as any pair leaves it, so such bytes split a line
/// into pieces that the pairs change each on its own, and the line comes out
/// as its pieces do. Source text uses few different pieces (its names), so
/// what the pairs make of each piece is remembered (PieceMemo, in the
/// Scratch) and a piece seen before costs one lookup. This holds where a
/// byte is a character (single-byte code pages) and where no word holds CR
/// or LF, which split lines (see pieces()).
class Replacer {
 public:
  /// What Apply works in, kept by the caller from line to line (one per
  /// thread, at most one Apply at a time) so that lines cost no allocation
  /// once it has grown. Starts empty; any Replacer may use it.
  struct Scratch {
    std::string grown;  // ReplaceAll's buffer for a line that gets longer.
    // With many pairs: a word id counts as found in the current line when
    // its mark equals `line`, so that a new line needs no clearing.
    std::vector<uint32_t> found;
    uint32_t line = 0;
    std::vector<uint64_t> due;  // One bit per pair: its word was found.
    size_t due_count = 0;
    std::vector<size_t> inserted_at;
    // With pieces: what the pairs made of the pieces seen (by the Replacer
    // whose id is memo_owner) and the piece being worked on.
    PieceMemo memo;
    uint64_t memo_owner = 0;
    std::string piece;

    void StartLine(uint32_t ids, size_t pairs);
    // The first due pair at or after `k`, or `none` when there is none.
    size_t NextDue(size_t k, size_t none) const;
  };

  /// Keeps a copy of `page`: words match at its character starts.
  Replacer(const CodePage& page, std::vector<WordPair> pairs);

  /// Applies every pair in order to `line`, each on the result of the one
  /// before, exactly as ReplaceAll would one after the other, and returns the
  /// sum of their counts. Pairs whose word is not in the line are skipped,
  /// and the cost stays within a small multiple of applying every pair with
  /// ReplaceAll, whatever the words. `skip` is an offset before which, as
  /// the caller knows from FindCandidate, no pair's word starts.
  int64_t Apply(std::string& line, Scratch* scratch, size_t skip = 0) const;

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

  /// True when the lines of a text may be passed piece by piece through
  /// NextChange instead of line by line through Apply (see above).
  bool pieces() const { return pieces_; }

  /// A piece of a text that the pairs change.
  struct Change {
    size_t begin = 0;
    size_t end = 0;
    int64_t count = 0;      ///< Replacements in the piece.
    std::string_view text;  ///< What the pairs make of it; valid until the next call.
  };

  /// Where NextChange stands in one text: made for each text, kept from
  /// call to call while NextChange walks through it.
  class PieceScan {
   public:
    /// Starts at `from`: 0, or an offset that follows a byte no word holds.
    explicit PieceScan(size_t from) : pos_(from), base_(from) {}

   private:
    friend class Replacer;
    size_t pos_;  // Where to look on.
    // The window of window_ bytes at base_ examined last: marks_ has a bit
    // for each byte a word holds, starts_ for each piece at or after pos_
    // long enough to hold a word.
    size_t base_;
    size_t window_ = 0;
    uint64_t marks_ = 0;
    uint64_t starts_ = 0;
  };

  /// The next piece of `s` that the pairs change, where `scan` stands or
  /// after: sets `*change`, moves `scan` past it and returns change->begin;
  /// s.size() when there is none. Passing the bytes between the changed
  /// pieces as they are and each changed piece as change->text gives every
  /// line of `s` through Apply. REQUIRES: pieces(); `scan` was made for `s`.
  size_t NextChange(std::string_view s, PieceScan* scan, Scratch* scratch, Change* change) const;

  /// The code page the words match in.
  const CodePage& page() const { return page_; }

  /// The pairs, in order.
  const std::vector<WordPair>& pairs() const { return pairs_; }

  /// Bytes held by the index that Apply uses with many pairs: a bounded
  /// amount per byte of the words and per pair, plus a fixed 10 KB.
  size_t IndexBytes() const;

 private:
  // Up to this many pairs, trying each pair on a candidate line costs less
  // than working out which pairs occur in it.
  static constexpr size_t kFewPairs = 4;

  bool PrefixAt(std::string_view s, size_t pos) const;

  CodePage page_;
  std::vector<WordPair> pairs_;
  // Pieces: word_bytes_ holds the bytes of the words; no word is shorter
  // than shortest_word_; id_ tells this Replacer's pieces in a memo apart.
  bool pieces_ = false;
  kernels::ByteSet word_bytes_;
  size_t shortest_word_ = SIZE_MAX;
  uint64_t id_ = 0;
  std::vector<size_t> searchable_;  // Pairs with a non-empty word.
  // The distinct starts of the words, when there are few enough to be
  // compared many positions at a time (few_starts_).
  kernels::Prefixes starts_;
  bool few_starts_ = true;
  std::vector<uint64_t> prefix_bits_;  // 65536 bits: (first << 8 | second) begins a word.
  std::vector<bool> one_byte_first_;   // 256 flags: a one-byte word is this byte.
  // With more than kFewPairs pairs: the words of all pairs (an id lists
  // pair numbers), and what Apply needs to look again after a replacement.
  WordAutomaton words_;
  // For pair k, when the words within its Dest are known: the node that
  // words_ holds after the Dest, and those words' ids,
  // within_[within_begin_[k] .. within_begin_[k + 1]). kScanDest otherwise.
  static constexpr uint32_t kScanDest = UINT32_MAX;
  std::vector<uint32_t> dest_node_;
  std::vector<uint32_t> within_begin_;
  std::vector<uint32_t> within_;
  // later_words_[k]: how many pairs after k have a non-empty word;
  // longest_later_[k]: the longest word of a pair after k.
  std::vector<uint32_t> later_words_;
  std::vector<uint32_t> longest_later_;
};
