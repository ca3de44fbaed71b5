#include "rewrite/swap_queue.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "rewrite/file_error.h"

/// The sync of one temporary file.
struct SyncJob {
  explicit SyncJob(platform::File f) : file(std::move(f)) {}
  platform::File file;
  platform::SysError result = 0;
  bool done = false;  // Guarded by SyncWorkers' mutex.
};

/// Threads that sync temporary files, each one job at a time, so that
/// several syncs are in flight and a journaling file system can commit them
/// together. A thread is started when a job finds none idle, up to `most`;
/// where none can be started, a job is done by the thread that waits for it.
class SyncWorkers {
 public:
  explicit SyncWorkers(size_t most) : most_(most) {}
  SyncWorkers(const SyncWorkers&) = delete;
  SyncWorkers& operator=(const SyncWorkers&) = delete;

  ~SyncWorkers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  void Submit(SyncJob* job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(job);
      if (idle_ == 0 && threads_.size() < most_) {
        try {
          threads_.emplace_back([this] { Run(); });
        } catch (const std::system_error&) {
          // The jobs wait for a thread already running, or are done in Wait.
        }
      }
    }
    work_.notify_one();
  }

  bool Done(const SyncJob* job) {
    std::lock_guard<std::mutex> lock(mutex_);
    return job->done;
  }

  /// Waits for `job` and returns the result of its sync.
  platform::SysError Wait(SyncJob* job) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (threads_.empty()) {
      jobs_.erase(std::find(jobs_.begin(), jobs_.end(), job));
      lock.unlock();
      return job->file.Sync();
    }
    done_.wait(lock, [job] { return job->done; });
    return job->result;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      work_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;
      SyncJob* job = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      platform::SysError result = job->file.Sync();
      lock.lock();
      job->result = result;
      job->done = true;
      done_.notify_all();
    }
  }

  const size_t most_;
  std::mutex mutex_;
  std::condition_variable work_;  // A job was submitted, or stop_ set.
  std::condition_variable done_;  // A job is done.
  std::deque<SyncJob*> jobs_;     // Submitted, not yet taken by a thread.
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stop_ = false;
};

SwapQueue::SwapQueue(size_t depth) : depth_(depth) {
  if (depth_ > 0) workers_ = std::make_unique<SyncWorkers>(depth_);
}

SwapQueue::~SwapQueue() = default;

SwapQueue::Turn SwapQueue::Begin(const platform::Path& path, const platform::Path& temp_path,
                                 bool no_info) {
  // Rewrites take their names as soon as their syncs are done, and at
  // most depth_ wait.
  while (waiting_ > 0 && (waiting_ >= depth_ || workers_->Done(rewrites_.front().job.get()))) {
    if (!FinishOldest()) return Turn::kStop;
  }
  Rewrite rewrite;
  rewrite.path = path;
  rewrite.temp_path = temp_path;
  rewrite.no_info = no_info;
  if (depth_ > 0) {
    platform::EntryInfo info = platform::Inspect(path);
    if (waiting_ > 0) {
      // The file leads to one that waits, or to a waiting temporary file, or
      // its own temporary file would replace something: as if every file
      // before were finished, they are.
      bool wait = platform::Inspect(temp_path).kind != platform::EntryKind::kMissing;
      for (const Rewrite& earlier : rewrites_) {
        wait = wait || (info.id != platform::FileId{} &&
                        (info.id == earlier.input_id || info.id == earlier.temp_id));
      }
      if (wait) {
        if (!FinishWaiting()) return Turn::kStop;
        info = platform::Inspect(path);
        if (info.kind != platform::EntryKind::kFile) return Turn::kSkip;
      }
    }
    rewrite.input_id = info.id;
  }
  rewrites_.push_back(std::move(rewrite));
  return Turn::kGo;
}

void SwapQueue::WriteLine(const std::string& line) { Write(rewrites_.back(), line); }

void SwapQueue::TempCreated() {
  Rewrite& rewrite = rewrites_.back();
  rewrite.temp_created = true;
  if (depth_ > 0) rewrite.temp_id = platform::Inspect(rewrite.temp_path).id;
}

bool SwapQueue::Complete(platform::File temp) {
  Rewrite& rewrite = rewrites_.back();
  rewrite.job = std::make_unique<SyncJob>(std::move(temp));
  ++waiting_;
  if (depth_ == 0) return FinishOldest();
  workers_->Submit(rewrite.job.get());
  return true;
}

bool SwapQueue::Finish() {
  if (!FinishWaiting()) return false;
  // A file in hand has failed; its lines are written by now.
  rewrites_.clear();
  return true;
}

bool SwapQueue::FinishOldest() {
  Rewrite& rewrite = rewrites_.front();
  SyncJob& job = *rewrite.job;
  platform::SysError error = workers_ ? workers_->Wait(&job) : job.file.Sync();
  // Closed whatever the sync gave: a failed sync is never tried again.
  platform::SysError close_error = job.file.Close();
  if (error == 0) error = close_error;
  if (error != 0) {
    Write(rewrite, "Error processing file");
    Write(rewrite,
          "-> " + FileError(FileError::Cause::kWrite, error, platform::FullPath(rewrite.temp_path))
                      .Describe());
    Abandon();
    return false;
  }
  if (!platform::ReplaceFile(rewrite.temp_path, rewrite.path)) {
    // A failed swap prints nothing more: the file's path line is all it
    // shows, and the complete temporary file stays beside the file.
    Abandon();
    return false;
  }
  rewrites_.pop_front();
  --waiting_;
  if (!rewrites_.empty()) {
    Rewrite& next = rewrites_.front();
    for (const std::string& line : next.held) platform::WriteConsoleLine(line);
    next.held.clear();
  }
  return true;
}

bool SwapQueue::FinishWaiting() {
  while (waiting_ > 0) {
    if (!FinishOldest()) return false;
  }
  return true;
}

void SwapQueue::Write(Rewrite& rewrite, const std::string& line) {
  if (rewrite.no_info) return;
  if (&rewrite == &rewrites_.front()) {
    platform::WriteConsoleLine(line);
  } else {
    rewrite.held.push_back(line);
  }
}

void SwapQueue::Abandon() {
  // The oldest failed and stays as it is; the later ones leave no trace.
  rewrites_.pop_front();
  for (Rewrite& rewrite : rewrites_) {
    if (rewrite.job) {
      if (workers_) (void)workers_->Wait(rewrite.job.get());
      (void)rewrite.job->file.Close();
    }
    if (rewrite.temp_created) (void)platform::RemoveFile(rewrite.temp_path);
  }
  rewrites_.clear();
  waiting_ = 0;
}
