#include "text/stream_replace.h"

#include <algorithm>

#include "text/codepage.h"
#include "text/strings.h"

StreamReplacer::StreamReplacer(const Replacer& replacer) {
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
  // The search walk starts at the held bytes, which begin at a character start.
  stage.work.assign(stage.held);
  stage.work.append(data);
  const std::string_view work = stage.work;
  stage.out.clear();
  size_t from = 0;
  if (stage.mid_pair && !work.empty()) {
    // The last piece ended with the first byte of a two-byte character.
    stage.out.push_back(work[0]);
    from = 1;
    stage.mid_pair = false;
  }
  for (size_t hit = FindSubstring(work, from, stage.org); hit != kNotFound;
       hit = FindSubstring(work, from, stage.org)) {
    stage.out.append(work.substr(from, hit - from));
    stage.out.append(stage.dest);
    from = hit + stage.org.size();
    ++count_;
  }
  // An occurrence that the next piece completes can only begin in the last
  // length - 1 bytes, and only at a character start.
  size_t keep = std::max(from, work.size() - std::min(work.size(), stage.org.size() - 1));
  while (keep < work.size() && !IsCharStart(work, from, keep)) ++keep;
  // A one-byte word holds nothing back, so the walk carries over instead.
  stage.mid_pair = keep == work.size() && keep > from &&
                   ActiveCodePage().lead[static_cast<unsigned char>(work.back())] &&
                   IsCharStart(work, from, keep - 1);
  stage.out.append(work.substr(from, keep - from));
  stage.held.assign(work.substr(keep));
  FeedStage(k + 1, stage.out, sink);
}

void StreamReplacer::Feed(std::string_view piece, const Sink& sink) { FeedStage(0, piece, sink); }

int64_t StreamReplacer::EndLine(const Sink& sink) {
  // Held bytes are shorter than their word, so they hold no occurrence of
  // it; they go on to the next stage, which may still find its own.
  for (size_t k = 0; k < stages_.size(); ++k) {
    std::string held = std::move(stages_[k].held);
    stages_[k].held.clear();
    stages_[k].mid_pair = false;
    FeedStage(k + 1, held, sink);
  }
  int64_t count = count_;
  count_ = 0;
  return count;
}
