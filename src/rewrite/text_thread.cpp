#include "rewrite/text_thread.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "rewrite/rewrite_lines.h"

class TextThread::Job {
 public:
  Job(const Place& place, std::unique_ptr<TextBuffers> buffers)
      : place(place), buffers(std::move(buffers)) {}

  const Place place;
  std::unique_ptr<TextBuffers> buffers;
  // Made by the thread before `opened` is set, and read by it until `done`;
  // the caller may ask its status once it is opened, and has it whole once
  // NextBlock has returned false.
  std::optional<TextReader> input;
  int64_t replaced = 0;  // Set by the thread before `done`.

  // Under the owner's mutex_ (not annotated: the analysis cannot name it
  // from here):
  bool opened = false;     // `input` is open, or the open failed.
  bool done = false;       // The thread has left the job.
  bool cancelled = false;  // Released: the thread stops at its next block.
  std::exception_ptr error;
  std::deque<Block> blocks;  // Made, not yet taken.
};

// The output of one job: fills an output block and hands it over when full.
class TextThread::BlockSink : public LineSink {
 public:
  BlockSink(TextThread& owner, Job* job)
      : LineSink([this](std::string_view bytes) { Drain(bytes); }), owner_(owner), job_(job) {
    MutexLock lock(owner_.mutex_);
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
    MutexLock lock(owner_.mutex_);
    owner_.free_.push_back(std::move(block_));
  }

 private:
  void Drain(std::string_view bytes) {
    if (bytes.data() == block_.get()) {
      // The buffer itself: handed over as it is, and a fresh one used.
      owner_.Produced(job_, {std::move(block_), bytes.size()});
      MutexLock lock(owner_.mutex_);
      block_ = owner_.TakeBlock(job_, lock);
      UseBuffer(block_.get(), TextBuffers::kWriteCapacity);
      return;
    }
    // A long write from elsewhere: copied into blocks of its own.
    while (!bytes.empty()) {
      std::unique_ptr<char[]> copy;
      {
        MutexLock lock(owner_.mutex_);
        copy = owner_.TakeBlock(job_, lock);
      }
      const size_t n = std::min(bytes.size(), TextBuffers::kWriteCapacity);
      std::memcpy(copy.get(), bytes.data(), n);
      owner_.Produced(job_, {std::move(copy), n});
      bytes.remove_prefix(n);
    }
  }

  TextThread& owner_;
  Job* const job_;
  std::unique_ptr<char[]> block_;
};

void TextThread::ThreadMoved(bool step, bool urgent) {
  if (step) ++steps_;
  urgent_ = urgent_ || urgent;
  if (caller_waits_ && (steps_ >= wake_at_ || urgent_)) caller_wakes_.notify_one();
}

void TextThread::CallerMoved(bool wake) {
  if (thread_waits_ && wake) thread_wakes_.notify_one();
}

template <class Need>
void TextThread::CallerWaits(MutexLock& lock, Need need) {
  if (need()) return;
  caller_waits_ = true;
  wake_at_ = steps_ + batch_;
  // A thread that waits for a batch of free blocks goes on now.
  CallerMoved(thread_wants_block_);
  while (!(need() && (steps_ >= wake_at_ || urgent_ || thread_waits_))) lock.Wait(caller_wakes_);
  caller_waits_ = false;
  urgent_ = false;
}

template <class Need, class Batch>
void TextThread::ThreadWaits(MutexLock& lock, Need need, Batch batch) {
  if (need() && batch()) return;
  thread_waits_ = true;
  // A caller that waits for a batch takes what there is now.
  if (caller_waits_) caller_wakes_.notify_one();
  while (!(need() && (batch() || caller_waits_))) lock.Wait(thread_wakes_);
  thread_waits_ = false;
}

TextThread::TextThread(System& sys, const Replacer& replacer, size_t most_files)
    : sys_(sys),
      replacer_(replacer),
      most_files_(std::max<size_t>(most_files, 2)),
      most_blocks_(most_files_ + 2),
      batch_(std::max<size_t>(most_files_ / 2, 1)) {
  for (size_t k = 0; k < most_files_; ++k) {
    spare_buffers_.push_back(std::make_unique<TextBuffers>());
  }
  thread_ = std::thread([this] { Run(); });
}

TextThread::~TextThread() {
  while (!held_.empty()) Release(held_.back().get());
  {
    MutexLock lock(mutex_);
    quit_ = true;
    CallerMoved(true);
  }
  thread_.join();
}

TextThread::Job* TextThread::StartLocked(const Place& place) {
  held_.push_back(std::make_unique<Job>(place, std::move(spare_buffers_.back())));
  spare_buffers_.pop_back();
  Job* job = held_.back().get();
  queued_.push_back(job);
  return job;
}

TextThread::Job* TextThread::Start(const Place& place) {
  MutexLock lock(mutex_);
  Job* job = StartLocked(place);
  CallerMoved(!thread_wants_block_);
  return job;
}

void TextThread::StartEach(std::span<const Place> places, std::deque<Job*>* jobs) {
  if (places.empty()) return;
  bool wake = false;
  {
    MutexLock lock(mutex_);
    for (const Place& place : places) jobs->push_back(StartLocked(place));
    wake = thread_waits_ && !thread_wants_block_;
  }
  // Woken once the lock is free, so that it does not wait for the lock.
  if (wake) thread_wakes_.notify_one();
}

