// Replacer::Apply, Replacer::CopyLines (twice, the second time from what it
// remembered, into a sink of the smallest size and one of a file's) and
// StreamReplacer (the line fed in pieces whose sizes come from the input)
// against the pairs applied one by one with ReplaceAll; besides a few pairs
// of any words, many pairs of words that overlap, and few pairs kept just
// inside the rule of PairsActAlone (where the copy replaces in one pass) or
// pushed just across it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "reference.h"
#include "text/kernels.h"
#include "text/replacer.h"
#include "text/stream_replace.h"
#include "text/test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const CodePage page = ref::PickCodePage(in);
  const bool small = in.ConsumeBool();
  std::vector<ref::Pair> ref_pairs = ref::ConsumePairs(in, small, 8);
  ref::ConsumeShapedPairs(in, small, &ref_pairs);
  std::vector<WordPair> pairs;
  for (const ref::Pair& p : ref_pairs) pairs.push_back({p.org, p.dest});
  if (const unsigned rule = in.ConsumeIntegralInRange<unsigned>(0, 3); rule > 0) {
    // Only the pairs that keep the set acting alone, as few as one pass
    // takes; then, perhaps, one word changed to meet another by a byte.
    std::vector<WordPair> alone;
    for (const WordPair& p : pairs) {
      alone.push_back(p);
      if (!PairsActAlone(alone) || alone.size() > Replacer::kFewPairs) alone.pop_back();
    }
    if (alone.size() > 1 && !alone.back().org.empty()) {
      if (rule == 2) alone.front().dest += alone.back().org.front();  // Makes the last word.
      if (rule == 3 && !alone.front().org.empty()) {
        alone.back().org.insert(0, 1, alone.front().org.back());  // Overlaps the first.
      }
    }
    pairs = alone;
    ref_pairs.clear();
    for (const WordPair& p : pairs) ref_pairs.push_back({p.org, p.dest});
  }
  std::vector<size_t> pieces;
  for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 16); n > 0; --n) {
    pieces.push_back(in.ConsumeIntegralInRange<size_t>(0, 70));
  }
  size_t piece_sum = 0;
  for (size_t n : pieces) piece_sum += n;
  if (piece_sum == 0) pieces.clear();
  // The tool hands over lines without their LF; words may still hold one.
  std::string line = ref::Shape(in.ConsumeRemainingBytesAsString(), small);
  for (char& ch : line) {
    if (ch == '\n') ch = 'n';
  }

  const auto details = [&] {
    std::string text = "code page " + std::to_string(page.number) + ", line " + ref::Escape(line);
    for (const WordPair& p : pairs)
      text += ", " + ref::Escape(p.org) + " -> " + ref::Escape(p.dest);
    text += ", pieces";
    for (size_t n : pieces) text += " " + std::to_string(n);
    return text;
  };
  // The pairs one after the other through the real ReplaceAll. Chained
  // pairs can grow a line without bound: such inputs are passed over.
  std::string one_by_one = line;
  int64_t one_by_one_count = 0;
  for (const WordPair& p : pairs) {
    one_by_one_count += ReplaceAll(page, one_by_one, p.org, p.dest);
    if (one_by_one.size() > (64 << 10)) return 0;
  }
  std::string want = line;
  const int64_t want_count = ref::ApplyPairs(page, want, ref_pairs);
  ref::Check(one_by_one == want && one_by_one_count == want_count, "ReplaceAll pair by pair",
             details);

  const Replacer replacer(page, pairs);
  std::string applied = line;
  Replacer::Scratch applied_scratch;
  const int64_t applied_count = replacer.Apply(applied, applied_scratch);
  ref::Check(applied == want, "Replacer::Apply result", details);
  ref::Check(applied_count == want_count, "Replacer::Apply count", details);

  // The line as a file holds it: its LFs as CR LF, and a CR LF after it;
  // an empty text holds no line.
  std::string written;
  for (char ch : want) {
    if (ch == '\n') written += '\r';
    written += ch;
  }
  if (!line.empty()) written += "\r\n";
  // The second round from what the Scratch remembers of the first.
  Replacer::Scratch scratch;
  for (int round = 0; round < 2; ++round) {
    for (size_t capacity : {8 * kernels::kCopySlack, size_t{128} << 10}) {
      StringSink sink(capacity);
      const int64_t copied_count = replacer.CopyLines(line, sink, scratch);
      ref::Check(sink.Take() == written, "Replacer::CopyLines result", details);
      ref::Check(copied_count == want_count, "Replacer::CopyLines count", details);
    }
  }

  // Twice through one StreamReplacer: nothing may carry over between lines.
  StreamReplacer stream(replacer);
  for (int round = 0; round < 2; ++round) {
    std::string streamed;
    const StreamReplacer::Sink sink = [&streamed](std::string_view s) { streamed.append(s); };
    size_t pos = 0;
    for (size_t i = 0; pos < line.size(); ++i) {
      size_t n = pieces.empty() ? line.size() : pieces[i % pieces.size()];
      n = std::min(n, line.size() - pos);
      stream.Feed(std::string_view(line).substr(pos, n), sink);
      pos += n;
    }
    const int64_t streamed_count = stream.EndLine(sink);
    ref::Check(streamed == want, "StreamReplacer result", details);
    ref::Check(streamed_count == want_count, "StreamReplacer count", details);
  }
  return 0;
}
