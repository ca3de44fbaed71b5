// Replacer::CopyLines, the loop over a text's lines, and the copy of each
// strategy that it dispatches to: lines copied as they are up to the places
// where the pairs may change them, found by candidates or by pieces.
#include <algorithm>
#include <bit>
#include <cstring>

#include "text/line_end.h"
#include "text/replacer.h"
#include "text/strings.h"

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

int64_t Replacer::CopyLines(std::string_view lines, LineSink& sink, Scratch& scratch) const {
  // Whole lines are copied in chunks whose output fits the sink's room even
  // when every byte is an LF that gains a CR.
  const size_t chunk = sink.MaxSpace() / 2 - kernels::kCopySlack;
  const size_t whole = lines.rfind('\n') + 1;  // 0 when there is no LF.
  const std::string_view text = lines.substr(0, whole);
  int64_t total = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.size();
    if (end - pos > chunk) {
      end = text.rfind('\n', pos + chunk - 1);
      if (end == std::string_view::npos || end < pos) {
        total += CopyLongLine(text, pos, chunk, sink, &pos, scratch);
        continue;
      }
      ++end;
    }
    const std::string_view lines_to_end = text.substr(0, end);
    switch (strategy_) {
      case Strategy::kPieces:
      case Strategy::kPiecesByIndex:
        total += CopyByPieces(lines_to_end, pos, sink, scratch);
        break;
      case Strategy::kOnePass:
      case Strategy::kOnePassFoundPairs:
        total += CopyInOnePass(lines_to_end, pos, sink);
        break;
      case Strategy::kOnePassByIndex:
      case Strategy::kEachPair:
      case Strategy::kFoundPairs:
      case Strategy::kFoundPairsByIndex:
        total += CopyByCandidates(lines_to_end, pos, sink, scratch);
        break;
    }
    pos = end;
  }
  // A last line without a line end; a CR at its end is content.
  if (whole < lines.size()) total += WriteLine(lines.substr(whole), 0, sink, scratch);
  return total;
}

size_t Replacer::FindCandidate(std::string_view s, size_t from) const {
  return ByStarts(strategy_) ? kernels::FindPrefix(s, from, starts_) : words_.FindStart(s, from);
}

size_t Replacer::PairAt(std::string_view s, size_t pos) const {
  for (size_t k : searchable_) {
    const std::string& org = pairs_[k].org;
    if (org.size() <= s.size() - pos && s[pos] == org[0] &&
        std::memcmp(s.data() + pos, org.data(), org.size()) == 0) {
      return k;
    }
  }
  return pairs_.size();
}

bool Replacer::ConfirmCandidate(std::string_view s, size_t pos) const {
  return !EachPair(strategy_) || PairAt(s, pos) < pairs_.size();
}

int64_t Replacer::CopyInOnePass(std::string_view chunk, size_t pos, LineSink& sink) const {
  int64_t total = 0;
  for (;;) {
    char* const start = sink.WriteSpace(2 * (chunk.size() - pos) + kernels::kCopySlack);
    const kernels::Swapped done =
        kernels::CopySwapping(chunk, pos, starts_, swaps_, page_, start, sink.Room());
    sink.Wrote(done.written);
    total += static_cast<int64_t>(done.count);
    if (done.stop == chunk.size()) return total;
    // A replacement longer than the room left: written on its own.
    sink.WriteRaw(swaps_.dest(done.word));
    ++total;
    pos = done.stop + swaps_.word(done.word).size();
  }
}

// Runs of lines that no word touches are copied straight into the sink.
int64_t Replacer::CopyByCandidates(std::string_view chunk, size_t pos, LineSink& sink,
                                   Scratch& scratch) const {
  const bool by_starts = ByStarts(strategy_);
  const bool one_pass = OnePass(strategy_);
  int64_t total = 0;
  // A character start at or before every candidate: a line's start or the
  // end of a word replaced in one pass.
  size_t known = pos;
  while (pos < chunk.size()) {
    char* const start = sink.WriteSpace(2 * (chunk.size() - pos) + kernels::kCopySlack);
    char* out = start;
    size_t stop = 0;
    size_t pair = pairs_.size();
    for (;;) {
      if (by_starts) {
        // Copy and look for the words' starts in one pass.
        size_t written = 0;
        stop = kernels::CopyToPrefix(chunk, pos, starts_, out, &written);
        out += written;
      } else {
        stop = FindCandidate(chunk, pos);
        out += kernels::CopyRange(chunk, pos, stop, out);
      }
      if (stop == chunk.size()) break;
      if (one_pass ? (pair = PairAt(chunk, stop)) < pairs_.size() &&
                         IsCharStart(page_, chunk, known, stop)
                   : ConfirmCandidate(chunk, stop)) {
        break;
      }
      // No word starts here after all: copy the byte and look on.
      out = line_end::CopyByte(chunk, stop, out);
      pos = stop + 1;
    }
    if (stop == chunk.size()) {
      sink.Wrote(static_cast<size_t>(out - start));
      return total;
    }
    if (one_pass) {
      // The pairs act alone: the replacement goes straight in, and the copy
      // goes on after the word.
      sink.Wrote(static_cast<size_t>(out - start));
      sink.WriteRaw(pairs_[pair].dest);
      ++total;
      pos = stop + pairs_[pair].org.size();
      known = pos;
      continue;
    }
    // The line that holds `stop` (or ends there) has no LF before it, so
    // its first bytes were copied one for one: take them back and write
    // the line through the pairs instead.
    size_t line_start = stop == 0 ? std::string_view::npos : chunk.rfind('\n', stop - 1);
    line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
    out -= stop - line_start;
    sink.Wrote(static_cast<size_t>(out - start));
    size_t lf = chunk.find('\n', stop);
    total += WriteLine(line_end::Content(chunk.substr(line_start, lf - line_start)),
                       stop - line_start, sink, scratch);
    pos = lf + 1;
  }
  return total;
}

