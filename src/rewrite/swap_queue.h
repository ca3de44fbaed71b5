// Rewritten files waiting for their bytes to reach the disk before they take
// their names, while later files are rewritten.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

class SyncWorkers;
struct SyncJob;

/// The rewrites of a run that are not finished yet, oldest first: complete
/// ones, whose temporary files are being synced (by helper threads, several
/// at once) and wait to be renamed over their files, then at most one file
/// in hand, which is being rewritten or has failed. They are finished in
/// order, and everything that can be seen is as if each file were finished
/// before the next is begun: a file's console lines appear once every file
/// before it has taken its name; after a failure no later file takes its
/// name, its lines are dropped and its temporary file removed; a file is
/// read only after a waiting rewrite of the same file has taken its name.
class SwapQueue {
 public:
  /// At most `depth` complete rewrites wait at once; with 0 each is
  /// finished as it becomes complete.
  explicit SwapQueue(size_t depth);
  SwapQueue(const SwapQueue&) = delete;
  SwapQueue& operator=(const SwapQueue&) = delete;
  ~SwapQueue();

  enum class Turn {
    kGo,    ///< `path` is the file in hand now.
    kSkip,  ///< `path` is gone: it was the temporary file of a rewrite now finished.
    kStop,  ///< A rewrite before failed: the run stops.
  };

  /// Makes `path`, to be rewritten through `temp_path`, the file in hand
  /// (console lines unless `no_info`). First finishes the oldest rewrites
  /// while `depth` wait, and all of them when `path` leads to a file or a
  /// temporary file that waits, or when something stands at `temp_path`.
  /// REQUIRES: no file in hand.
  Turn Begin(const platform::Path& path, const platform::Path& temp_path, bool no_info);

  /// A console line of the file in hand: written now, or held back until
  /// every file before it has taken its name. Nothing under "/N".
  void WriteLine(const std::string& line);

  /// The temporary file of the file in hand exists now: should a file
  /// before it fail, it is removed.
  void TempCreated();

  /// The file in hand is rewritten and has its attributes; `temp`, its open
  /// temporary file, is to be synced, closed and renamed over it. Returns
  /// false when it is finished at once (depth 0) and that failed.
  bool Complete(platform::File temp);

  /// Finishes every rewrite, in order; a file in hand counts as failed
  /// already, with the lines it has. Returns false when one failed.
  bool Finish();

 private:
  struct Rewrite {
    platform::Path path;
    platform::Path temp_path;
    bool no_info = false;
    platform::FileId input_id;
    platform::FileId temp_id;
    bool temp_created = false;
    std::vector<std::string> held;  // Lines waiting for the files before.
    std::unique_ptr<SyncJob> job;   // Set once complete: the sync.
  };

  bool FinishOldest();
  bool FinishWaiting();
  void Write(Rewrite& rewrite, const std::string& line);
  void Abandon();

  size_t depth_;
  std::deque<Rewrite> rewrites_;
  size_t waiting_ = 0;  // Complete rewrites in rewrites_.
  // Destroyed first, so that no sync is running on a file being closed.
  std::unique_ptr<SyncWorkers> workers_;
};
