#include "rewrite/rewriter.h"

#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "rewrite/copy_lines.h"
#include "rewrite/file_error.h"

namespace {

// A file started on the ReadAhead, released when this is destroyed unless
// taken.
class HeldJob {
 public:
  HeldJob(ReadAhead* ahead, ReadAhead::Job* job) : ahead_(ahead), job_(job) {}
  HeldJob(const HeldJob&) = delete;
  HeldJob& operator=(const HeldJob&) = delete;
  ~HeldJob() {
    if (job_ != nullptr) ahead_->Release(job_);
  }
  ReadAhead::Job* get() const { return job_; }
  ReadAhead::Job* Take() { return std::exchange(job_, nullptr); }

 private:
  ReadAhead* const ahead_;
  ReadAhead::Job* job_;
};

}  // namespace

Rewriter::Rewriter(const Replacer& replacer, bool no_info, int64_t* total_replaced, Disk& disk,
                   const SwapGroup::Limits& limits)
    : disk_(disk),
      replacer_(replacer),
      total_replaced_(total_replaced),
      group_(disk, limits, no_info) {
  // A file read ahead holds one more descriptor: only where the limit on
  // open files leaves room for waiting files, which it then leaves for that
  // one too. Where no thread can be started (a limit on processes, say),
  // every file is done on this one.
  if (disk_.UsableCores() > 1 && disk_.MostWaiting() > 1) {
    try {
      ahead_ = std::make_unique<ReadAhead>(disk_, replacer_);
    } catch (const std::system_error&) {
    }
  }
}

bool Rewriter::Finish() {
  if (ahead_) {
    ahead_->Release(next_);
    next_ = nullptr;
  }
  return group_.Finish();
}

ReadAhead::Job* Rewriter::TakeReadAhead(const Place& place, const platform::EntryInfo& info) {
  ReadAhead::Job* job = std::exchange(next_, nullptr);
  if (job == nullptr) return nullptr;
  const Place& started = ReadAhead::PlaceOf(job);
  if (started.dir == place.dir && started.name.shown() == place.name.shown() &&
      info.status.id.known && !group_.LeadsToWaiting(info.status.id)) {
    const TextReader* opened = ahead_->TryOpened(job);
    if (opened != nullptr && opened->status().Unchanged(info.status)) return job;
  }
  ahead_->Release(job);
  return nullptr;
}

bool Rewriter::ProcessFile(const Place& place, const platform::EntryInfo& info, const Place* next) {
  // Decided before Begin, which may let the files it leads to take their
  // names.
  HeldJob ready(ahead_.get(), ahead_ ? TakeReadAhead(place, info) : nullptr);
  switch (group_.Begin(place, info)) {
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
      return ahead_ ? RewriteAhead(place, ready.Take(), next) : Rewrite(place);
    } catch (const FileError& error) {
      if (error.cause() == platform::ErrorCause::kStopped) {
        group_.Drop();
        return false;
      }
      // A file that is not text is left as it was; the run goes on.
      if (error.cause() == platform::ErrorCause::kNotText) {
        group_.Pass();
        return true;
      }
      // Out of space while rewritten files wait: once they have taken their
      // names, their old files' space is free, and this file starts again.
      // With nothing waiting, the failure is this file's.
      if (platform::IsOutOfSpace(error.system_error()) && group_.Waiting()) {
        if (!group_.MakeRoom()) return false;
        continue;
      }
      group_.Fail(&error);
      return false;
    }
  }
}

bool Rewriter::Unreachable(const platform::Path& directory, const platform::OpenResult& why) {
  if (group_.Begin({nullptr, {}, directory}, {}) != SwapGroup::Turn::kGo) return false;
  // The working directory is shown as ".".
  const std::string& shown = directory.shown().empty() ? "." : directory.shown();
  group_.WriteLine(shown);
  const FileError error(why.cause, why.system_error, shown);
  group_.Fail(&error);
  return false;
}

bool Rewriter::CreateTemp(const Place& temp_place, std::optional<TextWriter>* temp) {
  try {
    // What stands at the temporary name may be a file that waits: it takes
    // its name before it is replaced.
    temp->emplace(disk_, temp_place, buffers_, /*replace=*/!group_.Waiting());
  } catch (const FileError& error) {
    if (error.cause() != platform::ErrorCause::kExists) throw;
    if (!group_.Commit()) return false;
    temp->emplace(disk_, temp_place, buffers_);
  }
  group_.TempCreated((*temp)->status());
  return true;
}

bool Rewriter::RewriteAhead(const Place& place, ReadAhead::Job* ready, const Place* next) {
  // The thread takes files in the order they are started: a file read ahead
  // for nothing is let go before this one is started.
  if (ready == nullptr) {
    ahead_->Release(std::exchange(next_, nullptr));
    ready = ahead_->Start(place);
  }
  // Declared in this order so that on an error the temporary file is closed
  // first, writing out its buffered lines, and then the file read.
  const HeldJob job(ahead_.get(), ready);
  if (next != nullptr && next_ == nullptr) next_ = ahead_->Start(*next);
  TextReader& input = ahead_->Opened(job.get());
  std::optional<TextWriter> temp;
  if (!CreateTemp(place.Temp(), &temp)) return false;
  std::string_view block;
  while (ahead_->Next(job.get(), &block)) temp->WriteRaw(block);
  return Complete(input, *temp, ReadAhead::Replaced(job.get()));
}

bool Rewriter::Rewrite(const Place& place) {
  // Declared in this order so that on an error the temporary file is closed
  // first, writing out its buffered lines.
  TextReader input(disk_, place, buffers_);
  std::optional<TextWriter> temp;
  if (!CreateTemp(place.Temp(), &temp)) return false;
  return Complete(input, *temp, CopyLines(input, *temp, replacer_));
}

bool Rewriter::Complete(TextReader& input, TextWriter& temp, int64_t replaced) {
  temp.Flush();
  // A failed permission step prints nothing more: the file's path line is
  // all such a failure shows, and the temporary file stays behind complete.
  if (!temp.ApplyAttributes(input)) {
    group_.Fail(nullptr);
    return false;
  }
  input.Close();
  // Counted once the file is complete: a file rewritten again after running
  // out of space counts once.
  *total_replaced_ += replaced;
  return group_.Complete(temp.Release(), input.status());
}
