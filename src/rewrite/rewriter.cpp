#include "rewrite/rewriter.h"

#include <algorithm>
#include <functional>
#include <new>
#include <utility>

namespace {

using Kind = FileOutcome::Kind;

// How many files may be handed out and not concluded: each holds up to two
// descriptors (the file and its temporary file), so an eighth of the room
// the group has, at least one, and at most 16 (or two for each core where
// there are more than eight).
size_t MostInFlight(System& sys) {
  const size_t cores = sys.UsableCores();
  return std::clamp<size_t>(sys.MostWaiting() / 8, 1, std::max<size_t>(16, 2 * cores));
}

// One thread for each usable core but the walk's, which works too; none
// where only one file may be handed out at once (a low limit on open
// files).
size_t WorkerThreads(System& sys, size_t most_ahead) {
  const size_t cores = std::min(sys.UsableCores(), most_ahead);
  return cores > 1 ? cores - 1 : 0;
}

// The bytes of files handed out past the oldest one beyond which no more is
// handed out: a long file does not let the run race far ahead of it.
constexpr uint64_t kMostBytesAhead = uint64_t{64} << 20;

bool SamePlace(const Place& a, const Place& b) {
  return a.dir == b.dir && a.name.shown() == b.name.shown();
}

}  // namespace

Rewriter::Rewriter(const Replacer& replacer, bool no_info, int64_t* total_replaced, System& sys,
                   const CommitGroup::Limits& limits)
    : sys_(sys),
      replacer_(replacer),
      total_replaced_(total_replaced),
      group_(sys, limits, no_info),
      most_in_flight_(MostInFlight(sys)),
      pool_(sys, replacer, WorkerThreads(sys, most_in_flight_)) {}

Rewriter::~Rewriter() {
  DropHandedOut();
  pool_.Stop();
}

bool Rewriter::LeadsToHandedOut(const Place& place, const platform::FileId& id) const {
  return std::any_of(handed_out_.begin(), handed_out_.end(), [&](const auto& job) {
    return id == job->found.metadata.id || SamePlace(job->place, place);
  });
}

bool Rewriter::ProcessFile(const Place& place, const platform::EntryInfo& info) {
  if (sys_.StopRequested() != 0) {
    group_.Abandon();
    DropHandedOut();
    return false;
  }
  platform::EntryInfo found = info;
  if (LeadsToHandedOut(place, found.metadata.id) || group_.LeadsToWaiting(found.metadata.id)) {
    // Read only once every file before it has taken its name.
    if (!ConcludeAll()) return false;
    switch (group_.MakeWayFor(place, &found)) {
      case CommitGroup::Turn::kStop:
        return false;
      case CommitGroup::Turn::kSkip:
        return true;
      case CommitGroup::Turn::kGo:
        break;
    }
  }
  while (!handed_out_.empty() &&
         (handed_out_.size() >= most_in_flight_ ||
          bytes_handed_out_ - handed_out_.front()->found.metadata.size >= kMostBytesAhead)) {
    if (!ConcludeOldest()) return false;
  }
  handed_out_.push_back(std::make_unique<FileJob>(place, found));
  bytes_handed_out_ += found.metadata.size;
  pool_.Submit(handed_out_.back().get());
  // With no threads, each file is concluded as soon as it is handed out;
  // else as soon as it is done, oldest first.
  while (!handed_out_.empty() && (pool_.threads() == 0 || handed_out_.front()->Done())) {
    if (!ConcludeOldest()) return false;
  }
  return true;
}

bool Rewriter::BeforeListing(const platform::Directory& dir) {
  // Concluded up to the last file handed out in that directory (compared by
  // identity: it may have been reached another way); every file where the
  // directory's identity is not known.
  size_t through = 0;
  for (size_t k = 0; k < handed_out_.size(); ++k) {
    const platform::Directory& in = *handed_out_[k]->place.dir;
    if (!dir.id().known || in.id() == dir.id()) through = k + 1;
  }
  while (through-- > 0) {
    if (!ConcludeOldest()) return false;
  }
  return true;
}

bool Rewriter::ConcludeOldest() {
  const std::unique_ptr<FileJob> job = std::move(handed_out_.front());
  handed_out_.pop_front();
  bytes_handed_out_ -= job->found.metadata.size;
  bool go_on = false;
  try {
    go_on = Conclude(*job, pool_.Take(job.get(), scratch_));
  } catch (...) {
    // Memory ran out on one core: the run ends as at a failure.
    DropHandedOut();
    throw;
  }
  if (!go_on) DropHandedOut();
  return go_on;
}

bool Rewriter::ConcludeAll() {
  while (!handed_out_.empty()) {
    if (!ConcludeOldest()) return false;
  }
  return true;
}

bool Rewriter::ReadATempOfTheRun(const FileOutcome& outcome) {
  const platform::FileId& id = outcome.opened;
  // With no threads no other file is worked on at the same time, and a link
  // to a waiting file's temporary file is found by the walk.
  if (!id.known || pool_.threads() == 0) return false;
  if (std::find(recent_temps_.begin(), recent_temps_.end(), id) != recent_temps_.end()) return true;
  return std::any_of(handed_out_.begin(), handed_out_.end(),
                     [&](const auto& later) { return later->TempId() == id; });
}

