#pragma once
// A mutex that clang's thread-safety analysis can follow (-Wthread-safety; scripts/tidy turns it
// on and counts each warning as a finding). A field shared between threads is declared with the
// mutex that guards it,
//
//   mutable Mutex lock_;
//   std::vector<Entry> events_ GUARDED_BY(lock_);
//   void flushLocked() REQUIRES(lock_);
//
// and reading or writing it where the analysis cannot see `lock_` held is a warning. The
// attributes are clang's; under GCC the macros expand to nothing and `Mutex` is a std::mutex.
//
// Waiting: `MutexLock` is itself lockable, so a std::condition_variable_any waits on it. The
// analysis checks a lambda as a function of its own, so a predicate that reads guarded fields
// says it runs with the lock held:
//
//   MutexLock hold(lock_);
//   changed_.wait(hold, [&]() REQUIRES(lock_) { return !events_.empty(); });

#include <mutex>

#if defined(__clang__)
#define THREAD_ANNOTATION(x) __attribute__((x))
#else
#define THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION(no_thread_safety_analysis)

// std::mutex, annotated. Not copyable or movable; lock it through `MutexLock` where a scope
// holds it.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  std::mutex m_;
};

// Holds a Mutex from construction to the end of the scope. lock() and unlock() are for a
// condition variable (std::condition_variable_any) that lets go of the mutex while it waits and
// takes it again before it returns; the destructor unlocks only what is held.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }
  void unlock() RELEASE() {
    held_ = false;
    mutex_.unlock();
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};