const Place& TextThread::PlaceOf(const Job* job) { return job->place; }

int64_t TextThread::Replaced(const Job* job) { return job->replaced; }

TextReader* TextThread::TryOpened(Job* job) {
  MutexLock lock(mutex_);
  CallerWaits(lock, [job]() LEXSWAP_REQUIRES(mutex_) { return job->opened; });
  return job->input ? &*job->input : nullptr;
}

TextReader& TextThread::Opened(Job* job) {
  MutexLock lock(mutex_);
  CallerWaits(lock, [job]() LEXSWAP_REQUIRES(mutex_) { return job->opened; });
  if (!job->input) std::rethrow_exception(job->error);
  return *job->input;
}

bool TextThread::NextBlock(Job* job, std::string_view* block) {
  MutexLock lock(mutex_);
  if (taken_) {
    free_.push_back(std::move(taken_));
    CallerMoved(thread_wants_block_ && free_.size() >= most_blocks_ / 2);
  }
  CallerWaits(lock, [job]() LEXSWAP_REQUIRES(mutex_) { return !job->blocks.empty() || job->done; });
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

void TextThread::Release(Job* job) {
  if (job == nullptr) return;
  std::unique_ptr<Job> held;
  {
    MutexLock lock(mutex_);
    job->cancelled = true;
    if (auto at = std::find(queued_.begin(), queued_.end(), job); at != queued_.end()) {
      queued_.erase(at);
      job->done = true;
    }
    // A thread that waits for a block for this file stops waiting.
    CallerMoved(thread_wants_block_);
    CallerWaits(lock, [job]() LEXSWAP_REQUIRES(mutex_) { return job->done; });
    if (taken_) free_.push_back(std::move(taken_));
    for (Block& b : job->blocks) free_.push_back(std::move(b.bytes));
    job->blocks.clear();
    auto at = std::find_if(held_.begin(), held_.end(),
                           [job](const std::unique_ptr<Job>& h) { return h.get() == job; });
    held = std::move(*at);
    held_.erase(at);
    CallerMoved(thread_wants_block_ && free_.size() >= most_blocks_ / 2);
  }
  // Closed outside the lock; the read buffer is then free again.
  held->input.reset();
  MutexLock lock(mutex_);
  spare_buffers_.push_back(std::move(held->buffers));
}

std::unique_ptr<char[]> TextThread::TakeBlock(Job* job, MutexLock& lock) {
  // Once out of blocks, the thread waits until half of them are free, so
  // that a long file is handed over in batches of blocks.
  const auto some = [&]() LEXSWAP_REQUIRES(mutex_) {
    return job->cancelled || !free_.empty() || blocks_made_ < most_blocks_;
  };
  const auto many = [&]() LEXSWAP_REQUIRES(mutex_) {
    return job->cancelled || free_.size() >= most_blocks_ / 2 || blocks_made_ < most_blocks_;
  };
  thread_wants_block_ = true;
  ThreadWaits(lock, some, many);
  thread_wants_block_ = false;
  if (job->cancelled) throw Cancelled{};
  if (free_.empty()) {
    ++blocks_made_;
    return std::make_unique_for_overwrite<char[]>(TextBuffers::kWriteCapacity);
  }
  std::unique_ptr<char[]> block = std::move(free_.back());
  free_.pop_back();
  return block;
}

void TextThread::Produced(Job* job, Block block) {
  MutexLock lock(mutex_);
  if (job->cancelled) {
    free_.push_back(std::move(block.bytes));
    throw Cancelled{};
  }
  job->blocks.push_back(std::move(block));
  ThreadMoved(true);
}

void TextThread::Run() {
  MutexLock lock(mutex_);
  for (;;) {
    const auto work = [this]() LEXSWAP_REQUIRES(mutex_) { return quit_ || !queued_.empty(); };
    ThreadWaits(lock, work, [] { return true; });
    if (quit_) return;
    Job* job = queued_.front();
    queued_.pop_front();
    lock.Unlock();
    Work(job);
    lock.Lock();
    job->opened = true;
    job->done = true;
    ThreadMoved(true, job->cancelled);
  }
}

void TextThread::Work(Job* job) {
  try {
    job->input.emplace(sys_, job->place, *job->buffers);
  } catch (...) {
    MutexLock lock(mutex_);
    job->error = std::current_exception();
    return;
  }
  {
    MutexLock lock(mutex_);
    job->opened = true;
    ThreadMoved(false);
  }
  try {
    BlockSink sink(*this, job);
    std::exception_ptr error;
    try {
      job->replaced = RewriteLines(*job->input, sink, replacer_, work_);
    } catch (const Cancelled&) {
      throw;
    } catch (...) {
      error = std::current_exception();
    }
    // What was made before a failure is written out too, as when a file is
    // rewritten on one thread.
    sink.Finish();
    if (error) {
      MutexLock lock(mutex_);
      job->error = error;
    }
  } catch (const Cancelled&) {
  } catch (...) {
    MutexLock lock(mutex_);
    job->error = std::current_exception();
  }
}
