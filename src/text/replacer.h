// The word pairs of a run, applied to the lines of a text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/codepage.h"
#include "text/kernels.h"
#include "text/line_sink.h"
#include "text/piece_memo.h"
#include "text/word_automaton.h"

/// One word to find and the word to put in its place.
struct WordPair {
  std::string org;
  std::string dest;
};

/// True when applying `pairs` one after the other to a line gives the same
/// bytes and the same count as one left-to-right scan that replaces each
/// occurrence of any pair's word by that pair's replacement and goes on
/// after it. Decided from the words alone (pairs with an empty word, which
/// do nothing, are left out). It holds when, for every pair and every later
/// one, the words cannot overlap (neither holds the other, and no end of
/// one is a start of the other), and the earlier replacement and the later
/// word cannot overlap either. Then:
/// - no occurrence of a later word can lie across one of an earlier word, so
///   an earlier pair neither removes a later pair's occurrence nor moves it
///   against another, and at most one word starts at any position;
/// - an occurrence of a later word in the text an earlier pair leaves lies
///   wholly in unchanged text (it cannot overlap the replacement, and an
///   empty replacement counts as overlapping everything), so no pair makes
///   an occurrence for a later one.
/// So every pair finds exactly the occurrences of its word in the original
/// line, leftmost first, which is what the one scan replaces.
bool PairsActAlone(const std::vector<WordPair>& pairs);

/// Applies a fixed list of pairs, in order, to every line of a text and
/// writes the lines out. How, its strategy, is chosen once from the pairs
/// and the code page, when it is built, by ChooseStrategy; Strategy lists
/// the strategies, when each is taken and what it costs. The loop over the
/// lines is CopyLines, in text/replacer_copy.cpp, with the copy of each
/// strategy beside it; a line that goes through the pairs goes through
/// ApplyFrom, in text/replacer.cpp. The strategies are made of these parts:
///
/// - Candidates. Lines in which no word starts are copied as they are, so
///   the copy looks for the places where a word may start. When the words
///   have at most kernels::Prefixes::kMax distinct starts (a word's first
///   three bytes and its last), the copy kernel compares them at 16 or 32
///   positions at a time in the same pass as it copies (the vector loops);
///   with more, the index, the automaton's table of the words' first two
///   bytes, finds the next place (WordAutomaton::FindStart) and a range
///   copy follows. A line holding a candidate goes through Apply.
/// - One pass, on the candidate path when no word holds CR or LF and
///   PairsActAlone: at a candidate where a word starts (at a character
///   start), its replacement is written straight into the sink and the copy
///   goes on after the word, with no line taken through Apply. In a
///   double-byte code page only when no word or replacement holds a
///   lead-byte value: every byte of them is then a character of its own, so
///   a replacement leaves the characters of the rest of the line as they
///   were, and a word found at a character start of the line as read is
///   found there by the pair itself.
/// - Applying the pairs to a line. With at most kFewPairs pairs, each pair
///   is tried with ReplaceAll: a pair whose word is absent costs one search,
///   less than working out which words occur. With more, the found pairs:
///   one WordAutomaton of all the words finds the pairs present in one scan
///   and only those are applied; after each replacement only the bytes around what it
///   inserted are scanned again, so that the cost stays a small multiple of
///   applying every pair, however the words overlap.
/// - Pieces, with more than kFewPairs pairs in a single-byte code page when
///   no word holds CR or LF. A byte that no word holds can never be part of
///   an occurrence, neither in the line as it is nor as any pair leaves it,
///   so such bytes split the text into pieces that the pairs change each on
///   its own. Candidates are not looked for: the pieces are, and what the
///   pairs make of each is remembered (PieceMemo, at most 2 MB), so that
///   source text, which uses few different pieces (its names), costs a
///   lookup per name.
///
/// The figures behind kFewPairs and Prefixes::kMax are in bench/RESULTS.md.
/// A Replacer does not change once made: threads may share it, each with
/// a Scratch of its own.
class Replacer {
 public:
  /// What CopyLines works in: the line being rewritten, the buffers that
  /// replacements grow into and, with pieces, what the pairs made of the
  /// pieces seen. Kept by the thread that copies, from call to call, so
  /// that lines cost no allocation once it has grown; one thread uses one.
  class Scratch {
   private:
    friend class Replacer;

