// Finding which of many words occur in a text with one pass over it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

/// The words of a list as one Aho-Corasick automaton: a trie of the words
/// with a fallback link at every node to the longest proper suffix that is
/// also in the trie. A scan costs a bounded amount per byte of text, taken
/// over the scan, whatever the words, and the automaton holds a bounded
/// amount per byte of the words plus a fixed 10 KB. Matches are byte for
/// byte, with no regard to character starts.
class WordAutomaton {
 public:
  /// An automaton that finds nothing.
  WordAutomaton() = default;

  /// Builds the automaton of `words`. Empty words are never found; a word
  /// may appear more than once.
  explicit WordAutomaton(const std::vector<std::string_view>& words);

  /// One more than the largest id that a scan reports; an array of this
  /// size can hold a mark for every id.
  uint32_t IdLimit() const { return static_cast<uint32_t>(fail_.size()); }

  /// The positions in the list given to the constructor of the words that
  /// id `id` stands for (equal words share an id), in increasing order.
  std::span<const uint32_t> Words(uint32_t id) const {
    return {word_list_.data() + word_begin_[id], word_list_.data() + word_begin_[id + 1]};
  }

  /// Where a scan stands: the next byte to look at, and the node of the
  /// longest run of bytes just before it that is the start of some word.
  struct Cursor {
    size_t pos = 0;
    uint32_t node = 0;
  };

  /// Scans `text` from `at` up to `end` and reports the words that end in
  /// between (see below). Returns {end, node}, or `at` itself when it is
  /// already at or past `end`. A scan given the result goes on as if there
  /// had been one scan.
  template <typename Found>
  Cursor ScanTo(std::string_view text, Cursor at, size_t end, Found&& found) const {
    return Scan<false>(text, at, end, found);
  }

  /// Scans `text` from `at` on and reports the words that end ahead of it
  /// (see below), until the end of the text, or until the scan has reached
  /// `until` and no word that began before `until` can still end ahead.
  /// Returns where it stopped. So from a cursor {p, 0}, every word that
  /// lies in the text from p on and begins before `until` is reported.
  ///
  /// At each place, the scans offer the words ending there to `found(id)`
  /// longest first; `found` returns false when it has been given `id`
  /// before, and the scan then skips the shorter words ending there, which
  /// were offered with it. So, as long as `found` remembers every id it is
  /// given, each id is offered once across any number of scans.
  template <typename Found>
  Cursor ScanPast(std::string_view text, Cursor at, size_t until, Found&& found) const {
    return Scan<true>(text, at, until, found);
  }

  /// The first offset at or after `from` where a word may start in `text`,
  /// judged by the first two bytes there (the one byte at the text's end),
  /// or text.size() when there is none. Never misses a word.
  size_t FindStart(std::string_view text, size_t from) const {
    if (fail_.empty()) return text.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t pos = from;
    while (pos < text.size() && !MayStart(bytes, text.size(), pos)) ++pos;
    return pos;
  }

  /// The furthest that a word holding byte `b` other than as its first byte
  /// can begin before that byte (0 when no word does).
  uint32_t StartsBefore(unsigned char b) const { return fail_.empty() ? 0 : starts_before_[b]; }

  /// Bytes held by the automaton.
  size_t MemoryBytes() const;

 private:
  // ScanTo (kPast false, `limit` the end) and ScanPast (kPast true, `limit`
  // the place to reach).
  template <bool kPast, typename Found>
  Cursor Scan(std::string_view text, Cursor at, size_t limit, Found& found) const {
    if (fail_.empty()) return {std::max(at.pos, kPast ? text.size() : limit), 0};
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    const size_t end = kPast ? size : limit;
    size_t pos = at.pos;
    uint32_t node = at.node;
    while (pos < end) {
      if (node == 0) {
        // Skip the places where no word starts.
        while (pos < end && (!kPast || pos < limit) && !MayStart(bytes, size, pos)) ++pos;
        if (pos == end || (kPast && pos >= limit)) break;
        node = root_[bytes[pos]];
      } else {
        if (kPast && pos >= limit && pos - depth_[node] >= limit) break;
        // Fall back to shorter suffixes until one goes on with this byte;
        // at the root, the byte is looked at again as a possible start. A
        // byte that no word holds after its start goes back there at once.
        const unsigned char b = bytes[pos];
        uint32_t next = 0;
        if (starts_before_[b] != 0) {
          next = Child(node, b);
          while (next == 0 && (node = fail_[node]) != 0) next = Child(node, b);
        }
        if (next == 0) {
          node = 0;
          continue;
        }
        node = next;
      }
      uint32_t id = report_[node];
      while (id != 0 && found(id)) id = report_[fail_[id]];
      ++pos;
    }
    return {pos, node};
  }

  // True unless the two bytes at `pos` (the one byte at the text's end)
  // rule out every word starting there.
  bool MayStart(const unsigned char* bytes, size_t size, size_t pos) const {
    unsigned v = bytes[pos] << 8 | (pos + 1 < size ? bytes[pos + 1] : 0);
    return (prefix_bits_[v / 64] >> (v % 64)) & 1;
  }

  // The child of `node` by byte `b`, or 0.
  uint32_t Child(uint32_t node, unsigned char b) const {
    const unsigned only = only_child_[node];
    if (only == b) return node + 1;
    if (only != kManyChildren) return 0;
    const uint32_t first = edge_begin_[node];
    const uint32_t last = edge_begin_[node + 1];
    if (last - first <= 8) {
      for (uint32_t e = first; e < last; ++e) {
        if (edge_byte_[e] == b) return edge_to_[e];
      }
      return 0;
    }
    const unsigned char* bytes = edge_byte_.data();
    const unsigned char* hit = std::lower_bound(bytes + first, bytes + last, b);
    return hit != bytes + last && *hit == b ? edge_to_[hit - bytes] : 0;
  }

  // The node of the longest suffix of (`node`'s string, then `b`) that is
  // in the trie.
  uint32_t Step(uint32_t node, unsigned char b) const;

  // Node 0 is the root (the empty string). The children of node n are
  // edge_to_[edge_begin_[n] .. edge_begin_[n + 1]), in increasing order of
  // their byte edge_byte_[...]; the first of them is node n + 1.
  std::vector<uint32_t> edge_begin_;
  std::vector<unsigned char> edge_byte_;
  std::vector<uint32_t> edge_to_;
  // only_child_[n]: the byte of n's child when it has one (node n + 1),
  // kNoChild or kManyChildren otherwise. Most nodes have one child.
  static constexpr uint16_t kNoChild = 256;
  static constexpr uint16_t kManyChildren = 257;
  std::vector<uint16_t> only_child_;
  std::vector<uint32_t> root_;  // 256 entries: the root's child by each byte, or 0.
  // fail_[n]: the node of the longest proper suffix of n's string that is
  // in the trie.
  std::vector<uint32_t> fail_;
  std::vector<uint32_t> depth_;  // depth_[n]: the length of n's string.
  // report_[n]: the node of the longest suffix of n's string (itself
  // included) that is a word, or 0. A word's id is its node.
  std::vector<uint32_t> report_;
  std::vector<uint32_t> starts_before_;  // 256 entries: StartsBefore(b).
  // The words of node n are word_list_[word_begin_[n] .. word_begin_[n + 1]).
  std::vector<uint32_t> word_begin_;
  std::vector<uint32_t> word_list_;
  // 65536 bits: (first << 8 | second) can begin a word, a one-byte word
  // under every second byte.
  std::vector<uint64_t> prefix_bits_;
};
