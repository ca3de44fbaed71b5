// The rewriting of a run's files, each through a temporary file beside it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "platform/platform.h"
#include "platform/system.h"
#include "rewrite/commit_group.h"
#include "rewrite/file_job.h"
#include "rewrite/worker_pool.h"
#include "text/replacer.h"

/// Everything the files of one run are rewritten with: the word pairs, the
/// threads, and the group of rewrites that wait to be made durable and take
/// their names. Created once a run, before its first file; FinishRun ends it.
///
/// Whole files are spread over every usable core: the walk hands each file
/// out (ProcessFile) as a FileJob, some thread of the WorkerPool does all of
/// its work (RewriteFile: open, read, the pairs, NAME.tmp, its attributes,
/// its write-back), and the walk's thread, in the walk's order, turns each
/// outcome into what the run does and says (Conclude): the console lines,
/// the group's flush, the checks before the rename and the rename. So
/// everything that can be seen is as if each file were finished before the
/// next was begun, whatever the number of threads and their timing: a file
/// after one that fails, or after a request to stop, never takes its name,
/// and its temporary file is removed where it is still the run's. A file is
/// handed out only once nothing handed out or waiting leads to it (the same
/// file again, a link to it, or a temporary file of the run's): else every
/// file before it takes its name first, as on one core. At most
/// `most_in_flight_` files, and 64 MB of them past the oldest, are handed out
/// and not yet concluded.
class Rewriter {
 public:
  /// Rewrites through `replacer`, adding the replacements to
  /// `*total_replaced`, with console lines unless `no_info`; the rewrites
  /// take their names through `sys` within `limits`.
  Rewriter(const Replacer& replacer, bool no_info, int64_t* total_replaced, System& sys,
           const CommitGroup::Limits& limits);
  /// The same, within CommitGroup::RunLimits(sys).
  Rewriter(const Replacer& replacer, bool no_info, int64_t* total_replaced, System& sys)
      : Rewriter(replacer, no_info, total_replaced, sys, CommitGroup::RunLimits(sys)) {}
  Rewriter(const Rewriter&) = delete;
  Rewriter& operator=(const Rewriter&) = delete;
  ~Rewriter();

  /// The threads that work on files beside the walk's own.
  size_t threads() const { return pool_.threads(); }

  /// Hands out the file at `place` (where the walk found `info`), to be
  /// rewritten: every line through the word pairs into place.Temp(), which
  /// takes the file's attributes and, once its bytes are on stable storage,
  /// the file's place in one step. Every call is made in the directory the
  /// file was found in. Its console lines come in its turn: its path, and
  /// on an open, read or write error (a failed flush included), or when
  /// something the run did not make stands at the temporary name (it
  /// stays), two lines that describe it. A file that runs out of space
  /// while others wait is rewritten again once they have taken their names.
  /// Returns false when a file could not be rewritten, or when a request to
  /// stop came (then no file takes its name any more, and the files not
  /// renamed leave no trace): the run stops. The file may still be worked
  /// on, or wait, when this returns true.
  bool ProcessFile(const Place& place, const platform::EntryInfo& info);

  /// The walk is about to list `dir`: every file handed out in it is
  /// concluded first, so that a temporary file of the run's that the list
  /// may show is one the group knows. Returns false when the run stops.
  bool BeforeListing(const platform::Directory& dir);

  /// Reports that the directory `directory` cannot be walked, which `why`
  /// tells, as a file that cannot be opened (its path, then two lines that
  /// describe the error), once every file before it has taken its name. The
  /// run stops.
  void ReportUnreachable(const platform::Path& directory, const platform::Status& why);

  /// Finishes the run, after the last file or a failure: see
  /// CommitGroup::FinishRun. Returns false when a file could not be rewritten.
  bool FinishRun();

 private:
  // True when `place`, found as `id`, is, or may lead to, a file handed out
  // and not concluded.
  bool LeadsToHandedOut(const Place& place, const platform::FileId& id) const;
  // Concludes the oldest file handed out; false when the run stops.
  bool ConcludeOldest();
  // Concludes every file handed out.
  bool ConcludeAll();
  // True when the file of `outcome` was opened as a temporary file this
  // run made, for a file concluded lately or one handed out after it.
  bool ReadATempOfTheRun(const FileOutcome& outcome);
  // Turns what came of `job` into what the run does and says: the one place
  // where that is decided. False when the run stops.
  bool Conclude(FileJob& job, FileOutcome outcome);
  // Undoes the work on every file handed out after `job` (what they hold
  // may be what `job` lacked), runs `make_room`, and when that succeeds
  // rewrites `job` again into `*outcome`; then the later files are queued
  // again, in order. Returns what `make_room` returned.
  bool RedoAfter(const std::function<bool()>& make_room, FileJob& job, FileOutcome* outcome);
  // The run stops: every file handed out leaves no trace.
  void DropHandedOut();
  // Waits until `job` is done or taken out of the queue, and undoes what
  // its work left: its temporary file is closed and removed where it is
  // still the run's.
  void Undo(FileJob& job);
  // Undoes what the work on `job`, which gave `outcome`, left.
  void UndoOutcome(const FileJob& job, FileOutcome& outcome);

  System& sys_;
  const Replacer& replacer_;
  int64_t* const total_replaced_;
  CommitGroup group_;
  FileScratch scratch_;  // The walk's thread's own.
  size_t most_in_flight_;
  WorkerPool pool_;
  // Handed out and not concluded, in the walk's order, and the bytes the
  // walk found them to hold.
  std::deque<std::unique_ptr<FileJob>> handed_out_;
  uint64_t bytes_handed_out_ = 0;
  // The temporary files of the files concluded last, as many as may have
  // been worked on at the same time as one still to be concluded.
  std::deque<platform::FileId> recent_temps_;
};
