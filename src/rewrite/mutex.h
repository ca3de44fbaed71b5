// A mutex that Clang's thread-safety analysis (-Wthread-safety) follows:
// the fields it guards say so (LEXSWAP_GUARDED_BY), and so do the functions
// that need it held (LEXSWAP_REQUIRES). Other compilers see plain code.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define LEXSWAP_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define LEXSWAP_THREAD_ATTRIBUTE(x)
#endif

#define LEXSWAP_CAPABILITY(x) LEXSWAP_THREAD_ATTRIBUTE(capability(x))
#define LEXSWAP_SCOPED_CAPABILITY LEXSWAP_THREAD_ATTRIBUTE(scoped_lockable)
#define LEXSWAP_GUARDED_BY(x) LEXSWAP_THREAD_ATTRIBUTE(guarded_by(x))
#define LEXSWAP_REQUIRES(...) LEXSWAP_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define LEXSWAP_ACQUIRE(...) LEXSWAP_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define LEXSWAP_RELEASE(...) LEXSWAP_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define LEXSWAP_EXCLUDES(...) LEXSWAP_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))

/// std::mutex, as a capability the analysis knows.
class LEXSWAP_CAPABILITY("mutex") Mutex {
 public:
  void Lock() LEXSWAP_ACQUIRE() { mutex_.lock(); }
  void Unlock() LEXSWAP_RELEASE() { mutex_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

/// Holds a Mutex from construction to destruction, except while it waits.
class LEXSWAP_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) LEXSWAP_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() LEXSWAP_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() LEXSWAP_RELEASE() { lock_.unlock(); }
  void Lock() LEXSWAP_ACQUIRE() { lock_.lock(); }

  /// Lets the mutex go until `wakes` is notified (or wakes spuriously),
  /// and holds it again before it returns.
  void Wait(std::condition_variable& wakes) { wakes.wait(lock_); }

 private:
  std::unique_lock<std::mutex> lock_;
};
