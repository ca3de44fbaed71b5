#include "rewrite/worker_pool.h"

#include <algorithm>
#include <memory>
#include <new>
#include <system_error>

WorkerPool::WorkerPool(System& sys, const Replacer& replacer, size_t threads)
    : sys_(sys), replacer_(replacer) {
  // Where a thread cannot be started (a limit on processes, say), or its
  // buffers cannot be had, the run goes on with the threads it has, or on
  // the one that hands the files out.
  try {
    // Room for every thread first: one started is never dropped unjoined.
    threads_.reserve(threads);
  } catch (const std::bad_alloc&) {
    return;
  }
  for (size_t k = 0; k < threads; ++k) {
    try {
      auto scratch = std::make_shared<FileScratch>();
      threads_.push_back(sys.StartThread([this, scratch] { Run(*scratch); }));
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Stop() {
  {
    MutexLock lock(mutex_);
    quit_ = true;
  }
  wakes_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void WorkerPool::Submit(FileJob* job) {
  bool wake = false;
  {
    MutexLock lock(mutex_);
    queue_.push_back(job);
    wake = !quit_;
  }
  if (wake) wakes_.notify_one();
}

bool WorkerPool::Withdraw(FileJob* job) {
  MutexLock lock(mutex_);
  const auto at = std::find(queue_.begin(), queue_.end(), job);
  if (at == queue_.end()) return false;
  queue_.erase(at);
  return true;
}

FileJob* WorkerPool::Next() {
  MutexLock lock(mutex_);
  if (queue_.empty()) return nullptr;
  FileJob* job = queue_.front();
  queue_.pop_front();
  return job;
}

FileOutcome WorkerPool::Take(FileJob* job, FileScratch& scratch) {
  while (!job->Done()) {
    FileJob* next = Next();
    // Nothing left to begin: the job is some thread's, and done soon.
    if (next == nullptr) break;
    next->Complete(RewriteFile(sys_, replacer_, *next, scratch));
  }
  return job->TakeOutcome();
}

void WorkerPool::Run(FileScratch& scratch) {
  for (;;) {
    FileJob* job = nullptr;
    {
      MutexLock lock(mutex_);
      while (!quit_ && queue_.empty()) lock.Wait(wakes_);
      if (quit_) return;
      job = queue_.front();
      queue_.pop_front();
    }
    job->Complete(RewriteFile(sys_, replacer_, *job, scratch));
  }
}
