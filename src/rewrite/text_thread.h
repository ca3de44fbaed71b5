// Reading files and putting their lines through the word pairs on a thread of
// its own, while the caller writes out, flushes and renames earlier files.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "rewrite/mutex.h"
#include "rewrite/system.h"
#include "rewrite/text_file.h"
#include "text/replacer.h"

/// The thread that does the text work of a run on two cores: it reads every
/// file (the one in hand and those read ahead) and puts its lines through a
/// Replacer, one file after another in the order they are started, into
/// blocks of output that the caller takes in order and writes out. The text
/// work of some files and the writing of earlier ones then run at the same
/// time.
///
/// Memory is bounded: at most most_files() files are held at once, each
/// with its own TextBuffers (64 KB of them read into), and at most
/// most_files() + 2 output blocks of TextBuffers::kWriteCapacity exist; the
/// thread waits for the caller to take blocks when all are full, so a long
/// file is streamed.
///
/// Each side waits asleep, never spinning, and is woken in batches: the
/// caller once the thread has made half as many files or blocks as it may
/// hold, the thread once half the blocks are free again, or either as soon
/// as the other side waits too. A run of small files then costs a fraction
/// of a wake-up per file, whichever side is the quicker.
///
/// One caller thread uses it, and always waits on (Opened, NextBlock) the
/// earliest file it holds: the thread makes the files in the order they
/// were started, so blocks of an earlier file not taken could leave both
/// sides waiting.
class TextThread {
 public:
  /// One file started; owned by the TextThread until Release.
  class Job;

  /// Reads through `sys` and puts the lines through `replacer`, holding at
  /// most `most_files` files (at least 2) at once.
  TextThread(System& sys, const Replacer& replacer, size_t most_files = 2);
  TextThread(const TextThread&) = delete;
  TextThread& operator=(const TextThread&) = delete;
  /// Stops the thread; the files still held are released.
  ~TextThread();

  /// The most files held at once.
  size_t most_files() const { return most_files_; }

  /// Starts the file at `place`: it is opened and read once the files
  /// started before it are read. REQUIRES: fewer than most_files() files
  /// held.
  Job* Start(const Place& place);

  /// Starts each file of `places` in turn, as Start does, appending the
  /// jobs to `*jobs`; the thread is woken once for all of them.
  void StartEach(std::span<const Place> places, std::deque<Job*>* jobs);

  /// The place `job` was started with.
  static const Place& PlaceOf(const Job* job);

  /// Waits until `job`'s file is opened, and returns it open for reading,
  /// or null when it could not be.
  TextReader* TryOpened(Job* job);

  /// Waits until `job`'s file is opened, and returns it; raises what the
  /// open raised. The reader is the caller's once NextBlock has returned false.
  TextReader& Opened(Job* job);

  /// Waits for `job`'s next block of output and points `block` at it (valid
  /// until the next call of NextBlock or Release, for any file); false at
  /// the end of the file. Raises what the
  /// reading or the replacing raised, once the blocks before are taken.
  bool NextBlock(Job* job, std::string_view* block);

  /// The number of replacements in `job`'s file. REQUIRES: NextBlock has
  /// returned false.
  static int64_t Replaced(const Job* job);

  /// Stops working on `job` if it is not done, and frees it; null is
  /// passed over.
  void Release(Job* job);

 private:
  class BlockSink;
  struct Block {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
  };
  struct Cancelled {};

  void Run();
  // The caller's wait, under `lock`, until `need()`: woken once the thread
  // has made a batch of files or blocks, or waits itself.
  template <class Need>
  void CallerWaits(MutexLock& lock, Need need) LEXSWAP_REQUIRES(mutex_);
  // The thread's wait, under `lock`, until `need()` and `batch()` (or the
  // caller waits too).
  template <class Need, class Batch>
  void ThreadWaits(MutexLock& lock, Need need, Batch batch) LEXSWAP_REQUIRES(mutex_);
  // Under the lock, on the thread: it has opened a file (`step` false), or
  // made a block or finished a file (true); `urgent` wakes a waiting caller
  // at once.
  void ThreadMoved(bool step, bool urgent = false) LEXSWAP_REQUIRES(mutex_);
  // Under the lock, on the caller's thread: wakes the thread if it waits
  // and `wake`.
  void CallerMoved(bool wake) LEXSWAP_REQUIRES(mutex_);
  void Work(Job* job);
  // Under lock_: a free output block, once there is one; raises Cancelled
  // when `job` is released meanwhile.
  std::unique_ptr<char[]> TakeBlock(Job* job, MutexLock& lock) LEXSWAP_REQUIRES(mutex_);
  void Produced(Job* job, Block block) LEXSWAP_EXCLUDES(mutex_);
  Job* StartLocked(const Place& place) LEXSWAP_REQUIRES(mutex_);

  System& sys_;
  const Replacer& replacer_;
  Replacer::Work work_;  // The thread's alone.
  const size_t most_files_;
  const size_t most_blocks_;
  const size_t batch_;  // Files or blocks the thread makes before a wake-up.
  Mutex mutex_;
  // The Job fields that say so are under mutex_ too.
  std::condition_variable caller_wakes_;
  std::condition_variable thread_wakes_;
  bool caller_waits_ LEXSWAP_GUARDED_BY(mutex_) = false;
  bool thread_waits_ LEXSWAP_GUARDED_BY(mutex_) = false;
  bool thread_wants_block_ LEXSWAP_GUARDED_BY(mutex_) = false;  // In TakeBlock.
  // A cancelled file is done: a caller that waits for it goes on.
  bool urgent_ LEXSWAP_GUARDED_BY(mutex_) = false;
  // Files finished and blocks made by the thread, and the count at which
  // a waiting caller is woken.
  uint64_t steps_ LEXSWAP_GUARDED_BY(mutex_) = 0;
  uint64_t wake_at_ LEXSWAP_GUARDED_BY(mutex_) = 0;
  std::deque<Job*> queued_ LEXSWAP_GUARDED_BY(mutex_);  // Started, not yet begun.
  std::vector<std::unique_ptr<char[]>> free_
      LEXSWAP_GUARDED_BY(mutex_);  // Output blocks not in use.
  size_t blocks_made_ LEXSWAP_GUARDED_BY(mutex_) = 0;
  // Read buffers free.
  std::vector<std::unique_ptr<TextBuffers>> spare_buffers_ LEXSWAP_GUARDED_BY(mutex_);
  std::vector<std::unique_ptr<Job>> held_ LEXSWAP_GUARDED_BY(mutex_);
  std::unique_ptr<char[]> taken_ LEXSWAP_GUARDED_BY(mutex_);  // The block last given out.
  bool quit_ LEXSWAP_GUARDED_BY(mutex_) = false;
  std::thread thread_;  // Last: started once everything else is made.
};
