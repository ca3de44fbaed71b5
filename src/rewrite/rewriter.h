// The rewriting of a run's files, each through a temporary file beside it.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "rewrite/disk.h"
#include "rewrite/swap_group.h"
#include "rewrite/text_file.h"
#include "text/replacer.h"

/// Everything the files of one run are rewritten with: the word pairs (whose
/// Replacer keeps what it works in from file to file), the buffers, and the
/// group of rewrites that wait to be made durable and take their names.
/// Created once a run, before its first file; Finish ends it.
class Rewriter {
 public:
  /// Rewrites through `replacer`, adding the replacements to
  /// `*total_replaced`, with console lines unless `no_info`; the rewrites
  /// take their names through `disk`.
  Rewriter(const Replacer& replacer, bool no_info, int64_t* total_replaced, Disk& disk,
           SwapGroup::Limits limits = SwapGroup::RunLimits());
  Rewriter(const Rewriter&) = delete;
  Rewriter& operator=(const Rewriter&) = delete;

  /// Rewrites `path` (where the walk found `info`): every line through the
  /// word pairs into path + ".tmp", which takes the file's attributes and,
  /// once its bytes are on stable storage, the file's place in one step.
  /// Names the file (its shown form) on the console first, and on an open,
  /// read or write error (a failed flush included) adds two lines that
  /// describe it. A file that runs out of space while others wait is
  /// rewritten again once they have taken their names. Returns false when
  /// the file, or one before it, could not be rewritten, or when a request
  /// to stop came (then no file takes its name any more, and the files not
  /// renamed leave no trace): the run stops. The file may still wait when
  /// this returns true: see SwapGroup.
  bool ProcessFile(const platform::Path& path, const platform::EntryInfo& info);

  /// Reports that the directory `directory` cannot be reached because its
  /// path is too long for the system, as a file that cannot be opened (its
  /// path, then two lines with the bad-path cause), once the waiting files
  /// have taken their names. Returns false: the run stops.
  bool Unreachable(const platform::Path& directory);

  /// Finishes the run, after the last file or a failure: see
  /// SwapGroup::Finish. Returns false when a file could not be rewritten.
  bool Finish() { return group_.Finish(); }

 private:
  bool Rewrite(const platform::Path& path, const platform::Path& temp_path);

  const Replacer& replacer_;
  int64_t* const total_replaced_;
  TextBuffers buffers_;
  SwapGroup group_;
};
