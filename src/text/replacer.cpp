#include "text/replacer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "text/replace.h"

Replacer::Replacer(const CodePage& page, std::vector<WordPair> pairs)
    : page_(page), pairs_(std::move(pairs)), prefix_bits_(65536 / 64), one_byte_first_(256) {
  auto set = [&](unsigned v) { prefix_bits_[v / 64] |= uint64_t{1} << (v % 64); };
  for (size_t k = 0; k < pairs_.size(); ++k) {
    const std::string& org = pairs_[k].org;
    // A word with an LF can still match: an earlier pair may have put an
    // LF into the line.
    if (org.empty()) continue;
    searchable_.push_back(k);
    const auto first = static_cast<unsigned char>(org[0]);
    if (org.size() == 1) {
      if (!one_byte_first_[first]) {
        for (unsigned second = 0; second < 256; ++second) set(first << 8 | second);
      }
      one_byte_first_[first] = true;
    } else {
      set(first << 8 | static_cast<unsigned char>(org[1]));
    }
    if (few_starts_ && !starts_.Add(org)) few_starts_ = false;
    for (char c : org) word_bytes_.Add(static_cast<unsigned char>(c));
    shortest_word_ = std::min(shortest_word_, org.size());
  }
  pieces_ = pairs_.size() > kFewPairs && !page_.double_byte && !word_bytes_.Has('\n') &&
            !word_bytes_.Has('\r');
  static std::atomic<uint64_t> last_id{0};
  id_ = ++last_id;
  if (pairs_.size() > kFewPairs) {
    std::vector<std::string_view> orgs;
    for (const WordPair& pair : pairs_) orgs.push_back(pair.org);
    words_ = WordAutomaton(orgs);
    // The words within each Dest, where there are no more of them than the
    // Dest has bytes, and the node after it; otherwise kScanDest.
    std::vector<uint32_t> seen(words_.IdLimit(), 0);
    within_begin_.push_back(0);
    for (size_t k = 0; k < pairs_.size(); ++k) {
      const std::string& dest = pairs_[k].dest;
      const size_t first = within_.size();
      bool fits = true;
      words_.ScanTo(dest, {}, dest.size(), [&](uint32_t id) {
        // Once there are too many, the list is dropped: nothing more is
        // looked at.
        if (!fits || seen[id] == k + 1) return false;
        seen[id] = static_cast<uint32_t>(k + 1);
        fits = within_.size() - first < dest.size();
        if (fits) within_.push_back(id);
        return fits;
      });
      if (!fits) within_.resize(first);
      dest_node_.push_back(fits ? words_.NodeAfter(dest) : kScanDest);
      within_begin_.push_back(static_cast<uint32_t>(within_.size()));
    }
    later_words_.assign(pairs_.size(), 0);
    longest_later_.assign(pairs_.size(), 0);
    for (size_t k = pairs_.size() - 1; k > 0; --k) {
      later_words_[k - 1] = later_words_[k] + (pairs_[k].org.empty() ? 0 : 1);
      longest_later_[k - 1] =
          std::max(longest_later_[k], static_cast<uint32_t>(pairs_[k].org.size()));
    }
  }
}

size_t Replacer::IndexBytes() const {
  return words_.MemoryBytes() +
         (dest_node_.capacity() + within_begin_.capacity() + within_.capacity() +
          later_words_.capacity() + longest_later_.capacity()) *
             4;
}

bool Replacer::PrefixAt(std::string_view s, size_t pos) const {
  auto first = static_cast<unsigned char>(s[pos]);
  if (pos + 1 == s.size()) return one_byte_first_[first];
  unsigned v = first << 8 | static_cast<unsigned char>(s[pos + 1]);
  return (prefix_bits_[v / 64] >> (v % 64)) & 1;
}

size_t Replacer::FindCandidate(std::string_view s, size_t from) const {
  if (few_starts_) {
    size_t pos = kernels::FindPrefix(s, from, starts_);
    return pos == s.size() ? std::string_view::npos : pos;
  }
  for (size_t pos = from; pos < s.size(); ++pos) {
    if (PrefixAt(s, pos)) return pos;
  }
  return std::string_view::npos;
}

bool Replacer::ConfirmCandidate(std::string_view s, size_t pos) const {
  if (pairs_.size() > kFewPairs) return true;
  for (size_t k : searchable_) {
    const std::string& org = pairs_[k].org;
    if (org.size() <= s.size() - pos && s[pos] == org[0] &&
        std::memcmp(s.data() + pos, org.data(), org.size()) == 0) {
      return true;
    }
  }
  return false;
}

namespace {

// The bits of `mask` that begin a run of at least `length` (at most 64) set
// bits, the bits past `n` counting as set when `open`, so that a run that
// reaches on past the window is kept.
uint64_t RunStarts(uint64_t mask, size_t n, bool open, size_t length) {
  const uint64_t past = n == 64 ? 0 : ~uint64_t{0} << n;
  if (open) mask |= past;
  uint64_t starts = mask & ~(mask << 1);
  for (size_t k = 1; k < length; ++k) starts &= (mask >> k) | ~(~uint64_t{0} >> k);
  return starts & ~past;
}

}  // namespace

