// Threads that rewrite whole files, each taking the next file handed out.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <thread>
#include <vector>

#include "platform/system.h"
#include "rewrite/file_job.h"
#include "rewrite/mutex.h"
#include "text/replacer.h"

/// A queue of files, in the order they were handed out, and the threads
/// that work on them (RewriteFile), each taking the earliest file not begun
/// and doing all of its work. The thread that hands the files out works
/// too, whenever it would otherwise wait (Take). With no threads every file
/// is worked on by the thread that takes its outcome, in its turn.
class WorkerPool {
 public:
  /// Starts up to `threads` threads (fewer where the system will not start
  /// more, or their buffers cannot be had), rewriting through `sys` and
  /// `replacer`.
  WorkerPool(System& sys, const Replacer& replacer, size_t threads);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  /// Stops the threads once their files are done; files not begun stay so.
  ~WorkerPool();

  /// The threads working.
  size_t threads() const { return threads_.size(); }

  /// Queues `job`, to be worked on after every job queued before it.
  void Submit(FileJob* job) LEXSWAP_EXCLUDES(mutex_);

  /// Takes `job` out of the queue if no thread has begun it: true then.
  bool Withdraw(FileJob* job) LEXSWAP_EXCLUDES(mutex_);

  /// Waits until `job` is done and takes its outcome; while it waits, works
  /// on the files not begun, earliest first, in `scratch`.
  FileOutcome Take(FileJob* job, FileScratch& scratch) LEXSWAP_EXCLUDES(mutex_);

  /// Stops the threads once the files they work on are done; every file
  /// queued is then worked on by Take.
  void Stop() LEXSWAP_EXCLUDES(mutex_);

 private:
  void Run(FileScratch& scratch) LEXSWAP_EXCLUDES(mutex_);
  // The earliest job not begun, taken from the queue; null when none is.
  FileJob* Next() LEXSWAP_EXCLUDES(mutex_);

  System& sys_;
  const Replacer& replacer_;
  Mutex mutex_;
  std::condition_variable wakes_;
  std::deque<FileJob*> queue_ LEXSWAP_GUARDED_BY(mutex_);
  bool quit_ LEXSWAP_GUARDED_BY(mutex_) = false;
  std::vector<std::thread> threads_;  // Started and joined by the owner alone.
};
