#include "rewrite/commit_group.h"

#include <algorithm>
#include <chrono>

#include "rewrite/file_error.h"

namespace {

// True when a CheckEntry (or a removal after it) found that nothing of the
// run's stands at the name: something else does, or nothing.
bool NotOurs(const platform::Status& status) {
  return status.cause() == FileError::Cause::kSharingViolation ||
         status.cause() == FileError::Cause::kNotFound;
}

}  // namespace

CommitGroup::Limits CommitGroup::RunLimits(System& sys) {
  return {256, sys.MostWaiting(), uint64_t{64} << 20, std::chrono::milliseconds(200)};
}

CommitGroup::CommitGroup(System& sys, const Limits& limits, bool no_info)
    : sys_(sys), limits_(limits), no_info_(no_info) {}

CommitGroup::Turn CommitGroup::MakeWayFor(const Place& place, platform::EntryInfo* info) {
  if (sys_.StopRequested() != 0) {
    Abandon();
    return Turn::kStop;
  }
  if (Waiting() && LeadsToWaiting(info->metadata.id)) {
    if (!CommitWaiting()) return Turn::kStop;
    *info = sys_.Inspect(*place.dir, place.name, platform::EntryKind::kFile);
    if (info->kind != platform::EntryKind::kFile) return Turn::kSkip;
  }
  return Turn::kGo;
}

CommitGroup::Turn CommitGroup::BeginFile(const Place& place, const platform::EntryInfo& info) {
  // A request to stop is taken up by the commit, or else by MakeWayFor.
  if (Waiting() && DueByTime() && !CommitWaiting()) return Turn::kStop;
  platform::EntryInfo found = info;
  if (const Turn turn = MakeWayFor(place, &found); turn != Turn::kGo) return turn;
  Pending rewrite;
  rewrite.place = place;
  rewrite.temp_place = place.Temp();
  rewrite.input_id = found.metadata.id;
  pending_.push_back(std::move(rewrite));
  return Turn::kGo;
}

void CommitGroup::ShowLine(std::string line) { Write(pending_.back(), std::move(line)); }

void CommitGroup::TempCreated(const platform::FileMetadata& temp) {
  Pending& rewrite = pending_.back();
  rewrite.temp_created = true;
  rewrite.temp = temp;
}

bool CommitGroup::CommitWaiting() {
  if (!Waiting()) return true;
  if (sys_.StopRequested() != 0) {
    Abandon();
    return false;
  }
  // A file whose ACL was not looked at relies on its directory having had no
  // default ACL when last asked: each such directory is asked again, once,
  // so that an ACL inherited from a default ACL set since is removed, and
  // the removal is flushed with the file.
  std::vector<const platform::Directory*> asked;
  for (size_t i = 0; i < waiting_; ++i) {
    Pending& rewrite = pending_[i];
    if (rewrite.passed || !rewrite.file.ReliesOnDirectory()) continue;
    const platform::Directory* dir = rewrite.place.dir.get();
    const bool ask = std::find(asked.begin(), asked.end(), dir) == asked.end();
    if (ask) asked.push_back(dir);
    rewrite.attributes_failed = !sys_.ConfirmNoInheritedAcl(rewrite.file, *dir, ask).ok();
  }
  FlushWaiting();
  while (Waiting()) {
    if (sys_.StopRequested() != 0) {
      Abandon();
      return false;
    }
    Pending& rewrite = pending_.front();
    if (rewrite.passed) {
      OldestDone();
      continue;
    }
    platform::Status written = rewrite.flushed;
    // Closed whatever the flush gave: a failed flush is never tried again.
    const platform::Status closed = sys_.Close(rewrite.file);
    if (written.ok()) written = closed;
    if (!written.ok()) {
      Report(rewrite, FileError(written, FullPathForMessage(sys_, rewrite.temp_place.path)));
      AbandonAllButOldest();
      return false;
    }
    if (rewrite.attributes_failed) {
      // As when the permission step fails: the file's path line is all it
      // shows, and the complete temporary file stays beside the file.
      AbandonAllButOldest();
      return false;
    }
    if (const platform::Status mine = sys_.CheckEntry(rewrite.temp_place, rewrite.temp.id);
        !mine.ok()) {
      // Another program put something else at the temporary name, or took
      // the file away: what is there is not this run's to install or to
      // remove. An entry that cannot be examined fails the file as it is.
      const bool foreign = NotOurs(mine);
      if (foreign) rewrite.temp_created = false;
      Report(rewrite, foreign ? FileError(FileError::Cause::kSharingViolation, 0,
                                          rewrite.temp_place.path.shown())
                              : FileError(mine, rewrite.temp_place.path.shown()));
      AbandonAllButOldest();
      return false;
    }
    if (const platform::Status as_read = StillAsRead(rewrite); !as_read.ok()) {
      // Another program wrote the file since it was read (or it cannot be
      // looked at to tell): its content is kept, and the rewrite of what it
      // was is dropped.
      Report(rewrite, FileError(as_read, rewrite.place.path.shown()));
      (void)RemoveTemp(rewrite);
      AbandonAllButOldest();
      return false;
    }
    if (!sys_.ReplaceFile(rewrite.temp_place, rewrite.place).ok()) {
      // A failed swap prints nothing more: the file's path line is all it
      // shows, and the complete temporary file stays beside the file.
      AbandonAllButOldest();
      return false;
    }
    Renamed(rewrite);
  }
  waiting_dirs_ = 0;
  waiting_bytes_ = 0;
  // The directories that received a rename and are not held for the run's
  // last flush: synced now, so that the renames are on the disk as surely
  // as by that flush.
  const auto unheld = std::move(flush_now_);
  flush_now_.clear();
  for (const RenamedInto& renamed : unheld) {
    const platform::Status flushed = SyncRenames(renamed);
    if (!flushed.ok()) {
      ReportNow(FileError(flushed, FullPathForMessage(sys_, renamed.dir->path())));
      Abandon();
      return false;
    }
  }
  return true;
}