    std::string grown;  // ReplaceAll's buffer for a line that gets longer.
    std::string line;   // The line being written through the pairs.
    // With many pairs: a word id counts as found in the current line when
    // its mark equals `mark`, so that a new line needs no clearing.
    std::vector<uint32_t> found;
    uint32_t mark = 0;
    std::vector<uint64_t> due;  // One bit per pair: its word was found.
    size_t due_count = 0;
    std::vector<size_t> inserted_at;
    // With pieces: what the pairs made of the pieces seen, and the piece
    // being worked on.
    PieceMemo memo;
    std::string piece;

    void StartLine(uint32_t ids, size_t pairs);
    // The first due pair at or after `k`, or `none` when there is none.
    size_t NextDue(size_t k, size_t none) const;
  };

  /// How a run's lines go through its pairs, made of the parts above.
  /// ChooseStrategy takes the first row that holds, in the column of the
  /// number of pairs and of the words' distinct starts:
  ///
  ///                   at most kFewPairs  more pairs, at most   more starts
  ///                   pairs              Prefixes::kMax starts
  ///   pieces (1)      -                  kPieces               kPiecesByIndex
  ///   one pass (2)    kOnePass           kOnePassFoundPairs    kOnePassByIndex
  ///   otherwise       kEachPair          kFoundPairs           kFoundPairsByIndex
  ///
  ///   (1) A single-byte code page, and no word holds CR or LF.
  ///   (2) The pairs act alone (PairsActAlone), and no word or replacement
  ///       holds CR or LF nor, in a double-byte code page, a lead-byte
  ///       value. With more than kFewPairs pairs, only in a double-byte
  ///       code page: in a single-byte one, (1) holds whenever (2) does.
  ///
  /// What each costs at worst, with W the bytes of all the words and L the
  /// most bytes a line holds between two pairs (a byte where no word can
  /// start costs O(1) in every one), and the test of text/replacer_test.cpp
  /// that compares its output and count with the pairs applied one by one
  /// (ReplaceAll), line by line:
  ///
  ///   strategy             worst case                  compared in
  ///   kOnePass             O(W) a byte                 OnePassGivesTheLineByLineResult
  ///   kOnePassFoundPairs   O(W) a byte                 OnePassGivesTheLineByLineResult
  ///   kOnePassByIndex      O(W) a byte                 OnePassGivesTheLineByLineResult
  ///   kEachPair            O(W) a byte, O(L*W) a line  CopyLinesGivesTheLineByLineResult
  ///   kFoundPairs          O(L*W) a line               CopyLinesGivesTheLineByLineResult
  ///   kFoundPairsByIndex   O(L*W) a line               CopyLinesGivesTheLineByLineResult
  ///   kPieces              O(L*W) a line               PiecesGiveTheLineByLineResult
  ///   kPiecesByIndex       O(L*W) a line               PiecesGiveTheLineByLineResult
  ///
  /// O(W) a byte: each place where a word may start is compared with the
  /// words. O(L*W) a line: a line (or piece) with a candidate goes through
  /// the pairs, each a search of the line for its word, as applying the
  /// pairs one by one does; with found pairs only the pairs whose word is in
  /// the line, so that a line with none costs one O(L) scan, and with pieces
  /// a piece seen before costs a lookup.
  /// In every strategy, a line longer than a chunk of the sink's room
  /// (CopyLongLine) and a last line without an LF go whole through the
  /// pairs, by ReplaceAll each with at most kFewPairs pairs, else by the
  /// found pairs: O(L*W). ManyPairsGiveThePairByPairResult holds the found
  /// pairs against the pairs one by one. A line longer than its reader's
  /// block never reaches CopyLines: RewriteLines streams it through
  /// StreamReplacer (text/stream_replace.h), one stage per pair, whatever the
  /// strategy. fuzz/replacer_fuzzer.cpp also holds CopyLines, in whatever
  /// strategy its pairs take, against the reference model.
  enum class Strategy : uint8_t {
    /// The vector loops replace each word as they copy (CopyInOnePass).
    kOnePass,
    /// As kOnePass; a whole line goes through the found pairs.
    kOnePassFoundPairs,
    /// The index finds the candidates; a word confirmed there is replaced in
    /// the sink and the copy goes on after it.
    kOnePassByIndex,
    /// The vector loops find the candidates; a line where one is confirmed
    /// goes through each pair.
    kEachPair,
    /// The vector loops find the candidates; a line with one goes through
    /// the found pairs.
    kFoundPairs,
    /// As kFoundPairs, the index finding the candidates.
    kFoundPairsByIndex,
    /// The pieces go through the found pairs; the vector loops find the
    /// candidates of a line longer than a chunk.
    kPieces,
    /// As kPieces, the index finding the candidates of a long line.
    kPiecesByIndex,
  };

