// The rewriting of a run's files, each through a temporary file beside it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "platform/platform.h"
#include "rewrite/swap_group.h"
#include "rewrite/system.h"
#include "rewrite/text_file.h"
#include "rewrite/text_thread.h"
#include "text/replacer.h"

/// Everything the files of one run are rewritten with: the word pairs (whose
/// Replacer keeps what it works in from file to file), the buffers, and the
/// group of rewrites that wait to be made durable and take their names.
/// Created once a run, before its first file; FinishRun ends it.
///
/// With more than one core, the text work runs on a second thread
/// (TextThread): the file the walk names next is read and put through the
/// pairs while this one is written out, and a file is read on this thread
/// never. What a file read ahead gave is used only when the walk, looking
/// at the name once the file before is complete, finds the very file that
/// was opened, and no waiting file leads to it. Then its bytes are those it
/// would be read with now: this run writes only to new temporary files,
/// and a rename changes what a name leads to, which the identity shows.
/// Another program's save in between is seen as it always is, at the
/// rename. Everything else (the order of the console lines, of the
/// creates, the flushes and the renames, and what a failure or a request
/// to stop leaves) stays as on one thread.
class Rewriter {
 public:
  /// Rewrites through `replacer`, adding the replacements to
  /// `*total_replaced`, with console lines unless `no_info`; the rewrites
  /// take their names through `sys` within `limits`.
  Rewriter(const Replacer& replacer, bool no_info, int64_t* total_replaced, System& sys,
           const SwapGroup::Limits& limits);
  /// The same, within SwapGroup::RunLimits(sys).
  Rewriter(const Replacer& replacer, bool no_info, int64_t* total_replaced, System& sys)
      : Rewriter(replacer, no_info, total_replaced, sys, SwapGroup::RunLimits(sys)) {}
  Rewriter(const Rewriter&) = delete;
  Rewriter& operator=(const Rewriter&) = delete;

  /// Rewrites the file at `place` (where the walk found `info`): every line
  /// through the word pairs into place.Temp(), which takes the file's
  /// attributes and, once its bytes are on stable storage, the file's place
  /// in one step. Every call is made in the directory the file was found in.
  /// Names the file (its shown form) on the console first, and on an open,
  /// read or write error (a failed flush included), or when something the
  /// run did not make stands at the temporary name (it stays), adds two
  /// lines that describe it. A file that runs out of space while others wait is
  /// rewritten again once they have taken their names. Returns false when
  /// the file, or one before it, could not be rewritten, or when a request
  /// to stop came (then no file takes its name any more, and the files not
  /// renamed leave no trace): the run stops. The file may still wait when
  /// this returns true: see SwapGroup.
  /// `upcoming` are the files the walk will most likely name next, in
  /// order, some of which may be read ahead.
  bool ProcessFile(const Place& place, const platform::EntryInfo& info,
                   std::span<const Place> upcoming = {});

  /// Reports that the directory `directory` cannot be opened, which `why`
  /// tells (its path too long for the system, or too many files open), as
  /// a file that cannot be opened (its path, then two lines that describe
  /// the error), once the waiting files have taken their names. Returns
  /// false: the run stops.
  bool Unreachable(const platform::Path& directory, const platform::Status& why);

  /// Finishes the run, after the last file or a failure: see
  /// SwapGroup::FinishRun. Returns false when a file could not be rewritten.
  bool FinishRun();

 private:
  bool Rewrite(const Place& place);
  bool RewriteAhead(const Place& place, TextThread::Job* ready, std::span<const Place> upcoming);
  // Runs `read`, which reads the first block of the file in hand, and then
  // CreateTemp: a file found not to be text in its first block (or stopped
  // in it) never has a temporary file, so that nothing is written for it and
  // nothing is left to remove. Returns what CreateTemp returns; raises what
  // `read` raises.
  bool ReadThenCreateTemp(const std::function<void()>& read, const Place& temp_place,
                          std::optional<TextWriter>* temp);
  // Creates the temporary file of the file in hand in `*temp`, once the
  // waiting file that stands at its name (if any) has taken its own name;
  // false when that failed. Raises FileError (kExists when something else
  // stands there).
  bool CreateTemp(const Place& temp_place, std::optional<TextWriter>* temp);
  // Ends the rewrite of the file in hand, whose lines, with `replaced`
  // replacements, are all in `temp`: gives it the attributes of `input` and
  // hands it to the group.
  bool HandToGroup(TextReader& input, TextWriter& temp, int64_t replaced);
  // The file read ahead when it is the one at `place`, found as `info`, and
  // may be used (see the class comment); null otherwise. Releases the files
  // read ahead before it, which the walk passed over.
  TextThread::Job* TakeReadAhead(const Place& place, const platform::EntryInfo& info);
  // Lets go of every file read ahead.
  void ReleaseAhead();

  System& sys_;
  const Replacer& replacer_;
  int64_t* const total_replaced_;
  TextBuffers buffers_;
  Replacer::Work work_;  // With one core: what the lines are rewritten in.
  SwapGroup group_;
  std::unique_ptr<TextThread> ahead_;  // With more than one core.
  // The files started ahead of the one in hand, in the walk's order: at
  // most most_ahead_, topped up in batches.
  std::deque<TextThread::Job*> ahead_jobs_;
  size_t most_ahead_ = 0;
};