void CommitGroup::FlushWaiting() {
  std::vector<uint64_t> devices;
  for (size_t i = 0; i < waiting_; ++i) {
    const Pending& rewrite = pending_[i];
    const uint64_t device = rewrite.temp.id.device;
    if (!rewrite.passed && std::find(devices.begin(), devices.end(), device) == devices.end()) {
      devices.push_back(device);
    }
  }
  for (const uint64_t device : devices) {
    std::vector<Pending*> files;
    for (size_t i = 0; i < waiting_; ++i) {
      Pending& rewrite = pending_[i];
      if (!rewrite.passed && rewrite.temp.id.device == device) files.push_back(&rewrite);
    }
    switch (MethodOn(device, files.front()->file)) {
      case platform::FlushMethod::kWrittenThenOne:
        WriteOutThenSyncOne(files);
        break;
      case platform::FlushMethod::kFileSystem:
        SyncFileSystemThenAsk(files);
        break;
      case platform::FlushMethod::kEachFile:
        SyncEach(files);
        break;
    }
  }
}

void CommitGroup::SyncEach(const std::vector<Pending*>& files) {
  std::vector<platform::File*> open;
  for (Pending* rewrite : files) open.push_back(&rewrite->file);
  std::vector<platform::Status> statuses(files.size());
  sys_.SyncFiles(open, statuses);
  for (size_t i = 0; i < files.size(); ++i) files[i]->flushed = statuses[i];
}

void CommitGroup::WriteOutThenSyncOne(const std::vector<Pending*>& files) {
  Pending* last = nullptr;
  for (Pending* rewrite : files) {
    rewrite->flushed = sys_.WaitWritten(rewrite->file);
    if (rewrite->flushed.ok()) last = rewrite;
  }
  if (last == nullptr) return;
  const platform::Status synced = sys_.SyncWithMetadata(last->file);
  if (synced.ok()) return;
  // The sync does not say whose failure it is: each other file is synced on
  // its own to find out. The failed one is never tried again.
  last->flushed = synced;
  for (Pending* rewrite : files) {
    if (rewrite != last && rewrite->flushed.ok()) rewrite->flushed = sys_.Sync(rewrite->file);
  }
}

void CommitGroup::SyncFileSystemThenAsk(const std::vector<Pending*>& files) {
  const platform::Status flushed = sys_.SyncFileSystem(files.front()->file);
  for (Pending* rewrite : files) {
    rewrite->flushed = sys_.WaitWritten(rewrite->file);
    // The flush does not say whose failure it is: each file is synced on its
    // own to find out.
    if (rewrite->flushed.ok() && !flushed.ok()) rewrite->flushed = sys_.Sync(rewrite->file);
  }
}

platform::Status CommitGroup::SyncRenames(const RenamedInto& renamed) {
  return renamed.method == platform::FlushMethod::kFileSystem ? sys_.SyncFileSystemOf(*renamed.dir)
                                                              : sys_.SyncDirectory(*renamed.dir);
}