// The bytes up to each piece that the pairs change are copied, with their
// CRs put in, and the piece is written as the pairs leave it.
int64_t Replacer::CopyByPieces(std::string_view chunk, size_t pos, LineSink& sink,
                               Scratch& scratch) const {
  int64_t total = 0;
  PieceScan scan(pos);
  for (;;) {
    Change change;
    const size_t stop = NextChange(chunk, &scan, &change, scratch);
    char* const start = sink.WriteSpace(2 * (stop - pos) + kernels::kCopySlack);
    sink.Wrote(kernels::CopyRange(chunk, pos, stop, start));
    if (stop == chunk.size()) return total;
    sink.WriteString(change.text);
    total += change.count;
    pos = change.end;
  }
}

int64_t Replacer::CopyLongLine(std::string_view text, size_t pos, size_t chunk, LineSink& sink,
                               size_t* end, Scratch& scratch) const {
  const size_t lf = text.find('\n', pos);
  *end = lf + 1;
  const std::string_view content = line_end::Content(text.substr(pos, lf - pos));
  const size_t candidate = FindCandidate(content, 0);
  if (candidate != content.size()) return WriteLine(content, candidate, sink, scratch);
  while (pos <= lf) {
    const size_t stop = std::min(lf + 1, pos + chunk);
    char* const start = sink.WriteSpace(2 * (stop - pos) + kernels::kCopySlack);
    sink.Wrote(kernels::CopyRange(text, pos, stop, start));
    pos = stop;
  }
  return 0;
}

int64_t Replacer::WriteLine(std::string_view content, size_t skip, LineSink& sink,
                            Scratch& scratch) const {
  std::string& line = scratch.line;
  line.assign(content);
  const int64_t count = ApplyFrom(line, skip, scratch);
  sink.WriteString(line);
  sink.WriteRaw(line_end::kWritten);
  return count;
}

size_t Replacer::NextChange(std::string_view s, PieceScan* scan, Change* change,
                            Scratch& scratch) const {
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  const size_t size = s.size();
  // Pieces are looked for 64 bytes at a time: `starts` marks where, in the
  // window at `base`, a piece begins that is at least as long as the
  // shortest word (or 16 bytes).
  const size_t shortest = std::min<size_t>(shortest_word_, 16);
  PieceScan& at = *scan;
  for (;;) {
    if (at.starts == 0) {
      at.pos = std::max(at.pos, at.base + at.window);
      if (at.pos >= size) return size;
      at.base = at.pos;
      at.window = std::min<size_t>(64, size - at.pos);
      at.marks = kernels::MarkBytes(s.data() + at.base, at.window, word_bytes_);
      at.starts = RunStarts(at.marks, at.window, at.base + at.window < size, shortest);
      continue;
    }
    const auto offset = static_cast<size_t>(std::countr_zero(at.starts));
    const size_t begin = at.base + offset;
    // The piece ends at the first byte of the window that no word holds;
    // one that goes on past the window is followed byte by byte.
    size_t end = begin + static_cast<size_t>(std::countr_one(at.marks >> offset));
    if (end == at.base + 64) {
      while (end < size && word_bytes_.Has(bytes[end])) ++end;
    }
    at.pos = end;
    at.starts = end - at.base >= 64 ? 0 : at.starts & (~uint64_t{0} << (end - at.base));
    if (end - begin < shortest_word_) continue;
    const std::string_view piece = s.substr(begin, end - begin);
    PieceMemo::Entry entry;
    if (!scratch.memo.Find(piece, &entry)) {
      scratch.piece.assign(piece);
      entry.count = ApplyFrom(scratch.piece, 0, scratch);
      entry.text = scratch.piece;
      // An unchanged piece is remembered without its text.
      scratch.memo.Add(piece, entry.count == 0 ? std::string_view() : entry.text, entry.count);
    }
    if (entry.count == 0) continue;
    *change = {begin, end, entry.count, entry.text};
    return begin;
  }
}