bool Rewriter::Conclude(FileJob& job, FileOutcome outcome) {
  if (ReadATempOfTheRun(outcome)) {
    // Opened through a link to a temporary file of the run's (or to what
    // one has become): on one core it would have been read once the files
    // before it had taken their names, and before any later one began. So
    // it is read again so.
    UndoOutcome(job, outcome);
    if (!RedoAfter([&] { return group_.CommitWaiting(); }, job, &outcome)) {
      return false;
    }
  }
  switch (group_.BeginFile(job.place, job.found)) {
    case CommitGroup::Turn::kStop:
      UndoOutcome(job, outcome);
      return false;
    case CommitGroup::Turn::kSkip:
      // Gone meanwhile: what its work left goes too.
      UndoOutcome(job, outcome);
      return true;
    case CommitGroup::Turn::kGo:
      break;
  }
  group_.ShowLine(job.place.path.shown());
  bool redone = false;  // Rewritten again for lack of space already.
  for (;;) {
    if (outcome.temp_created) {
      group_.TempCreated(outcome.temp);
      // Kept as long as a file worked on at the same time may be concluded.
      recent_temps_.push_back(outcome.temp.id);
      if (recent_temps_.size() > 2 * most_in_flight_ + 2) recent_temps_.pop_front();
    }
    switch (outcome.kind) {
      case Kind::kRewritten:
        // Counted once the file is complete: a file rewritten again after
        // running out of space counts once.
        *total_replaced_ += outcome.replaced;
        return group_.FileRewritten(std::move(outcome.file), outcome.read);
      case Kind::kNotText:
        // Left as it was; the run goes on.
        return group_.FilePassed();
      case Kind::kAttributesFailed:
        // The file's path line is all such a failure shows, and the
        // temporary file stays behind complete.
        group_.FileFailedShowingItsPath();
        return false;
      case Kind::kStopped:
        group_.Abandon();
        return false;
      case Kind::kNameTaken:
        // What stands at the temporary name may be this run's own
        // temporary file of a rewrite that waits: once that has taken its
        // name, the name is free. Anything else there is not the run's to
        // remove: the file fails.
        if (!group_.Waiting()) break;
        if (!group_.CommitWaiting()) return false;
        outcome = RewriteFile(sys_, replacer_, job, scratch_);
        continue;
      case Kind::kOutOfSpace:
        // Out of space while rewritten files wait: once they have taken
        // their names, their old files' space is free, and this file starts
        // again, once. With threads, other files (earlier ones not yet
        // renamed then, later ones) may have held the space it lacked: it
        // starts again, once, with the earlier ones renamed and the later
        // ones let go, as it would on one core. With nothing waiting on
        // one core, the failure is this file's.
        if (redone || (!group_.Waiting() && pool_.threads() == 0)) break;
        redone = true;
        if (!RedoAfter([&] { return group_.FileOutOfSpace(); }, job, &outcome)) return false;
        continue;
      case Kind::kOutOfMemory:
        // With other threads' buffers in use, they are given back, and this
        // file and the rest are done on this thread, as they would be on
        // one core. On one core it is the run's end.
        if (pool_.threads() == 0) throw std::bad_alloc();
        pool_.Stop();
        if (!RedoAfter([&] { return group_.RemoveTempInHand(); }, job, &outcome)) return false;
        continue;
      case Kind::kFailed:
        break;
    }
    group_.FileFailed(*outcome.error);
    return false;
  }
}

void Rewriter::ReportUnreachable(const platform::Path& directory, const platform::Status& why) {
  if (!ConcludeAll()) return;
  // The working directory is shown as ".".
  const std::string& shown = directory.shown().empty() ? "." : directory.shown();
  group_.DirectoryFailed(shown, FileError(why, shown));
}

bool Rewriter::FinishRun() {
  const bool concluded = ConcludeAll();
  return group_.FinishRun() && concluded;
}

void Rewriter::Undo(FileJob& job) {
  if (pool_.Withdraw(&job)) return;
  FileOutcome outcome = job.TakeOutcome();
  UndoOutcome(job, outcome);
}

void Rewriter::UndoOutcome(const FileJob& job, FileOutcome& outcome) {
  if (outcome.file.IsOpen()) (void)sys_.Close(outcome.file);
  // The run stops already, or the file is rewritten again: a temporary
  // file that cannot be removed stays, as after a crash.
  if (outcome.temp_created) (void)group_.RemoveOwnTemp(job.place.Temp(), outcome.temp.id);
}

bool Rewriter::RedoAfter(const std::function<bool()>& make_room, FileJob& job,
                         FileOutcome* outcome) {
  for (const auto& later : handed_out_) Undo(*later);
  const bool made = make_room();
  if (made) *outcome = RewriteFile(sys_, replacer_, job, scratch_);
  for (const auto& later : handed_out_) pool_.Submit(later.get());
  return made;
}

void Rewriter::DropHandedOut() {
  // The last first: no thread then begins one that is to be dropped.
  while (!handed_out_.empty()) {
    Undo(*handed_out_.back());
    handed_out_.pop_back();
  }
  bytes_handed_out_ = 0;
}
