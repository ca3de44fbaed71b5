// Reading files and putting their lines through the word pairs on a thread of
// its own, while the caller writes out, flushes and renames earlier files.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "rewrite/disk.h"
#include "rewrite/text_file.h"
#include "text/replacer.h"

/// A thread that reads files and puts their lines through a Replacer, one
/// file after another in the order they are started, into blocks of output
/// that the caller takes in order and writes out. The text work of one file
/// and the writing of the one before then run at the same time, on two cores.
///
/// Memory is bounded: at most kMostFiles files are held at once, each with
/// its own TextBuffers (192 KB), and at most kMostBlocks output blocks of
/// TextBuffers::kWriteCapacity exist (under 800 KB in all); the thread waits
/// for the caller to take blocks when all are full, so a long file is
/// streamed.
///
/// One caller thread uses it. The Replacer is used by the thread alone for
/// as long as the ReadAhead exists.
class ReadAhead {
 public:
  static constexpr size_t kMostFiles = 2;
  static constexpr size_t kMostBlocks = 3;

  /// One file started; owned by the ReadAhead until Release.
  class Job;

  /// Reads through `disk` and puts the lines through `replacer`.
  ReadAhead(Disk& disk, const Replacer& replacer);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  /// Stops the thread; the files still held are released.
  ~ReadAhead();

  /// Starts the file at `place`: it is opened and read once the files
  /// started before it are read. REQUIRES: fewer than kMostFiles files held.
  Job* Start(const Place& place);

  /// The place `job` was started with.
  static const Place& PlaceOf(const Job* job);

  /// Waits until `job`'s file is opened, and returns it open for reading,
  /// or null when it could not be.
  TextReader* TryOpened(Job* job);

  /// Waits until `job`'s file is opened, and returns it; raises what the
  /// open raised. The reader is the caller's once Next has returned false.
  TextReader& Opened(Job* job);

  /// Waits for `job`'s next block of output and points `block` at it (valid
  /// until the next call); false at the end of the file. Raises what the
  /// reading or the replacing raised, once the blocks before are taken.
  bool Next(Job* job, std::string_view* block);

  /// The number of replacements in `job`'s file. REQUIRES: Next has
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
  // Waits under `lock` until `ready()`: first a short spin, then asleep.
  template <class Ready>
  void WaitUntil(std::unique_lock<std::mutex>& lock, Ready ready);
  // Under the lock: something a waiter may wait for has changed.
  void Changed();
  void Work(Job* job);
  // Under lock_: a free output block, once there is one; raises Cancelled
  // when `job` is released meanwhile.
  std::unique_ptr<char[]> TakeBlock(Job* job, std::unique_lock<std::mutex>& lock);
  void Produced(Job* job, Block block);

  Disk& disk_;
  const Replacer& replacer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<uint64_t> changes_{0};           // Counts Changed().
  std::deque<Job*> queued_;                    // Started, not yet begun.
  std::vector<std::unique_ptr<char[]>> free_;  // Output blocks not in use.
  size_t blocks_made_ = 0;
  std::vector<std::unique_ptr<TextBuffers>> spare_buffers_;  // Read buffers free.
  std::vector<std::unique_ptr<Job>> held_;
  std::unique_ptr<char[]> taken_;  // The block last given out.
  bool quit_ = false;
  std::thread thread_;  // Last: started once everything else is made.
};
