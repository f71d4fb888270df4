#pragma once

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>

// The lock of the current dictionary list: shared for walks of the list (lookups, from any number
// of server threads at once), exclusive for replacing the list or opening and closing its
// dictionaries. A writer that waits holds new readers back, so a reload is not starved by a
// stream of queries that always overlap. Private to the dictionary store; held through
// std::shared_lock (a walk) and std::lock_guard (a change), which also release it on the
// thread-ending unwind of a failed allocation.
class ListLock {
 public:
  void lock_shared() {
    // A plain load of a line that is written only when a writer comes: queries pay no more.
    while (writerWaiting_.load(std::memory_order_acquire)) std::this_thread::yield();
    lock_.lock_shared();
  }
  void unlock_shared() { lock_.unlock_shared(); }

  void lock() {
    writers_.lock();
    writerWaiting_.store(true, std::memory_order_release);
    lock_.lock();
    writerWaiting_.store(false, std::memory_order_release);
  }
  void unlock() {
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