size_t Replacer::NextChange(std::string_view s, PieceScan* scan, Scratch* scratch,
                            Change* change) const {
  Scratch& work = *scratch;
  if (work.memo_owner != id_) {
    work.memo.Clear();
    work.memo_owner = id_;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  const size_t size = s.size();
  // Pieces are looked for 64 bytes at a time: starts_ marks where, in the
  // window at base_, a piece begins that is at least as long as the
  // shortest word (or 16 bytes).
  const size_t shortest = std::min<size_t>(shortest_word_, 16);
  PieceScan& at = *scan;
  for (;;) {
    if (at.starts_ == 0) {
      at.pos_ = std::max(at.pos_, at.base_ + at.window_);
      if (at.pos_ >= size) return size;
      at.base_ = at.pos_;
      at.window_ = std::min<size_t>(64, size - at.pos_);
      at.marks_ = kernels::MarkBytes(s.data() + at.base_, at.window_, word_bytes_);
      at.starts_ = RunStarts(at.marks_, at.window_, at.base_ + at.window_ < size, shortest);
      continue;
    }
    const auto offset = static_cast<size_t>(std::countr_zero(at.starts_));
    const size_t begin = at.base_ + offset;
    // The piece ends at the first byte of the window that no word holds;
    // one that goes on past the window is followed byte by byte.
    size_t end = begin + static_cast<size_t>(std::countr_one(at.marks_ >> offset));
    if (end == at.base_ + 64) {
      while (end < size && word_bytes_.Has(bytes[end])) ++end;
    }
    at.pos_ = end;
    at.starts_ = end - at.base_ >= 64 ? 0 : at.starts_ & (~uint64_t{0} << (end - at.base_));
    if (end - begin < shortest_word_) continue;
    const std::string_view piece = s.substr(begin, end - begin);
    PieceMemo::Entry entry;
    if (!work.memo.Find(piece, &entry)) {
      work.piece.assign(piece);
      entry.count = Apply(work.piece, &work);
      entry.text = work.piece;
      // An unchanged piece is remembered without its text.
      work.memo.Add(piece, entry.count == 0 ? std::string_view() : entry.text, entry.count);
    }
    if (entry.count == 0) continue;
    *change = {begin, end, entry.count, entry.text};
    return begin;
  }
}

void Replacer::Scratch::StartLine(uint32_t ids, size_t pairs) {
  if (found.size() < ids) found.resize(ids, line);
  if (++line == 0) {
    std::fill(found.begin(), found.end(), 0);
    line = 1;
  }
  due.assign(pairs / 64 + 1, 0);
  due_count = 0;
}

size_t Replacer::Scratch::NextDue(size_t k, size_t none) const {
  for (size_t w = k / 64; w < due.size(); ++w) {
    uint64_t bits = due[w] & (~uint64_t{0} << (w == k / 64 ? k % 64 : 0));
    if (bits) return w * 64 + static_cast<size_t>(std::countr_zero(bits));
  }
  return none;
}

int64_t Replacer::Apply(std::string& line, Scratch* scratch, size_t skip) const {
  if (pairs_.size() <= kFewPairs) {
    int64_t total = 0;
    for (const WordPair& p : pairs_) {
      total += ReplaceAll(page_, line, p.org, p.dest, &scratch->grown, nullptr);
    }
    return total;
  }
  // The line is scanned once for all words, and only the pairs whose word
  // was found are applied. A replacement changes the line only where it
  // put its words, so a later pair's word that was not in the line before
  // can now occur only across one of those places: only the bytes around
  // them are scanned again, each at most once per replacing pair, which
  // keeps the work within a few passes over the line per pair. The scans
  // look at bytes, not characters; ReplaceAll then applies the character
  // rules, so a word found at a second byte only costs a call that finds
  // nothing.
  Scratch& work = *scratch;
  work.StartLine(words_.IdLimit(), pairs_.size());
  size_t from = 0;  // Pairs before this one are applied or passed.
  auto found = [&](uint32_t id) {
    if (work.found[id] == work.line) return false;
    work.found[id] = work.line;
    for (uint32_t k : words_.Words(id)) {
      if (k >= from) {
        work.due[k / 64] |= uint64_t{1} << (k % 64);
        ++work.due_count;
      }
    }
    return true;
  };
  words_.ScanTo(line, {skip, 0}, line.size(), found);
  int64_t total = 0;
  for (size_t k = work.NextDue(0, pairs_.size()); k < pairs_.size();
       k = work.NextDue(k + 1, pairs_.size())) {
    work.due[k / 64] &= ~(uint64_t{1} << (k % 64));
    --work.due_count;
    const WordPair& pair = pairs_[k];
    int64_t count = ReplaceAll(page_, line, pair.org, pair.dest, &work.grown, &work.inserted_at);
    total += count;
    // Nothing more can be found once every later pair is due.
    if (count == 0 || work.due_count == later_words_[k]) continue;
    // A new occurrence holds the first inserted byte or, where nothing was
    // inserted, the byte after the removed word; it begins at most
    // StartsBefore that byte earlier, and the scan goes on past the
    // inserted bytes only while a word begun before their end can still
    // be completed. With the words within the Dest known, a scan that
    // meets an inserted Dest with nothing begun goes on after it straight
    // away. One scan goes on through places close together.
    from = k + 1;
    const bool skip_dest = dest_node_[k] != kScanDest;
    if (skip_dest) {
      for (uint32_t i = within_begin_[k]; i < within_begin_[k + 1]; ++i) found(within_[i]);
    }
    WordAutomaton::Cursor cursor;
    for (size_t at : work.inserted_at) {
      if (at == line.size()) break;  // A word removed at the end joins nothing.
      size_t reach = std::min<size_t>(words_.StartsBefore(static_cast<unsigned char>(line[at])),
                                      longest_later_[k] - 1);
      size_t begin = at > reach ? at - reach : 0;
      if (begin > cursor.pos) cursor = {begin, 0};
      cursor = words_.ScanTo(line, cursor, at, found);
      if (skip_dest && cursor.pos == at && cursor.node == 0) {
        cursor = {at + pair.dest.size(), dest_node_[k]};
      }
      cursor = words_.ScanPast(line, cursor, at + pair.dest.size(), found);
    }
  }
  return total;
}
