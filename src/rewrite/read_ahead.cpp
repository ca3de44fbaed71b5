#include "rewrite/read_ahead.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "rewrite/copy_lines.h"

namespace {

// Tells the core that this is a spin-wait.
inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

class ReadAhead::Job {
 public:
  Job(const Place& place, std::unique_ptr<TextBuffers> buffers)
      : place(place), buffers(std::move(buffers)) {}

  const Place place;
  std::unique_ptr<TextBuffers> buffers;
  // Made by the thread before `opened` is set; the caller's afterwards.
  std::optional<TextReader> input;
  int64_t replaced = 0;  // Set by the thread before `done`.

  // Under the mutex:
  bool opened = false;     // `input` is open, or the open failed.
  bool done = false;       // The thread has left the job.
  bool cancelled = false;  // Released: the thread stops at its next block.
  std::exception_ptr error;
  std::deque<Block> blocks;  // Made, not yet taken.
};

// The output of one job: fills an output block and hands it over when full.
class ReadAhead::BlockSink : public LineSink {
 public:
  BlockSink(ReadAhead& owner, Job* job)
      : LineSink([this](std::string_view bytes) { Drain(bytes); }), owner_(owner), job_(job) {
    std::unique_lock lock(owner_.mutex_);
    block_ = owner_.TakeBlock(job_, lock);
    UseBuffer(block_.get(), TextBuffers::kWriteCapacity);
  }

  // Hands over what is buffered, without taking another block.
  void Finish() {
    const std::string_view rest = Buffered();
    if (rest.empty()) return;
    owner_.Produced(job_, {std::move(block_), rest.size()});
  }

  ~BlockSink() {
    if (!block_) return;
    std::lock_guard lock(owner_.mutex_);
    owner_.free_.push_back(std::move(block_));
    owner_.Changed();
  }

 private:
  void Drain(std::string_view bytes) {
    if (bytes.data() == block_.get()) {
      // The buffer itself: handed over as it is, and a fresh one used.
      owner_.Produced(job_, {std::move(block_), bytes.size()});
      std::unique_lock lock(owner_.mutex_);
      block_ = owner_.TakeBlock(job_, lock);
      UseBuffer(block_.get(), TextBuffers::kWriteCapacity);
      return;
    }
    // A long write from elsewhere: copied into blocks of its own.
    while (!bytes.empty()) {
      std::unique_ptr<char[]> copy;
      {
        std::unique_lock lock(owner_.mutex_);
        copy = owner_.TakeBlock(job_, lock);
      }
      const size_t n = std::min(bytes.size(), TextBuffers::kWriteCapacity);
      std::memcpy(copy.get(), bytes.data(), n);
      owner_.Produced(job_, {std::move(copy), n});
      bytes.remove_prefix(n);
    }
  }