platform::FlushMethod CommitGroup::MethodOn(uint64_t device, const platform::File& file) {
  for (const auto& [known, method] : methods_) {
    if (known == device) return method;
  }
  const platform::FlushMethod method = sys_.FlushMethodOf(file);
  methods_.emplace_back(device, method);
  return method;
}

bool CommitGroup::FileOutOfSpace() {
  if (!RemoveTempInHand()) return false;
  return CommitWaiting();
}

bool CommitGroup::RemoveTempInHand() {
  Pending& in_hand = pending_.back();
  const platform::Status removed = RemoveTemp(in_hand);
  if (removed.ok()) return true;
  FileFailed(FileError(removed, in_hand.temp_place.path.shown()));
  return false;
}

bool CommitGroup::FileRewritten(platform::File temp, const platform::FileMetadata& read) {
  Pending& rewrite = pending_.back();
  rewrite.file = std::move(temp);
  rewrite.read = read;
  if (waiting_ == 0) first_waited_ = sys_.Now();
  // The files of a directory come one after another, so a directory that
  // differs from the last one's is one more descriptor.
  if (waiting_ == 0 || pending_[waiting_ - 1].place.dir != rewrite.place.dir) ++waiting_dirs_;
  ++waiting_;
  NoteWaiting(rewrite.input_id, true);
  NoteWaiting(rewrite.temp.id, true);
  waiting_bytes_ += read.size;
  const size_t descriptors = waiting_ + waiting_dirs_ + renamed_into_.size();
  if (waiting_ >= limits_.files || descriptors >= limits_.descriptors ||
      waiting_bytes_ >= limits_.bytes || DueByTime()) {
    return CommitWaiting();
  }
  return true;
}

bool CommitGroup::FilePassed() {
  if (!RemoveTempInHand()) return false;
  Pending& in_hand = pending_.back();
  // With nothing before it, its lines are out and it is done.
  if (pending_.size() == 1) {
    pending_.pop_back();
    return true;
  }
  // Else it waits, holding nothing, so that its lines come in their turn.
  in_hand.passed = true;
  in_hand.temp = {};
  if (waiting_ == 0) first_waited_ = sys_.Now();
  ++waiting_;
  NoteWaiting(in_hand.input_id, true);
  return true;
}

void CommitGroup::FileFailed(const FileError& error) {
  if (!CommitWaiting()) return;
  Report(pending_.front(), error);
  AbandonAllButOldest();
}

void CommitGroup::FileFailedShowingItsPath() {
  if (!CommitWaiting()) return;
  AbandonAllButOldest();
}

void CommitGroup::DirectoryFailed(const std::string& shown, const FileError& error) {
  if (sys_.StopRequested() != 0) {
    Abandon();
    return;
  }
  if (!CommitWaiting()) return;
  WriteNow(shown);
  ReportNow(error);
  failed_ = true;
}

bool CommitGroup::FinishRun() {
  bool ok = !failed_ && CommitWaiting();
  // A file in hand failed already (memory ran out in it); its lines are out.
  pending_.clear();
  for (const RenamedInto& renamed : renamed_into_) {
    const platform::Status flushed = SyncRenames(renamed);
    if (!flushed.ok() && ok) {
      ReportNow(FileError(flushed, FullPathForMessage(sys_, renamed.dir->path())));
      ok = false;
    }
  }
  renamed_into_.clear();
  return ok;
}

bool CommitGroup::DueByTime() { return sys_.Now() - first_waited_ >= limits_.wait; }

bool CommitGroup::LeadsToWaiting(const platform::FileId& id) const {
  return id.known && waiting_ids_.count({id.device, id.inode}) > 0;
}

void CommitGroup::NoteWaiting(const platform::FileId& id, bool waits) {
  if (!id.known) return;
  if (waits) {
    waiting_ids_.insert({id.device, id.inode});
  } else if (const auto at = waiting_ids_.find({id.device, id.inode}); at != waiting_ids_.end()) {
    waiting_ids_.erase(at);
  }
}

platform::Status CommitGroup::StillAsRead(const Pending& rewrite) {
  platform::FileMetadata now;
  const platform::Status looked = sys_.MetadataOf(rewrite.place, &now);
  if (looked.ok() && now.Unchanged(rewrite.read)) return {};
  // Changed, or gone: another program's doing.
  if (looked.ok() || looked.cause() == FileError::Cause::kNotFound) {
    return {FileError::Cause::kSharingViolation, 0};
  }
  return looked;
}