  /// The strategy that a Replacer of `pairs` in `page` takes: the one place
  /// where it is decided.
  static Strategy ChooseStrategy(const CodePage& page, const std::vector<WordPair>& pairs);

  /// Keeps a copy of `page`: words match at its character starts.
  Replacer(const CodePage& page, std::vector<WordPair> pairs);
  // Not copied: the words of the one pass point into its own pairs.
  Replacer(const Replacer&) = delete;
  Replacer& operator=(const Replacer&) = delete;

  /// Writes the lines of `lines` to `sink`, each through the pairs and
  /// ended with CR LF (see text/line_end.h), and returns the number of
  /// replacements. A line ends at an LF, the last one possibly at the end
  /// of `lines` (a CR there is content). Lines longer than sink.MaxSpace()
  /// are held whole only while the pairs are applied to them.
  /// Works in `scratch`.
  /// REQUIRES: sink.MaxSpace() >= 4 * kernels::kCopySlack.
  int64_t CopyLines(std::string_view lines, LineSink& sink, Scratch& scratch) const;

  /// Applies every pair in order to `line`, each on the result of the one
  /// before, exactly as ReplaceAll would one after the other, and returns the
  /// sum of their counts. Works in `scratch`.
  int64_t Apply(std::string& line, Scratch& scratch) const { return ApplyFrom(line, 0, scratch); }

  /// The code page the words match in.
  const CodePage& page() const { return page_; }

  /// The pairs, in order.
  const std::vector<WordPair>& pairs() const { return pairs_; }

  /// The strategy chosen for the pairs.
  Strategy strategy() const { return strategy_; }

  /// Up to this many pairs, trying each pair on a candidate line costs less
  /// than working out which pairs occur in it.
  static constexpr size_t kFewPairs = 4;
  // A word adds one start at most, so the vector loops always take the
  // starts of few pairs.
  static_assert(kFewPairs <= kernels::Prefixes::kMax);

 private:
  friend class ReplacerPeer;  // Tests: text/test_support.h.

  // A piece of a text that the pairs change.
  struct Change {
    size_t begin = 0;
    size_t end = 0;
    int64_t count = 0;      // Replacements in the piece.
    std::string_view text;  // What the pairs make of it; valid until the next change.
  };

  // Where NextChange stands in one text: made for each text, kept from call
  // to call while NextChange walks through it.
  struct PieceScan {
    // Starts at `from`: 0, or an offset that follows a byte no word holds.
    explicit PieceScan(size_t from) : pos(from), base(from) {}
    size_t pos;  // Where to look on.
    // The window of `window` bytes at `base` examined last: `marks` has a
    // bit for each byte a word holds, `starts` for each piece at or after
    // `pos` long enough to hold a word.
    size_t base;
    size_t window = 0;
    uint64_t marks = 0;
    uint64_t starts = 0;
  };

