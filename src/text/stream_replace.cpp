#include "text/stream_replace.h"

#include <algorithm>

#include "text/strings.h"

StreamReplacer::StreamReplacer(const Replacer& replacer) : page_(replacer.page()) {
  for (const WordPair& pair : replacer.pairs()) {
    if (!pair.org.empty()) stages_.push_back({pair.org, pair.dest, {}, false, {}, {}});
  }
}

void StreamReplacer::FeedStage(size_t k, std::string_view data, const Sink& sink) {
  if (k == stages_.size()) {
    if (!data.empty()) sink(data);
    return;
  }
  Stage& stage = stages_[k];
  if (data.empty()) return;
  // The search walk starts at the kept bytes, which begin at a character
  // start; with none kept, the piece is searched where it lies.
  std::string_view work = data;
  if (!stage.kept.empty()) {
    stage.work.assign(stage.kept);
    stage.work.append(data);
    work = stage.work;
  }
  // The last piece may have ended with the first byte of a two-byte
  // character: its second byte is never a start.
  size_t from = stage.mid_pair ? 1 : 0;
  stage.mid_pair = false;
  stage.out.clear();
  size_t copied = 0;  // work[0, copied) has gone to `out`.
  for (size_t hit = FindSubstring(page_, work, from, stage.org); hit != kNotFound;
       hit = FindSubstring(page_, work, from, stage.org)) {
    stage.out.append(work.substr(copied, hit - copied));
    stage.out.append(stage.dest);
    copied = from = hit + stage.org.size();
    ++count_;
  }
  // An occurrence that the next piece completes can only begin in the last
  // length - 1 bytes, at a character start, where the bytes up to the end
  // begin the word. For a long word, whose test would cost too much, every
  // start in those bytes is kept.
  size_t keep = std::max(from, work.size() - std::min(work.size(), stage.org.size() - 1));
  while (keep < work.size() && !IsCharStart(page_, work, from, keep)) ++keep;
  if (stage.org.size() <= kMaxTestedWord) {
    while (keep < work.size() && !stage.org.starts_with(work.substr(keep))) {
      keep = page_.Next(work, keep);
    }
  }
  // A one-byte word holds nothing back, so the walk carries over instead.
  stage.mid_pair = keep == work.size() && keep > from &&
                   page_.lead[static_cast<unsigned char>(work.back())] &&
                   IsCharStart(page_, work, from, keep - 1);
  std::string_view passed = work.substr(0, keep);
  if (copied > 0) {
    stage.out.append(work.substr(copied, keep - copied));
    passed = stage.out;
  }
  stage.kept.assign(work.substr(keep));
  FeedStage(k + 1, passed, sink);
}

void StreamReplacer::Feed(std::string_view piece, const Sink& sink) { FeedStage(0, piece, sink); }

int64_t StreamReplacer::EndLine(const Sink& sink) {
  // Kept bytes are shorter than their word, so they hold no occurrence of
  // it; they go on to the next stage, which may still find its own.
  for (size_t k = 0; k < stages_.size(); ++k) {
    std::string kept = std::move(stages_[k].kept);
    stages_[k].kept.clear();
    stages_[k].mid_pair = false;
    FeedStage(k + 1, kept, sink);
  }
  int64_t count = count_;
  count_ = 0;
  return count;
}