  ReadAhead& owner_;
  Job* const job_;
  std::unique_ptr<char[]> block_;
};

void ReadAhead::Changed() {
  changes_.fetch_add(1, std::memory_order_release);
  changed_.notify_all();
}

template <class Ready>
void ReadAhead::WaitUntil(std::unique_lock<std::mutex>& lock, Ready ready) {
  if (ready()) return;
  // The other thread is mostly about to hand something over: a sleeping
  // thread's wake-up costs more than that (on a virtual machine, most of
  // all), so the wait looks for a change for up to kSpin before it sleeps.
  constexpr auto kSpin = std::chrono::microseconds(50);
  uint64_t seen = changes_.load(std::memory_order_acquire);
  lock.unlock();
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (int n = 1;; ++n) {
    // The change is looked at once the lock is free: blocking on it here
    // would cost the sleep this spin is to save.
    const uint64_t now = changes_.load(std::memory_order_acquire);
    if (now != seen && lock.try_lock()) {
      if (ready()) return;
      lock.unlock();
      seen = now;
    }
    if (n % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
    Pause();
  }
  lock.lock();
  changed_.wait(lock, ready);
}

ReadAhead::ReadAhead(Disk& disk, const Replacer& replacer) : disk_(disk), replacer_(replacer) {
  for (size_t k = 0; k < kMostFiles; ++k) {
    spare_buffers_.push_back(std::make_unique<TextBuffers>());
  }
  thread_ = std::thread([this] { Run(); });
}

ReadAhead::~ReadAhead() {
  while (!held_.empty()) Release(held_.back().get());
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    Changed();
  }
  thread_.join();
}

ReadAhead::Job* ReadAhead::Start(const Place& place) {
  std::lock_guard lock(mutex_);
  held_.push_back(std::make_unique<Job>(place, std::move(spare_buffers_.back())));
  spare_buffers_.pop_back();
  Job* job = held_.back().get();
  queued_.push_back(job);
  Changed();
  return job;
}

const Place& ReadAhead::PlaceOf(const Job* job) { return job->place; }

int64_t ReadAhead::Replaced(const Job* job) { return job->replaced; }

TextReader* ReadAhead::TryOpened(Job* job) {
  std::unique_lock lock(mutex_);
  WaitUntil(lock, [job] { return job->opened; });
  return job->input ? &*job->input : nullptr;
}

TextReader& ReadAhead::Opened(Job* job) {
  std::unique_lock lock(mutex_);
  WaitUntil(lock, [job] { return job->opened; });
  if (!job->input) std::rethrow_exception(job->error);
  return *job->input;
}

bool ReadAhead::Next(Job* job, std::string_view* block) {
  std::unique_lock lock(mutex_);
  if (taken_) {
    free_.push_back(std::move(taken_));
    Changed();
  }
  WaitUntil(lock, [job] { return !job->blocks.empty() || job->done; });
  if (job->blocks.empty()) {
    if (job->error) std::rethrow_exception(job->error);
    return false;
  }
  Block next = std::move(job->blocks.front());
  job->blocks.pop_front();
  *block = {next.bytes.get(), next.size};
  taken_ = std::move(next.bytes);
  return true;
}

void ReadAhead::Release(Job* job) {
  if (job == nullptr) return;
  std::unique_ptr<Job> held;
  {
    std::unique_lock lock(mutex_);
    job->cancelled = true;
    if (auto at = std::find(queued_.begin(), queued_.end(), job); at != queued_.end()) {
      queued_.erase(at);
      job->done = true;
    }
    Changed();
    WaitUntil(lock, [job] { return job->done; });
    if (taken_) free_.push_back(std::move(taken_));
    for (Block& b : job->blocks) free_.push_back(std::move(b.bytes));
    job->blocks.clear();
    auto at = std::find_if(held_.begin(), held_.end(),
                           [job](const std::unique_ptr<Job>& h) { return h.get() == job; });
    held = std::move(*at);
    held_.erase(at);
    Changed();
  }
  // Closed outside the lock; the read buffer is then free again.
  held->input.reset();
  std::lock_guard lock(mutex_);
  spare_buffers_.push_back(std::move(held->buffers));
}

std::unique_ptr<char[]> ReadAhead::TakeBlock(Job* job, std::unique_lock<std::mutex>& lock) {
  WaitUntil(lock, [&] { return job->cancelled || !free_.empty() || blocks_made_ < kMostBlocks; });
  if (job->cancelled) throw Cancelled{};
  if (free_.empty()) {
    ++blocks_made_;
    return std::make_unique_for_overwrite<char[]>(TextBuffers::kWriteCapacity);
  }
  std::unique_ptr<char[]> block = std::move(free_.back());
  free_.pop_back();
  return block;
}

void ReadAhead::Produced(Job* job, Block block) {
  std::lock_guard lock(mutex_);
  if (job->cancelled) {
    free_.push_back(std::move(block.bytes));
    throw Cancelled{};
  }
  job->blocks.push_back(std::move(block));
  Changed();
}

void ReadAhead::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    WaitUntil(lock, [this] { return quit_ || !queued_.empty(); });
    if (quit_) return;
    Job* job = queued_.front();
    queued_.pop_front();
    lock.unlock();
    Work(job);
    lock.lock();
    job->opened = true;
    job->done = true;
    Changed();
  }
}

void ReadAhead::Work(Job* job) {
  try {
    job->input.emplace(disk_, job->place, *job->buffers);
  } catch (...) {
    std::lock_guard lock(mutex_);
    job->error = std::current_exception();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    job->opened = true;
    Changed();
  }
  try {
    BlockSink sink(*this, job);
    std::exception_ptr error;
    try {
      job->replaced = CopyLines(*job->input, sink, replacer_);
    } catch (const Cancelled&) {
      throw;
    } catch (...) {
      error = std::current_exception();
    }
    // What was made before a failure is written out too, as when a file is
    // rewritten on one thread.
    sink.Finish();
    if (error) {
      std::lock_guard lock(mutex_);
      job->error = error;
    }
  } catch (const Cancelled&) {
  } catch (...) {
    std::lock_guard lock(mutex_);
    job->error = std::current_exception();
  }
}