  // The parts a strategy is made of (see the class comment): the vector
  // loops find the candidates, else the index; a line goes through each
  // pair, else through the found pairs; found words are replaced as the
  // copy goes; pieces are looked for instead of candidates.
  static constexpr bool ByStarts(Strategy s) {
    return s != Strategy::kOnePassByIndex && s != Strategy::kFoundPairsByIndex &&
           s != Strategy::kPiecesByIndex;
  }
  static constexpr bool EachPair(Strategy s) {
    return s == Strategy::kOnePass || s == Strategy::kEachPair;
  }
  static constexpr bool OnePass(Strategy s) {
    return s == Strategy::kOnePass || s == Strategy::kOnePassFoundPairs ||
           s == Strategy::kOnePassByIndex;
  }
  static constexpr bool Pieces(Strategy s) {
    return s == Strategy::kPieces || s == Strategy::kPiecesByIndex;
  }

  // Apply, where no pair's word starts before offset `skip` of `line`.
  int64_t ApplyFrom(std::string& line, size_t skip, Scratch& scratch) const;

  // The first offset at or after `from` where the word of some pair may
  // start, or s.size(). Never misses an occurrence; may report offsets
  // where none is.
  size_t FindCandidate(std::string_view s, size_t from) const;

  // False when no pair's word starts at `pos` of `s`, byte for byte; true
  // when one does, and, with more than a few pairs, always.
  bool ConfirmCandidate(std::string_view s, size_t pos) const;

  // The first pair whose word starts at `pos` of `s`, or pairs_.size().
  size_t PairAt(std::string_view s, size_t pos) const;

  // The next piece of `s` that the pairs change, where `scan` stands or
  // after: sets `*change`, moves `scan` past it and returns change->begin;
  // s.size() when there is none. REQUIRES: Pieces(strategy_); `scan` was made for `s`.
  size_t NextChange(std::string_view s, PieceScan* scan, Change* change, Scratch& scratch) const;

  // The ways CopyLines copies the lines of chunk[pos, chunk.size()), where
  // `pos` is a line start and the chunk ends with an LF and is short enough
  // for the sink's room: by candidates, or by pieces.
  int64_t CopyByCandidates(std::string_view chunk, size_t pos, LineSink& sink,
                           Scratch& scratch) const;
  int64_t CopyByPieces(std::string_view chunk, size_t pos, LineSink& sink, Scratch& scratch) const;
  // The one pass where the vector loops compare the words' starts: each
  // block of the chunk is copied with its words replaced in one call.
  int64_t CopyInOnePass(std::string_view chunk, size_t pos, LineSink& sink) const;
  // The line at `pos` of `text`, longer than `chunk` bytes and ended by an
  // LF: through the pairs if a word may be in it, else copied `chunk` bytes
  // at a time. Sets `*end` to the offset after it.
  int64_t CopyLongLine(std::string_view text, size_t pos, size_t chunk, LineSink& sink, size_t* end,
                       Scratch& scratch) const;
  // Writes `content` through the pairs, then a line end; no word starts
  // before offset `skip`.
  int64_t WriteLine(std::string_view content, size_t skip, LineSink& sink, Scratch& scratch) const;

  CodePage page_;
  std::vector<WordPair> pairs_;
  Strategy strategy_;
  std::vector<size_t> searchable_;  // Pairs with a non-empty word.
  // ByStarts: the distinct starts of the words.
  kernels::Prefixes starts_;
  // OnePass and ByStarts: the words, with the vector loops.
  kernels::Swaps swaps_;
  // Pieces: word_bytes_ holds the bytes of the words; no word is shorter
  // than shortest_word_.
  kernels::ByteSet word_bytes_;
  size_t shortest_word_ = SIZE_MAX;
  // Not EachPair (more than kFewPairs pairs): the words of all pairs (an id
  // lists pair numbers), and what Apply needs to look again after a
  // replacement: later_words_[k], how many pairs after k have a non-empty
  // word; longest_later_[k], the longest word of a pair after k.
  WordAutomaton words_;
  std::vector<uint32_t> later_words_;
  std::vector<uint32_t> longest_later_;
};
