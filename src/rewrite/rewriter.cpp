#include "rewrite/rewriter.h"

#include <algorithm>
#include <functional>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "rewrite/file_error.h"
#include "rewrite/rewrite_lines.h"

namespace {

// A file started on the TextThread, released when this is destroyed unless
// taken.
class HeldJob {
 public:
  HeldJob(TextThread* ahead, TextThread::Job* job) : ahead_(ahead), job_(job) {}
  HeldJob(const HeldJob&) = delete;
  HeldJob& operator=(const HeldJob&) = delete;
  ~HeldJob() {
    if (job_ != nullptr) ahead_->Release(job_);
  }
  TextThread::Job* get() const { return job_; }
  TextThread::Job* Take() { return std::exchange(job_, nullptr); }

 private:
  TextThread* const ahead_;
  TextThread::Job* job_;
};

}  // namespace

Rewriter::Rewriter(const Replacer& replacer, bool no_info, int64_t* total_replaced, System& sys,
                   const SwapGroup::Limits& limits)
    : sys_(sys),
      replacer_(replacer),
      total_replaced_(total_replaced),
      group_(sys, limits, no_info) {
  // The files read ahead hold a descriptor each: only where the limit on
  // open files leaves room for waiting files, an eighth of that room, at
  // least one and at most 16. Where no thread can be started, or its
  // buffers cannot be had (a limit on processes or on memory, say), every
  // file is done on this one.
  if (sys_.UsableCores() > 1 && sys_.MostWaiting() > 1) {
    most_ahead_ = std::clamp<size_t>(sys_.MostWaiting() / 8, 1, 16);
    try {
      ahead_ = std::make_unique<TextThread>(sys_, replacer_, most_ahead_ + 1);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }
}

bool Rewriter::FinishRun() {
  if (ahead_) ReleaseAhead();
  return group_.FinishRun();
}

void Rewriter::ReleaseAhead() {
  // The last started first: the thread then never begins one of them.
  while (!ahead_jobs_.empty()) {
    ahead_->Release(ahead_jobs_.back());
    ahead_jobs_.pop_back();
  }
}

namespace {

bool SamePlace(const Place& a, const Place& b) {
  return a.dir == b.dir && a.name.shown() == b.name.shown();
}

}  // namespace

TextThread::Job* Rewriter::TakeReadAhead(const Place& place, const platform::EntryInfo& info) {
  const auto at = std::find_if(ahead_jobs_.begin(), ahead_jobs_.end(), [&](TextThread::Job* job) {
    return SamePlace(TextThread::PlaceOf(job), place);
  });
  if (at == ahead_jobs_.end()) return nullptr;
  while (ahead_jobs_.front() != *at) {
    ahead_->Release(ahead_jobs_.front());
    ahead_jobs_.pop_front();
  }
  TextThread::Job* job = ahead_jobs_.front();
  ahead_jobs_.pop_front();
  if (info.status.id.known && !group_.LeadsToWaiting(info.status.id)) {
    const TextReader* opened = ahead_->TryOpened(job);
    if (opened != nullptr && opened->status().Unchanged(info.status)) return job;
  }
  ahead_->Release(job);
  return nullptr;
}

bool Rewriter::ProcessFile(const Place& place, const platform::EntryInfo& info,
                           std::span<const Place> upcoming) {
  // Decided before BeginFile, which may let the files it leads to take their
  // names.
  HeldJob ready(ahead_.get(), ahead_ ? TakeReadAhead(place, info) : nullptr);
  switch (group_.BeginFile(place, info)) {
    case SwapGroup::Turn::kStop:
      return false;
    case SwapGroup::Turn::kSkip:
      return true;
    case SwapGroup::Turn::kGo:
      break;
  }
  group_.WriteLine(place.path.shown());
  for (;;) {
    try {
      return ahead_ ? RewriteAhead(place, ready.Take(), upcoming) : Rewrite(place);
    } catch (const std::bad_alloc&) {
      // Memory ran out with the second thread's buffers in use: they are
      // given back, and this file and the rest are done on this thread, as
      // they would be on one core. On one core it is the run's end.
      if (!ahead_) throw;
      ReleaseAhead();
      ahead_.reset();
      if (!group_.RemoveTempInHand()) return false;
    } catch (const FileError& error) {
      if (error.cause() == platform::ErrorCause::kStopped) {
        group_.DropAll();
        return false;
      }
      // A file that is not text is left as it was; the run goes on.
      if (error.cause() == platform::ErrorCause::kNotText) return group_.FilePassed();
      // Out of space while rewritten files wait: once they have taken their
      // names, their old files' space is free, and this file starts again.
      // With nothing waiting, the failure is this file's.
      if (error.status().OutOfSpace() && group_.Waiting()) {
        if (!group_.FileOutOfSpace()) return false;
        continue;
      }
      group_.FileFailed(&error);
      return false;
    }
  }
}

bool Rewriter::Unreachable(const platform::Path& directory, const platform::Status& why) {
  if (group_.BeginFile({nullptr, {}, directory}, {}) != SwapGroup::Turn::kGo) return false;
  // The working directory is shown as ".".
  const std::string& shown = directory.shown().empty() ? "." : directory.shown();
  group_.WriteLine(shown);
  const FileError error(why, shown);
  group_.FileFailed(&error);
  return false;
}

bool Rewriter::ReadThenCreateTemp(const std::function<void()>& read, const Place& temp_place,
                                  std::optional<TextWriter>* temp) {
  try {
    read();
  } catch (const FileError& error) {
    // A read error leaves the temporary file made, empty, as a read error
    // later leaves it with what was written.
    if (error.cause() != platform::ErrorCause::kRead) throw;
    if (!CreateTemp(temp_place, temp)) return false;
    throw;
  } catch (const std::bad_alloc&) {
    // So does running out of memory (on the second thread, the first
    // block's text work is part of `read`).
    if (!CreateTemp(temp_place, temp)) return false;
    throw;
  }
  return CreateTemp(temp_place, temp);
}

bool Rewriter::CreateTemp(const Place& temp_place, std::optional<TextWriter>* temp) {
  try {
    temp->emplace(sys_, temp_place, buffers_);
  } catch (const FileError& error) {
    // What stands at the temporary name may be this run's own temporary
    // file of a rewrite that waits: once that has taken its name, the name
    // is free. Anything else there is not the run's to remove: the create
    // fails (kExists), and the file with it.
    if (error.cause() != platform::ErrorCause::kExists || !group_.Waiting()) throw;
    if (!group_.CommitWaiting()) return false;
    temp->emplace(sys_, temp_place, buffers_);
  }
  group_.TempCreated((*temp)->status());
  return true;
}

bool Rewriter::RewriteAhead(const Place& place, TextThread::Job* ready,
                            std::span<const Place> upcoming) {
  // The thread takes files in the order they are started: the files read
  // ahead are let go before this one is started.
  if (ready == nullptr) {
    ReleaseAhead();
    ready = ahead_->Start(place);
  }
  // Declared in this order so that on an error the temporary file is closed
  // first, writing out its buffered lines, and then the file read.
  const HeldJob job(ahead_.get(), ready);
  // The files started ahead are the first of `upcoming`: once three
  // quarters of them are taken, as many more are started at once, so that
  // the thread, when it is the quicker, is woken once for all of them.
  if (ahead_jobs_.size() <= most_ahead_ / 4 && ahead_jobs_.size() < upcoming.size()) {
    if (!ahead_jobs_.empty() &&
        !SamePlace(TextThread::PlaceOf(ahead_jobs_.back()), upcoming[ahead_jobs_.size() - 1])) {
      ReleaseAhead();
    }
    const size_t from = ahead_jobs_.size();
    ahead_->StartEach(upcoming.subspan(from, std::min(most_ahead_, upcoming.size()) - from),
                      &ahead_jobs_);
  }
  TextReader& input = ahead_->Opened(job.get());
  std::optional<TextWriter> temp;
  std::string_view block;
  bool more = false;
  if (!ReadThenCreateTemp([&] { more = ahead_->NextBlock(job.get(), &block); }, place.Temp(),
                          &temp)) {
    return false;
  }
  for (; more; more = ahead_->NextBlock(job.get(), &block)) temp->WriteRaw(block);
  return HandToGroup(input, *temp, TextThread::Replaced(job.get()));
}

bool Rewriter::Rewrite(const Place& place) {
  // Declared in this order so that on an error the temporary file is closed
  // first, writing out its buffered lines.
  TextReader input(sys_, place, buffers_);
  std::optional<TextWriter> temp;
  if (!ReadThenCreateTemp([&] { input.ReadMore(); }, place.Temp(), &temp)) return false;
  return HandToGroup(input, *temp, RewriteLines(input, *temp, replacer_, work_));
}

bool Rewriter::HandToGroup(TextReader& input, TextWriter& temp, int64_t replaced) {
  temp.Flush();
  // A failed permission step prints nothing more: the file's path line is
  // all such a failure shows, and the temporary file stays behind complete.
  if (!temp.ApplyAttributes(input).ok()) {
    group_.FileFailed(nullptr);
    return false;
  }
  input.Close();
  // Counted once the file is complete: a file rewritten again after running
  // out of space counts once.
  *total_replaced_ += replaced;
  return group_.FileRewritten(temp.Release(), input.status());
}