namespace {

// Notes in `synced` that `dir`, on `device`, received a rename, where
// `synced` has room for it already: when it holds `dir`, or, where the flush
// method puts every rename of the file system on the disk with one sync (all
// but kEachFile), any directory of `device`, which `dir` then takes the
// place of. False when `dir` needs a place of its own.
bool NoteRenamedInto(std::vector<CommitGroup::RenamedInto>& synced, uint64_t device,
                     const std::shared_ptr<platform::Directory>& dir) {
  for (CommitGroup::RenamedInto& noted : synced) {
    if (noted.device != device) continue;
    const bool one_for_all = noted.method != platform::FlushMethod::kEachFile;
    if (one_for_all) noted.dir = dir;
    if (one_for_all || noted.dir == dir) return true;
  }
  return false;
}

}  // namespace

void CommitGroup::Renamed(const Pending& rewrite) {
  const uint64_t device = rewrite.temp.id.device;
  const std::shared_ptr<platform::Directory>& dir = rewrite.place.dir;
  // A directory held for the last flush is a descriptor of the group's: up
  // to a quarter of them are held; past that, and with none to spare (a low
  // limit on open files), the directory is synced once this group has its
  // names instead.
  if (!NoteRenamedInto(renamed_into_, device, dir)) {
    const RenamedInto renamed{device, MethodOn(device, rewrite.file), dir};
    if (renamed_into_.size() + 1 < std::max<size_t>(limits_.descriptors / 4, 1)) {
      renamed_into_.push_back(renamed);
    } else if (!NoteRenamedInto(flush_now_, device, dir)) {
      flush_now_.push_back(renamed);
    }
  }
  OldestDone();
}

void CommitGroup::OldestDone() {
  NoteWaiting(pending_.front().input_id, false);
  NoteWaiting(pending_.front().temp.id, false);
  pending_.pop_front();
  --waiting_;
  if (!pending_.empty()) {
    Pending& next = pending_.front();
    for (const std::string& line : next.lines) sys_.WriteConsoleLine(line);
    next.lines.clear();
  }
}

void CommitGroup::Write(Pending& rewrite, std::string line) {
  if (no_info_) return;
  if (&rewrite == &pending_.front()) {
    sys_.WriteConsoleLine(line);
  } else {
    rewrite.lines.push_back(std::move(line));
  }
}

void CommitGroup::WriteNow(std::string_view line) {
  if (!no_info_) sys_.WriteConsoleLine(line);
}

void CommitGroup::Report(Pending& rewrite, const FileError& error) {
  Write(rewrite, "Error processing file");
  Write(rewrite, "-> " + error.Describe());
}

void CommitGroup::ReportNow(const FileError& error) {
  WriteNow("Error processing file");
  WriteNow("-> " + error.Describe());
}

void CommitGroup::Abandon() { AbandonFrom(0); }

void CommitGroup::AbandonAllButOldest() {
  // The oldest failed and stays as it is; the later ones leave no trace.
  AbandonFrom(1);
}

void CommitGroup::AbandonFrom(size_t first) {
  for (size_t i = first; i < pending_.size(); ++i) {
    Pending& rewrite = pending_[i];
    if (i < waiting_ && !rewrite.passed) (void)sys_.Close(rewrite.file);
    // The run stops already, with its failure reported or by a request: a
    // temporary file that cannot be removed stays, as after a crash.
    (void)RemoveTemp(rewrite);
  }
  pending_.clear();
  waiting_ids_.clear();
  waiting_ = 0;
  waiting_dirs_ = 0;
  waiting_bytes_ = 0;
  failed_ = true;
}

platform::Status CommitGroup::RemoveOwnTemp(const Place& temp, const platform::FileId& id) {
  platform::Status status = sys_.CheckEntry(temp, id);
  if (status.ok()) status = sys_.RemoveFile(temp);
  // What another program put at the name stays; what is gone is gone.
  return status.ok() || NotOurs(status) ? platform::Status() : status;
}

platform::Status CommitGroup::RemoveTemp(Pending& rewrite) {
  if (!rewrite.temp_created) return {};
  const platform::Status status = RemoveOwnTemp(rewrite.temp_place, rewrite.temp.id);
  if (status.ok()) rewrite.temp_created = false;
  return status;
}
