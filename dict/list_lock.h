#pragma once

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>

// The lock of the current dictionary list: shared for walks of the list (lookups, from any number
// of server threads at once), exclusive for replacing the list or opening and closing its
// dictionaries. A writer that waits holds new readers back, so a reload is not starved by a
// stream of queries that always overlap. Private to the dictionary store.
class ListLock {
 public:
  void LockShared() {
    // A plain load of a line that is written only when a writer comes: queries pay no more.
    while (writerWaiting_.load(std::memory_order_acquire)) std::this_thread::yield();
    lock_.lock_shared();
  }
  void UnlockShared() { lock_.unlock_shared(); }

  void Lock() {
    writers_.lock();
    writerWaiting_.store(true, std::memory_order_release);
    lock_.lock();
    writerWaiting_.store(false, std::memory_order_release);
  }
  void Unlock() {
    lock_.unlock();
    writers_.unlock();
  }

  // Tests: true when no thread holds the lock in either mode.
  bool IsFree() {
    if (!writers_.try_lock()) return false;
    bool free = lock_.try_lock();
    if (free) lock_.unlock();
    writers_.unlock();
    return free;
  }

 private:
  std::shared_mutex lock_;
  std::mutex writers_;  // one writer waits at a time, so the flag has one owner
  std::atomic<bool> writerWaiting_{false};
};

// Holds a ListLock shared (a walk) or alone (a change) for a scope, the thread-ending unwind of a
// failed allocation included.
class SharedListGuard {
 public:
  explicit SharedListGuard(ListLock& lock) : lock_(lock) { lock_.LockShared(); }
  ~SharedListGuard() { lock_.UnlockShared(); }
  SharedListGuard(const SharedListGuard&) = delete;
  SharedListGuard& operator=(const SharedListGuard&) = delete;

 private:
  ListLock& lock_;
};

class ExclusiveListGuard {
 public:
  explicit ExclusiveListGuard(ListLock& lock) : lock_(lock) { lock_.Lock(); }
  ~ExclusiveListGuard() { lock_.Unlock(); }
  ExclusiveListGuard(const ExclusiveListGuard&) = delete;
  ExclusiveListGuard& operator=(const ExclusiveListGuard&) = delete;

 private:
  ListLock& lock_;
};
